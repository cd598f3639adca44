#pragma once

#include <string>

namespace quarn {

// The system's text for an errno value as the program shows it: the C
// library's message with a lower-case first letter ("connection refused").
std::string SystemErrorText(int error_number);

}  // namespace quarn
