#include "summary/report_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quarn::summary {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The folder's names, sorted.
std::string Names(const fs::path& folder) {
  std::string names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names += entry.path().filename().string() + " ";
  }
  return names;
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // One folder for each test: ctest runs them side by side.
  const fs::path dir_ =
      fs::path(testing::TempDir()) /
      ("replace_file_test." +
       std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
};

TEST_F(ReplaceFileTest, WritesANewFileOrReplacesOneOrALinkWholeAndLeavesNothingBeside) {
  const fs::path report = dir_ / "report.json";
  ASSERT_TRUE(ReplaceFile(report, "{}\n").ok());
  EXPECT_EQ(Read(report), "{}\n");
  struct stat st {};
  ASSERT_EQ(stat(report.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  ASSERT_TRUE(ReplaceFile(report, "[1]\n").ok());
  EXPECT_EQ(Read(report), "[1]\n");

  // A link is replaced by the file; what it pointed to stays.
  const fs::path elsewhere = dir_ / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  fs::remove(report);
  fs::create_symlink(elsewhere, report);
  ASSERT_TRUE(ReplaceFile(report, "[2]\n").ok());
  EXPECT_FALSE(fs::is_symlink(report));
  EXPECT_EQ(Read(report), "[2]\n");
  EXPECT_EQ(Read(elsewhere), "keep");
  EXPECT_EQ(Names(dir_).size(), std::string("report.json elsewhere ").size()) << Names(dir_);
}

TEST_F(ReplaceFileTest, AFileThatCannotBeWrittenIsAnErrorThatNamesItAndLeavesNothing) {
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {(dir_ / "no/such/report.json").string(),
       "write " + (dir_ / "no/such/report.json").string() + ": no such file or directory"},
      {dir_.string() + "/taken", "write " + dir_.string() + "/taken: is a directory"},
  };
  fs::create_directories(dir_ / "taken" / "x");
  for (const auto& c : cases) {
    EXPECT_EQ(ReplaceFile(c.path, "{}\n").text(), c.error);
  }
  EXPECT_EQ(Names(dir_), "taken ");
}

}  // namespace
}  // namespace quarn::summary
