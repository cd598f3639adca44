#include "sshsession/connect/peer_watch.h"

#include <libssh/server.h>

#include <algorithm>
#include <climits>

#include "duration/duration.h"

namespace quarn::sshsession {

PeerWatch::PeerWatch(ssh_session session, std::string peer, KeepAlive settings)
    : session_(session), peer_(std::move(peer)), settings_(settings) {
  ssh_set_counters(session_, &traffic_, nullptr);
}

void PeerWatch::WatchHandshake() { Begin(Phase::kHandshake); }
void PeerWatch::LoggedIn() { Begin(Phase::kLoggedIn); }

void PeerWatch::Begin(Phase phase) {
  phase_ = phase;
  Restart(Clock::now());
}

void PeerWatch::Restart(Clock::time_point now) {
  seen_bytes_ = traffic_.in_bytes;
  sent_bytes_ = traffic_.out_bytes;
  unanswered_ = 0;
  Duration silence = phase_ == Phase::kHandshake ? settings_.LostAfter() : settings_.Interval;
  due_ = now + std::chrono::duration_cast<Clock::duration>(silence);
}

bool PeerWatch::Notice(Clock::time_point now) {
  // During the handshake the server owes us nothing until we have sent what
  // it waits for, so what we send restarts its time too: our own work between
  // its packets (signing the login, say) never counts as its silence.
  const bool handshake = phase_ == Phase::kHandshake;
  if (traffic_.in_bytes == seen_bytes_ && !(handshake && traffic_.out_bytes != sent_bytes_)) {
    return false;
  }
  Restart(now);
  return true;
}

void PeerWatch::Notice() {
  if (Watching() && !lost_) Notice(Clock::now());
}

bool PeerWatch::Check() {
  if (!Watching() || lost_) return !lost_;
  Clock::time_point now = Clock::now();
  if (Notice(now) || now < due_) return true;
  if (phase_ == Phase::kHandshake || unanswered_ >= settings_.CountMax) {
    lost_ = true;
    return false;
  }
  SendKeepAlive();
  probe_sent_ = now;
  ++unanswered_;
  due_ = now + std::chrono::duration_cast<Clock::duration>(settings_.Interval);
  return true;
}

bool PeerWatch::overdue() const {
  return unanswered_ > 0 && Clock::now() - probe_sent_.load() >= settings_.Interval / 2;
}

int PeerWatch::MillisUntilDue() const {
  if (!Watching()) return -1;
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
  if (phase_ == Phase::kHandshake) {
    return Error("ssh: handshake failed: " + peer_ + " sent nothing for " +
                 duration::Format(settings_.LostAfter()) + " during the handshake");
  }
  return Error("ssh: " + peer_ + " stopped answering: no reply to " +
               std::to_string(settings_.CountMax) + " keepalives sent " +
               duration::Format(settings_.Interval) + " apart");
}

}  // namespace quarn::sshsession
