#include "app/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "app/options.h"
#include "dump/dump.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "version/version.h"

namespace quarn::app {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

int ThisYear() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The column of the option descriptions: the option lines are indented by
// three blanks, and the widest names are followed by two.
size_t DescriptionColumn() {
  size_t widest = 0;
  for (const cli::Option& option : Options())
    widest = std::max(widest, cli::OptionNames(option).size());
  return 3 + widest + 2;
}

// Runs the program against a made-up environment and files, recording what it
// writes and the Plugin the job receives.
class AppTest : public ::testing::Test {
 protected:
  Ending Run(std::vector<std::string> args) {
    out_.clear();
    job_calls_ = 0;
    Context context{
        .sources = {.variable = [this](const std::string& name) -> std::optional<std::string> {
                      auto found = env_.find(name);
                      if (found == env_.end()) return std::nullopt;
                      return found->second;
                    },
                    .file =
                        [this](const std::string& path, std::optional<std::string>* content) {
                          auto found = files_.find(path);
                          *content =
                              found == files_.end() ? std::nullopt : std::optional(found->second);
                          return Error();
                        }},
        .out = [this](std::string_view text) { out_ += text; },
        .job =
            [this](plugin::Plugin& plugin) {
              ++job_calls_;
              job_saw_ = plugin;
              out_at_job_ = out_;
              return job_result_;
            },
    };
    return app::HandleArguments(args, context);
  }

  static std::string Help() { return cli::HelpScreen(Application(ThisYear())); }

  std::map<std::string, std::string> env_;
  std::map<std::string, std::string> files_;
  Error job_result_;
  std::string out_;
  std::string out_at_job_;
  int job_calls_ = 0;
  plugin::Plugin job_saw_;
};

void ExpectSuccess(const Ending& ending) {
  EXPECT_EQ(ending.status, 0);
  EXPECT_EQ(ending.message, "");
  EXPECT_FALSE(ending.fatal);
}

TEST_F(AppTest, HelpScreenLayout) {
  const std::vector<std::string> lines = Lines(Help());
  ASSERT_GT(lines.size(), 60u);
  EXPECT_EQ(lines[0], "");
  for (int i = 1; i <= 6; ++i) {
    EXPECT_LE(lines[i].size(), 78u) << lines[i];
    EXPECT_EQ(lines[i].find_first_not_of(" _/\\|()<>"), std::string::npos) << lines[i];
  }
  EXPECT_EQ(lines[7], std::string(60, ' ') + "version: " QUARN_VERSION);
  const std::vector<std::string> head = {
      "NAME:",
      "   Quarn SCP - Copy files and artifacts via SSH.",
      "",
      "USAGE:",
      "   Quarn SCP [global options] command [command options] [arguments...]",
      "   ",
      "AUTHOR:",
      "   quarn-scp developers <dev@quarn.dev>",
      "   ",
      "COMMANDS:",
      "   help, h  Shows a list of commands or help for one command",
      "",
      "GLOBAL OPTIONS:"};
  const size_t first_option = 8 + head.size();
  const std::vector<cli::Option> options = Options();
  ASSERT_GT(lines.size(), first_option + options.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 8, lines.begin() + first_option), head);

  // One line per option in table order, each description in one column.
  const size_t column = DescriptionColumn();
  for (size_t i = 0; i < options.size(); ++i) {
    const std::string& line = lines[first_option + i];
    const std::string names = "   " + cli::OptionNames(options[i]);
    ASSERT_THAT(line, StartsWith(names));
    EXPECT_EQ(line.find_first_not_of(' ', names.size()), column) << line;
    EXPECT_EQ(line.substr(column), cli::OptionDescription(options[i]));
  }
  const std::string last = "   --version, -v";
  EXPECT_EQ(lines[first_option + options.size() - 1].substr(0, column),
            last + std::string(column - last.size(), ' '));

  // Right after the options: nothing is listed twice or left out.
  EXPECT_THAT(
      std::vector<std::string>(lines.begin() + first_option + options.size(), lines.end()),
      ElementsAre("   ", "COPYRIGHT:",
                  "   Copyright (c) " + std::to_string(ThisYear()) + " quarn-scp developers", "   ",
                  "VERSION:", "   " QUARN_VERSION, "   ",
                  "REPOSITORY:", "    Source: https://git.quarn.dev/quarn-scp"));
}

