#include "envfile/envfile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "support/files.h"
#include "support/temp_dir.h"

namespace quarn::envfile {
namespace {

TEST(EnvfileParse, Grammar) {
  struct Case {
    const char* text;
    Variables want;
  } cases[] = {
      {"", {}},
      {"A=1", {{"A", "1"}}},
      {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"  \n\t# a comment\n  A = 1  \n#B=2", {{"A", "1"}}},
      {"A: 1\nb.c_D9=x", {{"A", "1"}, {"b.c_D9", "x"}}},
      {"export A=1\nexport\tB=2\nexportC=3\nexport=4",
       {{"A", "1"}, {"B", "2"}, {"exportC", "3"}, {"export", "4"}}},
      {"A B =1", {{"A B", "1"}}},  // blanks inside a key stay
      {"A=", {{"A", ""}}},
      {"A=\nB=2", {{"A", ""}, {"B", "2"}}},
      {"A= # x", {{"A", "# x"}}},
      {"A=b # x", {{"A", "b"}}},
      {"A=b#x", {{"A", "b#x"}}},
      {"A=b #x #y", {{"A", "b #x"}}},  // the last " #" counts
      {"A=b\t#x", {{"A", "b"}}},
      {"A=  spaced out  ", {{"A", "spaced out"}}},
      {"A=a\\nb\\\\", {{"A", "a\\nb\\\\"}}},  // unquoted: no escapes
      {"A='$B \\n \"x\"'", {{"A", "$B \\n \"x\""}}},
      {"A='it\\'s'", {{"A", "it\\'s"}}},
      {"A=\"a\\nb\\rc\\td\\\"e\\\\f\"", {{"A", "a\nb\rctd\"e\\f"}}},
      {"A=\"line1\nline2\"", {{"A", "line1\nline2"}}},
      {"A=\"x\" B=\"y\"", {{"A", "x"}, {"B", "y"}}},
      {"A='x' # trailing comment\nB=2", {{"A", "x"}, {"B", "2"}}},
      {"A=\"\"", {{"A", ""}}},
      {"A=1\nA=2", {{"A", "2"}}},
  };
  for (const Case& c : cases) {
    Variables got;
    Error err = Parse(c.text, &got);
    EXPECT_TRUE(err.ok()) << c.text << ": " << err.text();
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(EnvfileParse, References) {
  struct Case {
    const char* text;
    const char* value_of_a;
  } cases[] = {
      {"B=x\nA=\"$B\"", "x"},
      {"B=x\nA=$B", "x"},
      {"B=x\nA=${B}y", "xy"},
      {"B=x\nA=$BY", ""},    // the name is "BY", which got nothing
      {"B=x\nA=$By", "xy"},  // names are upper case: "y" ends it
      {"B=x\nA='$B'", "$B"},
      {"A=\"$B\"\nB=x", ""},  // only earlier values count
      {"B=1\nC=$B\nB=2\nA=$C$B", "12"},
      {"B=x\nA=\\$B", "$B"},
      {"B=x\nA=\"\\$B\"", "$B"},
      {"B=x\nA=\"\\\\$B\"", "$B"},
      {"B=x\nA=\\${B}", "${B}"},
      {"b=x\nA=$b", "$b"},  // names are upper case
      {"B=x\nA=$", "$"},
      {"B=x\nA=${B", "${B"},
      {"B=x\nA=${}", "${}"},
      {"B=x\nA=$(B)", "$(B)"},
      {"B=x\nA=a$B-$B.", "ax-x."},
  };
  for (const Case& c : cases) {
    Variables got;
    ASSERT_TRUE(Parse(c.text, &got).ok()) << c.text;
    EXPECT_EQ(got["A"], c.value_of_a) << c.text;
  }
}

TEST(EnvfileParse, SyntaxErrorRejectsTheWholeFileAndNamesTheLine) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"MY-VAR=1", R"(line 1: unexpected character "-" in a variable name)"},
      {"A=1\nMY-VAR=1\nB=2", R"(line 2: unexpected character "-" in a variable name)"},
      {"A=1\r\n\r\nMY-VAR=1", R"(line 3: unexpected character "-" in a variable name)"},
      {"A=1\nKEY", R"(line 2: no "=" or ":" after the variable name)"},
      {"A=1\nKEY\nB=2", R"(line 2: no "=" or ":" after the variable name)"},
      {"=x", R"(line 1: no variable name before the "=" or ":")"},
      {"A=\"open", "line 1: a quoted value without its closing quote"},
      {"A=1\nB='open\nC=2", "line 2: a quoted value without its closing quote"},
      {"A=\"x\"junk", R"(line 1: no "=" or ":" after the variable name)"},
      {"A\xc3\xa9=1", R"(line 1: unexpected character "\xc3" in a variable name)"},
      {"A=\"x\\\"", "line 1: a quoted value without its closing quote"},
      // The environment holds C strings, which a NUL would cut.
      {std::string("A=1\nB=x\0y\n", 10), "line 2: a NUL byte, which no variable can hold"},
      {std::string("A='x\ny\0'", 9), "line 2: a NUL byte, which no variable can hold"},
      {std::string("A\0=1", 4), "line 1: a NUL byte, which no variable can hold"},
  };
  for (const Case& c : cases) {
    Variables got = {{"untouched", "yes"}};
    EXPECT_EQ(Parse(c.text, &got).text(), c.error) << c.text;
    EXPECT_EQ(got, (Variables{{"untouched", "yes"}})) << c.text;
  }
}

class EnvfileLoad : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ / name;
    EXPECT_TRUE(support::WriteFile(path, text)) << path;
    return path;
  }

  support::TempDir temp_{"envfile_test"};
  const std::filesystem::path dir_ = temp_.path();
};

