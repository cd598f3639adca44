#include "cli/parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace quarn::cli {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A small table with one option of each kind, aliases, and a file fallback.
std::vector<Option> TestOptions() {
  return {
      {.names = {"host", "H"},
       .default_value = StringList{},
       .env_vars = {"P_HOST", "S_HOST"},
       .file = ".host",
       .usage = "hosts"},
      {.names = {"port", "p"},
       .default_value = std::int64_t{22},
       .env_vars = {"P_PORT", "S_PORT"},
       .usage = "port"},
      {.names = {"username", "user", "u"},
       .default_value = std::string("root"),
       .env_vars = {"P_USER", "S_USER"},
       .usage = "user"},
      {.names = {"timeout"},
       .default_value = duration::Duration(seconds(30)),
       .env_vars = {"P_TIMEOUT"},
       .usage = "timeout"},
      {.names = {"debug"}, .default_value = false, .env_vars = {"P_DEBUG"}, .usage = "debug"},
      {.names = {"count"}, .default_value = std::int64_t{0}, .file = "count.txt", .usage = "n"},
      {.names = {"retries"},
       .default_value = std::int64_t{0},
       .env_vars = {"P_RETRIES"},
       .usage = "retries",
       .decimal_up_to = 10},
      {.names = {"password", "W"},
       .default_value = std::string(),
       .env_vars = {"P_PASSWORD"},
       .usage = "password",
       .secret = true},
  };
}

class ParserTest : public ::testing::Test {
 protected:
  Error Parse(std::vector<std::string> args) {
    Sources sources{
        .variable = [this](const std::string& name) -> std::optional<std::string> {
          auto found = env_.find(name);
          if (found == env_.end()) return std::nullopt;
          return found->second;
        },
        .file =
            [this](const std::string& path, std::optional<std::string>* content) {
              files_read_.push_back(path);
              if (auto bad = bad_files_.find(path); bad != bad_files_.end())
                return Error(bad->second);
              auto found = files_.find(path);
              *content = found == files_.end() ? std::nullopt : std::optional(found->second);
              return Error();
            },
    };
    return cli::Parse(TestOptions(), args, sources, &values_);
  }

  std::map<std::string, std::string> env_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> bad_files_;  // path: why it cannot be read
  std::vector<std::string> files_read_;
  Values values_;
};

TEST_F(ParserTest, DefaultsWhenNothingIsGiven) {
  ASSERT_TRUE(Parse({}).ok());
  EXPECT_THAT(values_.List("host"), IsEmpty());
  EXPECT_EQ(values_.Int("port"), 22);
  EXPECT_EQ(values_.String("username"), "root");
  EXPECT_EQ(values_.Duration("timeout"), seconds(30));
  EXPECT_FALSE(values_.Bool("debug"));
  EXPECT_THAT(values_.Args(), IsEmpty());
}

TEST_F(ParserTest, FirstPresentVariableWinsEvenWhenEmpty) {
  env_ = {{"P_PORT", ""},  {"S_PORT", "2222"}, {"P_USER", ""}, {"S_USER", "bob"},
          {"P_DEBUG", ""}, {"P_TIMEOUT", ""},  {"P_HOST", ""}, {"S_HOST", "x"}};
  files_ = {{".host", "from-file"}};
  ASSERT_TRUE(Parse({}).ok());
  EXPECT_EQ(values_.Int("port"), 22) << "an empty number keeps its default";
  EXPECT_EQ(values_.String("username"), "") << "an empty string replaces the default";
  EXPECT_FALSE(values_.Bool("debug"));
  EXPECT_EQ(values_.Duration("timeout"), seconds(30));
  EXPECT_THAT(values_.List("host"), ElementsAre(""));
  EXPECT_THAT(files_read_, ElementsAre("count.txt")) << "a present variable shadows the file";
}

TEST_F(ParserTest, EmptyVariablesThatGaveValuesWithTheValuesTheyHid) {
  using Empty = Values::EmptyVariable;
  using Found = std::map<std::string, Empty, std::less<>>;
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    Found empty;
  } cases[] = {
      {{{"P_HOST", ""}, {"S_HOST", "x"}}, {}, {{"host", {"P_HOST", {"S_HOST"}}}}},
      {{{"P_HOST", ""}, {"S_HOST", ""}}, {}, {{"host", {"P_HOST", {}}}}},
      {{{"S_HOST", ""}, {"S_USER", ""}, {"P_PORT", ""}},
       {},
       {{"host", {"S_HOST", {}}}, {"port", {"P_PORT", {}}}, {"username", {"S_USER", {}}}}},
      {{{"P_HOST", " "}, {"S_HOST", "x"}}, {}, {}},
      {{{"P_HOST", "a"}}, {}, {}},
      {{{"P_HOST", ""}, {"S_HOST", "x"}}, {"--host", "h"}, {}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    env_ = c.env;
    ASSERT_TRUE(Parse(c.args).ok());
    EXPECT_TRUE(values_.EmptyVariables() == c.empty) << ::testing::PrintToString(c.env);
  }
}

