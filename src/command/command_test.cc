#include "command/command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "support/locales.h"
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
// exactly as it went in, as one argument, with nothing run, in the default
// locale and in each multibyte one. There a byte from 0x80 up may start a
// character whose second byte is 0x5C: 0x81 does in GBK and Shift_JIS, 0xE0
// in all three, 0xA4 in GBK and Big5.
const ShellCase kShellCases[] = {
    {"/srv/app", "/srv/app"},
    {"my dir", "my\\ dir"},
    {" a  b ", "\\ a\\ \\ b\\ "},
    {"50%,a=b:c@d+e_f.g-h", "50%,a=b:c@d+e_f.g-h"},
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
    {"%self", "\\%self"},
    {"a%self", "a%self"},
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
    // A byte from 0x80 up: the whole word in single quotes.
    {"Gr\u00fc\u00dfe", "'Gr\u00fc\u00dfe'"},
    {"a\x81;id", "'a\x81;id'"},
    {"a\x81>/tmp/x", "'a\x81>/tmp/x'"},
    {"x\xe0;id;\xa4|id", "'x\xe0;id;\xa4|id'"},
    {"a\xe0$(id)`id`${x} *?[a]{b,c}&#^=", "'a\xe0$(id)`id`${x} *?[a]{b,c}&#^='"},
    {"it\xe0's", "'it\xe0'\"'\"'s'"},
    {"\xe0\"';id;'\"", "'\xe0\"'\"'\"';id;'\"'\"'\"'"},
    {"a\xe0\\", "'a\xe0'\\\\''"},
    {"\xe0\\';id;'", "'\xe0'\\\\''\"'\"';id;'\"'\"''"},
    {"\xe0!y", "'\xe0'\\!'y'"},
    {"\xe0\nid\n", "'\xe0\nid\n'"},
    {"\xe0\ttab", "'\xe0\ttab'"},
    {"=\xe0", "'=\xe0'"},
    {"%self\xe0", "'%self\xe0'"},
    {"-\xe0", "./'-\xe0'", "./-\xe0"},
    {"~/\xe0 dir", "~/'\xe0 dir'", kHome + "/\xe0 dir"},
    {"~root/\xe0", "~root/'\xe0'", "/root/\xe0"},
    {"~\xe0/x", "'~\xe0/x'"},
};

// What `shell` prints for `word` under `locale`.
support::ProgramRun Printed(const std::string& shell, const std::string& locale,
                            const std::string& word) {
  return support::RunProgram({shell, "-c", "printf '[%s]' " + word},
                             {.env = {"HOME=" + kHome, "LC_ALL=" + locale}, .separate_err = true});
}

