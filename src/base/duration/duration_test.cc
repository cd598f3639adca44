#include "duration/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quarn::duration {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(DurationParse, AcceptsUnitsFractionsAndSigns) {
  struct Case {
    const char* text;
    Duration want;
  } cases[] = {
      {"0", Duration{0}},
      {"+0", Duration{0}},
      {"-0", Duration{0}},
      {"0s", Duration{0}},
      {"30s", seconds(30)},
      {"300ms", milliseconds(300)},
      {"1.5h", minutes(90)},
      {"2h45m", hours(2) + minutes(45)},
      {"-1.5s", -milliseconds(1500)},
      {"+5m", minutes(5)},
      {".5s", milliseconds(500)},
      {"1.s", seconds(1)},
      {"7ns", nanoseconds(7)},
      {"3us", microseconds(3)},
      {"3\u00b5s", microseconds(3)},
      {"3\u03bcs", microseconds(3)},
      {"1h1m1s1ms1us1ns",
       hours(1) + minutes(1) + seconds(1) + milliseconds(1) + microseconds(1) + nanoseconds(1)},
      {"0.000000001s", nanoseconds(1)},
      {"1.00000000000000000000001s", seconds(1)},  // fraction digits beyond 64 bits
      {"9223372036854775807ns", Duration{std::numeric_limits<std::int64_t>::max()}},
      {"-9223372036854775808ns", Duration{std::numeric_limits<std::int64_t>::min()}},
  };
  for (const Case& c : cases) {
    Duration got{-12345};
    Error err = Parse(c.text, &got);
    EXPECT_TRUE(err.ok()) << c.text << ": " << err.text();
    EXPECT_EQ(got.count(), c.want.count()) << c.text;
  }
}

TEST(DurationParse, ReasonQuotesTheValueAndNamesTheFault) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "invalid duration \"\""},
      {"-", "invalid duration \"-\""},
      {"30", "missing unit in duration \"30\""},
      {"1h30", "missing unit in duration \"1h30\""},
      {"5x", "unknown unit \"x\" in duration \"5x\""},
      {"1 s", "unknown unit \" s\" in duration \"1 s\""},
      {"1S", "unknown unit \"S\" in duration \"1S\""},
      {"s", "invalid duration \"s\""},
      {".s", "invalid duration \".s\""},
      {" 1s", "invalid duration \" 1s\""},
      {"1s\n", "unknown unit \"s\\n\" in duration \"1s\\n\""},
      {"9223372036854775808ns", "invalid duration \"9223372036854775808ns\""},
      {"-9223372036854775809ns", "invalid duration \"-9223372036854775809ns\""},
      {"2562048h", "invalid duration \"2562048h\""},
      {"99999999999999999999s", "invalid duration \"99999999999999999999s\""},
  };
  for (const Case& c : cases) {
    Duration got{42};
    Error err = Parse(c.text, &got);
    EXPECT_FALSE(err.ok()) << c.text;
    EXPECT_EQ(err.text(), c.reason);
    EXPECT_EQ(got.count(), 42) << "a failed parse leaves the output alone: " << c.text;
  }
}

TEST(DurationFormat, ShortForm) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {Duration{0}, "0s"},
      {seconds(30), "30s"},
      {minutes(10), "10m0s"},
      {hours(1), "1h0m0s"},
      {milliseconds(1500), "1.5s"},
      {milliseconds(300), "300ms"},
      {microseconds(1200), "1.2ms"},
      {microseconds(3), "3\u00b5s"},
      {nanoseconds(12), "12ns"},
      {-nanoseconds(12), "-12ns"},
      {hours(2) + minutes(45) + nanoseconds(1), "2h45m0.000000001s"},
      {-minutes(90), "-1h30m0s"},
      {Duration{std::numeric_limits<std::int64_t>::min()}, "-2562047h47m16.854775808s"},
      {Duration{std::numeric_limits<std::int64_t>::max()}, "2562047h47m16.854775807s"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.d), c.want) << c.d.count();
}

TEST(DurationFormat, ParsesBackToTheSameValue) {
  for (std::int64_t n : {std::int64_t{1}, std::int64_t{999}, std::int64_t{1'000'001},
                         std::int64_t{61'000'000'000}, std::int64_t{-7'200'000'000'123}}) {
    Duration back{};
    ASSERT_TRUE(Parse(Format(Duration{n}), &back).ok()) << Format(Duration{n});
    EXPECT_EQ(back.count(), n);
  }
}

}  // namespace
}  // namespace quarn::duration
