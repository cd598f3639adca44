#pragma once

// The command line of a deployer's own command (command.stage,
// command.after): the deployer's text runs as given in the host's login
// shell, in a folder the program names, with the values the program adds set
// as variables before it. Those values (a target, a release name) reach the
// line only as words, so that they change nothing but the values the
// command sees.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/command.h"

namespace quarn::command {

// The variables the program sets for a deployer's command.
inline constexpr std::string_view kTargetVariable = "QUARN_TARGET";    // the target
inline constexpr std::string_view kReleaseVariable = "QUARN_RELEASE";  // the release's name

// A variable's name (one of the above) and its value as a word for the
// host's shell.
using CommandVariable = std::pair<std::string_view, Word>;

// The line that runs `user` in `folder`, the variables set, on a host of
// the folder's OS type; its exit status is `user`'s.
// - Unix-like: "cd FOLDER || exit 1", then "export NAME=WORD ...", then
//   `user`, each on a line of its own, so that `user` may hold several
//   commands, lines or a trailing comment. The variables hold what the
//   shell reads each word back as (a leading "~" is the home's path).
// - Windows (cmd.exe): "cd /d FOLDER && set "NAME=VALUE" && ... && user":
//   CmdWord has refused every value that the quotes of set would not hold
//   literally (" % !). cmd.exe expands a %NAME% of the line before any
//   of it runs, so the values reach what `user` starts, not its own text.
std::string UserCommandLine(const Word& folder, const std::vector<CommandVariable>& variables,
                            std::string_view user);

}  // namespace quarn::command
