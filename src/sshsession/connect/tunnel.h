#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <string>
#include <thread>

#include "error/error.h"
#include "sshsession/connect/connection.h"
#include "sshsession/connect/deadline.h"
#include "sync/thread_role.h"

namespace quarn::sshsession {

class SessionEvents;

// A forwarded channel on a jump host's connection, turned into a local
// socket for the target connection. A pump thread moves the bytes between
// the channel and the socket pair; from its start on it alone drives the
// jump connection, since a libssh session must not be used by two threads,
// and keeps up the jump connection's PeerWatch.
class Tunnel {
 public:
  // Opens the channel to address on the jump connection by the deadline:
  // "direct-tcpip" for "tcp", "tcp4" and "tcp6" (the host name unresolved,
  // originator 0.0.0.0 port 0), the OpenSSH stream-local channel for "unix".
  // On success *target_fd is the caller's end of the socket pair. The
  // failures that may pass (the deadline, a silent jump host, the jump host's
  // "connect failed") are transient errors.
  static Error Open(Connection& jump, const std::string& network, const std::string& address,
                    const Deadline& deadline, std::unique_ptr<Tunnel>* tunnel, int* target_fd);
  // Waits for the pump to end, then closes the channel. Close the target's
  // end first: its end of file is what stops the pump (as do the loss of the
  // jump connection and a jump host that stopped answering).
  ~Tunnel();
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;

 private:
  Tunnel(Connection& jump, ssh_channel channel, int fd) : jump_(jump), channel_(channel), fd_(fd) {}
  void Pump() REQUIRES(pump_role_);
  void FinishChannel(SessionEvents& events, bool channel_eof) REQUIRES(pump_role_);

  // Played by the pump thread from its start. Besides it, only the
  // constructor and the destructor (once the pump is joined) touch what the
  // role guards.
  sync::ThreadRole pump_role_;
  Connection& jump_ GUARDED_BY(pump_role_);
  ssh_channel channel_ GUARDED_BY(pump_role_);
  int fd_ GUARDED_BY(pump_role_);  // the pump's end of the socket pair
  std::thread pump_;
};

// "ssh: rejected: <reason> (<message>)" from libssh's text for a refused
// channel, or that text unchanged if it is something else.
std::string ChannelOpenFailure(const std::string& libssh_error);

}  // namespace quarn::sshsession
