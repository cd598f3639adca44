#pragma once

#include <cstdint>
#include <string_view>

namespace quarn::cli {

enum class NumberFault { kNone, kSyntax, kRange };

// Parses a signed 64-bit integer: an optional sign, then digits in the base
// that a prefix selects ("0x" 16, "0o" 8, "0b" 2, a bare leading "0" 8,
// decimal otherwise); single underscores may stand between digits or after
// the prefix. *out is set only on success.
NumberFault ParseInt(std::string_view text, std::int64_t* out);

// Parses a plain decimal number from 0 to max: digits only, with no sign,
// base prefix, underscore or leading zero (but "0" itself); max is at most
// INT64_MAX / 10. *out is set only on success.
bool ParseDecimal(std::string_view text, std::int64_t max, std::int64_t* out);

// "1", "t", "T", "TRUE", "true", "True" and their "0"/"f"/"false" twins;
// false for any other text. *out is set only on success.
bool ParseBool(std::string_view text, bool* out);

}  // namespace quarn::cli
