#include "text/quote.h"

#include <gtest/gtest.h>

namespace quarn::text {
namespace {

// HoldsNonPrintable says whether Quote escapes anything beyond a double quote
// or a backslash, and so whether Shown quotes the text.
TEST(Quote, EscapesWhatWouldNotShow) {
  struct Case {
    std::string text;
    const char* want;
    bool non_printable;
  } cases[] = {
      {"", R"("")", false},
      {"plain text", R"("plain text")", false},
      {"say \"hi\"", R"("say \"hi\"")", false},
      {"C:\\dir", R"("C:\\dir")", false},
      {"a\nb\r\tc\v\f\a\b", R"("a\nb\r\tc\v\f\a\b")", true},
      {std::string("nul\0x", 5), R"("nul\x00x")", true},
      {"\x7f", R"("\x7f")", true},
      {"gr\u00fc\u00dfe \u65e5\u672c", "\"gr\u00fc\u00dfe \u65e5\u672c\"", false},
      {"\u0085", R"("\u0085")", true},
      {"\xff\xfe", R"("\xff\xfe")", true},
      {"\xc3", R"("\xc3")", true},                  // cut-off sequence
      {"\xc0\xaf", R"("\xc0\xaf")", true},          // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")", true},  // surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.text), c.want);
    EXPECT_EQ(HoldsNonPrintable(c.text), c.non_printable) << c.want;
    EXPECT_EQ(Shown(c.text), c.non_printable ? c.want : c.text) << c.want;
  }
}

}  // namespace
}  // namespace quarn::text
