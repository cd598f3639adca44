#include "sshsession/connect/host_key.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string_view>
#include <vector>

#include "logger/logger.h"
#include "sshsession/settings/pem.h"
#include "sync/mutex.h"

namespace quarn::sshsession {
namespace {

constexpr const char* kMismatch = "ssh: host key fingerprint mismatch";

// The log lines said so far in this process, each of which names its peer:
// a host's several connections (its steps, the clean-up) say a line once.
class SaidLines {
 public:
  // True the first time for `line`.
  bool First(const std::string& line) {
    sync::MutexLock lock(&mu_);
    return lines_.insert(line).second;
  }

 private:
  sync::Mutex mu_;
  std::set<std::string> lines_ GUARDED_BY(mu_);
};

void LogOnce(const std::string& line) {
  static SaidLines said;
  if (said.First(line)) logger::Log(line);
}

std::string HomeOfPasswordEntry() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd record{};
  passwd* entry = nullptr;
  if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &entry) != 0 ||
      entry == nullptr || entry->pw_dir == nullptr) {
    return "";
  }
  return entry->pw_dir;
}

// libssh expands "%" sequences in the known_hosts paths; "%%" stands for one
// "%".
std::string ForLibssh(const std::string& path) {
  std::string escaped;
  for (char c : path) {
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped;
}

// "ssh-ed25519 SHA256:...".
std::string Described(ssh_key key) {
  return std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + Fingerprint(key);
}

// The files that config has the check read: none with a Fingerprint.
std::vector<std::string> KnownHostsPaths(const SSHConfig& config) {
  if (!config.Fingerprint.empty()) return {};
  std::string user = config.KnownHosts.User.empty() ? UserKnownHostsPath() : config.KnownHosts.User;
  if (user.empty()) user = "/dev/null";
  return {user, config.KnownHosts.Global};
}

// The name the session's host is listed under: "host" on port 22, else
// "[host]:port".
std::string ListedName(ssh_session session) {
  char* host = nullptr;
  unsigned int port = 22;
  if (ssh_options_get(session, SSH_OPTIONS_HOST, &host) != SSH_OK) return "";
  std::string name = host;
  ssh_string_free_char(host);
  ssh_options_get_port(session, &port);
  return port == 22 ? name : "[" + name + "]:" + std::to_string(port);
}

// Whether a "@revoked" line of the files lists `key` for the session's host,
// as OpenSSH's are read. libssh skips these lines, and so on its own would
// take a revoked key for a host it has no entry for.
bool Revoked(ssh_session session, const SSHConfig& config, ssh_key key) {
  constexpr std::string_view kMarker = "@revoked";
  const std::string name = ListedName(session);
  for (const std::string& path : KnownHostsPaths(config)) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
      std::string_view rest = line;
      rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
      if (!rest.starts_with(kMarker) || rest.size() == kMarker.size() ||
          (rest[kMarker.size()] != ' ' && rest[kMarker.size()] != '\t')) {
        continue;
      }
      const std::string entry_text(rest.substr(kMarker.size() + 1));
      ssh_knownhosts_entry* entry = nullptr;
      if (ssh_known_hosts_parse_line(name.c_str(), entry_text.c_str(), &entry) != SSH_OK) continue;
      const bool same = ssh_key_cmp(entry->publickey, key, SSH_KEY_CMP_PUBLIC) == 0;
      ssh_knownhosts_entry_free(entry);
      if (same) return true;
    }
  }
  return false;
}

Error CheckKnownHosts(ssh_session session, const std::string& peer, const SSHConfig& config,
                      ssh_key key) {
  if (Revoked(session, config, key)) {
    LogOnce("host key of " + peer + " is " + Described(key) + ", which known_hosts marks revoked");
    return Error(kMismatch);
  }
  switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
      return Error();
    case SSH_KNOWN_HOSTS_CHANGED:
      LogOnce("host key of " + peer + " is " + Described(key) +
              ", but known_hosts lists another key of that type for it");
      return Error(kMismatch);
    case SSH_KNOWN_HOSTS_OTHER:
      LogOnce("host key of " + peer + " is " + Described(key) +
              ", but known_hosts lists only keys of other types for it");
      return Error(kMismatch);
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      LogOnce("warning: host key of " + peer + " is not verified: " + Described(key) +
              " (no known_hosts entry); pin it with " + config.PinOption);
      return Error();
    case SSH_KNOWN_HOSTS_ERROR:
      break;
  }
  return Error(ssh_get_error(session));
}

}  // namespace

Error PrepareHostKeyCheck(ssh_session session, const std::string& host, const std::string& port,
                          const SSHConfig& config) {
  std::vector<std::string> paths = KnownHostsPaths(config);
  if (paths.empty()) paths = {"/dev/null", "/dev/null"};
  bool ok =
      ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, ForLibssh(paths[0]).c_str()) == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, ForLibssh(paths[1]).c_str()) ==
          SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_HOST, host.c_str()) == SSH_OK &&
      (port.empty() || ssh_options_set(session, SSH_OPTIONS_PORT_STR, port.c_str()) == SSH_OK);
  if (!ok) return Error(ssh_get_error(session));
  return Error();
}

Error CheckHostKey(ssh_session session, const std::string& peer, const SSHConfig& config) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK) return Error(ssh_get_error(session));
  Error error;
  if (config.Fingerprint.empty()) {
    error = CheckKnownHosts(session, peer, config, key);
  } else if (Fingerprint(key) != config.Fingerprint) {
    LogOnce("host key of " + peer + " is " + Described(key) + ", not the " + config.PinOption +
            " value");
    error = Error(kMismatch);
  }
  ssh_key_free(key);
  return error;
}

std::string Fingerprint(ssh_key public_key) {
  unsigned char* hash = nullptr;
  size_t length = 0;
  if (ssh_get_publickey_hash(public_key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) {
    return "";
  }
  std::string digest(reinterpret_cast<const char*>(hash), length);
  ssh_clean_pubkey_hash(&hash);
  return "SHA256:" + EncodeBase64(digest, false);
}

std::string UserKnownHostsPath() {
  const char* home = std::getenv("HOME");
  // A relative HOME would make the file one of the working directory's, a
  // checkout's say.
  std::string dir = home != nullptr && *home == '/' ? home : HomeOfPasswordEntry();
  if (dir.empty()) return "";
  return dir + "/.ssh/known_hosts";
}

}  // namespace quarn::sshsession
