#pragma once

#include <string_view>

namespace quarn::cli {

// text without its leading and trailing white space (blanks and line breaks).
std::string_view TrimSpace(std::string_view text);

}  // namespace quarn::cli
