#pragma once

#include <string>
#include <vector>

#include "sshsession/settings/config.h"
#include "sshsession/settings/private_key.h"

namespace quarn::sshsession {

// An open connection to the SSH agent; closes it when destroyed.
class AgentConnection {
 public:
  AgentConnection() = default;
  explicit AgentConnection(int fd) : fd_(fd) {}
  ~AgentConnection();
  AgentConnection(AgentConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  AgentConnection& operator=(AgentConnection&& other) noexcept;

  int fd() const { return fd_; }
  bool open() const { return fd_ >= 0; }

  // Connects to the socket that SSH_AUTH_SOCK names; not open if that fails.
  static AgentConnection FromEnvironment();

 private:
  int fd_ = -1;
};

// One way of authenticating, tried in the order of SSHConfig::Auth.
struct AuthMethod {
  // kUnreadable: a key file that the system gave no descriptor or memory to
  // read; never tried, its error is the login's when nothing else succeeds.
  enum class Type { kPassword, kKeys, kAgent, kUnreadable };
  Type type = Type::kPassword;
  std::string password;   // kPassword
  std::vector<Key> keys;  // kKeys
  int agent_fd = -1;      // kAgent: borrowed from the AgentConnection
  Error unreadable;       // kUnreadable: the open or read failure

  // The method name of the protocol: "password" or "publickey".
  const char* name() const { return type == Type::kPassword ? "password" : "publickey"; }
};

// Everything one SSH handshake and login needs.
struct SSHConfig {
  std::string User;
  std::vector<AuthMethod> Auth;
  // The fingerprints ("SHA256:...") that pin the host's key, none empty;
  // without any, KnownHosts vouch.
  std::vector<std::string> Fingerprints;
  Duration Timeout{0};              // connect limit of dial, handshake and login; 0 = none
  sshsession::KeepAlive KeepAlive;  // kept up once logged in; before, without a Timeout
  // Read only without Fingerprints.
  KnownHostsSources KnownHosts;
  // A host that neither Fingerprints nor KnownHosts vouch for is refused.
  bool StrictHostKeys = false;
  // The option that pins this host's key, named when nothing vouches for it.
  std::string PinOption = "--fingerprint";
  // Empty lists stand for the defaults.
  std::vector<std::string> Ciphers;
  std::vector<std::string> KeyExchanges;
  std::vector<std::string> MACs;
};

// Builds the client configuration of one host. Keys that cannot be read or
// parsed are logged and left out. Opens the agent connection, if any, into
// *agent; it must stay open until the login is over.
SSHConfig getSSHConfig(const DefaultConfig& config, AgentConnection* agent);

// What getSSHConfig builds but the login methods (Auth stays empty): all the
// handshake needs. Reads no file, logs nothing, opens no agent connection.
SSHConfig HandshakeConfig(const DefaultConfig& config);

}  // namespace quarn::sshsession
