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

// Opens another socket to the server that a connection is set up with, for
// another key exchange; *fd is then the caller's to hand to the connection.
using Redial = std::function<Error(int* fd)>;

struct HostKeyCheck;
struct KeyExchange;  // how one key exchange ended (connection.cc)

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
  //
  // The known_hosts files are read before anything is sent (see
  // PrepareHostKeyCheck). When config.Fingerprints pin none of the keys
  // the server presented and `redial` is given, the server is asked for
  // its keys of the other types, one key exchange over a socket of its own
  // each, offering that type alone (see OtherKeyTypeOffers), all by the
  // same deadline and before any login; the one whose key a pin passes is
  // logged in. When none does, each key presented is logged (see
  // LogUnpinnedKeys) and the error is the first's.
  static Error Open(int fd, const std::string& host, const std::string& port,
                    const std::string& peer, const SSHConfig& config, const Deadline& deadline,
                    std::unique_ptr<Connection>* connection, const LoginMethods& methods = {},
                    const Redial& redial = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ssh_session session() const { return session_; }
  PeerWatch& watch() { return watch_; }
  const PeerWatch& watch() const { return watch_; }

 private:
  Connection(ssh_session session, int fd, const std::string& peer, const KeepAlive& keep_alive)
      : session_(session), fd_(fd), watch_(session, peer, keep_alive) {}

  // A new connection over fd, through its key exchange and host key check
  // (`host_keys` offered, unless empty: then those of HostKeyOffer). Leaves
  // *connection set, its session not blocking when this succeeds.
  static Error Start(int fd, const std::string& host, const std::string& port,
                     const std::string& peer, const SSHConfig& config, const HostKeyCheck& check,
                     const std::vector<std::string>& host_keys, const Deadline& deadline,
                     std::unique_ptr<Connection>* connection, KeyExchange* exchange);
  // Asks for the server's keys of the other types after `first` presented
  // one that no pin passes (see Open).
  static Error AskForOtherKeys(const std::string& host, const std::string& port,
                               const std::string& peer, const SSHConfig& config,
                               const HostKeyCheck& check, const Deadline& deadline,
                               const Redial& redial, const KeyExchange& first,
                               std::unique_ptr<Connection>* connection);

  ssh_session session_;
  int fd_;                  // the socket; libssh closes it itself on some failures
  bool connected_ = false;  // ssh_connect has run, so libssh may have closed fd_
  PeerWatch watch_;         // kept up from the handshake or the login on
};

// "ssh: handshake failed: <peer> did not complete the handshake within
// <limit>": the deadline of a connection's setup passed.
Error HandshakeTimedOut(const std::string& peer, const Deadline& deadline);

}  // namespace quarn::sshsession
