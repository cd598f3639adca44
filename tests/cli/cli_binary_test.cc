// The finished program run as a pipeline runs it: help, version, usage
// errors with their endings, environment files, the ".host" file and the
// debug dump.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <sstream>

#include "app/app.h"
#include "app/options.h"
#include "cli/help.h"
#include "e2e/program.h"
#include "support/dump_text.h"
#include "support/files.h"
#include "version/version.h"

namespace quarn {
namespace {

using e2e::ProgramRun;
using e2e::TempDir;
using support::WriteFile;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

std::string HelpScreen() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return cli::HelpScreen(app::Application(local.tm_year + 1900));
}

// A pattern for the fatal log line: local date and time, a blank, the text.
std::string FatalLine(const std::string& text) {
  std::string pattern = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  for (char c : text) {
    if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern + "\n";
}

// A pattern for any dated log line, of the fatal line's form.
std::string LogLine(const std::string& text) { return FatalLine(text); }

class ProgramTest : public ::testing::Test {
 protected:
  ProgramRun Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return e2e::RunQuarn(dir_.path(), args, env);
  }
  TempDir dir_;
};

TEST_F(ProgramTest, VersionLine) {
  for (const char* arg : {"--version", "-v"}) {
    ProgramRun run = Run({arg});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "Quarn SCP version " QUARN_VERSION "\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(ProgramTest, HelpScreen) {
  for (const char* arg : {"--help", "-h", "help", "h"}) {
    ProgramRun run = Run({arg});
    EXPECT_EQ(run.exit_status, 0) << arg;
    EXPECT_EQ(run.out, HelpScreen()) << arg;
    EXPECT_EQ(run.err, "") << arg;
  }
  // Every option line (three blanks and a dash) has its description in the
  // column after the widest names and two blanks.
  const std::vector<cli::Option> options = app::Options();
  size_t widest = 0;
  for (const cli::Option& option : options)
    widest = std::max(widest, cli::OptionNames(option).size());
  size_t option_lines = 0;
  std::istringstream lines(Run({"-h"}).out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("   -")) continue;
    ++option_lines;
    EXPECT_EQ(line.find_first_not_of(' ', line.find("  ", 3)), 3 + widest + 2) << line;
  }
  EXPECT_EQ(option_lines, options.size());
}

TEST_F(ProgramTest, HelpTopics) {
  ProgramRun run = Run({"help", "foo"});
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "No help topic for 'foo'\n");

  run = Run({"--help", "foo"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, MatchesRegex(FatalLine("No help topic for 'foo'")));
}

TEST_F(ProgramTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* message;
  } cases[] = {
      {{"--nope"}, {}, "flag provided but not defined: -nope"},
      {{"-P"}, {}, "flag needs an argument: -P"},
      {{"---port=1"}, {}, "bad flag syntax: ---port=1"},
      {{"--rm=yes"}, {}, R"(invalid boolean value "yes" for -rm: parse error)"},
      {{"--timeout", "30"}, {}, R"(invalid value "30" for flag -timeout: parse error)"},
      {{"--port", "0x1_0000_0000_0000_0000"},
       {},
       R"(invalid value "0x1_0000_0000_0000_0000" for flag -port: value out of range)"},
      {{"--host", "a", "-H", "b"}, {}, "Cannot use two forms of the same flag: H host"},
      {{"-s", "dist", "web-1:/srv"},
       {},
       R"(unexpected argument "web-1:/srv": give the sources with --source and the targets with --target)"},
      {{},
       {"PLUGIN_PORT= 22"},
       R"(could not parse " 22" as int value from environment variable "PLUGIN_PORT" for flag port: parsing " 22": invalid syntax)"},
      {{},
       {"PLUGIN_TIMEOUT=30"},
       R"(could not parse "30" as duration value from environment variable "PLUGIN_TIMEOUT" for flag timeout: missing unit in duration "30")"},
      {{},
       {"INPUT_UNLINK_FIRST=on"},
       R"(could not parse "on" as bool value from environment variable "INPUT_UNLINK_FIRST" for flag unlink.first: parsing "on": invalid syntax)"},
  };
  const std::string help = HelpScreen();
  for (const Case& c : cases) {
    ProgramRun run = Run(c.args, c.env);
    EXPECT_EQ(run.exit_status, 1) << c.message;
    EXPECT_EQ(run.out, std::string("Incorrect Usage: ") + c.message + "\n\n" + help);
    EXPECT_THAT(run.err, MatchesRegex(FatalLine(c.message)));
  }
}

