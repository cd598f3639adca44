#include "manpage/manpage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "app/app.h"
#include "app/options.h"
#include "cli/help.h"
#include "version/version.h"

namespace quarn::manpage {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(Escape, BackslashesHyphensAndLeadingControlCharacters) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"plain words", "plain words"},
      {"ssh-key", "ssh\\-key"},
      {"--proxy.key-path", "\\-\\-proxy.key\\-path"},
      {R"(C:\temp\x)", R"(C:\etemp\ex)"},
      {".host", "\\&.host"},
      {"'quoted'", "\\&'quoted'"},
      {"a.b 'c'", "a.b 'c'"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Escape(c.text), c.want) << c.text;
}

TEST(OptionEntries, NamesUsageListDefaultVariablesAndFile) {
  const std::vector<cli::Option> options = {
      {.names = {"host", "H"},
       .default_value = cli::StringList{},
       .env_vars = {"A_HOST", "B_HOST"},
       .file = ".host",
       .usage = "Remote host"},
      {.names = {"username", "user", "u"},
       .default_value = std::string("root"),
       .env_vars = {"A_USER"},
       .usage = "User name"},
      {.names = {"rm", "r"}, .default_value = false, .usage = "Remove first"},
      {.names = {"help", "h"}, .default_value = false, .usage = "show help", .show_default = false},
  };
  EXPECT_EQ(OptionEntries(options),
            ".TP\n"
            "\\fB\\-\\-host\\fR \\fIvalue\\fR, \\fB\\-H\\fR \\fIvalue\\fR\n"
            "Remote host\n"
            ".br\n"
            "A comma-separated list; every use on the command line adds to it.\n"
            ".br\n"
            "Environment: \\fBA_HOST\\fR, \\fBB_HOST\\fR\n"
            ".br\n"
            "File: \\fB\\&.host\\fR, when none of the variables is set\n"
            ".TP\n"
            "\\fB\\-\\-username\\fR \\fIvalue\\fR, \\fB\\-\\-user\\fR \\fIvalue\\fR, "
            "\\fB\\-u\\fR \\fIvalue\\fR\n"
            "User name\n"
            ".br\n"
            "Default: \\fB\"root\"\\fR\n"
            ".br\n"
            "Environment: \\fBA_USER\\fR\n"
            ".TP\n"
            "\\fB\\-\\-rm\\fR, \\fB\\-r\\fR\n"
            "Remove first\n"
            ".br\n"
            "Default: \\fBfalse\\fR\n"
            ".TP\n"
            "\\fB\\-\\-help\\fR, \\fB\\-h\\fR\n"
            "show help\n");
}

TEST(Page, FillsTheOptionsLineTheVersionAndTheDate) {
  const std::vector<cli::Option> options = {
      {.names = {"rm"}, .default_value = false, .usage = "Remove", .show_default = false}};
  EXPECT_EQ(Page(".TH X 1 \"@DATE@\" \"x @VERSION@\"\n.SH OPTIONS\n@OPTIONS@\n.SH SEE\n"
                 "@VERSION@@VERSION@ and @VERSION\n  @OPTIONS@\nlast line without a break",
                 options, {.version = "9.1.2", .date = "2031-01-02"}),
            ".TH X 1 \"2031-01-02\" \"x 9.1.2\"\n.SH OPTIONS\n.TP\n\\fB\\-\\-rm\\fR\nRemove\n"
            ".SH SEE\n9.1.29.1.2 and @VERSION\n  @OPTIONS@\nlast line without a break\n");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names of the help screen's GLOBAL OPTIONS lines, as typed: "--host", "-H".
std::vector<std::string> HelpScreenNames() {
  const std::string help = cli::HelpScreen(app::Application(2000));
  const size_t begin = help.find("GLOBAL OPTIONS:\n");
  const size_t end = help.find("\n   \n", begin);
  const std::string section = help.substr(begin, end - begin);
  std::vector<std::string> names;
  const std::regex name(R"((?:^|[ \[])(--?[A-Za-z][A-Za-z.-]*))");
  std::istringstream lines(section);
  for (std::string line; std::getline(lines, line);) {
    const std::string column = line.substr(0, 58);  // the descriptions start at column 58
    for (std::sregex_iterator it(column.begin(), column.end(), name), last; it != last; ++it) {
      names.push_back((*it)[1]);
    }
  }
  return names;
}

// The page the build wrote, against the help screen and the option table it
// was made from.
class BuiltPage : public ::testing::Test {
 protected:
  const std::string page_ = ReadFile(QUARN_MANPAGE);
};

TEST_F(BuiltPage, ListsEveryNameOfTheHelpScreen) {
  const std::vector<std::string> names = HelpScreenNames();
  ASSERT_GT(names.size(), app::Options().size());  // every option and the aliases
  for (const std::string& name : names) {
    EXPECT_THAT(page_, HasSubstr("\\fB" + Escape(name) + "\\fR")) << name;
  }
}

TEST_F(BuiltPage, HoldsTheEntryOfEveryOptionInTableOrder) {
  size_t at = page_.find(".SH OPTIONS\n");
  ASSERT_NE(at, std::string::npos);
  for (const cli::Option& option : app::Options()) {
    // Entries follow the table's order, so each search starts where the last one ended.
    const std::string entry = OptionEntries({option});
    const size_t found = page_.find(entry, at);
    ASSERT_NE(found, std::string::npos) << "no entry for --" << option.names.front() << " in:\n"
                                        << entry;
    at = found + entry.size();
  }
}

TEST_F(BuiltPage, CarriesTheVersionAndTheSections) {
  EXPECT_THAT(page_, testing::ContainsRegex(R"(\.TH QUARN\\-SCP 1 "[0-9]{4}-[0-9]{2}-[0-9]{2}" )"
                                            R"("quarn\\-scp )" QUARN_VERSION "\""));
  EXPECT_THAT(page_, Not(testing::ContainsRegex("@[A-Z]+@"))) << "a placeholder was left";
  size_t at = 0;
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT",
                              "ENVIRONMENT FILES", "EXIT STATUS", "EXAMPLES", "SEE ALSO"}) {
    at = page_.find(std::string(".SH ") + section + "\n", at);
    EXPECT_NE(at, std::string::npos) << section;
  }
}

}  // namespace
}  // namespace quarn::manpage
