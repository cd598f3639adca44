#include "sshsession/settings/client_config.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "logger/logger.h"
#include "sshsession/settings/algorithms.h"
#include "sshsession/settings/key_cache.h"

namespace quarn::sshsession {
namespace {

// Log prefix for key text that cannot be parsed.
constexpr std::string_view kKeyTextLogPrefix = "ssh.ParsePrivateKey: ";

// Gives the key a method of its own, so a key file and a key text become two separate entries.
void AddKeyMethod(Key key, std::vector<AuthMethod>* methods) {
  AuthMethod method;
  method.type = AuthMethod::Type::kKeys;
  method.keys.push_back(std::move(key));
  methods->push_back(std::move(method));
}

// The login methods in the order they are tried: the password, the key
// file, the key text, the agent.
std::vector<AuthMethod> AuthMethods(const DefaultConfig& config, AgentConnection* agent) {
  std::vector<AuthMethod> methods;
  if (!config.Password.empty()) {
    AuthMethod method;
    method.type = AuthMethod::Type::kPassword;
    method.password = config.Password;
    methods.push_back(std::move(method));
  }
  if (!config.KeyPath.empty()) {
    Key key;
    bool refused_by_system = false;
    Error error = getKeyFile(config.KeyPath, config.Passphrase, &key, &refused_by_system);
    if (error.ok()) {
      AddKeyMethod(std::move(key), &methods);
    } else {
      logger::Log("getKeyFile error: " + error.text() + "\n");
    }
    // Adds an entry besides the log line, so that the error is still at hand when the login fails.
    if (refused_by_system) {
      AuthMethod unreadable;
      unreadable.type = AuthMethod::Type::kUnreadable;
      unreadable.unreadable = error;
      methods.push_back(std::move(unreadable));
    }
  }
  if (!config.Key.empty()) {
    Key key;
    Error error = ParsePrivateKeyOnce(config.Key, config.Passphrase, &key);
    if (error.ok()) {
      AddKeyMethod(std::move(key), &methods);
    } else {
      logger::Log(std::string(kKeyTextLogPrefix) + error.text() + "\n");
    }
  }
  *agent = AgentConnection::FromEnvironment();
  // The assignment above closed whatever connection *agent held before, so an agent_fd from an
  // earlier call is no longer valid.
  if (agent->open()) {
    AuthMethod method;
    method.type = AuthMethod::Type::kAgent;
    method.agent_fd = agent->fd();
    methods.push_back(std::move(method));
  }
  return methods;
}

}  // namespace

AgentConnection::~AgentConnection() {
  if (fd_ >= 0) close(fd_);
}

AgentConnection& AgentConnection::operator=(AgentConnection&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    // Leaves one owner, so the descriptor is not closed twice.
    other.fd_ = -1;
  }
  return *this;
}

AgentConnection AgentConnection::FromEnvironment() {
  const char* path = std::getenv("SSH_AUTH_SOCK");
  if (path == nullptr || *path == '\0') return AgentConnection();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The >= keeps room for the terminating NUL, which the strcpy below relies on.
  if (std::strlen(path) >= sizeof address.sun_path) return AgentConnection();
  std::strcpy(address.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return AgentConnection();
  // Takes ownership before connecting, so the failure return closes the descriptor.
  AgentConnection agent(fd);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return AgentConnection();
  }
  return agent;
}

SSHConfig HandshakeConfig(const DefaultConfig& config) {
  SSHConfig ssh;
  if (config.UseInsecureCipher) {
    ssh.Ciphers = DefaultCiphers();
    ssh.KeyExchanges = DefaultKeyExchanges();
    ssh.MACs = DefaultMacs();
    ssh.Ciphers.insert(ssh.Ciphers.end(), {"aes128-cbc", "aes192-cbc", "aes256-cbc", "3des-cbc"});
    ssh.KeyExchanges.insert(ssh.KeyExchanges.end(), {"diffie-hellman-group-exchange-sha1",
                                                     "diffie-hellman-group-exchange-sha256"});
  }
  ssh.Ciphers.insert(ssh.Ciphers.end(), config.Ciphers.begin(), config.Ciphers.end());
  ssh.KeyExchanges.insert(ssh.KeyExchanges.end(), config.KeyExchanges.begin(),
                          config.KeyExchanges.end());

  for (const std::string& fingerprint : config.Fingerprint) {
    if (!fingerprint.empty()) ssh.Fingerprints.push_back(fingerprint);
  }
  ssh.User = config.User;
  ssh.Timeout = config.Timeout;
  return ssh;
}

SSHConfig getSSHConfig(const DefaultConfig& config, AgentConnection* agent) {
  SSHConfig ssh = HandshakeConfig(config);
  ssh.Auth = AuthMethods(config, agent);
  return ssh;
}

}  // namespace quarn::sshsession