TEST_F(ProgramTest, HostFileInTheWorkingDirectory) {
  WriteFile(dir_.path() + "/.host", "h1,\nh2\n");
  ProgramRun run = Run({"--debug"});
  EXPECT_THAT(
      support::WithoutColour(run.out),
      HasSubstr("      Host: []string(2) {\n         \"h1\",\n         \"h2\",\n      },\n"));

  run = Run({"--debug"}, {"PLUGIN_HOST="});
  EXPECT_THAT(support::WithoutColour(run.out),
              HasSubstr("      Host: []string(1) {\n         \"\",\n      },\n"))
      << "an empty variable shadows the file";
}

TEST_F(ProgramTest, EnvironmentFileIsLoadedBeforeTheOptions) {
  const std::string file = dir_.path() + "/ci.env";
  WriteFile(file,
            "# written by the pipeline\nexport PLUGIN_PORT=\"0x16\"\nSSH_USERNAME='deploy'\n"
            "PLUGIN_DEBUG=true\nPLUGIN_TIMEOUT=1m\n");
  ProgramRun run = Run({}, {"PLUGIN_ENV_FILE=" + file, "PLUGIN_TIMEOUT=5s"});
  const std::string shown = support::WithoutColour(run.out);
  EXPECT_THAT(shown, StartsWith("plugin.Plugin {\n"));
  EXPECT_THAT(shown, HasSubstr("      Port: 22,\n"));
  EXPECT_THAT(shown, HasSubstr("      Username: \"deploy\",\n"));
  EXPECT_THAT(shown, HasSubstr("      Timeout: 5s,\n")) << "the process environment wins";

  WriteFile(file, "PLUGIN_PORT=x\n");
  run = Run({}, {"PLUGIN_ENV_FILE=" + file});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_THAT(run.out, StartsWith("Incorrect Usage: could not parse \"x\" as int value from "
                                  "environment variable \"PLUGIN_PORT\""));
}

// A named environment file that cannot be used ends the program before
// anything else: the job would run without its settings.
TEST_F(ProgramTest, BrokenOrMissingEnvironmentFileEndsTheProgramNamingIt) {
  const std::string file = dir_.path() + "/ci.env";
  WriteFile(file, "PLUGIN_FINGERPRINT=SHA256:x\nMY-VAR=1\n");
  const std::string missing = dir_.path() + "/missing";
  const std::pair<std::string, std::string> cases[] = {
      {file, R"(line 2: unexpected character "-" in a variable name)"},
      {missing, "cannot open: no such file or directory"},
  };
  for (const auto& [named, reason] : cases) {
    ProgramRun run = Run({"--debug", "-H", "127.0.0.1", "-P", "pw", "-s", "a", "-t", "/b"},
                         {"PLUGIN_ENV_FILE=" + named});
    EXPECT_EQ(run.exit_status, 1) << named;
    EXPECT_EQ(run.out, "") << named;
    EXPECT_THAT(run.err,
                MatchesRegex(FatalLine("Error: PLUGIN_ENV_FILE \"" + named + "\": " + reason)));
  }
}

