#include "sshsession/upload/upload_progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quarn::sshsession {
namespace {

using Clock = UploadProgress::Clock;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::size_t kMiB = 1 << 20;

// One turn of an upload: the fake clock moves on by `after`, then the server
// takes `kib` KiB of the file (or, with `moved`, shows that its side moved
// without taking any), then the upload checks its progress.
struct Turn {
  Clock::duration after;
  std::size_t kib = 0;
  bool moved = false;
};

struct Played {
  std::vector<std::string> lines;
  std::optional<Clock::duration> failed_at;  // since the start
  std::string error;
};

// Plays `turns`, repeated `times`, until the first failing Check.
Played Upload(std::uint64_t total_mib, const std::vector<Turn>& turns, int times = 1) {
  Clock::time_point now{};
  Played run;
  UploadProgress progress("web-1", static_cast<std::int64_t>(total_mib * kMiB),
                          {.now = [&] { return now; },
                           .log = [&](std::string_view line) { run.lines.emplace_back(line); }});
  for (int i = 0; i < times; ++i) {
    for (const Turn& turn : turns) {
      now += turn.after;
      if (turn.kib > 0) progress.Took(turn.kib << 10);
      if (turn.moved) progress.Moved();
      if (Error err = progress.Check(); !err.ok()) {
        run.failed_at = now - Clock::time_point{};
        run.error = err.text();
        EXPECT_TRUE(progress.stalled());
        return run;
      }
    }
  }
  EXPECT_FALSE(progress.stalled());
  return run;
}

TEST(UploadProgressTest, UploadShorterThanTheIntervalLogsNothing) {
  Played run = Upload(99, {{std::chrono::milliseconds(100), 1024}}, 99);  // 9.9 s
  EXPECT_THAT(run.lines, IsEmpty());
  EXPECT_EQ(run.failed_at, std::nullopt);
}

TEST(UploadProgressTest, LongUploadLogsEveryIntervalWithTheRateSinceTheLineBefore) {
  // 10 s at 10 MiB/s, then 10 s at 20 MiB/s, then 5 s more.
  Clock::duration tenth = std::chrono::milliseconds(100);
  std::vector<Turn> turns(100, {tenth, 1024});
  turns.insert(turns.end(), 200, {tenth / 2, 1024});
  turns.insert(turns.end(), 50, {tenth, 1024});
  EXPECT_THAT(Upload(350, turns).lines,
              ElementsAre("web-1: upload 100 MiB of 350 MiB (28%), 10 MiB/s",
                          "web-1: upload 300 MiB of 350 MiB (85%), 20 MiB/s"));
}

TEST(UploadProgressTest, ServerThatTakesNothingFailsAfterTheStallLimit) {
  struct Case {
    const char* name;
    std::vector<Turn> before_stall;  // then one check a second
    Clock::duration fails_at;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"nothing taken from the start",
       {},
       seconds(60),
       {"web-1: upload 0 B of 8.0 MiB (0%), nothing moved for 10s",
        "web-1: upload 0 B of 8.0 MiB (0%), nothing moved for 20s",
        "web-1: upload 0 B of 8.0 MiB (0%), nothing moved for 30s",
        "web-1: upload 0 B of 8.0 MiB (0%), nothing moved for 40s",
        "web-1: upload 0 B of 8.0 MiB (0%), nothing moved for 50s",
        "web-1: upload 0 B of 8.0 MiB (0%), nothing moved for 1m0s"}},
      // The window took 2 MiB at once, then stayed shut.
      {"window shut after 2 MiB",
       {{seconds(5), 2048}},
       seconds(65),
       {"web-1: upload 2.0 MiB of 8.0 MiB (25%), 205 KiB/s",
        "web-1: upload 2.0 MiB of 8.0 MiB (25%), nothing moved for 15s",
        "web-1: upload 2.0 MiB of 8.0 MiB (25%), nothing moved for 25s",
        "web-1: upload 2.0 MiB of 8.0 MiB (25%), nothing moved for 35s",
        "web-1: upload 2.0 MiB of 8.0 MiB (25%), nothing moved for 45s",
        "web-1: upload 2.0 MiB of 8.0 MiB (25%), nothing moved for 55s"}},
      // All of it in the window at once; the reopened window, 30 s later, is
      // the last sign of the sink reading.
      {"whole file taken, the sink read some",
       {{seconds(1), 8192}, {seconds(30), 0, true}},
       seconds(91),
       {"web-1: upload 8.0 MiB of 8.0 MiB (100%), 264 KiB/s",
        "web-1: upload 8.0 MiB of 8.0 MiB (100%), nothing moved for 10s",
        "web-1: upload 8.0 MiB of 8.0 MiB (100%), nothing moved for 20s",
        "web-1: upload 8.0 MiB of 8.0 MiB (100%), nothing moved for 30s",
        "web-1: upload 8.0 MiB of 8.0 MiB (100%), nothing moved for 40s",
        "web-1: upload 8.0 MiB of 8.0 MiB (100%), nothing moved for 50s",
        "web-1: upload 8.0 MiB of 8.0 MiB (100%), nothing moved for 1m0s"}},
  };
  for (const Case& c : cases) {
    std::vector<Turn> turns = c.before_stall;
    turns.insert(turns.end(), 200, {seconds(1)});
    Played run = Upload(8, turns);
    EXPECT_EQ(run.failed_at, c.fails_at) << c.name;
    EXPECT_EQ(run.error, "ssh: upload stalled: the server took no data for 1m0s") << c.name;
    EXPECT_EQ(run.lines, c.lines) << c.name;
  }
}

TEST(UploadProgressTest, SlowLinkThatKeepsTakingIsNeverCut) {
  // 16 KiB every 59 s, for an hour.
  Played run = Upload(1, {{seconds(59), 16}}, 61);
  EXPECT_EQ(run.failed_at, std::nullopt);
  EXPECT_EQ(run.lines.size(), 61u);
}

TEST(UploadProgressTest, WaitEndsWhenTheNextLineOrTheStallIsDue) {
  Clock::time_point now{};
  UploadProgress progress("h", 10, {.now = [&] { return now; }, .log = [](std::string_view) {}});
  EXPECT_EQ(progress.MillisUntilDue(), 10000);
  now += std::chrono::milliseconds(9999);
  EXPECT_EQ(progress.MillisUntilDue(), 1);
  now += seconds(1);
  EXPECT_EQ(progress.MillisUntilDue(), 1);  // overdue: at once
  EXPECT_TRUE(progress.Check().ok());       // a line; the next at 21 s
  now = Clock::time_point{} + std::chrono::milliseconds(20500);
  EXPECT_EQ(progress.MillisUntilDue(), 499);
  for (int at : {21, 31, 41, 51}) {
    now = Clock::time_point{} + seconds(at);
    EXPECT_TRUE(progress.Check().ok());
  }
  now = Clock::time_point{} + seconds(52);
  EXPECT_EQ(progress.MillisUntilDue(), 8000);  // the stall at 60 s, before the line at 61 s
}

}  // namespace
}  // namespace quarn::sshsession
