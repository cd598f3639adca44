#pragma once

#include <string>

#include "error/error.h"

namespace quarn::plugin {

// The error line, line feed included; red when colour is true.
std::string ErrorLine(const Error& err, bool colour);

// Whether the error line is coloured now: standard output was a terminal and
// TERM was not "dumb" at program start, and NO_COLOR is unset or empty now.
bool ColourOn();

}  // namespace quarn::plugin
