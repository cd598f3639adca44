#include "command/command.h"

#include <gtest/gtest.h>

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

TEST(CommandTest, EscapeBlanksTouchesOnlyBlanks) {
  EXPECT_EQ(EscapeBlanks("my dir"), "my\\ dir");
  EXPECT_EQ(EscapeBlanks(" a  b "), "\\ a\\ \\ b\\ ");
  EXPECT_EQ(EscapeBlanks("tab\there'q\"$x\\y"), "tab\there'q\"$x\\y");
  EXPECT_EQ(EscapeBlanks(""), "");
}

}  // namespace
}  // namespace quarn::command
