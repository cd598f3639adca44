#pragma once

#include <chrono>
#include <optional>

#include "sshsession/settings/config.h"

namespace quarn::sshsession {

// The moment by which a wait must end, or none, with the limit it came from.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  Deadline() = default;  // none: waits as long as they need
  // `limit` from now. A limit of 0 or less has run out already; one too long
  // for the clock is none.
  static Deadline After(Duration limit);
  // The connect limits' rule: 0 or less is no limit.
  static Deadline ConnectLimit(Duration limit) {
    return limit > Duration::zero() ? After(limit) : Deadline();
  }

  // The same deadline, `extra` later; none stays none.
  Deadline Later(Duration extra) const;

  bool bounded() const { return at_.has_value(); }
  bool passed() const { return at_ && Clock::now() >= *at_; }
  Duration limit() const { return limit_; }
  // What is left, rounded up to whole milliseconds, for poll: -1 when there is
  // no deadline, 0 once it has passed.
  int PollMillis() const;

 private:
  std::optional<Clock::time_point> at_;
  Duration limit_{0};
};

}  // namespace quarn::sshsession
