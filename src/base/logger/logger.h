#pragma once

#include <string_view>

namespace quarn::logger {

// Writes one log line to standard error: the local date and time as
// "YYYY/MM/DD HH:MM:SS", a blank and the text, then a line feed unless the
// text already ends with one. The line is written in one piece.
void Log(std::string_view text);

// Logs the text like Log, then ends the process at once with status 1.
[[noreturn]] void Fatal(std::string_view text);

}  // namespace quarn::logger