TEST_F(AppTest, OptionLinesOfTheTable) {
  struct Line {
    const char* names;
    const char* description;
  } lines[] = {
      {"--host value, -H value [ --host value, -H value ]",
       "Remote server host address or IP [$PLUGIN_HOST, $SSH_HOST, $INPUT_HOST]"},
      {"--port value, -p value",
       "SSH port number (default: 22) (default: 22) [$PLUGIN_PORT, $SSH_PORT, $INPUT_PORT]"},
      {"--username value, --user value, -u value",
       "SSH username for authentication (default: \"root\") [$PLUGIN_USERNAME, $PLUGIN_USER, "
       "$SSH_USERNAME, $INPUT_USERNAME]"},
      {"--timeout value",
       "SSH connection timeout duration (default: 30s) (default: 30s) [$PLUGIN_TIMEOUT, "
       "$SSH_TIMEOUT, $INPUT_TIMEOUT]"},
      {"--connect.retries value",
       "Times to retry a connection that was refused, reset or timed out before login "
       "(default: 0) [$PLUGIN_CONNECT_RETRIES, $SSH_CONNECT_RETRIES, $INPUT_CONNECT_RETRIES]"},
      {"--command.timeout value",
       "Maximum time allowed for command execution (default: 10m) (default: 10m0s) "
       "[$PLUGIN_COMMAND_TIMEOUT, $SSH_COMMAND_TIMEOUT, $INPUT_COMMAND_TIMEOUT]"},
      {"--target value, -t value [ --target value, -t value ]",
       "Destination path on remote server [$PLUGIN_TARGET, $SSH_TARGET, $INPUT_TARGET]"},
      {"--rm, -r",
       "Delete destination folder before copying (default: false) [$PLUGIN_RM, $SCP_RM, "
       "$INPUT_RM]"},
      {"--proxy.port value",
       "Proxy server SSH port (default: 22) (default: \"22\") [$PLUGIN_PROXY_PORT, "
       "$PROXY_SSH_PORT, $INPUT_PROXY_PORT]"},
      {"--proxy.timeout value",
       "proxy connection timeout (default: 0s) [$PLUGIN_PROXY_TIMEOUT, $PROXY_SSH_TIMEOUT, "
       "$INPUT_PROXY_TIMEOUT]"},
      {"--proxy.fingerprint value [ --proxy.fingerprint value ]",
       "fingerprints SHA256 of the proxy's public keys, any of which passes; default is to check "
       "known_hosts [$PLUGIN_PROXY_FINGERPRINT, $PROXY_SSH_FINGERPRINT, $PROXY_FINGERPRINT, "
       "$INPUT_PROXY_FINGERPRINT]"},
      {"--known-hosts value",
       "known_hosts lines for the hosts and the proxy, read besides ~/.ssh/known_hosts and "
       "/etc/ssh/ssh_known_hosts [$PLUGIN_KNOWN_HOSTS, $SSH_KNOWN_HOSTS, $INPUT_KNOWN_HOSTS]"},
      {"--strict-host-keys",
       "Refuse a host or proxy whose key no fingerprint and no known_hosts line vouches for "
       "(default: false) [$PLUGIN_STRICT_HOST_KEYS, $SSH_STRICT_HOST_KEYS, "
       "$INPUT_STRICT_HOST_KEYS]"},
      {"--strip.components value",
       "Strip N leading components from file paths (default: 0) [$PLUGIN_STRIP_COMPONENTS, "
       "$TAR_STRIP_COMPONENTS, $INPUT_STRIP_COMPONENTS]"},
      {"--help, -h", "show help"},
  };
  const std::string help = Help();
  for (const Line& line : lines) {
    std::string names = std::string("   ") + line.names;
    EXPECT_THAT(help,
                HasSubstr("\n" + names + std::string(DescriptionColumn() - names.size(), ' ') +
                          line.description + "\n"));
  }
}

TEST_F(AppTest, HelpAndVersion) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"},
                                        {"-h"},
                                        {"help"},
                                        {"h"},
                                        {"-help=true"},
                                        {"--debug", "help"},
                                        {"--", "h"}}) {
    ExpectSuccess(Run(args));
    EXPECT_EQ(out_, Help()) << ::testing::PrintToString(args);
    EXPECT_EQ(job_calls_, 0);
  }
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--version"}, {"-v"}, {"--version", "help"}}) {
    ExpectSuccess(Run(args));
    EXPECT_EQ(out_, "Quarn SCP version " QUARN_VERSION "\n");
    EXPECT_EQ(job_calls_, 0);
  }
  ExpectSuccess(Run({"--help", "--version"}));
  EXPECT_EQ(out_, Help()) << "help comes before version";
}

