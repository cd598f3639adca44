#include "cli/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>

namespace quarn::cli {
namespace {

TEST(ParseInt, BasesSignsAndUnderscores) {
  struct Case {
    const char* text;
    std::int64_t want;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"010", 8},
      {"-010", -8},
      {"0x16", 22},
      {"0X1f", 31},
      {"0o17", 15},
      {"0O17", 15},
      {"0b101", 5},
      {"-0B11", -3},
      {"1_000", 1000},
      {"0x_ff", 255},
      {"0_7", 7},
      {"0b_1_0", 2},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"0x7fffffffffffffff", std::numeric_limits<std::int64_t>::max()},
  };
  for (const Case& c : cases) {
    std::int64_t got = -1;
    EXPECT_EQ(ParseInt(c.text, &got), NumberFault::kNone) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(ParseInt, RejectsBadSyntaxAndOverflow) {
  struct Case {
    const char* text;
    NumberFault want;
  } cases[] = {
      {"", NumberFault::kSyntax},
      {"+", NumberFault::kSyntax},
      {"--1", NumberFault::kSyntax},
      {" 22", NumberFault::kSyntax},
      {"22 ", NumberFault::kSyntax},
      {"08", NumberFault::kSyntax},
      {"0x", NumberFault::kSyntax},
      {"0b2", NumberFault::kSyntax},
      {"0x_", NumberFault::kSyntax},
      {"_1", NumberFault::kSyntax},
      {"1_", NumberFault::kSyntax},
      {"1__0", NumberFault::kSyntax},
      {"1.0", NumberFault::kSyntax},
      {"ten", NumberFault::kSyntax},
      {"0o8", NumberFault::kSyntax},
      {"1e3", NumberFault::kSyntax},
      {"9223372036854775808", NumberFault::kRange},
      {"-9223372036854775809", NumberFault::kRange},
      {"0x10000000000000000", NumberFault::kRange},
      {"99999999999999999999999", NumberFault::kRange},
  };
  for (const Case& c : cases) {
    std::int64_t got = 7;
    EXPECT_EQ(ParseInt(c.text, &got), c.want) << c.text;
    EXPECT_EQ(got, 7) << "left unchanged on failure: " << c.text;
  }
}

TEST(ParseDecimal, PlainDigitsUpToTheBound) {
  for (auto [text, want] : {std::pair{"0", 0}, {"7", 7}, {"10", 10}}) {
    std::int64_t got = -1;
    EXPECT_TRUE(ParseDecimal(text, 10, &got)) << text;
    EXPECT_EQ(got, want) << text;
  }
  for (const char* bad : {"", "11", "-1", "+1", "010", "00", "0x10", "1_0", " 1", "1 ", "1.0",
                          "9223372036854775807", "99999999999999999999"}) {
    std::int64_t got = 7;
    EXPECT_FALSE(ParseDecimal(bad, 10, &got)) << bad;
    EXPECT_EQ(got, 7) << "left unchanged on failure: " << bad;
  }
}

TEST(ParseBool, OnlyTheListedSpellings) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    bool got = false;
    EXPECT_TRUE(ParseBool(yes, &got)) << yes;
    EXPECT_TRUE(got) << yes;
  }
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
    bool got = true;
    EXPECT_TRUE(ParseBool(no, &got)) << no;
    EXPECT_FALSE(got) << no;
  }
  for (const char* bad : {"", "yes", "no", "tRUE", "on", " true", "true ", "2"}) {
    bool got = true;
    EXPECT_FALSE(ParseBool(bad, &got)) << bad;
    EXPECT_TRUE(got) << bad;
  }
}

}  // namespace
}  // namespace quarn::cli
