#include "sshsession/connect/connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstddef>
#include <vector>

#include "sshsession/connect/auth_ahead.h"
#include "sshsession/connect/connection.h"
#include "sshsession/connect/deadline.h"
#include "sshsession/connect/dial.h"
#include "sshsession/connect/session_events.h"
#include "sshsession/connect/tunnel.h"
#include "sshsession/settings/client_config.h"

namespace quarn::sshsession {

namespace {

// The connections behind the Clients of one host: the target connection and,
// through a jump host, the jump connection and the tunnel to the target.
struct Link {
  std::unique_ptr<Connection> jump;
  std::unique_ptr<Tunnel> tunnel;
  std::unique_ptr<Connection> target;
  // Session channels asked for ahead of the steps that take them, in the
  // order asked for; empty when none.
  std::vector<ssh_channel> prepared;

  // In this order: the target connection ends, which ends the tunnel's pump,
  // and only then is the jump connection used and closed again.
  ~Link() {
    if (!prepared.empty()) {
      ssh_set_blocking(target->session(), 0);  // see Client::Impl::CloseChannel
      for (ssh_channel channel : prepared) ssh_channel_free(channel);
    }
    target.reset();
    tunnel.reset();
    jump.reset();
  }

  // Asks the server for session channels until `count` are asked for ahead,
  // without waiting for its answers: the later SessionEvents handle them,
  // and OpenSession completes the opening of each.
  void Prepare(std::size_t count = 1) {
    ssh_session session = target->session();
    while (prepared.size() < count && ssh_is_connected(session)) {
      ssh_channel channel = ssh_channel_new(session);
      if (channel == nullptr) return;
      if (WithoutBlocking(session, [&] { return ssh_channel_open_session(channel); }) ==
          SSH_ERROR) {
        ssh_channel_free(channel);
        return;
      }
      prepared.push_back(channel);
    }
  }

  // The channel asked for first, handed over; null when none was.
  ssh_channel TakePrepared() {
    if (prepared.empty()) return nullptr;
    ssh_channel channel = prepared.front();
    prepared.erase(prepared.begin());
    return channel;
  }

  Error PeerLost() const {
    bool target_lost = target != nullptr && target->watch().lost();
    if (jump != nullptr && (jump->watch().lost() || (target_lost && jump->watch().overdue()))) {
      return jump->watch().LostError();
    }
    if (target_lost) return target->watch().LostError();
    return Error();
  }
};

}  // namespace

struct Client::Impl {
  std::shared_ptr<Link> link = std::make_shared<Link>();
  ssh_channel channel = nullptr;

  ~Impl() { Close(); }

  // Without blocking: a blocking close waits until libssh has sent all it
  // holds, which a server that stopped answering never lets it do.
  void CloseChannel() {
    if (channel == nullptr) return;
    ssh_set_blocking(link->target->session(), 0);
    ssh_channel_close(channel);
    ssh_set_blocking(link->target->session(), 1);
    ssh_channel_free(channel);
    channel = nullptr;
  }

  Error PeerLost() const { return link != nullptr ? link->PeerLost() : Error(); }

