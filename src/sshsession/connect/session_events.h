#pragma once

#include <libssh/libssh.h>

#include "sshsession/connect/connection.h"
#include "sshsession/connect/deadline.h"
#include "sshsession/connect/peer_watch.h"
#include "sshsession/connect/wakeup.h"

namespace quarn::sshsession {

// Runs `call`, a libssh call on `session`, without blocking: it queues what
// it sends and does not wait for the answer. The blocking mode is restored.
template <typename Call>
int WithoutBlocking(ssh_session session, Call call) {
  const int was_blocking = ssh_is_blocking(session);
  ssh_set_blocking(session, 0);
  int rc = call();
  ssh_set_blocking(session, was_blocking);
  return rc;
}

// The poll set of the thread that drives one connection: its socket and,
// optionally, a Wakeup. While it exists the session does not block: libssh
// calls queue what they send and return SSH_AGAIN (or a short count) where
// they would wait, and the waiting is done here, where the connection's
// PeerWatch is kept up. Remove it before the session is closed; one at a time
// per session.
class SessionEvents {
 public:
  explicit SessionEvents(Connection& connection, Wakeup* wakeup = nullptr);
  ~SessionEvents();
  SessionEvents(const SessionEvents&) = delete;
  SessionEvents& operator=(const SessionEvents&) = delete;

  ssh_session session() const { return connection_.session(); }
  const PeerWatch& watch() const { return connection_.watch(); }

  // Handles what arrives within timeout_ms (-1 = until something does) or
  // until the Wakeup is signalled, and sends what libssh has queued. Returns
  // false once the connection is gone or its peer stopped answering.
  bool Poll(int timeout_ms);

  // Calls `step`, a libssh call on this session, until it returns anything
  // but SSH_AGAIN, polling in between. Returns that result, SSH_ERROR once
  // Poll fails, or SSH_AGAIN once the deadline has passed.
  template <typename Step>
  int Retry(Step step, const Deadline& deadline = Deadline()) {
    for (;;) {
      int rc = step();
      if (rc != SSH_AGAIN) return rc;
      if (deadline.passed()) return SSH_AGAIN;
      if (!Poll(deadline.PollMillis())) return SSH_ERROR;
    }
  }

  // Lets Poll also end when `fd` is readable (or at its end), and set
  // *readable then; -1 stops that. One such descriptor at a time.
  void WatchReadable(int fd, bool* readable);

 private:
  static int OnWake(socket_t fd, int revents, void* self);
  static int OnReadable(socket_t fd, int revents, void* readable);

  Connection& connection_;
  ssh_event event_;
  Wakeup* wakeup_;
  int was_blocking_;
  int readable_fd_ = -1;
};

}  // namespace quarn::sshsession
