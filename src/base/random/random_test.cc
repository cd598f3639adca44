#include "random/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::random {
namespace {

// A source that hands out the given draws in turn.
Source Scripted(std::vector<std::int64_t> draws, int* taken) {
  return [draws = std::move(draws), taken]() { return draws.at((*taken)++); };
}

// Packs 6-bit indexes into one draw, the first index in the lowest bits.
std::int64_t Pack(const std::vector<int>& indexes) {
  std::int64_t draw = 0;
  for (size_t i = indexes.size(); i-- > 0;) draw = (draw << 6) | indexes[i];
  return draw;
}

TEST(RandomStringTest, FillsFromTheEndAndSkipsIndexesAbove51) {
  // Ten indexes are used from each draw: the three top bits of the first draw
  // (index 7, "h", were they used) are dropped and the next draw is taken.
  int taken = 0;
  std::int64_t first = Pack({0, 52, 25, 26, 63, 51, 1, 2, 3, 4}) | (std::int64_t{7} << 60);
  Source source = Scripted({first, Pack({27, 5, 6})}, &taken);
  std::string drawn = "azAZbcdeBfg";  // the letters in the order they are drawn
  EXPECT_EQ(randStringBytesMaskImprSrcUnsafe(11, source),
            std::string(drawn.rbegin(), drawn.rend()));
  EXPECT_EQ(taken, 2);
}

TEST(RandomStringTest, TakesOneDrawEvenForAnEmptyString) {
  int taken = 0;
  EXPECT_EQ(randStringBytesMaskImprSrcUnsafe(0, Scripted({Pack({1})}, &taken)), "");
  EXPECT_EQ(taken, 1);
}

TEST(RandomStringTest, ProcessSourceGivesLettersAndDiffersBetweenCalls) {
  std::string first = String(10);
  std::string second = String(10);
  ASSERT_EQ(first.size(), 10u);
  for (char c : first + second) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << c;
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace quarn::random