TEST(ShellWordTest, EveryValueComesBackAsOneLiteralWordInEveryLocale) {
  std::vector<std::string> locales = support::kMultibyteLocales;
  ASSERT_EQ(support::MissingLocales(locales), std::vector<std::string>{})
      << "scripts/test.sh makes them";
  locales.insert(locales.begin(), "C.UTF-8");
  std::vector<std::string> words;
  for (const auto& c : kShellCases) {
    std::string& word = words.emplace_back();
    ASSERT_TRUE(ShellWord(c.value, &word).ok());
    EXPECT_EQ(word, c.word) << testing::PrintToString(c.value);
  }
  // Each shell and locale on a thread of its own: some 600 runs.
  struct Readings {
    std::string shell, locale;
    std::future<std::vector<support::ProgramRun>> runs;
  };
  std::vector<Readings> readings;
  for (std::string shell : {"/bin/sh", "/bin/bash", "/usr/bin/zsh"}) {
    for (const std::string& locale : locales) {
      readings.push_back({shell, locale, std::async(std::launch::async, [&words, shell, locale] {
                            std::vector<support::ProgramRun> runs;
                            for (const std::string& word : words) {
                              runs.push_back(Printed(shell, locale, word));
                            }
                            return runs;
                          })});
    }
  }
  for (Readings& reading : readings) {
    const std::vector<support::ProgramRun> runs = reading.runs.get();
    for (std::size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(testing::PrintToString(kShellCases[i].value) + " " + reading.shell + " " +
                   reading.locale);
      EXPECT_EQ(runs[i].out, "[" + kShellCases[i].reads + "]");
      EXPECT_EQ(runs[i].err, "");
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
      {"D:/srv/app-1.2_x+y@z#~", "D:/srv/app-1.2_x+y@z#~"},
      {"C:\\my dir", "\"C:\\my dir\""},
      {"C:\\my dir\\\\", "\"C:\\my dir\\\\\\\\\""},  // a program reads \\" as one \ and the end
      {"a&b", "\"a&b\""},
      {"a,b;c=d", "\"a,b;c=d\""},  // separators of cmd's own commands
      {"(x)^y'z", "\"(x)^y'z\""},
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
      {"dollar$x", ""},  // a POSIX shell, on a Unix host that has "ver", reads $ and `
      {"$(id)", ""},
      {"`id`", ""},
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
  EXPECT_EQ(Word::Quote(kWindows, "target", "a$(id)", &word).text(),
            "target \"a$(id)\": \"$\" cannot be used on a Windows host (a POSIX shell expands "
            "it even in quotes, on a Unix host that has a ver command)");
  EXPECT_TRUE(Word::Quote(kUnix, "target", "50%", &word).ok());
  EXPECT_EQ(word.text(), "50%");
}

TEST(WordTest, OnlyWindowsSelectsTheCommandInterpreter) {
  EXPECT_EQ(Quoted(kWindows, "a b").text(), "\"a b\"");
  EXPECT_EQ(Quoted(kWindows, "a b").os_type(), kWindows);
  EXPECT_EQ(Quoted(kWindows, "a b").value(), "a b");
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
      {kWindows, "C:\\app", "if exist C:\\app DEL /F /S /Q C:\\app",
       "if not exist C:\\app mkdir C:\\app", "scp -tr C:\\app"},
      {kWindows, "my dir", "if exist \"my dir\" DEL /F /S /Q \"my dir\"",
       "if not exist \"my dir\" mkdir \"my dir\"", "scp -tr \"my dir\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.os_type) + " " + std::string(c.path));
    const Word path = Quoted(c.os_type, c.path);
    EXPECT_EQ(rmcmd(path), c.rm);
    EXPECT_EQ(mkdircmd(path), c.mkdir);
    EXPECT_EQ(ScpSinkCommand(path), c.scp);
  }
}

// What a removal of the whole target would take with it: a home, the root,
// or the folder that holds the target.
TEST(CommandTest, AHomeTheRootAndDotsAreNoWholeTarget) {
  const struct {
    std::string_view target;
    std::string_view refusal;
  } cases[] = {
      {"", "is empty"},
      {"/", "is the root"},
      {"//", "is the root"},
      {"~", "is a home directory"},
      {"~/", "is a home directory"},
      {"~deploy", "is a home directory"},
      {"~deploy//", "is a home directory"},
      {".", "ends in . or .."},
      {"./", "ends in . or .."},
      {"..", "ends in . or .."},
      {"/.", "ends in . or .."},
      {"~/.", "ends in . or .."},
      {"/srv/..", "ends in . or .."},
      {"site/../", "ends in . or .."},
      {"\\", "is the root"},
      {"C:", "is the root"},
      {"C:\\", "is the root"},
      {"c:/", "is the root"},
      {"C:\\www\\..", "ends in . or .."},
      {"C:\\www", ""},
      {"C:www", ""},
      {"1:\\", ""},
      {"site", ""},
      {"~/site", ""},
      {"/srv/www", ""},
      {".site", ""},
      {"..site", ""},
      {"a/../b", ""},
      {" ", ""},
      {"~ ", ""},
      {"~+", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WholeTargetRefusal(c.target), c.refusal) << '"' << c.target << '"';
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

// GNU tar reads "\057" in the name after -C as "/", unless told not to; a
// Windows path's backslashes are its separators, and its tar knows no such
// option.
TEST(UnTarArgsTest, AUnixTargetWithABackslashIsTakenLiterally) {
  const struct {
    std::string_view os_type;
    std::string_view target;
    bool literal;
  } cases[] = {
      {kUnix, "www/app\\057..\\057other", true},
      {kUnix, "a\\b", true},
      {kUnix, "www/app", false},
      {kWindows, "C:\\www\\app", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.os_type) + " " + std::string(c.target));
    const Word target = Quoted(c.os_type, c.target);
    const UnTar untar = {.tar = Quoted(c.os_type, "tar"), .archive = Quoted(c.os_type, "a.tar.gz")};
    std::vector<std::string> expected = {"tar", "-zxf", "a.tar.gz"};
    if (c.literal) expected.push_back("--no-unquote");
    expected.insert(expected.end(), {"-C", target.text()});
    EXPECT_EQ(untarargs(untar, target), expected);
  }
}

}  // namespace
}  // namespace quarn::command
