#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <string>

#include "error/error.h"
#include "sshsession/client_config.h"

namespace quarn::sshsession {

// One logged-in SSH connection: a libssh session over a socket of ours.
// Destroying it disconnects and closes the socket.
class Connection {
 public:
  // Runs the handshake, the host key check and the login over fd, which it
  // takes over (and closes on failure). host names the peer for libssh.
  // Failures read "ssh: handshake failed: <cause>".
  static Error Open(int fd, const std::string& host, const SSHConfig& config,
                    std::unique_ptr<Connection>* connection);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ssh_session session() const { return session_; }

 private:
  Connection(ssh_session session, int fd) : session_(session), fd_(fd) {}

  ssh_session session_;
  int fd_;                  // the socket; libssh closes it itself on some failures
  bool connected_ = false;  // ssh_connect has run, so libssh may have closed fd_
};

// "SHA256:" and the unpadded Base64 of the SHA-256 digest of the key blob.
std::string Fingerprint(ssh_key public_key);

}  // namespace quarn::sshsession