TEST_F(ParserTest, VariablesOfEachKind) {
  env_ = {{"S_HOST", "a, b,,c "},
          {"S_PORT", "0x16"},
          {"S_USER", " bob "},
          {"P_TIMEOUT", "1m30s"},
          {"P_DEBUG", "True"}};
  ASSERT_TRUE(Parse({}).ok());
  EXPECT_THAT(values_.List("host"), ElementsAre("a", "b", "", "c"));
  EXPECT_EQ(values_.Int("port"), 22);
  EXPECT_EQ(values_.String("username"), " bob ") << "strings are not trimmed";
  EXPECT_EQ(values_.Duration("timeout"), seconds(90));
  EXPECT_TRUE(values_.Bool("debug"));
}

TEST_F(ParserTest, FileFallback) {
  files_ = {{".host", "h1\nh2"}, {"count.txt", "7"}};
  ASSERT_TRUE(Parse({}).ok());
  EXPECT_THAT(values_.List("host"), ElementsAre("h1", "h2")) << "one host per line";
  EXPECT_EQ(values_.Int("count"), 7);

  files_ = {{".host", "h1,h2\n"}};
  ASSERT_TRUE(Parse({}).ok());
  EXPECT_THAT(values_.List("host"), ElementsAre("h1", "h2"));
  EXPECT_EQ(values_.Int("count"), 0) << "a missing file gives nothing";
}

// A file that is there but cannot stand for its option fails the parse,
// unless the command line gives that option; a variable keeps it unread.
TEST_F(ParserTest, AFileThatCannotBeReadIsAnErrorWhereItsValueCounts) {
  const std::string error =
      R"(cannot read file ".host" for flag host: it is a FIFO, not a regular file)";
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{}, {}, error},
      {{}, {"--port", "2"}, error},
      {{}, {"-H", "x"}, ""},
      {{{"S_HOST", "x"}}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    env_ = c.env;
    bad_files_ = {{".host", "it is a FIFO, not a regular file"}};
    EXPECT_EQ(Parse(c.args).text(), c.error);
  }
}

TEST_F(ParserTest, BadEnvironmentValuesNameValueSourceAndOption) {
  struct Case {
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> files;
    const char* message;
  } cases[] = {
      {{{"P_PORT", " 22"}},
       {},
       R"(could not parse " 22" as int value from environment variable "P_PORT" for flag port: parsing " 22": invalid syntax)"},
      {{{"S_PORT", "99999999999999999999"}},
       {},
       R"(could not parse "99999999999999999999" as int value from environment variable "S_PORT" for flag port: parsing "99999999999999999999": value out of range)"},
      {{{"P_TIMEOUT", "30"}},
       {},
       R"(could not parse "30" as duration value from environment variable "P_TIMEOUT" for flag timeout: missing unit in duration "30")"},
      {{{"P_DEBUG", "yes"}},
       {},
       R"(could not parse "yes" as bool value from environment variable "P_DEBUG" for flag debug: parsing "yes": invalid syntax)"},
      {{},
       {{"count.txt", "7\n"}},
       R"(could not parse "7\n" as int value from file "count.txt" for flag count: parsing "7\n": invalid syntax)"},
      // Several bad values: the first option of the table is reported.
      {{{"P_DEBUG", "yes"}, {"P_TIMEOUT", "x"}, {"P_PORT", "p"}},
       {},
       R"(could not parse "p" as int value from environment variable "P_PORT" for flag port: parsing "p": invalid syntax)"},
  };
  for (const Case& c : cases) {
    env_ = c.env;
    files_ = c.files;
    EXPECT_EQ(Parse({}).text(), c.message);
  }
}