TEST_F(AppTest, HelpTopics) {
  Ending ending = Run({"help", "foo"});
  EXPECT_EQ(ending.status, 3);
  EXPECT_EQ(ending.message, "No help topic for 'foo'\n");
  EXPECT_FALSE(ending.fatal);
  EXPECT_EQ(out_, "");

  ending = Run({"--help", "foo"});
  EXPECT_TRUE(ending.fatal);
  EXPECT_EQ(ending.status, 1);
  EXPECT_EQ(ending.message, "No help topic for 'foo'");
  EXPECT_EQ(out_, "");

  for (std::vector<std::string> args :
       {std::vector<std::string>{"help", "help"}, {"h", "h"}, {"-h", "help"}}) {
    ExpectSuccess(Run(args));
    EXPECT_EQ(out_,
              "NAME:\n"
              "   Quarn SCP help - Shows a list of commands or help for one command\n\n"
              "USAGE:\n"
              "   Quarn SCP help [command]\n")
        << ::testing::PrintToString(args);
  }
}

TEST_F(AppTest, UsageErrorsPrintMessageAndHelpThenEndFatally) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, {"--nope"}, "flag provided but not defined: -nope"},
      {{}, {"--port"}, "flag needs an argument: -port"},
      {{}, {"---host", "x"}, "bad flag syntax: ---host"},
      {{}, {"--=x"}, "bad flag syntax: --=x"},
      {{}, {"--rm=yes"}, R"(invalid boolean value "yes" for -rm: parse error)"},
      {{}, {"--timeout", "30"}, R"(invalid value "30" for flag -timeout: parse error)"},
      {{},
       {"-p", "9223372036854775808"},
       R"(invalid value "9223372036854775808" for flag -p: value out of range)"},
      {{}, {"--host", "a", "-H", "b"}, "Cannot use two forms of the same flag: H host"},
      {{}, {"--user", "bob", "-u", "ann"}, "Cannot use two forms of the same flag: u user"},
      {{{"PLUGIN_PORT", " 22"}},
       {},
       R"(could not parse " 22" as int value from environment variable "PLUGIN_PORT" for flag port: parsing " 22": invalid syntax)"},
      {{{"PLUGIN_TIMEOUT", "30"}},
       {},
       R"(could not parse "30" as duration value from environment variable "PLUGIN_TIMEOUT" for flag timeout: missing unit in duration "30")"},
      {{},
       {"--connect.retries", "11"},
       R"(invalid value "11" for flag -connect.retries: not a decimal number from 0 to 10)"},
      {{{"SSH_CONNECT_RETRIES", "010"}},
       {},
       R"(could not parse "010" as int value from environment variable "SSH_CONNECT_RETRIES" for flag connect.retries: parsing "010": not a decimal number from 0 to 10)"},
      {{},
       {"--max-parallel", "-1"},
       R"(invalid value "-1" for flag -max-parallel: not a decimal number from 0 to 100000)"},
      {{{"INPUT_DEBUG", "yes"}},
       {},
       R"(could not parse "yes" as bool value from environment variable "INPUT_DEBUG" for flag debug: parsing "yes": invalid syntax)"},
      // Of several bad values, the first option of the table is named.
      {{{"PLUGIN_TAR_DEREFERENCE", "x"},
        {"PLUGIN_STRIP_COMPONENTS", "x"},
        {"PROXY_SSH_TIMEOUT", "x"}},
       {},
       R"(could not parse "x" as duration value from environment variable "PROXY_SSH_TIMEOUT" for flag proxy.timeout: invalid duration "x")"},
      // Environment values are checked before the command line is read.
      {{{"PLUGIN_RM", "2"}},
       {"--nope", "--help"},
       R"(could not parse "2" as bool value from environment variable "PLUGIN_RM" for flag rm: parsing "2": invalid syntax)"},
      // Arguments after the options, but for the help command.
      {{},
       {"-H", "h", "dist", "root@h:/srv"},
       R"(unexpected argument "dist": give the sources with --source and the targets with --target)"},
      {{},
       {"--debug", "false", "--port", "1"},
       R"(unexpected argument "false": give the sources with --source and the targets with --target)"},
      {{},
       {"--", "--password", "x"},
       R"(unexpected argument "--password": give the sources with --source and the targets with --target)"},
      {{},
       {"-", "help"},
       R"(unexpected argument "-": give the sources with --source and the targets with --target)"},
  };
  for (const Case& c : cases) {
    env_ = c.env;
    Ending ending = Run(c.args);
    EXPECT_TRUE(ending.fatal) << c.message;
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.message, c.message);
    EXPECT_EQ(out_, std::string("Incorrect Usage: ") + c.message + "\n\n" + Help());
    EXPECT_EQ(job_calls_, 0);
  }
}