TEST_F(EnvfileLoad, KeepsOrOverridesExistingVariables) {
  ::setenv("QUARN_T_HELD", "old", 1);
  ::setenv("QUARN_T_EMPTY", "", 1);
  ::unsetenv("QUARN_T_NEW");
  std::string path = Write("env", "QUARN_T_HELD=file\nQUARN_T_EMPTY=file\nQUARN_T_NEW=file\n");

  ASSERT_TRUE(Load(path, Mode::kKeepExisting).ok());
  EXPECT_STREQ(std::getenv("QUARN_T_HELD"), "old");
  EXPECT_STREQ(std::getenv("QUARN_T_EMPTY"), "") << "an empty variable counts as held";
  EXPECT_STREQ(std::getenv("QUARN_T_NEW"), "file");

  ASSERT_TRUE(Load(path, Mode::kOverride).ok());
  EXPECT_STREQ(std::getenv("QUARN_T_HELD"), "file");
  EXPECT_STREQ(std::getenv("QUARN_T_EMPTY"), "file");
}

TEST_F(EnvfileLoad, ReferencesIgnoreTheProcessEnvironment) {
  ::setenv("QUARN_T_B", "from-process", 1);
  ASSERT_TRUE(Load(Write("env", "QUARN_T_A=\"[$QUARN_T_B]\""), Mode::kOverride).ok());
  EXPECT_STREQ(std::getenv("QUARN_T_A"), "[]");
}

TEST_F(EnvfileLoad, FailuresSetNothing) {
  ::unsetenv("QUARN_T_GOOD");
  EXPECT_EQ(Load(Write("bad", "QUARN_T_GOOD=1\nMY-VAR=1\n"), Mode::kOverride).text(),
            R"(line 2: unexpected character "-" in a variable name)");
  EXPECT_EQ(Load((dir_ / "missing").string(), Mode::kOverride).text(),
            "cannot open: no such file or directory");
  EXPECT_EQ(Load(dir_.string(), Mode::kOverride).text(), "cannot read: is a directory");
  EXPECT_EQ(std::getenv("QUARN_T_GOOD"), nullptr);
}

}  // namespace
}  // namespace quarn::envfile
