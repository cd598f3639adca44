#include "sshsession/connect/peer_watch.h"

#include <libssh/server.h>

#include <algorithm>
#include <climits>

#include "duration/duration.h"

namespace quarn::sshsession {

PeerWatch::PeerWatch(ssh_session session, std::string peer, KeepAlive settings)
    : session_(session), peer_(std::move(peer)), settings_(settings) {
  ssh_set_counters(session_, &received_, nullptr);
  due_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(settings_.Interval);
}

bool PeerWatch::Check() {
  if (settings_.Interval <= Duration::zero() || lost_) return !lost_;
  Clock::time_point now = Clock::now();
  auto interval = std::chrono::duration_cast<Clock::duration>(settings_.Interval);
  if (received_.in_bytes != seen_bytes_) {
    seen_bytes_ = received_.in_bytes;
    unanswered_ = 0;
    due_ = now + interval;
    return true;
  }
  if (now < due_) return true;
  if (unanswered_ >= settings_.CountMax) {
    lost_ = true;
    return false;
  }
  SendKeepAlive();
  ++unanswered_;
  due_ = now + interval;
  return true;
}

int PeerWatch::MillisUntilDue() const {
  if (settings_.Interval <= Duration::zero()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(due_ - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// libssh 0.10 sends a global request only while none is outstanding, and
// clears the answer to one only in its next call; a blocking call would also
// wait for the answer. So: two calls without blocking. The first clears the
// answer to the previous keepalive (or finds it still unanswered), the second
// sends the next one (or, with one still out, sends nothing). Either way one
// keepalive is out afterwards, and its answer shows in the byte count.
void PeerWatch::SendKeepAlive() {
  const int blocking = ssh_is_blocking(session_);
  ssh_set_blocking(session_, 0);
  ssh_send_keepalive(session_);
  ssh_send_keepalive(session_);
  ssh_set_blocking(session_, blocking);
}

Error PeerWatch::LostError() const {
  return Error("ssh: " + peer_ + " stopped answering: no reply to " +
               std::to_string(settings_.CountMax) + " keepalives sent " +
               duration::Format(settings_.Interval) + " apart");
}

}  // namespace quarn::sshsession
