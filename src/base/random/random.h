#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quarn::random {

// One draw: 63 uniformly distributed random bits as a non-negative integer.
using Source = std::function<std::int64_t()>;

// n letters of a-z and A-Z, taking ten 6-bit indexes from each draw of source
// and dropping the indexes 52 to 63; the buffer is filled from its end.
std::string randStringBytesMaskImprSrcUnsafe(int n, const Source& source);

// n letters from the process-wide source, which is seeded once, on first use,
// from the clock's nanoseconds mixed with the operating system's entropy.
std::string String(int n);

}  // namespace quarn::random
