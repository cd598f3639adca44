#pragma once

#include <cstddef>
#include <string_view>

namespace quarn::text {

// What a byte that does not start a valid UTF-8 sequence decodes to.
inline constexpr char32_t kInvalidRune = 0xFFFD;

// Decodes the character at the start of the non-empty text and returns its
// length in bytes. A byte that does not start a valid, shortest-form sequence
// decodes to kInvalidRune with length 1.
std::size_t DecodeRune(std::string_view text, char32_t* rune);

}  // namespace quarn::text