// The settings that the command line of EveryOptionReachesItsField gives:
// every field a value of its own, none the default (but Debug, which would
// add the dump), so that an option that reaches no field or the wrong one
// shows in the comparison of the whole record.
plugin::Config OptionSentinels() {
  using std::chrono::minutes;
  using std::chrono::seconds;
  return plugin::Config{
      .Host = {"h1", "h2"},
      .Port = 2222,
      .Protocol = "tcp6",
      .Username = "deploy",
      .Password = "pw",
      .Key = "KEY",
      .Passphrase = "pp",
      .Fingerprint = {"SHA256:f", "SHA256:g"},
      .KnownHosts = "h1 ssh-ed25519 AAAA\nh2 ssh-rsa BBBB",
      .StrictHostKeys = true,
      .KeyPath = "/k",
      .Timeout = seconds(5),
      .ConnectRetries = 4,
      .CommandTimeout = minutes(1),
      .Target = {"/t1"},
      .Source = {"s1", "s2"},
      .Remove = true,
      .StripComponents = 3,
      .TarExec = "gtar",
      .TarTmpPath = "/tmp/x",
      .Proxy = {.User = "pu",
                .Server = "jump",
                .Key = "PKEY",
                .KeyPath = "/pk",
                .Port = "2200",
                .Protocol = "tcp4",
                .Passphrase = "ppp",
                .Password = "ppw",
                .Timeout = seconds(7),
                .Ciphers = {"pc"},
                .KeyExchanges = {},  // no option sets it
                .Fingerprint = {"SHA256:p"},
                .UseInsecureCipher = true},
      .Debug = false,
      .Overwrite = true,
      .UnlinkFirst = true,
      .Ciphers = {"c1", "c2"},
      .UseInsecureCipher = true,
      .TarDereference = true,
      .ReleaseKeep = 4,
      .ReleaseShared = {".env", "storage/"},
      .TarOwner = "www-data:33",
      .TarGroup = "+33",
      .TarMode = "u=rwX,go=rX",
      .MaxParallel = 2,
      .ReportJson = "out/report.json",
      .ReportMarkdown = "out/summary.md",
      .CommandStage = "npm ci",
      .CommandAfter = "systemctl reload app",
      .DryRun = true,
      .ReleaseRollback = true,
  };
}

TEST_F(AppTest, EveryOptionReachesItsField) {
  ExpectSuccess(Run({
      "--host=h1,h2",
      "--port=2222",
      "--protocol=tcp6",
      "--username=deploy",
      "--password=pw",
      "--timeout=5s",
      "--connect.retries=4",
      "--ssh-key=KEY",
      "--ssh-passphrase=pp",
      "--key-path=/k",
      "--ciphers=c1, c2",
      "--useInsecureCipher",
      "--fingerprint=SHA256:f, SHA256:g",
      "--known-hosts=h1 ssh-ed25519 AAAA\nh2 ssh-rsa BBBB",
      "--strict-host-keys",
      "--command.timeout=1m",
      "--target=/t1",
      "--source=s1,s2",
      "--rm",
      "--proxy.host=jump",
      "--proxy.port=2200",
      "--proxy.protocol=tcp4",
      "--proxy.username=pu",
      "--proxy.password=ppw",
      "--proxy.ssh-key=PKEY",
      "--proxy.ssh-passphrase=ppp",
      "--proxy.key-path=/pk",
      "--proxy.timeout=7s",
      "--proxy.ciphers=pc",
      "--proxy.useInsecureCipher",
      "--proxy.fingerprint=SHA256:p",
      "--strip.components=3",
      "--tar.exec=gtar",
      "--tar.tmp-path=/tmp/x",
      "--overwrite",
      "--unlink.first",
      "--tar.dereference",
      "--release.keep=4",
      "--release.shared=.env, storage/",
      "--tar.owner=www-data:33",
      "--tar.group=+33",
      "--tar.mode=u=rwX,go=rX",
      "--max-parallel=2",
      "--report.json=out/report.json",
      "--report.markdown=out/summary.md",
      "--command.stage=npm ci",
      "--command.after=systemctl reload app",
      "--dry-run",
      "--release.rollback",
  }));
  ASSERT_EQ(job_calls_, 1);
  EXPECT_TRUE(job_saw_.Config == OptionSentinels());
  EXPECT_EQ(job_saw_.DestFile, "");
  EXPECT_EQ(out_, "") << "no dump without debug";
}

