#pragma once

#include <string>
#include <string_view>

namespace quarn::command {

// The OS types a remote host can have, as the probe decides them.
inline constexpr std::string_view kUnix = "unix";
inline constexpr std::string_view kWindows = "windows";

// The remote command that removes `path` on a host of the given OS type.
// Any OS type other than "windows" gets the Unix form.
std::string rmcmd(std::string_view os_type, std::string_view path);

// The remote command that creates the directory `path` (and its parents).
std::string mkdircmd(std::string_view os_type, std::string_view path);

// `path` with every blank written as a backslash and a blank, so a target
// with blanks stays one word in the remote command lines. Nothing else is
// escaped.
std::string EscapeBlanks(std::string_view path);

}  // namespace quarn::command
