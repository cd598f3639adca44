#pragma once

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <string>

#include "error/error.h"
#include "sshsession/settings/config.h"

namespace quarn::sshsession {

// Notices that the server of a connection stopped answering (see
// KeepAlive). It counts what libssh reads from and writes to the socket, so it
// sees every arrival, whoever drives the session.
//
// It watches nothing until the connection's owner says which phase has
// begun. During the handshake and the login (WatchHandshake) it can only
// wait: the peer is lost once it has sent nothing for LostAfter() since it
// last sent anything or we last sent it something. From LoggedIn on it sends
// keepalives after each Interval of silence.
//
// WatchHandshake, LoggedIn, Check, Notice and MillisUntilDue belong to the
// thread that drives the session, and that thread calls Check after each wait
// on it that let libssh read the socket: time in which the socket was not
// read on purpose (a consumer that lags) never counts as silence of the peer,
// since whatever the peer sent meanwhile is read in that next wait. lost()
// and overdue() may be read from any thread.
class PeerWatch {
 public:
  // `peer` names the server in the error, e.g. "127.0.0.1:22" or "jump host
  // 127.0.0.1:22". The watch must outlive every use of the session, which
  // keeps a pointer to its counter.
  PeerWatch(ssh_session session, std::string peer, KeepAlive settings);
  PeerWatch(const PeerWatch&) = delete;
  PeerWatch& operator=(const PeerWatch&) = delete;

  // Each starts its phase with the peer's silence counted from now.
  void WatchHandshake();
  void LoggedIn();

  // Notes whether anything arrived since the last call; after an Interval of
  // silence sends a keepalive. Returns false once the peer counts as lost.
  bool Check();
  // Notes what moved since the last call, as Check does, and decides
  // nothing: called before a wait, so that what the step before it sent or
  // read counts from then.
  void Notice();
  // How long a wait on the session may last before Check is due again; -1
  // when nothing is watched.
  int MillisUntilDue() const;

  bool lost() const { return lost_; }
  // A keepalive has been out for half an Interval or more, and nothing has
  // arrived since it was sent. A server that is alive answers well within
  // that; one just sent says nothing yet (the watches of a jump host and of a
  // target behind it keep the same beat, so the jump host's keepalive often
  // goes out just as the target's time runs out).
  bool overdue() const;
  // "ssh: PEER stopped answering: no reply to N keepalives sent Xs apart";
  // lost during the handshake, "ssh: handshake failed: PEER sent nothing for
  // Xs during the handshake".
  Error LostError() const;

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase { kNone, kHandshake, kLoggedIn };

  void Begin(Phase phase);
  void Restart(Clock::time_point now);  // the peer's silence counted from now
  bool Notice(Clock::time_point now);   // true when something moved, and restarts
  bool Watching() const { return phase_ != Phase::kNone && settings_.Interval > Duration::zero(); }
  void SendKeepAlive();

  ssh_session session_;
  std::string peer_;
  KeepAlive settings_;
  // Set before the connection is handed to other threads, then only read.
  Phase phase_ = Phase::kNone;
  ssh_counter_struct traffic_{};  // libssh adds what it reads and writes on the socket
  std::uint64_t seen_bytes_ = 0;
  std::uint64_t sent_bytes_ = 0;  // heeded during the handshake only
  Clock::time_point due_;
  std::atomic<int> unanswered_{0};
  std::atomic<Clock::time_point> probe_sent_{};  // the last keepalive's, while unanswered_ > 0
  std::atomic<bool> lost_{false};
};

}  // namespace quarn::sshsession