TEST_F(AppTest, DefaultsOfTheTable) {
  ExpectSuccess(Run({}));
  const plugin::Config& c = job_saw_.Config;
  EXPECT_TRUE(c.Host.empty());
  EXPECT_EQ(c.Port, 22);
  EXPECT_EQ(c.Protocol, "tcp");
  EXPECT_EQ(c.Username, "root");
  EXPECT_EQ(c.Timeout, std::chrono::seconds(30));
  EXPECT_EQ(c.ConnectRetries, 0);
  EXPECT_EQ(c.CommandTimeout, std::chrono::minutes(10));
  EXPECT_EQ(c.TarExec, "tar");
  EXPECT_EQ(c.Proxy.Port, "22");
  EXPECT_EQ(c.Proxy.Protocol, "tcp");
  EXPECT_EQ(c.Proxy.User, "root");
  EXPECT_EQ(c.Proxy.Timeout.count(), 0);
  EXPECT_EQ(c.StripComponents, 0);
  EXPECT_EQ(c.ReleaseKeep, 0);
  EXPECT_TRUE(c.ReleaseShared.empty());
  EXPECT_TRUE(c.TarOwner.empty() && c.TarGroup.empty() && c.TarMode.empty());
  EXPECT_EQ(c.MaxParallel, 0);
  EXPECT_TRUE(c.ReportJson.empty() && c.ReportMarkdown.empty());
  EXPECT_TRUE(c.CommandStage.empty() && c.CommandAfter.empty());
  EXPECT_TRUE(c.Fingerprint.empty() && c.Proxy.Fingerprint.empty() && c.KnownHosts.empty());
  EXPECT_FALSE(c.Remove || c.Debug || c.Overwrite || c.UnlinkFirst || c.UseInsecureCipher ||
               c.TarDereference || c.Proxy.UseInsecureCipher || c.StrictHostKeys || c.DryRun ||
               c.ReleaseRollback);
}

TEST_F(AppTest, EnvironmentEdgeCases) {
  env_ = {{"PLUGIN_PORT", ""},  {"SSH_PORT", "2222"},        {"PLUGIN_USERNAME", ""},
          {"PLUGIN_DEBUG", ""}, {"PLUGIN_HOST", "a, b,,c "}, {"INPUT_TARGET", "/x"},
          {"SSH_TARGET", ""},   {"PLUGIN_KEY", "k"},         {"PROXY_FINGERPRINT", "fp"}};
  files_ = {{".host", "never read"}};
  ExpectSuccess(Run({}));
  const plugin::Config& c = job_saw_.Config;
  EXPECT_EQ(c.Port, 22);
  EXPECT_EQ(c.Username, "");
  EXPECT_FALSE(c.Debug);
  EXPECT_THAT(c.Host, ElementsAre("a", "b", "", "c"));
  EXPECT_THAT(c.Target, ElementsAre("")) << "the empty SSH_TARGET shadows INPUT_TARGET";
  EXPECT_EQ(c.Key, "k");
  EXPECT_THAT(c.Proxy.Fingerprint, ElementsAre("fp"));

  env_ = {{"PLUGIN_HOST", ""}};
  ExpectSuccess(Run({}));
  EXPECT_THAT(job_saw_.Config.Host, ElementsAre(""));
}

