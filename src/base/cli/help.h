#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/option.h"

namespace quarn::cli {

struct Author {
  std::string name;
  std::string email;  // may be empty
};

struct Command {
  std::vector<std::string> names = {};  // "help", "h"
  std::string usage = {};
  std::string arguments = {};  // what follows the command on its usage line
};

// What the help screen shows of a program. Sections without content (no
// authors, no commands, no copyright, no version, no repository) are left out.
struct App {
  std::string name = {};
  std::string usage = {};
  std::string version = {};
  std::vector<std::string> banner = {};  // lines of large letters above the version
  std::vector<Author> authors = {};
  std::string copyright = {};
  std::vector<Command> commands = {};
  std::vector<Option> options = {};
  std::string repository_label = {};
  std::string repository_address = {};
};

// The help screen: banner, NAME, USAGE, AUTHOR, COMMANDS, GLOBAL OPTIONS,
// COPYRIGHT, VERSION and REPOSITORY, with the command and option lines aligned.
std::string HelpScreen(const App& app);

// The short help of one command of app: its NAME and USAGE sections.
std::string CommandHelp(const App& app, const Command& command);

// The text the help screen shows for an option's built-in default: a string
// in double quotes, an integer in decimal, a boolean, a duration in its short
// form; empty for an empty string, a list, or an option that shows none.
std::string DefaultText(const Option& option);

// The names column of an option line: "--port value, -p value"; a list
// option repeats its names in brackets, a boolean takes no " value".
std::string OptionNames(const Option& option);

// The description of an option line: the usage text, the built-in default
// when there is one, then the variables that supply the value.
std::string OptionDescription(const Option& option);

// Aligns the lines of text that hold a tab: within each run of such lines the
// text before the tab is padded with spaces to the widest of the run plus two.
// Lines without a tab end a run and stay as they are.
std::string AlignColumns(std::string_view text);

}  // namespace quarn::cli
