#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.h"
#include "sshsession/connect/connection.h"
#include "sshsession/connect/deadline.h"
#include "sshsession/connect/run_exit.h"

namespace quarn::sshsession {

class SessionEvents;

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

// Sends the "exec" request for `command` and waits for the answer. A refusal
// by the server gives "ssh: command COMMAND failed"; a peer that stopped
// answering its PeerWatch text; any other failure the library's own text,
// as an Unsent error when the request could not go out at all (the
// connection had ended), since then the command cannot have run.
Error StartCommand(SessionEvents& events, ssh_channel channel, const std::string& command);

// Where a channel's output goes as it arrives.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Bytes of standard output (stream 0) or standard error (stream 1).
  virtual void Output(int stream, std::string_view bytes) = 0;
  // The server sent end-of-file or closed the channel: no more output.
  virtual void OutputEnded() = 0;
};

// Watches a channel while the thread that drives its session handles packets:
// collects the "exit-status" and "exit-signal" requests and the close, and
// takes every byte of output as it arrives, handing it to the sink (or
// dropping it without one). So libssh never holds output back; whoever drives
// the session limits what comes in by how often it lets libssh read the
// socket. Its callbacks stay set on the channel until Detach or the
// destructor takes them off, which must come before the channel is closed:
// libssh keeps a closed channel, callbacks and all, until the server has
// closed it too, and calls them meanwhile (a server that stopped answering
// never does close it).
class ExitWatch {
 public:
  ExitWatch(ssh_channel channel, OutputSink* sink);
  ~ExitWatch() { Detach(); }
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  void Detach();

  const ExitReport& report() const { return report_; }
  // The bytes of standard output that have come so far, dropped or not.
  std::uint64_t output_bytes() const { return output_bytes_; }
  // The server has closed the channel: the command is over.
  bool closed() const { return closed_; }

 private:
  static void OnStatus(ssh_session, ssh_channel, int status, void* self);
  static void OnSignal(ssh_session, ssh_channel, const char* signal, int core, const char* message,
                       const char* language, void* self);
  static void OnEof(ssh_session, ssh_channel, void* self);
  static void OnClose(ssh_session, ssh_channel, void* self);
  static int OnOutput(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr,
                      void* self);

  ssh_channel channel_;
  ssh_channel_callbacks_struct callbacks_{};
  OutputSink* sink_;
  ExitReport report_;
  std::uint64_t output_bytes_ = 0;
  bool closed_ = false;
};

// A descriptor by which other threads wake the thread that drives a session.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void Signal();  // any thread
  // Waits up to timeout_ms for a signal, for a thread that has no session
  // left to poll, and clears it.
  void Wait(int timeout_ms);
  int fd() const { return fd_; }

 private:
  int fd_;
};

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

  // Polls until the server has closed the channel; false when the connection
  // was lost first.
  bool AwaitClose(const ExitWatch& watch);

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
