#pragma once

#include <string>

namespace quarn::support {

// The lines of `err` without the date and time that the logger puts in front
// of each ("YYYY/MM/DD HH:MM:SS "); a line without them is kept whole, so
// that it shows in a failure.
std::string Undated(const std::string& err);

}  // namespace quarn::support
