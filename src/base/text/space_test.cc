#include "text/space.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::text {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"  a b  ", "a b"},
      {"\u00a0\u2003x\u3000", "x"},  // no-break space, em space, ideographic space
      {"\u200bz", "\u200bz"},        // a zero-width space is not white space
      {"\xa0x\xc2", "\xa0x\xc2"},    // stray bytes are not white space
      {"x\xc2\xa0\xc2\x85", "x"},    // NO-BREAK SPACE and NEL, encoded
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpace(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace quarn::text