TEST_F(ParserTest, CommandLineForms) {
  struct Case {
    std::vector<std::string> args;
    std::int64_t port;
    std::string user;
    bool debug;
    std::vector<std::string> rest;
  } cases[] = {
      {{"--port", "2222"}, 2222, "root", false, {}},
      {{"-port=2222"}, 2222, "root", false, {}},
      {{"-p", "010"}, 8, "root", false, {}},
      {{"--p=0x16"}, 22, "root", false, {}},
      {{"--user", "-dash"}, 22, "-dash", false, {}},  // the next argument is the value
      {{"-u="}, 22, "", false, {}},
      {{"--username=a=b"}, 22, "a=b", false, {}},
      {{"-p", "1", "-p", "2"}, 2, "root", false, {}},  // the last occurrence wins
      {{"--debug"}, 22, "root", true, {}},
      {{"--debug=false"}, 22, "root", false, {}},
      {{"--debug", "false", "--port", "1"}, 22, "root", true, {"false", "--port", "1"}},
      {{"-p", "1", "--", "-p", "2"}, 1, "root", false, {"-p", "2"}},
      {{"-", "-p", "2"}, 22, "root", false, {"-", "-p", "2"}},
      {{"", "-p", "2"}, 22, "root", false, {"", "-p", "2"}},
      {{"help", "--debug"}, 22, "root", false, {"help", "--debug"}},
  };
  for (const Case& c : cases) {
    Error err = Parse(c.args);
    ASSERT_TRUE(err.ok()) << ::testing::PrintToString(c.args) << ": " << err.text();
    EXPECT_EQ(values_.Int("port"), c.port) << ::testing::PrintToString(c.args);
    EXPECT_EQ(values_.String("username"), c.user) << ::testing::PrintToString(c.args);
    EXPECT_EQ(values_.Bool("debug"), c.debug) << ::testing::PrintToString(c.args);
    EXPECT_EQ(values_.Args(), c.rest) << ::testing::PrintToString(c.args);
  }
}

TEST_F(ParserTest, SecretSpotsInEveryForm) {
  using Spot = Values::Spot;
  env_ = {{"P_PASSWORD", "from-env"}};  // not on the command line: no spot
  struct Case {
    std::vector<std::string> args;
    std::vector<Spot> spots;
  } cases[] = {
      {{}, {}},
      {{"--password", "pw"}, {{1, 0}}},
      {{"-W", "pw", "-u", "x"}, {{1, 0}}},
      {{"--password=pw"}, {{0, 11}}},
      {{"-W=pw"}, {{0, 3}}},
      {{"--W="}, {{0, 4}}},
      {{"-u", "x", "-W", "-W", "--W", "b=c"}, {{3, 0}, {5, 0}}},  // "-W" is the first value
      {{"--debug", "-W", "pw", "--", "-W", "not-an-option"}, {{2, 0}}},
      {{"pos", "-W", "pw"}, {}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Parse(c.args).ok()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(values_.SecretSpots(), c.spots) << ::testing::PrintToString(c.args);
  }
}

TEST_F(ParserTest, CommandLineListsReplaceTheEnvironmentAndAccumulate) {
  env_ = {{"P_HOST", "a,b"}};
  ASSERT_TRUE(Parse({"--host", "x"}).ok());
  EXPECT_THAT(values_.List("host"), ElementsAre("x"));
  ASSERT_TRUE(Parse({"--host", "a, b", "--host", "c", "-host=,"}).ok());
  EXPECT_THAT(values_.List("host"), ElementsAre("a", "b", "c", "", ""));
}

TEST_F(ParserTest, CommandLineOverridesEnvironment) {
  env_ = {{"P_PORT", "1"}, {"P_DEBUG", "true"}, {"P_TIMEOUT", "5s"}};
  ASSERT_TRUE(Parse({"--port", "2", "--debug=0", "--timeout", "1.5s"}).ok());
  EXPECT_EQ(values_.Int("port"), 2);
  EXPECT_FALSE(values_.Bool("debug"));
  EXPECT_EQ(values_.Duration("timeout"), std::chrono::milliseconds(1500));
}

TEST_F(ParserTest, CommandLineFailures) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"-P=x"}, "flag provided but not defined: -P"},
      {{"--port"}, "flag needs an argument: -port"},
      {{"-u", "bob", "-p"}, "flag needs an argument: -p"},
      {{"---port", "1"}, "bad flag syntax: ---port"},
      {{"--=1"}, "bad flag syntax: --=1"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"--debug=yes"}, R"(invalid boolean value "yes" for -debug: parse error)"},
      {{"--debug="}, R"(invalid boolean value "" for -debug: parse error)"},
      {{"--port", "x"}, R"(invalid value "x" for flag -port: parse error)"},
      {{"-p=99999999999999999999"},
       R"(invalid value "99999999999999999999" for flag -p: value out of range)"},
      {{"--timeout", "30"}, R"(invalid value "30" for flag -timeout: parse error)"},
      {{"--host", "a", "-H", "b"}, "Cannot use two forms of the same flag: H host"},
      {{"-H", "a", "--host", "b"}, "Cannot use two forms of the same flag: H host"},
      {{"--user", "bob", "-u", "ann"}, "Cannot use two forms of the same flag: u user"},
      {{"-u", "bob", "--username", "ann", "--user", "x"},
       "Cannot use two forms of the same flag: user username"},
      // Every argument is read before the two-forms check.
      {{"-H", "a", "--host", "b", "--nope"}, "flag provided but not defined: -nope"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.args).text(), c.message) << ::testing::PrintToString(c.args);
  }
}