// Every PLUGIN_ or INPUT_ variable that names no option, from the process
// environment or an environment file, gets one dated line on standard error,
// by name only; standard output and the run are as without it.
TEST_F(ProgramTest, UnknownSettingVariablesGetALineEachWithTheNearestName) {
  const std::string file = dir_.path() + "/ci.env";
  WriteFile(file, "INPUT_HOSTS=web-1\n");
  ProgramRun run = Run({"--version"}, {"PLUGIN_STRIP_COMPONENT=secret-1", "PLUGIN_ZZZ=secret-2",
                                       "PLUGIN_STRIP_COMPONENTS=1", "PLUGIN_ENV_FILE=" + file,
                                       "SSH_HOSTS=x", "MY_PLUGIN_X=1"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "Quarn SCP version " QUARN_VERSION "\n");
  EXPECT_THAT(
      run.err,
      MatchesRegex(LogLine("unknown setting INPUT_HOSTS ignored; did you mean INPUT_HOST?") +
                   LogLine("unknown setting PLUGIN_STRIP_COMPONENT ignored; did you mean "
                           "PLUGIN_STRIP_COMPONENTS?") +
                   LogLine("unknown setting PLUGIN_ZZZ ignored")));
}

TEST_F(ProgramTest, DebugDumpMasksEverySecret) {
  ProgramRun run = Run({"--debug", "--password", "pw-secret-1", "--ssh-key", "key-secret-2"},
                       {"PLUGIN_PASSPHRASE=pp-secret-3", "PROXY_SSH_PASSWORD=pw-secret-4",
                        "INPUT_PROXY_KEY=key-secret-5", "PLUGIN_PROXY_PASSPHRASE=pp-secret-6"});
  const std::string shown = support::WithoutColour(run.out);
  EXPECT_THAT(shown, StartsWith("plugin.Plugin {\n   Config: plugin.Config {\n"));
  EXPECT_THAT(shown, HasSubstr("\n   DestFile: \"\",\n}\n"));
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("secret")));
  EXPECT_THAT(run.out, HasSubstr("\x1b[38;2;0;150;199mplugin.Plugin\x1b[0m"))
      << "coloured even when standard output is no terminal";

  run = Run({"--debug"}, {"NO_COLOR=1"});
  EXPECT_THAT(run.out, StartsWith("plugin.Plugin {\n   Config: plugin.Config {\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("\x1b")));
}

// A settings check's error names each variable set empty that gave the
// missing value, and the values it hid.
TEST_F(ProgramTest, JobErrorIsTheFatalLine) {
  struct Case {
    std::vector<std::string> args, env;
    std::string fatal;
  } cases[] = {
      {{"-H", "127.0.0.1"}, {}, "Error: can't connect without a private SSH key or password"},
      {{"-H", "127.0.0.1"},
       {"PLUGIN_PASSWORD=", "SSH_PASSWORD=pw", "INPUT_KEY="},
       "Error: can't connect without a private SSH key or password: PLUGIN_PASSWORD is set but "
       "empty and hides SSH_PASSWORD; INPUT_KEY is set but empty"},
      {{"-P", "pw"},
       {"SSH_HOST=", "INPUT_HOST=127.0.0.1"},
       "Error: missing server host: SSH_HOST is set but empty and hides INPUT_HOST"},
      {{"-P", "pw"},
       {"PLUGIN_HOST=", "SSH_HOST="},
       "Error: missing server host: PLUGIN_HOST is set but empty"},
      {{"-P", "pw", "-H", " "}, {"PLUGIN_HOST="}, "Error: missing server host"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-s", "a", "-t", "/b"});
    ProgramRun run = Run(args, c.env);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_THAT(run.err, MatchesRegex(FatalLine(c.fatal)));
  }
}

TEST_F(ProgramTest, FailingLocalTarGivesItsExitStatus) {
  const std::string tar = dir_.path() + "/fake-tar";
  WriteFile(tar, "#!/bin/sh\nexit 2\n", 0755);
  WriteFile(dir_.path() + "/a", "content");
  ProgramRun run = Run({"-H", "127.0.0.1", "-P", "pw", "-s", "a", "-t", "/b", "--tar.exec", tar},
                       {"TMPDIR=" + dir_.path()});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, "exit status 2\n");
}

TEST_F(ProgramTest, SecretsLeaveTheArgumentListWhileItRuns) {
  // The stand-in tar runs while the program waits for it and copies the
  // program's argument list as every local user can read it.
  const std::string tar = dir_.path() + "/fake-tar";
  WriteFile(tar, "#!/bin/sh\ntr '\\0' '\\n' < /proc/$PPID/cmdline > \"${0%/*}/cmdline\"\nexit 2\n",
            0755);
  WriteFile(dir_.path() + "/a", "content");
  const std::vector<std::string> before = {"-H", "127.0.0.1", "-s",         "a",
                                           "-t", "/b",        "--tar.exec", tar};
  // The secret options in both forms, each value with its wiped form.
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"--password", "pw-secret-1"},        {"--ssh-key=", "key-secret-2"},
      {"-ssh-passphrase", "pp-secret-3"},   {"--proxy.password=", "pw-secret-4"},
      {"--proxy.ssh-key", "key\nsecret-5"}, {"-proxy.ssh-passphrase=", "pp-secret-6"},
  };
  std::vector<std::string> args = before, seen = before;
  for (const auto& [option, value] : secrets) {
    const std::string wiped(value.size(), 'x');
    if (option.back() == '=') {
      args.push_back(option + value);
      seen.push_back(option + wiped);
    } else {
      args.insert(args.end(), {option, value});
      seen.insert(seen.end(), {option, wiped});
    }
  }

  ProgramRun run = Run(args, {"TMPDIR=" + dir_.path()});
  EXPECT_EQ(run.exit_status, 2) << run.err;
  std::istringstream in(support::ReadFile(dir_.path() + "/cmdline"));
  std::string program, shown, line;
  std::getline(in, program);
  while (std::getline(in, line)) shown += line + "\n";
  std::string expected;
  for (const std::string& arg : seen) expected += arg + "\n";
  EXPECT_THAT(program, EndsWith("quarn-scp"));
  EXPECT_EQ(shown, expected);
}

}  // namespace
}  // namespace quarn
