#include "text/quote.h"

#include <gtest/gtest.h>

namespace quarn::text {
namespace {

TEST(Quote, EscapesWhatWouldNotShow) {
  struct Case {
    std::string text;
    const char* want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\nb\r\tc\v\f\a\b", R"("a\nb\r\tc\v\f\a\b")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"gr\u00fc\u00dfe \u65e5\u672c", "\"gr\u00fc\u00dfe \u65e5\u672c\""},
      {"\u0085", R"("\u0085")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xc3", R"("\xc3")"},                  // cut-off sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.text), c.want);
}

}  // namespace
}  // namespace quarn::text
