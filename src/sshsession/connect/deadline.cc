/*
 * Keeps deadlines on the steady clock, with an empty at_ meaning none, and turns the time left
 * into a poll timeout.
 */
#include "sshsession/connect/deadline.h"

#include <algorithm>
#include <climits>

namespace quarn::sshsession {

Deadline Deadline::After(Duration limit) {
  Deadline deadline;
  deadline.limit_ = limit;
  Clock::time_point now = Clock::now();
  if (limit <= Duration::zero()) {
    deadline.at_ = now;
  } else if (limit < Clock::time_point::max() - now) {
    deadline.at_ = now + std::chrono::duration_cast<Clock::duration>(limit);
  }
  return deadline;
}

Deadline Deadline::Later(Duration extra) const {
  Deadline later = *this;
  // limit_ is left alone, so HandshakeTimedOut still names the original limit.
  if (later.at_) later.at_ = *later.at_ + std::chrono::duration_cast<Clock::duration>(extra);
  return later;
}

int Deadline::PollMillis() const {
  if (!at_) return -1;
  // Rounding up turns 0.3 ms left into 1, not a premature 0.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*at_ - Clock::now()).count();
  // Unclamped, a negative remainder would make poll wait forever.
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

}  // namespace quarn::sshsession
