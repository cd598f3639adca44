#include "sshsession/connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "sshsession/client_config.h"
#include "sshsession/connection.h"
#include "sshsession/dial.h"
#include "sshsession/tunnel.h"

namespace quarn::sshsession {

struct Client::Impl {
  // Through a jump host: its connection and the tunnel to the target.
  std::unique_ptr<Connection> jump;
  std::unique_ptr<Tunnel> tunnel;
  std::unique_ptr<Connection> target;
  ssh_channel channel = nullptr;

  ~Impl() { Close(); }

  void CloseChannel() {
    if (channel == nullptr) return;
    ssh_channel_close(channel);
    ssh_channel_free(channel);
    channel = nullptr;
  }

  // In this order: the target connection ends, which ends the tunnel's pump,
  // and only then is the jump connection used and closed again.
  void Close() {
    CloseChannel();
    target.reset();
    tunnel.reset();
    jump.reset();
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

Error Dial(const std::string& network, const std::string& server, const std::string& port,
           const SSHConfig& ssh, std::unique_ptr<Connection>* connection) {
  int fd = -1;
  if (Error error = DialTcp(network, JoinHostPort(server, port), ssh.Timeout, &fd); !error.ok()) {
    return error;
  }
  return Connection::Open(fd, server, ssh, connection);
}

// The jump connection, the tunnel through it and the target connection over
// the tunnel. The target's connect limit plays no part on this path.
Error DialThroughJump(MakeConfig& config, const SSHConfig& target, Client::Impl* client) {
  AgentConnection agent;  // closed as this returns: the login is over by then
  SSHConfig jump = getSSHConfig(config.Proxy, &agent);
  if (Error error = Dial(config.Proxy.Protocol, config.Proxy.Server, config.Proxy.Port, jump,
                         &client->jump);
      !error.ok()) {
    return error;
  }
  int fd = -1;
  std::string address = JoinHostPort(config.Server, config.Port);
  if (Error error = Tunnel::Open(client->jump->session(), config.Protocol, address,
                                 &client->tunnel, &fd);
      !error.ok()) {
    return error;
  }
  return Connection::Open(fd, config.Server, target, &client->target);
}

// Opens the session channel, acknowledging every read at once. sshd sends its
// confirmation right behind a small packet of its own, and its Nagle holds the
// confirmation back until that packet is acknowledged: with Linux's delayed
// ACK that costs 40 ms on every connection. Through a jump host the socket is
// a local pair, where the acknowledgement option does not apply.
int OpenChannelAckingAtOnce(ssh_session session, ssh_channel channel) {
  const int fd = ssh_get_fd(session);
  const int one = 1;
  ssh_set_blocking(session, 0);
  int rc;
  while ((rc = ssh_channel_open_session(channel)) == SSH_AGAIN) {
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    pollfd readable{fd, POLLIN, 0};
    poll(&readable, 1, -1);
  }
  ssh_set_blocking(session, 1);
  return rc;
}

Error OpenSession(bool request_pty, Client::Impl* client) {
  ssh_session session = client->target->session();
  client->channel = ssh_channel_new(session);
  if (client->channel == nullptr) return Error(ssh_get_error(session));
  if (OpenChannelAckingAtOnce(session, client->channel) != SSH_OK) {
    Error error(ChannelOpenFailure(ssh_get_error(session)));
    ssh_channel_free(client->channel);
    client->channel = nullptr;
    return error;
  }
  if (request_pty && ssh_channel_request_pty_size(client->channel, "xterm", 40, 80) != SSH_OK) {
    Error error(ssh_is_connected(session) ? "ssh: pty-req failed" : ssh_get_error(session));
    client->CloseChannel();
    return error;
  }
  return Error();
}

}  // namespace

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

ssh_session Client::session() const {
  return impl_->target != nullptr ? impl_->target->session() : nullptr;
}
ssh_channel Client::channel() const { return impl_->channel; }
void Client::CloseChannel() { impl_->CloseChannel(); }
void Client::Close() { impl_->Close(); }

Error Connect(MakeConfig& config, std::unique_ptr<Client>* client) {
  if (config.Protocol.empty()) config.Protocol = "tcp";
  if (config.Proxy.Protocol.empty()) config.Proxy.Protocol = "tcp";

  AgentConnection agent;  // closed as this returns: the login is over by then
  SSHConfig target = getSSHConfig(TargetSettings(config), &agent);
  auto impl = std::make_unique<Client::Impl>();
  Error error = config.Proxy.Server.empty()
                    ? Dial(config.Protocol, config.Server, config.Port, target, &impl->target)
                    : DialThroughJump(config, target, impl.get());
  if (error.ok()) error = OpenSession(config.RequestPty, impl.get());
  if (!error.ok()) return error;
  *client = std::make_unique<Client>(std::move(impl));
  return Error();
}

}  // namespace quarn::sshsession