TEST_F(AppTest, HostFileAndCommandLineLists) {
  struct Case {
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    std::vector<std::string> hosts;
  } cases[] = {
      {{}, {{".host", "h1\nh2"}}, {}, {"h1", "h2"}},
      {{}, {{".host", "h1,h2\n"}}, {}, {"h1", "h2"}},
      {{}, {}, {}, {}},
      {{{"PLUGIN_HOST", "a,b"}}, {}, {"--host", "x"}, {"x"}},
      {{}, {{".host", "f"}}, {"-H", "x"}, {"x"}},
      {{}, {}, {"--host", "a,b", "--host", "c"}, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    env_ = c.env;
    files_ = c.files;
    ExpectSuccess(Run(c.args));
    EXPECT_EQ(job_saw_.Config.Host, c.hosts);
  }
}

TEST_F(AppTest, NamesAreCaseSensitiveAndIntegersTakeABasePrefix) {
  ExpectSuccess(Run(
      {"-H", "x", "-P", "pw", "-p", "1", "-u", "me", "-i", "/k", "-t", "/t", "-s", "src", "-r"}));
  const plugin::Config& c = job_saw_.Config;
  EXPECT_THAT(c.Host, ElementsAre("x"));
  EXPECT_EQ(c.Password, "pw");
  EXPECT_EQ(c.Port, 1);
  EXPECT_EQ(c.Username, "me");
  EXPECT_EQ(c.KeyPath, "/k");
  EXPECT_THAT(c.Target, ElementsAre("/t"));
  EXPECT_THAT(c.Source, ElementsAre("src"));
  EXPECT_TRUE(c.Remove);

  ExpectSuccess(Run({"--port", "010"}));
  EXPECT_EQ(job_saw_.Config.Port, 8);
  ExpectSuccess(Run({"--port", "0x16"}));
  EXPECT_EQ(job_saw_.Config.Port, 22);
}

TEST_F(AppTest, JobErrorsDecideTheEnding) {
  job_result_ = Error::Process("exit status 2", 2);
  Ending ending = Run({});
  EXPECT_EQ(ending.status, 2);
  EXPECT_EQ(ending.message, "exit status 2\n");
  EXPECT_FALSE(ending.fatal);

  job_result_ = Error::Process("signal: killed", 255);
  EXPECT_EQ(Run({}).status, 255);

  job_result_ = Error::Copy("h1", "boom");
  ending = Run({});
  EXPECT_TRUE(ending.fatal);
  EXPECT_EQ(ending.message, "error copy file to dest: h1, error message: boom\n");

  job_result_ = Error("error: missing host");
  ending = Run({});
  EXPECT_TRUE(ending.fatal);
  EXPECT_EQ(ending.message, "error: missing host");
}

TEST_F(AppTest, DebugDumpComesBeforeTheJobAndHidesSecrets) {
  env_ = {{"PLUGIN_DEBUG", "true"},
          {"PLUGIN_PASSWORD", "pw-secret-1"},
          {"PLUGIN_SSH_KEY", "key-secret-2"},
          {"PLUGIN_PASSPHRASE", "pp-secret-3"},
          {"PLUGIN_PROXY_PASSWORD", "pw-secret-4"},
          {"PROXY_SSH_KEY", "key-secret-5"},
          {"INPUT_PROXY_PASSPHRASE", "pp-secret-6"},
          // Keys pasted into the key path options.
          {"PLUGIN_KEY_PATH", "-----BEGIN OPENSSH PRIVATE KEY-----\nkey-secret-7\n"},
          {"PROXY_SSH_KEY_PATH", "b3BlbnNzaC1rZXktdjEAAAAA\nkey-secret-8"},
          {"PLUGIN_HOST", "h"}};
  ExpectSuccess(Run({}));
  ASSERT_EQ(job_calls_, 1);
  EXPECT_EQ(out_at_job_, dump::Render(DescribePlugin(job_saw_), dump::Colour::kOn) + "\n");
  EXPECT_THAT(out_, Not(HasSubstr("secret")));
  EXPECT_THAT(out_, HasSubstr("DestFile"));
  EXPECT_EQ(job_saw_.Config.Password, "pw-secret-1") << "the job still gets the secrets";
}

// The job withholds from its local programs every name a secret option is
// read under, and no other.
TEST_F(AppTest, TheJobIsToldWhichVariablesHoldSecrets) {
  ExpectSuccess(Run({"--host", "h"}));
  const std::vector<std::string>& names = job_saw_.SecretVariables;
  for (const char* secret :
       {"PLUGIN_PASSWORD", "SSH_PASSWORD", "INPUT_PASSWORD", "PLUGIN_SSH_KEY", "PLUGIN_KEY",
        "SSH_KEY", "INPUT_KEY", "PLUGIN_SSH_PASSPHRASE", "INPUT_PASSPHRASE",
        "PLUGIN_PROXY_PASSWORD", "PROXY_SSH_KEY", "INPUT_PROXY_PASSPHRASE"}) {
    EXPECT_THAT(names, Contains(secret));
  }
  for (const char* plain : {"PLUGIN_HOST", "PLUGIN_USERNAME", "PLUGIN_KEY_PATH",
                            "PLUGIN_FINGERPRINT", "PLUGIN_KNOWN_HOSTS", "SSH_AUTH_SOCK"}) {
    EXPECT_THAT(names, Not(Contains(plain)));
  }
}

TEST_F(AppTest, NoColourInTheDumpWhenNoColorIsSetAndNotEmpty) {
  struct Case {
    std::optional<std::string> no_color;
    dump::Colour colour;
  } cases[] = {
      {std::nullopt, dump::Colour::kOn},
      {"", dump::Colour::kOn},
      {"1", dump::Colour::kOff},
  };
  for (const Case& c : cases) {
    env_ = {{"PLUGIN_DEBUG", "true"}};
    if (c.no_color) env_["NO_COLOR"] = *c.no_color;
    ExpectSuccess(Run({}));
    EXPECT_EQ(out_, dump::Render(DescribePlugin(job_saw_), c.colour) + "\n")
        << c.no_color.value_or("<unset>");
  }
}

// Every field filled with a value of its own, so that a field the dump leaves
// out, shows under another name or shows unmasked stands out.
TEST(DescribePlugin, FieldsInDeclarationOrderSecretsMasked) {
  plugin::Plugin plugin;
  plugin.Config = OptionSentinels();
  plugin.Config.Debug = true;
  plugin.Config.Proxy.KeyExchanges = {"kex"};
  plugin.Config.Key = "";  // an empty secret is masked too
  plugin.DestFile = "dest.tar.gz";
  std::string plain = dump::Render(DescribePlugin(plugin), dump::Colour::kOff);
  EXPECT_EQ(plain,
            "plugin.Plugin {\n"
            "   Config: plugin.Config {\n"
            "      Host: []string(2) {\n"
            "         \"h1\",\n"
            "         \"h2\",\n"
            "      },\n"
            "      Port: 2222,\n"
            "      Protocol: \"tcp6\",\n"
            "      Username: \"deploy\",\n"
            "      Password: \"******\",\n"
            "      Key: \"******\",\n"
            "      Passphrase: \"******\",\n"
            "      Fingerprint: []string(2) {\n"
            "         \"SHA256:f\",\n"
            "         \"SHA256:g\",\n"
            "      },\n"
            "      KnownHosts: \"h1 ssh-ed25519 AAAA\\nh2 ssh-rsa BBBB\",\n"
            "      StrictHostKeys: true,\n"
            "      KeyPath: \"/k\",\n"
            "      Timeout: 5s,\n"
            "      ConnectRetries: 4,\n"
            "      CommandTimeout: 1m0s,\n"
            "      Target: []string(1) {\n"
            "         \"/t1\",\n"
            "      },\n"
            "      Source: []string(2) {\n"
            "         \"s1\",\n"
            "         \"s2\",\n"
            "      },\n"
            "      Remove: true,\n"
            "      StripComponents: 3,\n"
            "      TarExec: \"gtar\",\n"
            "      TarTmpPath: \"/tmp/x\",\n"
            "      Proxy: sshsession.DefaultConfig {\n"
            "         User: \"pu\",\n"
            "         Server: \"jump\",\n"
            "         Key: \"******\",\n"
            "         KeyPath: \"/pk\",\n"
            "         Port: \"2200\",\n"
            "         Protocol: \"tcp4\",\n"
            "         Passphrase: \"******\",\n"
            "         Password: \"******\",\n"
            "         Timeout: 7s,\n"
            "         Ciphers: []string(1) {\n"
            "            \"pc\",\n"
            "         },\n"
            "         KeyExchanges: []string(1) {\n"
            "            \"kex\",\n"
            "         },\n"
            "         Fingerprint: []string(1) {\n"
            "            \"SHA256:p\",\n"
            "         },\n"
            "         UseInsecureCipher: true,\n"
            "      },\n"
            "      Debug: true,\n"
            "      Overwrite: true,\n"
            "      UnlinkFirst: true,\n"
            "      Ciphers: []string(2) {\n"
            "         \"c1\",\n"
            "         \"c2\",\n"
            "      },\n"
            "      UseInsecureCipher: true,\n"
            "      TarDereference: true,\n"
            "      ReleaseKeep: 4,\n"
            "      ReleaseShared: []string(2) {\n"
            "         \".env\",\n"
            "         \"storage/\",\n"
            "      },\n"
            "      TarOwner: \"www-data:33\",\n"
            "      TarGroup: \"+33\",\n"
            "      TarMode: \"u=rwX,go=rX\",\n"
            "      MaxParallel: 2,\n"
            "      ReportJson: \"out/report.json\",\n"
            "      ReportMarkdown: \"out/summary.md\",\n"
            "      CommandStage: \"npm ci\",\n"
            "      CommandAfter: \"systemctl reload app\",\n"
            "      DryRun: true,\n"
            "      ReleaseRollback: true,\n"
            "   },\n"
            "   DestFile: \"dest.tar.gz\",\n"
            "}");
}

// Loading the two environment files changes the process environment, so these
// tests use variable names of their own and remove them again.
class EnvironmentFiles : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    for (const char* name :
         {"PLUGIN_ENV_FILE", "QUARN_T_HOST", "QUARN_T_ONLY_NAMED", "QUARN_T_ONLY_FIXED"}) {
      ::unsetenv(name);
    }
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = (dir_ / name).string();
    EXPECT_TRUE(support::WriteFile(path, text)) << path;
    return path;
  }
  static std::string Get(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "<unset>";
  }
  Error Load() {
    warnings_.clear();
    return LoadEnvironmentFiles(fixed_,
                                [this](std::string_view line) { warnings_.emplace_back(line); });
  }

  support::TempDir temp_{"app_test"};
  const std::filesystem::path dir_ = temp_.path();
  const std::string fixed_ = (dir_ / "fixed-env").string();
  std::vector<std::string> warnings_;
};

