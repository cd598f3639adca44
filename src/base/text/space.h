#pragma once

#include <string_view>

namespace quarn::text {

// The text without its leading and trailing white space, as Unicode defines
// white space (ASCII blanks and line breaks, NEL, NO-BREAK SPACE and the space
// separators).
std::string_view TrimSpace(std::string_view text);

}  // namespace quarn::text