  // The connections close with the last Client that holds them.
  void Close() {
    CloseChannel();
    link.reset();
  }
};

namespace {

// The target's own settings in the form getSSHConfig takes.
DefaultConfig TargetSettings(const MakeConfig& config) {
  DefaultConfig target;
  target.User = config.User;
  target.Key = config.Key;
  target.KeyPath = config.KeyPath;
  target.Passphrase = config.Passphrase;
  target.Password = config.Password;
  target.Timeout = config.Timeout;
  target.Ciphers = config.Ciphers;
  target.KeyExchanges = config.KeyExchanges;
  target.Fingerprint = config.Fingerprint;
  target.UseInsecureCipher = config.UseInsecureCipher;
  return target;
}

// The login methods of the target (0) and of the jump host (1) in AuthAhead.
LoginMethods MethodsOf(AuthAhead& auth, std::size_t index) {
  return [&auth, index](Duration* waited) -> const std::vector<AuthMethod>& {
    return auth.Get(index, waited);
  };
}

// Dials, shakes hands and logs in, all within ssh.Timeout. `role` goes in
// front of the address in our errors ("jump host ").
Error Dial(const std::string& network, const std::string& server, const std::string& port,
           const std::string& role, const SSHConfig& ssh, const LoginMethods& methods,
           std::unique_ptr<Connection>* connection) {
  Deadline deadline = Deadline::ConnectLimit(ssh.Timeout);
  int fd = -1;
  std::string address = JoinHostPort(server, port);
  if (Error error = DialTcp(network, address, deadline, &fd); !error.ok()) return error;
  Redial redial = [&](int* next_fd) { return DialTcp(network, address, deadline, next_fd); };
  return Connection::Open(fd, server, port, role + address, ssh, deadline, connection, methods,
                          redial);
}

// The failure of the jump host's own connection, or its refusal of the
// channel to the target, names the jump host unless its text does already:
// it goes out as the target's error (the host's upload error), where a jump
// host whose key or login failed read as the target's failure.
Error NamingJumpHost(const Error& error, const std::string& address) {
  const std::string peer = "jump host " + address;
  if (error.text().find(peer) != std::string::npos) return error;
  return error.Wrap(peer + ": ");
}

// The jump connection, the tunnel through it and the target connection over
// the tunnel. The target's connect limit plays no part on this path: the
// jump host's bounds its own connection, and then the tunnel and the
// target's handshake and login.
Error DialThroughJump(MakeConfig& config, const SSHConfig& target, AuthAhead& auth, Link* client) {
  SSHConfig jump = HandshakeConfig(config.Proxy);
  jump.KeepAlive = config.KeepAlive;
  jump.KnownHosts = config.KnownHosts;
  jump.StrictHostKeys = config.StrictHostKeys;
  jump.PinOption = "--proxy.fingerprint";
  const std::string jump_address = JoinHostPort(config.Proxy.Server, config.Proxy.Port);
  if (Error error = Dial(config.Proxy.Protocol, config.Proxy.Server, config.Proxy.Port,
                         "jump host ", jump, MethodsOf(auth, 1), &client->jump);
      !error.ok()) {
    return NamingJumpHost(error, jump_address);
  }
  Deadline deadline = Deadline::ConnectLimit(config.Proxy.Timeout);
  int fd = -1;
  std::string address = JoinHostPort(config.Server, config.Port);
  if (Error error =
          Tunnel::Open(*client->jump, config.Protocol, address, deadline, &client->tunnel, &fd);
      !error.ok()) {
    // A refused channel is the jump host's answer (see ChannelOpenFailure).
    return error.text().starts_with("ssh: rejected: ") ? NamingJumpHost(error, jump_address)
                                                       : error;
  }
  // Another key exchange goes through a tunnel of its own: the one before
  // ends first, as only its pump may drive the jump connection meanwhile.
  Redial redial = [&](int* next_fd) {
    client->tunnel.reset();
    return Tunnel::Open(*client->jump, config.Protocol, address, deadline, &client->tunnel,
                        next_fd);
  };
  Error error = Connection::Open(fd, config.Server, config.Port, address, target, deadline,
                                 &client->target, MethodsOf(auth, 0), redial);
  // The target's bytes come through the jump host: when that stopped
  // answering too, it is the cause (as in Link::PeerLost).
  const PeerWatch& jump_watch = client->jump->watch();
  if (!error.ok() && (jump_watch.lost() || jump_watch.overdue())) return jump_watch.LostError();
  return error;
}

// Opens the session channel, acknowledging every read at once. sshd sends its
// confirmation right behind a small packet of its own, and its Nagle holds the
// confirmation back until that packet is acknowledged: with Linux's delayed
// ACK that costs 40 ms on every connection. Through a jump host the socket is
// a local pair, where the acknowledgement option does not apply.
int OpenChannelAckingAtOnce(SessionEvents& events, ssh_channel channel) {
  const int fd = ssh_get_fd(events.session());
  const int one = 1;
  return events.Retry([&] {
    int rc = ssh_channel_open_session(channel);
    if (rc == SSH_AGAIN) setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    return rc;
  });
}

// Opens the session channel: the first one asked for ahead, if any (it may
// have been confirmed meanwhile), else (or when `fresh`) a new one. With
// prepare_next, the next one is asked for as soon as this one's request is
// out.
Error OpenSession(bool request_pty, Client::Impl* client, bool prepare_next = false,
                  bool fresh = false) {
  ssh_session session = client->link->target->session();
  ssh_channel prepared = fresh ? nullptr : client->link->TakePrepared();
  client->channel = prepared != nullptr ? prepared : ssh_channel_new(session);
  if (client->channel == nullptr) return Error(ssh_get_error(session));
  Error error;
  {
    SessionEvents events(*client->link->target);
    // Without blocking, the first call only sends the request.
    if (prepare_next && ssh_channel_open_session(client->channel) != SSH_ERROR) {
      client->link->Prepare();
    }
    if (OpenChannelAckingAtOnce(events, client->channel) != SSH_OK) {
      error = Error(ChannelOpenFailure(ssh_get_error(session)));
      ssh_channel_free(client->channel);
      client->channel = nullptr;
    } else if (request_pty && events.Retry([&] {
                 return ssh_channel_request_pty_size(client->channel, "xterm", 40, 80);
               }) != SSH_OK) {
      error = Error(ssh_is_connected(session) ? "ssh: pty-req failed" : ssh_get_error(session));
    }
  }
  if (error.ok()) return error;
  if (client->channel != nullptr) client->CloseChannel();
  Error lost = client->PeerLost();
  return lost.ok() ? error : lost;
}

}  // namespace

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

ssh_session Client::session() const {
  return impl_->link != nullptr && impl_->link->target != nullptr ? impl_->link->target->session()
                                                                  : nullptr;
}
Connection& Client::connection() { return *impl_->link->target; }
ssh_channel Client::channel() const { return impl_->channel; }
Error Client::PeerLost() const { return impl_->PeerLost(); }
void Client::CloseChannel() { impl_->CloseChannel(); }
void Client::Close() { impl_->Close(); }

std::unique_ptr<Client> Client::ShareConnection() const {
  auto impl = std::make_unique<Impl>();
  impl->link = impl_->link;
  return std::make_unique<Client>(std::move(impl));
}

Error Client::CheckOpen() const {
  if (session() == nullptr || !ssh_is_connected(session())) {
    return Error("ssh: the connection is closed");
  }
  if (Error lost = PeerLost(); !lost.ok()) return lost;
  // A connection that ended meanwhile shows here, before a channel prepared
  // on it is taken.
  SessionEvents events(*impl_->link->target);
  if (!events.Poll(0)) return Error("ssh: the connection is closed");
  return Error();
}

Error Client::OpenChannel(bool request_pty, std::unique_ptr<Client>* client) const {
  return OpenShared(request_pty, /*ask_again=*/true, client);
}

Error Client::OpenShared(bool request_pty, bool ask_again, std::unique_ptr<Client>* client) const {
  if (Error error = CheckOpen(); !error.ok()) return error;
  std::unique_ptr<Client> shared = ShareConnection();
  const bool prepared = !impl_->link->prepared.empty();
  Error error = OpenSession(request_pty, shared->impl_.get());
  // A server with a limit on sessions refuses the one asked for ahead while
  // the step before still had its own open; a new one may be granted now.
  if (!error.ok() && ask_again && prepared && ssh_is_connected(session())) {
    error = OpenSession(request_pty, shared->impl_.get(), /*prepare_next=*/false, /*fresh=*/true);
  }
  if (!error.ok()) return error;
  *client = std::move(shared);
  return Error();
}

void Client::PrepareChannel() const { PrepareChannels(1); }

void Client::PrepareChannels(std::size_t count) const {
  if (session() != nullptr) impl_->link->Prepare(count);
}

std::size_t Client::PreparedChannels() const {
  return session() != nullptr ? impl_->link->prepared.size() : 0;
}

Error Client::TakePreparedChannel(bool request_pty, std::unique_ptr<Client>* client) const {
  if (session() != nullptr && impl_->link->prepared.empty()) {
    return Error("ssh: no channel was asked for ahead");
  }
  return OpenShared(request_pty, /*ask_again=*/false, client);
}

ChannelSource ConnectEachTime(MakeConfig& config) {
  return [&config](std::unique_ptr<Client>* client) { return Connect(config, client); };
}

namespace {

// The host the log line of a retry names: the target, and the jump host it
// is reached through.
std::string RetryPeer(const MakeConfig& config) {
  std::string peer = JoinHostPort(config.Server, config.Port);
  if (!config.Proxy.Server.empty()) {
    peer += " through jump host " + JoinHostPort(config.Proxy.Server, config.Proxy.Port);
  }
  return peer;
}

// One attempt at what Connect does.
Error ConnectOnce(MakeConfig& config, std::unique_ptr<Client>* client, bool prepare_next) {
  // The key files are read and the keys parsed while the host is dialled;
  // the target's first, then the jump host's, as their log lines have always
  // come. Every one of them is read, and its lines written, before this
  // returns; the agent connections close then, the login being over.
  const bool through_jump = !config.Proxy.Server.empty();
  std::vector<DefaultConfig> logins = {TargetSettings(config)};
  if (through_jump) logins.push_back(config.Proxy);
  AuthAhead auth(std::move(logins));
  SSHConfig target = HandshakeConfig(TargetSettings(config));
  target.KeepAlive = config.KeepAlive;
  target.KnownHosts = config.KnownHosts;
  target.StrictHostKeys = config.StrictHostKeys;
  auto impl = std::make_unique<Client::Impl>();
  Link* link = impl->link.get();
  Error error = through_jump ? DialThroughJump(config, target, auth, link)
                             : Dial(config.Protocol, config.Server, config.Port, "", target,
                                    MethodsOf(auth, 0), &link->target);
  if (error.ok()) error = OpenSession(config.RequestPty, impl.get(), prepare_next);
  if (!error.ok()) return error;
  *client = std::make_unique<Client>(std::move(impl));
  return Error();
}

}  // namespace

Error Connect(MakeConfig& config, std::unique_ptr<Client>* client, bool prepare_next,
              const RetryPause& pause) {
  if (config.Protocol.empty()) config.Protocol = "tcp";
  if (config.Proxy.Protocol.empty()) config.Proxy.Protocol = "tcp";
  return WithRetries(config.ConnectRetries, RetryPeer(config), pause,
                     [&] { return ConnectOnce(config, client, prepare_next); });
}

}  // namespace quarn::sshsession
