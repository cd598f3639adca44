#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <string>
#include <string_view>

#include "error/error.h"
#include "sshsession/run_exit.h"

namespace quarn::sshsession {

// Sends the "exec" request for `command` and waits for the answer. A refusal
// by the server gives "ssh: command COMMAND failed"; any other failure the
// library's own text.
Error StartCommand(ssh_session session, ssh_channel channel, const std::string& command);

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
// socket. Must stay alive until the channel is closed.
class ExitWatch {
 public:
  ExitWatch(ssh_channel channel, OutputSink* sink);
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  const ExitReport& report() const { return report_; }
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

  ssh_channel_callbacks_struct callbacks_{};
  OutputSink* sink_;
  ExitReport report_;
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

// The poll set of the thread that drives one session: the session's socket
// and, optionally, a Wakeup. Remove it before the session is closed.
class SessionEvents {
 public:
  explicit SessionEvents(ssh_session session, Wakeup* wakeup = nullptr);
  ~SessionEvents();
  SessionEvents(const SessionEvents&) = delete;
  SessionEvents& operator=(const SessionEvents&) = delete;

  // Handles what arrives within timeout_ms (-1 = until something does) or
  // until the Wakeup is signalled. Returns false once the connection is gone.
  bool Poll(int timeout_ms);

  // Polls until the server has closed the channel or the connection is gone.
  void AwaitClose(const ExitWatch& watch);

 private:
  static int OnWake(socket_t fd, int revents, void* self);

  ssh_session session_;
  ssh_event event_;
  Wakeup* wakeup_;
};

}  // namespace quarn::sshsession
