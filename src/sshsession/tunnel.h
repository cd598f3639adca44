#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <string>
#include <thread>

#include "error/error.h"

namespace quarn::sshsession {

// A forwarded channel on a jump host's connection, turned into a local
// socket for the target connection. A pump thread moves the bytes between
// the channel and the socket pair; from its start on it alone drives the
// jump connection, since a libssh session must not be used by two threads.
class Tunnel {
 public:
  // Opens the channel to address on the jump connection: "direct-tcpip" for
  // "tcp", "tcp4" and "tcp6" (the host name unresolved, originator 0.0.0.0
  // port 0), the OpenSSH stream-local channel for "unix". On success
  // *target_fd is the caller's end of the socket pair.
  static Error Open(ssh_session jump, const std::string& network, const std::string& address,
                    std::unique_ptr<Tunnel>* tunnel, int* target_fd);
  // Waits for the pump to end, then closes the channel. Close the target's
  // end first: its end of file is what stops the pump (as does the loss of
  // the jump connection).
  ~Tunnel();
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;

 private:
  Tunnel(ssh_channel channel, int fd) : channel_(channel), fd_(fd) {}
  void Pump();
  void FinishChannel(bool channel_eof);

  ssh_channel channel_;
  int fd_;  // the pump's end of the socket pair
  std::thread pump_;
};

// "ssh: rejected: <reason> (<message>)" from libssh's text for a refused
// channel, or that text unchanged if it is something else.
std::string ChannelOpenFailure(const std::string& libssh_error);

}  // namespace quarn::sshsession