// A bounded count takes plain decimal only, from either source: 010 read as
// 8 and 0x10 as 16 otherwise.
TEST_F(ParserTest, BoundedCountIsPlainDecimalFromZeroToItsBound) {
  for (const char* good : {"0", "10"}) {
    env_ = {{"P_RETRIES", good}};
    ASSERT_TRUE(Parse({}).ok()) << good;
    EXPECT_EQ(values_.Int("retries"), std::stoll(good));
    env_ = {};
    ASSERT_TRUE(Parse({"--retries", good}).ok()) << good;
    EXPECT_EQ(values_.Int("retries"), std::stoll(good));
  }
  env_ = {{"P_RETRIES", ""}};
  ASSERT_TRUE(Parse({}).ok());
  EXPECT_EQ(values_.Int("retries"), 0) << "an empty value keeps the default";
  for (const std::string bad : {"11", "-1", "010", "0x10", "9223372036854775807"}) {
    env_ = {{"P_RETRIES", bad}};
    EXPECT_EQ(Parse({}).text(), "could not parse \"" + bad +
                                    "\" as int value from environment variable \"P_RETRIES\" "
                                    "for flag retries: parsing \"" +
                                    bad + "\": not a decimal number from 0 to 10");
    env_ = {};
    EXPECT_EQ(Parse({"--retries=" + bad}).text(),
              "invalid value \"" + bad + "\" for flag -retries: not a decimal number from 0 to 10");
  }
}

TEST_F(ParserTest, ParseFailureLeavesEarlierValuesAlone) {
  ASSERT_TRUE(Parse({"--port", "5"}).ok());
  ASSERT_FALSE(Parse({"--port", "6", "--nope"}).ok());
  EXPECT_EQ(values_.Int("port"), 5);
}

TEST_F(ParserTest, MultiLineVariablesSplitAtLineEndsTooButNotOnTheCommandLine) {
  env_ = {{"P_HOST", "web-1\r\nweb-2:2222\r\n"}};
  ASSERT_TRUE(Parse({}).ok());
  EXPECT_THAT(values_.List("host"), ElementsAre("web-1", "web-2:2222"));
  ASSERT_TRUE(Parse({"--host", "a\nb"}).ok());
  EXPECT_THAT(values_.List("host"), ElementsAre("a\nb"));
}

TEST(SplitListLines, OneLineAsSplitListMoreLinesWithoutBlankEntries) {
  struct Case {
    const char* raw;
    std::vector<std::string> want;
  } cases[] = {
      {"", {""}},
      {"a,,b, ", {"a", "", "b", ""}},
      {"a\n", {"a"}},
      {"a\r\n", {"a"}},
      {"\n", {}},
      {"a\nb", {"a", "b"}},
      {"  a \r\n\r\n b\r\n", {"a", "b"}},
      {"a, b\nc,\n,d", {"a", "b", "c", "d"}},
      {"!dist/*.map\ndist", {"!dist/*.map", "dist"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitListLines(c.raw), c.want) << c.raw;
}

TEST(SplitList, CommasOnlyAndTrimmedPieces) {
  struct Case {
    const char* raw;
    std::vector<std::string> want;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {" a , b ", {"a", "b"}},
      {"a,,b,", {"a", "", "b", ""}},
      {"\ta\n,\r\nb", {"a", "b"}},
      {"a b\nc", {"a b\nc"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitList(c.raw), c.want) << c.raw;
}

}  // namespace
}  // namespace quarn::cli
