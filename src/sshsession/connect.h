#pragma once

#include <libssh/libssh.h>

#include <memory>

#include "error/error.h"
#include "sshsession/config.h"
#include "sshsession/connection.h"

namespace quarn::sshsession {

// One authenticated SSH connection to a target host with one "session" channel
// opened on it, as Connect hands them over. Reached through a jump host, it
// also keeps the jump connection that carries it alive. The owner runs exactly
// one command or one upload on the channel, from one thread at a time; the
// session layer's own loops drive it through SessionEvents, which keep up the
// connection's PeerWatch. Destroying the Client closes whatever is still open,
// without waiting on the server.
class Client {
 public:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  ssh_session session() const;  // the target connection
  Connection& connection();     // the same with its PeerWatch
  ssh_channel channel() const;  // the session channel; null once closed

  // The error of a connection whose server stopped answering, the jump
  // host's first (the target behind it then falls silent too); empty while
  // both answer. Any thread.
  Error PeerLost() const;

  void CloseChannel();  // closes the session channel only
  void Close();         // closes the channel, then the connection (and the jump connection)

 private:
  std::unique_ptr<Impl> impl_;
};

// Connects to config.Server (directly or through config.Proxy), authenticates
// and opens a session channel. The direct dial, handshake and login are
// bounded by config.Timeout; through a jump host, Proxy.Timeout bounds the
// jump host's and then the forwarded channel with the target's (see
// DefaultConfig::Timeout). Writes "tcp" into empty Protocol and
// Proxy.Protocol. On failure *client stays empty and the error says why.
Error Connect(MakeConfig& config, std::unique_ptr<Client>* client);

}  // namespace quarn::sshsession
