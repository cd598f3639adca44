#include "sshsession/connect/retry.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <thread>

#include "duration/duration.h"
#include "logger/logger.h"

namespace quarn::sshsession {
namespace {

using std::chrono::seconds;

// A pause long enough for an sshd to restart or a balancer to fail over,
// short enough that a few retries still fit a CI step: 1+2+4+8+16 s = 31 s
// for five.
constexpr seconds kFirstPause{1};
constexpr seconds kLongestPause{30};

}  // namespace

bool SleepThrough(Duration pause) {
  std::this_thread::sleep_for(pause);
  return true;
}

Duration PauseBefore(std::int64_t attempt) {
  Duration pause = kFirstPause;
  for (std::int64_t n = 2; n < attempt && pause < kLongestPause; ++n) pause *= 2;
  return std::min<Duration>(pause, kLongestPause);
}

Error WithRetries(std::int64_t retries, const std::string& peer, const RetryPause& pause,
                  const std::function<Error()>& attempt) {
  // 0 or less is none; the bound keeps the count of attempts from overflowing.
  const std::int64_t attempts =
      1 + std::clamp<std::int64_t>(retries, 0, std::numeric_limits<std::int64_t>::max() - 1);
  for (std::int64_t n = 1;; ++n) {
    Error error = attempt();
    if (error.kind() != Error::Kind::kTransient || n == attempts) return error;
    const Duration wait = PauseBefore(n + 1);
    logger::Log(peer + ": connection attempt " + std::to_string(n) + " of " +
                std::to_string(attempts) + " failed: " + error.text() + "; trying again in " +
                duration::Format(wait));
    if (!pause(wait)) return error;
  }
}

}  // namespace quarn::sshsession
