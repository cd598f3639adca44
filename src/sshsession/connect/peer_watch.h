#pragma once

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <string>

#include "error/error.h"
#include "sshsession/settings/config.h"

namespace quarn::sshsession {

// Notices that the server of a logged-in connection stopped answering (see
// KeepAlive). It counts what libssh reads from the socket, so it sees every
// arrival, whoever drives the session.
//
// Check and MillisUntilDue belong to the thread that drives the session, and
// that thread calls Check after each wait on it that let libssh read the
// socket: time in which the socket was not read on purpose (a consumer that
// lags) never counts as silence of the peer, since whatever the peer sent
// meanwhile is read in that next wait. lost() and probing() may be read from
// any thread.
class PeerWatch {
 public:
  // `peer` names the server in the error, e.g. "127.0.0.1:22" or "jump host
  // 127.0.0.1:22". The watch must outlive every use of the session, which
  // keeps a pointer to its counter.
  PeerWatch(ssh_session session, std::string peer, KeepAlive settings);
  PeerWatch(const PeerWatch&) = delete;
  PeerWatch& operator=(const PeerWatch&) = delete;

  // Notes whether anything arrived since the last call; after an Interval of
  // silence sends a keepalive. Returns false once the peer counts as lost.
  bool Check();
  // How long a wait on the session may last before Check is due again; -1
  // when the detection is off.
  int MillisUntilDue() const;

  bool lost() const { return lost_; }
  // A keepalive is out and nothing has arrived since it was sent.
  bool probing() const { return unanswered_ > 0; }
  // "ssh: PEER stopped answering: no reply to N keepalives sent Xs apart".
  Error LostError() const;

 private:
  using Clock = std::chrono::steady_clock;

  void SendKeepAlive();

  ssh_session session_;
  std::string peer_;
  KeepAlive settings_;
  ssh_counter_struct received_{};  // libssh adds what it reads from the socket
  std::uint64_t seen_bytes_ = 0;
  Clock::time_point due_;
  std::atomic<int> unanswered_{0};
  std::atomic<bool> lost_{false};
};

}  // namespace quarn::sshsession
