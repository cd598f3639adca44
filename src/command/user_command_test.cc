#include "command/user_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program.h"
#include "support/temp_dir.h"

namespace quarn::command {
namespace {

namespace fs = std::filesystem;

Word Quoted(std::string_view os_type, std::string_view value) {
  Word word;
  EXPECT_TRUE(Word::Quote(os_type, "value", value, &word).ok()) << value;
  return word;
}

// The line as each POSIX login shell runs it, in a folder of its own.
class UserCommandShellTest : public ::testing::TestWithParam<const char*> {
 protected:
  support::ProgramRun Run(const std::string& line) {
    return support::RunProgram({GetParam(), "-c", line},
                               {.cwd = dir_.path(), .separate_err = true});
  }
  support::TempDir dir_;
};

TEST_P(UserCommandShellTest, HostileValuesReachTheCommandAsTheyAre) {
  const std::vector<std::string> values = {
      "plain",       "my dir", "a;touch pwned", "$(touch pwned)", "`touch pwned`", "it's \"q\"",
      "back\\slash", "-rf",    "Köln & *",      "line\nfeed",     "!hist",         "=ls"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    fs::create_directories(fs::path(dir_.path()) / value);
    const std::string line = UserCommandLine(
        Quoted(kUnix, value),
        {{kTargetVariable, Quoted(kUnix, value)}, {kReleaseVariable, Quoted(kUnix, value)}},
        "printf '%s|' \"${PWD##*/}\" \"$QUARN_TARGET\" \"$QUARN_RELEASE\"");
    support::ProgramRun run = Run(line);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // A value with "-" first is the same path with "./" in front.
    const std::string path = value.starts_with("-") ? "./" + value : value;
    EXPECT_EQ(run.out, value + "|" + path + "|" + path + "|") << line;
    EXPECT_FALSE(fs::exists(fs::path(dir_.path()) / "pwned"));
  }
}

TEST_P(UserCommandShellTest, TheUsersTextRunsAsGivenAndItsStatusIsTheLines) {
  fs::create_directories(fs::path(dir_.path()) / "site");
  const Word site = Quoted(kUnix, "site");
  struct Case {
    std::string user;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"echo one; echo two", 0, "one\ntwo\n"},
      {"echo a &&\necho b # a comment", 0, "a\nb\n"},
      {"echo x; exit 7", 7, "x\n"},
      {"false || echo recovered", 0, "recovered\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    support::ProgramRun run = Run(UserCommandLine(site, {}, c.user));
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.out, c.out);
  }
  // A folder that is not there stops the line before the user's text.
  support::ProgramRun missing = Run(UserCommandLine(Quoted(kUnix, "gone"), {}, "echo ran"));
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.out, "");
}

INSTANTIATE_TEST_SUITE_P(Shells, UserCommandShellTest,
                         ::testing::Values("/bin/sh", "/bin/bash", "/usr/bin/zsh"));

TEST(UserCommandTest, WindowsSetsEachValueInTheQuotesOfSet) {
  EXPECT_EQ(UserCommandLine(Quoted(kWindows, "C:\\www\\my site"),
                            {{kTargetVariable, Quoted(kWindows, "C:\\www\\my site")},
                             {kReleaseVariable, Quoted(kWindows, "a&b^c")}},
                            "iisreset /noforce"),
            "cd /d \"C:\\www\\my site\" && set \"QUARN_TARGET=C:\\www\\my site\" && "
            "set \"QUARN_RELEASE=a&b^c\" && iisreset /noforce");
  EXPECT_EQ(UserCommandLine(Quoted(kWindows, "site"), {}, "dir"), "cd /d site && dir");
}

}  // namespace
}  // namespace quarn::command
