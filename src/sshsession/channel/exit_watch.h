#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <cstdint>
#include <string_view>

#include "sshsession/channel/exit_report.h"

namespace quarn::sshsession {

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

}  // namespace quarn::sshsession
