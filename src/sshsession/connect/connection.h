#pragma once

#include <libssh/libssh.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error/error.h"
#include "sshsession/connect/deadline.h"
#include "sshsession/connect/peer_watch.h"
#include "sshsession/settings/client_config.h"

namespace quarn::sshsession {

// Hands over the login methods of a connection once they are ready, and sets
// *waited to how long that took.
using LoginMethods = std::function<const std::vector<AuthMethod>&(Duration* waited)>;

// One logged-in SSH connection: a libssh session over a socket of ours, in
// blocking mode, with its PeerWatch. Destroying it disconnects and closes the
// socket.
class Connection {
 public:
  // Runs the handshake, the host key check and the login over fd, which it
  // takes over (makes non-blocking, and closes on failure), all by
  // `deadline`. host and port name the server for libssh and the host key
  // check (see CheckHostKey), peer in our errors
  // ("127.0.0.1:22", "jump host 127.0.0.1:22"). Failures read "ssh:
  // handshake failed: <cause>"; when the deadline passed first, the cause is
  // "<peer> did not complete the handshake within <limit>". Without a
  // deadline, a server that sends nothing for config.KeepAlive.LostAfter()
  // while we wait on it fails the setup with the cause "<peer> sent nothing
  // for <that> during the handshake". A key exchange that the network
  // broke off (the server hung up, the socket failed, it timed out or fell
  // silent) fails with a transient error; a mismatch of offers, the host
  // key check and the login never do.
  //
  // The login methods come from `methods` when it is given (the time it
  // waits for them is added to the deadline, as if they had been ready
  // before the dial), else from config.Auth.
  static Error Open(int fd, const std::string& host, const std::string& port,
                    const std::string& peer, const SSHConfig& config, const Deadline& deadline,
                    std::unique_ptr<Connection>* connection, const LoginMethods& methods = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ssh_session session() const { return session_; }
  PeerWatch& watch() { return watch_; }
  const PeerWatch& watch() const { return watch_; }

 private:
  Connection(ssh_session session, int fd, const std::string& peer, const KeepAlive& keep_alive)
      : session_(session), fd_(fd), watch_(session, peer, keep_alive) {}

  ssh_session session_;
  int fd_;                  // the socket; libssh closes it itself on some failures
  bool connected_ = false;  // ssh_connect has run, so libssh may have closed fd_
  PeerWatch watch_;         // kept up from the handshake or the login on
};

// "ssh: handshake failed: <peer> did not complete the handshake within
// <limit>": the deadline of a connection's setup passed.
Error HandshakeTimedOut(const std::string& peer, const Deadline& deadline);

}  // namespace quarn::sshsession
