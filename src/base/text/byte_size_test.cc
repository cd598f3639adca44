#include "text/byte_size.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quarn::text {
namespace {

TEST(ByteSizeTest, PicksTheUnitAndThePrecision) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {10 * 1024 - 1, "10 KiB"},  // 9.999 rounds up and loses its decimal
      {212ull << 20, "212 MiB"},
      {(1ull << 30) - 1, "1.0 GiB"},
      {3ull << 40, "3.0 TiB"},
      {5000ull << 40, "5000 TiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ByteSize(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace quarn::text
