#pragma once

#include <string>
#include <string_view>

namespace quarn::support {

// The lines of `err` without the date and time that the logger puts in front
// of each ("YYYY/MM/DD HH:MM:SS "); a line without them is kept whole, so
// that it shows in a failure.
std::string Undated(const std::string& err);

// How often `part` occurs in `log`, such as a server's log line for each
// connection it took.
int Occurrences(std::string_view log, std::string_view part);

}  // namespace quarn::support
