#include "command/command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::command {
namespace {

struct CommandCase {
  std::string_view os_type;
  std::string_view path;
  std::string rm;
  std::string mkdir;
};

TEST(CommandTest, CommandLinesPerOsType) {
  const CommandCase cases[] = {
      {kUnix, "/srv/app", "rm -rf /srv/app", "mkdir -p /srv/app"},
      {kUnix, "my\\ dir", "rm -rf my\\ dir", "mkdir -p my\\ dir"},
      {kWindows, "C:\\app", "DEL /F /S C:\\app", "if not exist C:\\app mkdir C:\\app"},
      {kWindows, "my\\ dir", "DEL /F /S my\\ dir", "if not exist my\\ dir mkdir my\\ dir"},
      // Only "windows" selects the Windows forms.
      {"Windows", "x", "rm -rf x", "mkdir -p x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.os_type) + " " + std::string(c.path));
    EXPECT_EQ(rmcmd(c.os_type, c.path), c.rm);
    EXPECT_EQ(mkdircmd(c.os_type, c.path), c.mkdir);
  }
}

TEST(CommandTest, OnlyASucceedingProbeMeansWindows) {
  EXPECT_EQ(kOsProbe, "ver");
  EXPECT_EQ(OsTypeFromProbe(true), kWindows);
  EXPECT_EQ(OsTypeFromProbe(false), kUnix);
}

struct UnTarCase {
  std::int64_t strip;
  bool overwrite;
  bool unlink_first;
  std::vector<std::string> args;
};

TEST(UnTarArgsTest, OptionsComeInFixedOrderWithTheTargetLastOnEitherOsType) {
  const UnTarCase cases[] = {
      {0, false, false, {"tar", "-zxf", "/tmp/a.tar.gz", "-C", "my\\ dir"}},
      {-1, false, false, {"tar", "-zxf", "/tmp/a.tar.gz", "-C", "my\\ dir"}},
      {2,
       false,
       false,
       {"tar", "-zxf", "/tmp/a.tar.gz", "--strip-components", "2", "-C", "my\\ dir"}},
      {1,
       true,
       true,
       {"tar", "-zxf", "/tmp/a.tar.gz", "--strip-components", "1", "--overwrite", "--unlink-first",
        "-C", "my\\ dir"}},
      {0, false, true, {"tar", "-zxf", "/tmp/a.tar.gz", "--unlink-first", "-C", "my\\ dir"}},
  };
  for (std::string_view os_type : {kUnix, kWindows}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(os_type) + " " + testing::PrintToString(c.args));
      const UnTar untar = {.tar = "tar",
                           .archive = "/tmp/a.tar.gz",
                           .strip_components = c.strip,
                           .overwrite = c.overwrite,
                           .unlink_first = c.unlink_first};
      EXPECT_EQ(untarargs(os_type, untar, "my\\ dir"), c.args);
    }
  }
}

TEST(CommandTest, ScpSinkCommandKeepsPathAsGiven) {
  EXPECT_EQ(ScpSinkCommand("/tmp/x.tar.gz"), "scp -tr /tmp/x.tar.gz");
  EXPECT_EQ(ScpSinkCommand("/srv/app/"), "scp -tr /srv/app/");
}

TEST(CommandTest, EscapeBlanksTouchesOnlyBlanks) {
  EXPECT_EQ(EscapeBlanks("my dir"), "my\\ dir");
  EXPECT_EQ(EscapeBlanks(" a  b "), "\\ a\\ \\ b\\ ");
  EXPECT_EQ(EscapeBlanks("tab\there'q\"$x\\y"), "tab\there'q\"$x\\y");
  EXPECT_EQ(EscapeBlanks(""), "");
}

}  // namespace
}  // namespace quarn::command
