#include "text/space.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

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

TEST(Fields, SplitsAtRunsOfTheBlanksGivenOnly) {
  struct Case {
    std::string line, blanks;
    std::vector<std::string_view> want;
  } cases[] = {
      {"", " ", {}},
      {"   ", " ", {}},
      {"  a  b c ", " ", {"a", "b", "c"}},
      {"a\tb c", " ", {"a\tb", "c"}},  // a tab inside a field stays with it
      {"a\t b\t\tc", " \t", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fields(c.line, c.blanks), c.want) << c.line;
  }
}

}  // namespace
}  // namespace quarn::text
