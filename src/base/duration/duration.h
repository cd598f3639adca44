#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "error/error.h"

namespace quarn::duration {

using Duration = std::chrono::nanoseconds;

// Parses a duration such as "300ms", "-1.5h" or "2h45m": an optional sign,
// then one or more decimal numbers, each with an optional fraction and a unit
// out of ns, us (or µs, μs), ms, s, m and h. The bare number "0" needs no unit.
// On failure the error text quotes the text and says what is wrong.
Error Parse(std::string_view text, Duration* out);

// The short form of d: "0s", "1.5s", "300ms", "10m0s", "1h0m0s", "-2µs".
std::string Format(Duration d);

}  // namespace quarn::duration
