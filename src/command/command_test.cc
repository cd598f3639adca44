#include "command/command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/program.h"

namespace quarn::command {
namespace {

Word Quoted(std::string_view os_type, std::string_view value) {
  Word word;
  Error err = Word::Quote(os_type, "path", value, &word);
  EXPECT_TRUE(err.ok()) << err.text();
  return word;
}

struct ShellCase {
  std::string value;
  std::string word;
  std::string reads = value;  // what the shell makes of the word
};

const std::string kHome = "/home/quarn-test";

// A table of hostile names: each must come back from dash, bash and zsh
// exactly as it went in, as one argument, with nothing run.
const ShellCase kShellCases[] = {
    {"/srv/app", "/srv/app"},
    {"my dir", "my\\ dir"},
    {" a  b ", "\\ a\\ \\ b\\ "},
    {"50%,a=b:c@d+e_f.g-h", "50%,a=b:c@d+e_f.g-h"},
    {"Gr\u00fc\u00dfe", "Gr\u00fc\u00dfe"},
    {"/srv/app;id>/tmp/x", "/srv/app\\;id\\>/tmp/x"},
    {"$(id)$HOME${x}", "\\$\\(id\\)\\$HOME\\$\\{x\\}"},
    {"`id`", "\\`id\\`"},
    {"a|b&&c||d&", "a\\|b\\&\\&c\\|\\|d\\&"},
    {"a\nid\n", "a'\n'id'\n'"},
    {"tab\there\rcr", "tab\\\there\\\rcr"},
    {"/srv/app*?[ab]", "/srv/app\\*\\?\\[ab\\]"},
    {"{a,b}", "\\{a,b\\}"},
    {"x\\ /srv/other", "x\\\\\\ /srv/other"},
    {"it's \"q\"", "it\\'s\\ \\\"q\\\""},
    {"#x !y", "\\#x\\ \\!y"},
    {"(a)<b>^c", "\\(a\\)\\<b\\>\\^c"},
    {"x=~/y", "x=\\~/y"},
    {"=ls", "\\=ls"},
    {"a/~/b", "a/\\~/b"},
    {"", "''"},
    {"-rf", "./-rf", "./-rf"},
    {"--no-preserve-root /", "./--no-preserve-root\\ /", "./--no-preserve-root /"},
    {"~", "~", kHome},
    {"~/app dir", "~/app\\ dir", kHome + "/app dir"},
    {"~root/x", "~root/x", "/root/x"},
    {"~+/x", "\\~+/x"},
    {"~0/x", "\\~0/x"},
    {"~-", "\\~-"},
    {"~$(id)/x", "\\~\\$\\(id\\)/x"},
    {"~a b/x", "\\~a\\ b/x"},
};

TEST(ShellWordTest, EveryValueComesBackAsOneLiteralWord) {
  for (const auto& c : kShellCases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    std::string word;
    ASSERT_TRUE(ShellWord(c.value, &word).ok());
    EXPECT_EQ(word, c.word);
    for (const char* shell : {"/bin/sh", "/bin/bash", "/usr/bin/zsh"}) {
      support::ProgramRun run = support::RunProgram(
          {shell, "-c", "printf '[%s]' " + word}, {.env = {"HOME=" + kHome}, .separate_err = true});
      EXPECT_EQ(run.out, "[" + c.reads + "]") << shell;
      EXPECT_EQ(run.err, "") << shell;
    }
  }
}

TEST(ShellWordTest, RefusesANulByte) {
  std::string word = "kept";
  Error err = ShellWord(std::string_view("a\0b", 3), &word);
  EXPECT_EQ(err.text(), "\"a\\x00b\": a NUL byte cannot be part of a command line");
  EXPECT_EQ(word, "kept");
}

struct CmdCase {
  std::string value;
  std::string word;  // empty: refused
};

TEST(CmdWordTest, QuotesWhatNeedsItAndRefusesWhatCmdCannotTake) {
  const CmdCase cases[] = {
      {"C:\\app", "C:\\app"},
      {"D:/srv/app-1.2_x+y@z#$~", "D:/srv/app-1.2_x+y@z#$~"},
      {"C:\\my dir", "\"C:\\my dir\""},
      {"C:\\my dir\\\\", "\"C:\\my dir\\\\\\\\\""},  // a program reads \\" as one \ and the end
      {"a&b", "\"a&b\""},
      {"a,b;c=d", "\"a,b;c=d\""},  // separators of cmd's own commands
      {"(x)^y'z`", "\"(x)^y'z`\""},
      {"Gr\u00fc\u00dfe", "\"Gr\u00fc\u00dfe\""},
      {"", "\"\""},
      {"-x", ".\\-x"},
      {"-x y", "\".\\-x y\""},
      {"a\"b", ""},
      {"50%", ""},
      {"%PATH%", ""},
      {"a!b", ""},
      {"C:\\app*", ""},
      {"a?", ""},
      {"a<b", ""},
      {"a>b", ""},
      {"a|b", ""},
      {"a\nb", ""},
      {"a\tb", ""},
      {"a\rb", ""},
      {"a\x7f", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    std::string word = "kept";
    Error err = CmdWord(c.value, &word);
    EXPECT_EQ(err.ok(), !c.word.empty()) << err.text();
    EXPECT_EQ(word, c.word.empty() ? "kept" : c.word);
  }
}

TEST(WordTest, ErrorsNameTheValueWhatItIsAndWhy) {
  Word word;
  EXPECT_EQ(Word::Quote(kWindows, "target", "50%", &word).text(),
            "target \"50%\": \"%\" cannot be used on a Windows host (the command interpreter "
            "expands it even in quotes)");
  EXPECT_EQ(Word::Quote(kWindows, "target", "a\nb", &word).text(),
            "target \"a\\nb\": \"\\n\" cannot be used on a Windows host (a control character)");
  EXPECT_EQ(Word::Quote(kWindows, "archive path", "/tmp/*", &word).text(),
            "archive path \"/tmp/*\": \"*\" cannot be used on a Windows host (no Windows file "
            "name holds it)");
  EXPECT_TRUE(Word::Quote(kUnix, "target", "50%", &word).ok());
  EXPECT_EQ(word.text(), "50%");
}

TEST(WordTest, OnlyWindowsSelectsTheCommandInterpreter) {
  EXPECT_EQ(Quoted(kWindows, "a b").text(), "\"a b\"");
  EXPECT_EQ(Quoted(kWindows, "a b").os_type(), kWindows);
  for (std::string_view os_type : {kUnix, std::string_view("Windows"), std::string_view("")}) {
    EXPECT_EQ(Quoted(os_type, "a b").text(), "a\\ b");
    EXPECT_EQ(Quoted(os_type, "a b").os_type(), kUnix);
  }
}

TEST(WordTest, QuotedAlikeOnlyWhenBothShellsGiveTheSameWord) {
  for (std::string_view value : {"/tmp/x.tar.gz", "C:/tmp/x.tar.gz", "~/x"}) {
    EXPECT_TRUE(QuotedAlike(value)) << value;
  }
  for (std::string_view value :
       {"my dir", "C:\\tmp\\x", "a,b", "a~b", "50%", "$x", "-x", "", "t$(id)-"}) {
    EXPECT_FALSE(QuotedAlike(value)) << value;
  }
}

struct CommandCase {
  std::string_view os_type;
  std::string_view path;
  std::string rm;
  std::string mkdir;
  std::string scp;
};

TEST(CommandTest, CommandLinesPerOsType) {
  const CommandCase cases[] = {
      {kUnix, "/srv/app", "rm -rf /srv/app", "mkdir -p /srv/app", "scp -tr /srv/app"},
      {kUnix, "my dir", "rm -rf my\\ dir", "mkdir -p my\\ dir", "scp -tr my\\ dir"},
      {kUnix, "/srv/app;id", "rm -rf /srv/app\\;id", "mkdir -p /srv/app\\;id",
       "scp -tr /srv/app\\;id"},
      {kWindows, "C:\\app", "DEL /F /S C:\\app", "if not exist C:\\app mkdir C:\\app",
       "scp -tr C:\\app"},
      {kWindows, "my dir", "DEL /F /S \"my dir\"", "if not exist \"my dir\" mkdir \"my dir\"",
       "scp -tr \"my dir\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.os_type) + " " + std::string(c.path));
    const Word path = Quoted(c.os_type, c.path);
    EXPECT_EQ(rmcmd(path), c.rm);
    EXPECT_EQ(mkdircmd(path), c.mkdir);
    EXPECT_EQ(ScpSinkCommand(path), c.scp);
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
  std::vector<std::string> options;  // between the archive and "-C"
};

TEST(UnTarArgsTest, OptionsComeInFixedOrderWithTheTargetLastOnEitherOsType) {
  const UnTarCase cases[] = {
      {0, false, false, {}},
      {-1, false, false, {}},
      {2, false, false, {"--strip-components", "2"}},
      {1, true, true, {"--strip-components", "1", "--overwrite", "--unlink-first"}},
      {0, false, true, {"--unlink-first"}},
  };
  for (std::string_view os_type : {kUnix, kWindows}) {
    const Word archive = Quoted(os_type, "/tmp/a b.tar.gz");
    const Word target = Quoted(os_type, "my dir");
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(os_type) + " " + testing::PrintToString(c.options));
      std::vector<std::string> expected = {"tar", "-zxf", archive.text()};
      expected.insert(expected.end(), c.options.begin(), c.options.end());
      expected.insert(expected.end(), {"-C", target.text()});
      const UnTar untar = {.tar = Quoted(os_type, "tar"),
                           .archive = archive,
                           .strip_components = c.strip,
                           .overwrite = c.overwrite,
                           .unlink_first = c.unlink_first};
      EXPECT_EQ(untarargs(untar, target), expected);
    }
  }
  EXPECT_EQ(Quoted(kUnix, "/tmp/a b.tar.gz").text(), "/tmp/a\\ b.tar.gz");
  EXPECT_EQ(Quoted(kWindows, "/tmp/a b.tar.gz").text(), "\"/tmp/a b.tar.gz\"");
}

}  // namespace
}  // namespace quarn::command
