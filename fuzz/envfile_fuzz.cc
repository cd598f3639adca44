// The environment-file reader on any text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "envfile/envfile.h"

namespace {

// Every reference may double a value ("A=$A$A" line after line), which is
// what such files mean, so a text with many references can ask for any
// amount of memory. Texts with more than this many are skipped: eight still
// reach every path of the expansion and grow a value at most some twentyfold.
constexpr std::ptrdiff_t kMaxReferences = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (std::count(text.begin(), text.end(), '$') > kMaxReferences) return -1;
  quarn::envfile::Variables variables;
  (void)quarn::envfile::Parse(text, &variables);
  return 0;
}
