#include "command/dry_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace quarn::command {
namespace {

namespace fs = std::filesystem;
using Access = PathCheck::Access;
using Kind = PathCheck::Kind;

Word Unix(std::string_view value) {
  Word word;
  EXPECT_TRUE(Word::Quote(kUnix, "path", value, &word).ok());
  return word;
}

std::vector<Word> Words(const std::vector<std::string>& values) {
  std::vector<Word> words;
  for (const std::string& value : values) words.push_back(Unix(value));
  return words;
}

TEST(DryRunCheckTest, TheScriptIsOneFixedWordAndEachValueOneWordAfterIt) {
  const struct {
    std::string tar;
    std::vector<std::string> paths;
    std::string tail;  // after the script
  } cases[] = {
      {"tar", {"site"}, " sh tar site"},
      {"/opt/gnu tar", {"my dir", "~/app", "-x"}, " sh /opt/gnu\\ tar my\\ dir ~/app ./-x"},
      {"tar", {"$(id)", "a;b"}, " sh tar \\$\\(id\\) a\\;b"},
  };
  std::string script;
  for (const auto& c : cases) {
    const std::string cmd = DryRunCheckCmd(Unix(c.tar), Words(c.paths));
    ASSERT_TRUE(cmd.starts_with("sh -c ")) << cmd;
    ASSERT_TRUE(cmd.ends_with(c.tail)) << cmd;
    const std::string front = cmd.substr(0, cmd.size() - c.tail.size());
    if (script.empty()) script = front;
    EXPECT_EQ(front, script) << "no value reaches the script";
  }
}

// The check run by each login shell against a real tree, with names that
// would run a command if a value reached a shell unquoted: what it reports,
// and that the tree is as it was.
TEST(DryRunCheckTest, EachShellReportsThePathsAndChangesNothing) {
  support::TempDir dir("quarn-dry-run");
  const std::string d = dir.path();
  fs::create_directories(d + "/site");
  ASSERT_TRUE(support::WriteFile(d + "/file", "x"));
  fs::create_directory_symlink("site", d + "/to-site");
  fs::create_symlink("nowhere", d + "/dangling");
  fs::create_directories(d + "/a b\n");
  const struct {
    std::string path;
    Kind kind;
    int levels_up;
    Access access;
  } cases[] = {
      {d + "/site", Kind::kFolder, 0, Access::kWritable},
      {d + "/new/deep/site", Kind::kNone, 3, Access::kWritable},
      {d + "/file", Kind::kOther, 0, Access::kNotFolder},
      {d + "/file/site", Kind::kNone, 1, Access::kNotFolder},
      {d + "/to-site", Kind::kLinkToFolder, 0, Access::kWritable},
      {d + "/dangling", Kind::kLink, 0, Access::kNotFolder},
      {d + "/a b\n", Kind::kFolder, 0, Access::kWritable},
      {d + "/a b\n/x\n", Kind::kNone, 1, Access::kWritable},
      {d + "/$(touch ran)/x", Kind::kNone, 2, Access::kWritable},
      {d + "/`touch ran`;touch ran", Kind::kNone, 1, Access::kWritable},
      {"-rf", Kind::kNone, 1, Access::kWritable},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(c.path);
  std::vector<std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(d)) tree.push_back(entry.path());
  // Not tcsh: it takes a line feed in no quotes that ShellWord writes.
  for (const std::string shell : {"/bin/sh", "/bin/bash", "/usr/bin/zsh", "/usr/bin/fish"}) {
    for (const std::string tar : {"tar", "no-such-tar"}) {
      SCOPED_TRACE(shell + " " + tar);
      support::ProgramRun run = support::RunProgram(
          {shell, "-c", DryRunCheckCmd(Unix(tar), Words(paths))}, {.cwd = d, .separate_err = true});
      ASSERT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      CheckReport report;
      ASSERT_TRUE(ParseDryRunCheck(run.out, paths.size(), &report).ok()) << run.out;
      EXPECT_EQ(report.tar_found, tar == "tar");
      EXPECT_TRUE(report.scp_found);
      for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(paths[i]));
        const PathCheck& path = report.paths[i];
        EXPECT_EQ(path.kind, cases[i].kind);
        EXPECT_EQ(path.levels_up, cases[i].levels_up);
        // As root, test -w passes any folder but on a read-only or
        // immutable one; the end-to-end dry run shows such a folder.
        EXPECT_EQ(path.access, cases[i].access);
        if (path.access == Access::kWritable) {
          EXPECT_TRUE(path.free_kib.has_value());
          EXPECT_FALSE(path.file_system.empty());
          EXPECT_EQ(path.takes_links, true);
        }
      }
      std::vector<std::string> after;
      for (const auto& entry : fs::recursive_directory_iterator(d)) after.push_back(entry.path());
      EXPECT_EQ(after, tree);
    }
  }
}

TEST(DryRunCheckTest, DfLinesGiveTheRoomAndTheFileSystem) {
  const struct {
    std::string line;
    bool read;
    std::uint64_t free_kib;
    std::string file_system;
  } cases[] = {
      {"/dev/vda 264212084 40953064 59384124 41% /", true, 59384124, "/dev/vda on /"},
      {"tmpfs            64       64         0     100% /srv/full site", true, 0,
       "tmpfs on /srv/full site"},
      {"//nas/my share 100 20 80 20% /mnt/a 1 2 3% b", true, 80,
       "//nas/my share on /mnt/a 1 2 3% b"},
      {"", false, 0, ""},
      {"df: /x: No such file or directory", false, 0, ""},
      {"overlay - - - - /", false, 0, ""},
      {"x 1 2 99999999999999999999999 4% /", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::uint64_t free_kib = 0;
    std::string file_system;
    ASSERT_EQ(ParseDfLine(c.line, &free_kib, &file_system), c.read);
    EXPECT_EQ(free_kib, c.free_kib);
    EXPECT_EQ(file_system, c.file_system);
  }
}

TEST(DryRunCheckTest, OutputOfAnotherShapeIsRefused) {
  const std::string one_path = "tar yes\nscp no\npath none 1 yes 1\ndf \n";
  CheckReport report;
  ASSERT_TRUE(ParseDryRunCheck(one_path, 1, &report).ok());
  EXPECT_TRUE(report.tar_found);
  EXPECT_FALSE(report.scp_found);
  ASSERT_EQ(report.paths.size(), 1u);
  EXPECT_FALSE(report.paths[0].free_kib.has_value()) << "df gave no reading";
  ASSERT_TRUE(ParseDryRunCheck("Welcome to web-1\n" + one_path, 1, &report).ok())
      << "what a start-up file prints comes first";
  for (const std::string& output : std::vector<std::string>{
           "", "path none 1 yes 1\ndf \n", one_path + "path none 1 yes 1\ndf \n",
           "tar maybe\nscp no\npath none 1 yes 1\ndf \n",
           "tar yes\nscp no\npath gone 1 yes 1\ndf \n", "tar yes\nscp no\npath none x yes 1\ndf \n",
           "tar yes\nscp no\npath none 1 yes 1\nfree 0\n"}) {
    EXPECT_FALSE(ParseDryRunCheck(output, 1, &report).ok()) << output;
  }
}

}  // namespace
}  // namespace quarn::command
