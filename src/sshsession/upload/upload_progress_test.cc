#include "sshsession/upload/upload_progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quarn::sshsession {
namespace {

using Clock = ProgressSource::Clock;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::size_t kMiB = 1 << 20;

// Yields 1 MiB pieces, then ends; each phase is a number of pieces and how
// far the fake clock moves on with each of them.
class TimedSource : public ByteSource {
 public:
  TimedSource(std::vector<std::pair<int, Clock::duration>> phases, Clock::time_point* now)
      : phases_(std::move(phases)), now_(now) {}

  Error Read(char*, std::size_t, std::size_t* count) override {
    *count = 0;
    if (phase_ == phases_.size()) return Error();
    *now_ += phases_[phase_].second;
    *count = kMiB;
    if (++in_phase_ == phases_[phase_].first) ++phase_, in_phase_ = 0;
    return Error();
  }

 private:
  std::vector<std::pair<int, Clock::duration>> phases_;
  std::size_t phase_ = 0;
  int in_phase_ = 0;
  Clock::time_point* now_;
};

// The lines of a whole upload of `phases` through a ProgressSource.
std::vector<std::string> Upload(const std::vector<std::pair<int, Clock::duration>>& phases) {
  Clock::time_point now{};
  std::int64_t total = 0;
  for (const auto& phase : phases) total += phase.first * std::int64_t{kMiB};
  TimedSource inner(phases, &now);
  std::vector<std::string> lines;
  ProgressSource source(inner, "web-1", total,
                        {.now = [&] { return now; },
                         .log = [&](std::string_view line) { lines.emplace_back(line); }});
  for (std::size_t count = 1; count > 0;) EXPECT_TRUE(source.Read(nullptr, kMiB, &count).ok());
  return lines;
}

TEST(ProgressSourceTest, UploadShorterThanTheIntervalLogsNothing) {
  EXPECT_THAT(Upload({{99, milliseconds(100)}}), IsEmpty());  // 9.9 s
}

TEST(ProgressSourceTest, LongUploadLogsEveryIntervalWithTheRateSinceTheLineBefore) {
  // 10 s at 10 MiB/s, then 10 s at 20 MiB/s, then 5 s more.
  EXPECT_THAT(Upload({{100, milliseconds(100)}, {200, milliseconds(50)}, {50, milliseconds(100)}}),
              ElementsAre("web-1: upload 100 MiB of 350 MiB (28%), 10 MiB/s",
                          "web-1: upload 300 MiB of 350 MiB (85%), 20 MiB/s"));
}

TEST(ProgressSourceTest, PassesErrorsOnUnchanged) {
  struct Failing : ByteSource {
    Error Read(char*, std::size_t, std::size_t* count) override {
      *count = 0;
      return Error("read /x: input/output error");
    }
  } inner;
  ProgressSource source(inner, "h", 10);
  std::size_t count = 7;
  EXPECT_EQ(source.Read(nullptr, 0, &count).text(), "read /x: input/output error");
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace quarn::sshsession
