#pragma once

#include <cstddef>
#include <string_view>

namespace quarn::text {

// The Levenshtein distance of two texts: the fewest bytes to insert, delete
// or replace to turn one into the other.
std::size_t EditDistance(std::string_view a, std::string_view b);

}  // namespace quarn::text