TEST_F(EnvironmentFiles, ProcessBeatsNamedFileAndFixedFileBeatsAll) {
  ::setenv("QUARN_T_HOST", "process", 1);
  ::setenv("PLUGIN_ENV_FILE", Write("named", "QUARN_T_HOST=named\nQUARN_T_ONLY_NAMED=n\n").c_str(),
           1);
  EXPECT_TRUE(Load().ok());  // no fixed file yet
  EXPECT_EQ(Get("QUARN_T_HOST"), "process");
  EXPECT_EQ(Get("QUARN_T_ONLY_NAMED"), "n");

  Write("fixed-env", "QUARN_T_HOST=fixed\nQUARN_T_ONLY_FIXED=f\n");
  EXPECT_TRUE(Load().ok());
  EXPECT_EQ(Get("QUARN_T_HOST"), "fixed");
  EXPECT_EQ(Get("QUARN_T_ONLY_FIXED"), "f");
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(EnvironmentFiles, EnvFileNamedByTheFixedFileHasNoEffect) {
  std::string named = Write("named", "QUARN_T_ONLY_NAMED=n\n");
  Write("fixed-env", "PLUGIN_ENV_FILE=" + named + "\n");
  EXPECT_TRUE(Load().ok());
  EXPECT_EQ(Get("PLUGIN_ENV_FILE"), named);
  EXPECT_EQ(Get("QUARN_T_ONLY_NAMED"), "<unset>");
}

// The named file failing is the error, and the fixed file is not read then;
// nothing of a failing file is set.
TEST_F(EnvironmentFiles, NamedFileThatFailsIsTheErrorWithItsLine) {
  Write("fixed-env", "QUARN_T_ONLY_FIXED=f\n");
  const std::string missing = (dir_ / "missing").string();
  struct Case {
    std::string named;
    std::string error;
  } cases[] = {
      {Write("bad", "QUARN_T_HOST=x\n\nMY-VAR=1\n"),
       "Error: PLUGIN_ENV_FILE \"" + (dir_ / "bad").string() +
           "\": line 3: unexpected character \"-\" in a variable name"},
      {Write("nul", std::string("QUARN_T_HOST=a\0b\n", 16)),
       "Error: PLUGIN_ENV_FILE \"" + (dir_ / "nul").string() +
           "\": line 1: a NUL byte, which no variable can hold"},
      {missing,
       "Error: PLUGIN_ENV_FILE \"" + missing + "\": cannot open: no such file or directory"},
      {dir_.string(),
       "Error: PLUGIN_ENV_FILE \"" + dir_.string() + "\": cannot read: is a directory"},
      {"", "Error: PLUGIN_ENV_FILE is set but empty"},
  };
  for (const Case& c : cases) {
    ::setenv("PLUGIN_ENV_FILE", c.named.c_str(), 1);
    Error err = Load();
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(Get("QUARN_T_HOST"), "<unset>") << c.named;
    EXPECT_EQ(Get("QUARN_T_ONLY_FIXED"), "<unset>") << c.named;
  }
}

// The fixed file failing sets nothing of it, with a warning; the named file
// still counts.
TEST_F(EnvironmentFiles, FixedFileThatFailsIsSkippedWithAWarning) {
  ::setenv("PLUGIN_ENV_FILE", Write("named", "QUARN_T_ONLY_NAMED=n\n").c_str(), 1);
  Write("fixed-env", "QUARN_T_ONLY_FIXED=f\nQUARN_T_HOST='open\n");
  EXPECT_TRUE(Load().ok());
  EXPECT_EQ(Get("QUARN_T_ONLY_NAMED"), "n");
  EXPECT_EQ(Get("QUARN_T_ONLY_FIXED"), "<unset>");
  EXPECT_EQ(warnings_, std::vector<std::string>{"warning: environment file \"" + fixed_ +
                                                "\" skipped: line 2: a quoted value "
                                                "without its closing quote"});
}

}  // namespace
}  // namespace quarn::app
