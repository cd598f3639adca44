#include "text/edit_distance.h"

#include <gtest/gtest.h>

namespace quarn::text {
namespace {

TEST(EditDistance, CountsInsertionsDeletionsAndReplacements) {
  struct Case {
    std::string_view a, b;
    std::size_t want;
  } cases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"HOST", "HOST", 0},
      {"STRIP_COMPONENT", "STRIP_COMPONENTS", 1},
      {"HOSTS", "HOST", 1},
      {"PASWORD", "PASSWORD", 1},
      {"TRAGET", "TARGET", 2},
      {"kitten", "sitting", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(EditDistance(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace quarn::text
