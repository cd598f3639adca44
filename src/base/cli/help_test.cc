#include "cli/help.h"

#include <gtest/gtest.h>

namespace quarn::cli {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TEST(OptionNames, OneOrTwoDashesValueWordAndListBrackets) {
  struct Case {
    Option option;
    const char* want;
  } cases[] = {
      {{.names = {"port", "p"}, .default_value = std::int64_t{22}}, "--port value, -p value"},
      {{.names = {"username", "user", "u"}, .default_value = std::string()},
       "--username value, --user value, -u value"},
      {{.names = {"rm", "r"}, .default_value = false}, "--rm, -r"},
      {{.names = {"timeout"}, .default_value = duration::Duration{0}}, "--timeout value"},
      {{.names = {"target", "t"}, .default_value = StringList{}},
       "--target value, -t value [ --target value, -t value ]"},
  };
  for (const Case& c : cases) EXPECT_EQ(OptionNames(c.option), c.want);
}

TEST(OptionDescription, BuiltInDefaultsAndEnvironmentHints) {
  struct Case {
    Option option;
    const char* want;
  } cases[] = {
      {{.names = {"port"},
        .default_value = std::int64_t{22},
        .env_vars = {"A_PORT", "B_PORT"},
        .usage = "SSH port number (default: 22)"},
       "SSH port number (default: 22) (default: 22) [$A_PORT, $B_PORT]"},
      {{.names = {"proxy.port"}, .default_value = std::string("22"), .usage = "port"},
       R"(port (default: "22"))"},
      {{.names = {"password"},
        .default_value = std::string(),
        .env_vars = {"PW"},
        .usage = "password"},
       "password [$PW]"},
      {{.names = {"command.timeout"},
        .default_value = duration::Duration(minutes(10)),
        .usage = "limit (default: 10m)"},
       "limit (default: 10m) (default: 10m0s)"},
      {{.names = {"t"}, .default_value = duration::Duration(seconds(0)), .usage = "t"},
       "t (default: 0s)"},
      {{.names = {"rm"}, .default_value = false, .usage = "remove"}, "remove (default: false)"},
      {{.names = {"help"}, .default_value = false, .usage = "show help", .show_default = false},
       "show help"},
      {{.names = {"source"},
        .default_value = StringList{},
        .env_vars = {"SRC"},
        .usage = "sources "},
       "sources [$SRC]"},
      {{.names = {"x"}, .default_value = std::string("a \"b\""), .usage = "x"},
       R"(x (default: "a \"b\""))"},
      {{.names = {"y"}, .default_value = std::string(), .usage = " padded \n"}, "padded"},
  };
  for (const Case& c : cases) EXPECT_EQ(OptionDescription(c.option), c.want);
}

TEST(AlignColumns, PadsEachRunOfTabbedLinesToItsWidestCellPlusTwo) {
  EXPECT_EQ(AlignColumns("head\n  a\tone\n  bbb\ttwo\nbreak\n  cccccc\tthree\n\n"),
            "head\n"
            "  a    one\n"
            "  bbb  two\n"
            "break\n"
            "  cccccc  three\n"
            "\n");
  EXPECT_EQ(AlignColumns("\u00fc\tx\nab\ty"), "\u00fc   x\nab  y") << "widths count characters";
}

TEST(HelpScreen, SectionsInOrderAndOnlyWhenSet) {
  App app{
      .name = "Tool X",
      .usage = "Does x.",
      .version = "1.2.3",
      .banner = {"  _", " (_)"},
      .authors = {{"Dev", "dev@example.org"}, {"Anon", ""}},
      .copyright = "(c) 2024 Dev",
      .commands = {{.names = {"help", "h"}, .usage = "Shows help"}},
      .options = {{.names = {"name", "n"},
                   .default_value = std::string(),
                   .env_vars = {"N"},
                   .usage = "a name"},
                  {.names = {"help", "h"},
                   .default_value = false,
                   .usage = "show help",
                   .show_default = false}},
      .repository_label = "Source",
      .repository_address = "https://example.org/x",
  };
  const std::string version_line = std::string(60, ' ') + "version: 1.2.3\n";
  EXPECT_EQ(HelpScreen(app),
            "\n"
            "  _\n"
            " (_)\n" +
                version_line +
                "NAME:\n"
                "   Tool X - Does x.\n"
                "\n"
                "USAGE:\n"
                "   Tool X [global options] command [command options] [arguments...]\n"
                "   \n"
                "AUTHOR:\n"
                "   Dev <dev@example.org>\n"
                "   Anon\n"
                "   \n"
                "COMMANDS:\n"
                "   help, h  Shows help\n"
                "\n"
                "GLOBAL OPTIONS:\n"
                "   --name value, -n value  a name [$N]\n"
                "   --help, -h              show help\n"
                "   \n"
                "COPYRIGHT:\n"
                "   (c) 2024 Dev\n"
                "   \n"
                "VERSION:\n"
                "   1.2.3\n"
                "   \n"
                "REPOSITORY:\n"
                "    Source: https://example.org/x\n");

  EXPECT_EQ(
      CommandHelp(app, {.names = {"help", "h"}, .usage = "Shows help", .arguments = "[command]"}),
      "NAME:\n"
      "   Tool X help - Shows help\n"
      "\n"
      "USAGE:\n"
      "   Tool X help [command]\n");

  App bare{.name = "Bare", .usage = "u", .version = "", .banner = {}};
  EXPECT_EQ(HelpScreen(bare), "\n" + std::string(60, ' ') + "version: \n" +
                                  "NAME:\n"
                                  "   Bare - u\n"
                                  "\n"
                                  "USAGE:\n"
                                  "   Bare [arguments...]\n"
                                  "   \n");
}

}  // namespace
}  // namespace quarn::cli
