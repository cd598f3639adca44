#pragma once

#include <libssh/libssh.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "error/error.h"
#include "sshsession/connect/connection.h"
#include "sshsession/connect/retry.h"
#include "sshsession/settings/config.h"

namespace quarn::sshsession {

// One authenticated SSH connection to a target host with one "session" channel
// opened on it, as Connect hands them over. Reached through a jump host, it
// also keeps the jump connection that carries it alive. The owner runs exactly
// one command or one upload on the channel, from one thread at a time; the
// session layer's own loops drive it through SessionEvents, which keep up the
// connection's PeerWatch. Destroying the Client closes whatever is still open,
// without waiting on the server.
//
// Several Clients may share one connection, each with a channel of its own
// (see OpenChannel); the connection closes with the last of them. They are
// used one at a time, from one thread at a time.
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

  // Whether the connection can still carry a step: reads what arrived since
  // the last one, so that a connection that ended meanwhile shows. Fails
  // with the error OpenChannel would give then.
  Error CheckOpen() const;

  // The error of a connection whose server stopped answering, the jump
  // host's first (the target behind it then falls silent too); empty while
  // both answer. Any thread.
  Error PeerLost() const;

  void CloseChannel();  // closes the session channel only
  // Closes the channel, then the connection (and the jump connection) unless
  // another Client still shares it.
  void Close();

  // A Client without a channel that shares this one's connection, so that it
  // stays open after this Client is closed.
  std::unique_ptr<Client> ShareConnection() const;

  // Opens one more session channel on this Client's connection, as Connect
  // opens the first; *client holds it and shares the connection. Fails, with
  // *client left empty, when the connection is closed or lost or the server
  // refuses the channel (a limit on sessions, say).
  Error OpenChannel(bool request_pty, std::unique_ptr<Client>* client) const;

  // Asks the server for the channel that the next OpenChannel (on any Client
  // of this connection) takes, without waiting for its answer, so that the
  // round trip passes while a step runs. A refused one makes that
  // OpenChannel open a new channel as usual.
  void PrepareChannel() const;
  // The same until `count` channels are asked for ahead; each OpenChannel
  // takes the one asked for first. One per step that is to run at once.
  void PrepareChannels(std::size_t count) const;
  // How many channels are asked for ahead now.
  std::size_t PreparedChannels() const;

  // As OpenChannel, but takes only the channel asked for ahead: fails when
  // none was, or when the server refused it, and asks for no other.
  Error TakePreparedChannel(bool request_pty, std::unique_ptr<Client>* client) const;

 private:
  // OpenChannel; with ask_again, a new channel once the one asked for ahead
  // was refused.
  Error OpenShared(bool request_pty, bool ask_again, std::unique_ptr<Client>* client) const;

  std::unique_ptr<Impl> impl_;
};

// Connects to config.Server (directly or through config.Proxy), authenticates
// and opens a session channel. The direct dial, handshake and login are
// bounded by config.Timeout; through a jump host, Proxy.Timeout bounds the
// jump host's and then the forwarded channel with the target's (see
// DefaultConfig::Timeout). Writes "tcp" into empty Protocol and
// Proxy.Protocol. On failure *client stays empty and the error says why.
// With prepare_next, the channel that the next OpenChannel takes is asked
// for right behind the first (see PrepareChannel), so that both answers come
// in the same round trips.
//
// An attempt that failed before the target's or the jump host's key
// exchange was over (refused, reset, unreachable, timed out, the jump host's
// dial to the target failed) is made again up to config.ConnectRetries
// times, each after `pause` (see WithRetries) and with the connect limits
// anew. Nothing of the caller's has been sent by then. A failed host key
// check or login is never tried again.
Error Connect(MakeConfig& config, std::unique_ptr<Client>* client, bool prepare_next = false,
              const RetryPause& pause = SleepThrough);

// Where one command or upload gets its connection and channel: a connection
// of its own, or a channel on a connection that several steps share.
using ChannelSource = std::function<Error(std::unique_ptr<Client>* client)>;

// The source that connects afresh with Connect(config) for every call; config
// must outlive it.
ChannelSource ConnectEachTime(MakeConfig& config);

}  // namespace quarn::sshsession
