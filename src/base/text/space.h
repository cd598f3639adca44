#pragma once

#include <string_view>
#include <vector>

namespace quarn::text {

// The text without its leading and trailing white space, as Unicode defines
// white space (ASCII blanks and line breaks, NEL, NO-BREAK SPACE and the space
// separators).
std::string_view TrimSpace(std::string_view text);

// The fields of a line of a program's output: the runs between any of the
// bytes of `blanks`, none of them empty.
std::vector<std::string_view> Fields(std::string_view line, std::string_view blanks);

}  // namespace quarn::text
