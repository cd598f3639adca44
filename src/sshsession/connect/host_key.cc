/*
 * Decides whether the host key a server presents is accepted, by pinned fingerprint or by
 * known_hosts. PrepareHostKeyCheck runs before the connection and fills a HostKeyCheck,
 * HostKeyOffer orders the algorithms by the keys found there, and CheckHostKey judges the
 * presented key once the key exchange is done. Pins come first: when config has fingerprints,
 * known_hosts is neither read nor consulted. Refusals and warnings pass through one process-wide
 * set of lines, shared by the connections of all threads.
 */
#include "sshsession/connect/host_key.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "logger/logger.h"
#include "sshsession/known_hosts/known_hosts_table.h"
#include "sshsession/settings/pem.h"
#include "sync/mutex.h"

namespace quarn::sshsession {
namespace {

constexpr const char* kMismatch = "ssh: host key fingerprint mismatch";
constexpr const char* kUnknown = "ssh: host key is unknown and strict-host-keys is set";

// The log lines said so far in this process, each of which names its peer:
// a host's several connections (its steps, the clean-up) say a line once.
class SaidLines {
 public:
  // True the first time for `line`.
  bool First(const std::string& line) {
    // Lookup and insert happen under one lock, so of two threads with the same line exactly one
    // gets true.
    sync::MutexLock lock(&mu_);
    return lines_.insert(line).second;
  }

 private:
  sync::Mutex mu_;
  std::set<std::string> lines_ GUARDED_BY(mu_);
};

void LogOnce(const std::string& line) {
  // A function-local static is built once even when threads race to it. It keeps each distinct
  // line until the process ends.
  static SaidLines said;
  if (said.First(line)) logger::Log(line);
}

std::string HomeOfPasswordEntry() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size; the buffer then has 16384 bytes.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd record{};
  passwd* entry = nullptr;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves entry null, so both
  // are tested.
  if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &entry) != 0 ||
      entry == nullptr || entry->pw_dir == nullptr) {
    return "";
  }
  // pw_dir points into buffer, so it has to be copied into the returned string before buffer goes
  // away.
  return entry->pw_dir;
}

// The files that config has the check read, in OpenSSH's order: the user's,
// then the system's.
std::vector<std::string> KnownHostsPaths(const SSHConfig& config) {
  // An empty setting stands for the default path, which is itself empty when no home is known;
  // that file is then left out.
  std::string user = config.KnownHosts.User.empty() ? UserKnownHostsPath() : config.KnownHosts.User;
  std::vector<std::string> paths;
  if (!user.empty()) paths.push_back(user);
  if (!config.KnownHosts.Global.empty()) paths.push_back(config.KnownHosts.Global);
  return paths;
}

Error CheckKnownHosts(const std::string& peer, const SSHConfig& config, const HostKeyCheck& check,
                      ssh_key key) {
  // The refusals for revoked, changed and other-type keys return from inside the switch, so
  // StrictHostKeys has a say only over a host that is not listed at all.
  switch (JudgeHostKey(check.listed, KeyBlob(key))) {
    case KnownHostsVerdict::kVouched:
      return Error();
    case KnownHostsVerdict::kRevoked:
      LogOnce("host key of " + peer + " is " + DescribeKey(key) +
              ", which known_hosts marks revoked");
      return Error(kMismatch);
    case KnownHostsVerdict::kChanged:
      LogOnce("host key of " + peer + " is " + DescribeKey(key) +
              ", but known_hosts lists another key of that type for it");
      return Error(kMismatch);
    // A host listed with other key types is refused, not treated as unlisted: otherwise a key of a
    // type that known_hosts lacks would pass with a mere warning.
    case KnownHostsVerdict::kOtherTypes:
      LogOnce("host key of " + peer + " is " + DescribeKey(key) +
              ", but known_hosts lists only keys of other types for it");
      return Error(kMismatch);
    case KnownHostsVerdict::kUnlisted:
      break;
  }
  if (config.StrictHostKeys) {
    LogOnce("host key of " + peer + " is " + DescribeKey(key) +
            ", which no fingerprint and no known_hosts line vouches for; its known_hosts line: " +
            KnownHostsLine(check.name, KeyBlob(key)));
    return Error(kUnknown);
  }
  // The one path that accepts a key nothing vouches for; the line gives the user the fingerprint
  // and the option to pin it with.
  LogOnce("warning: host key of " + peer + " is not verified: " + DescribeKey(key) +
          " (no known_hosts entry); pin it with " + config.PinOption);
  return Error();
}

}  // namespace

Error PrepareHostKeyCheck(const std::string& host, const std::string& port, const SSHConfig& config,
                          HostKeyCheck* check) {
  check->name = KnownHostsName(host, port);
  // Cleared before the early return, so that a check used again carries no keys of an earlier host
  // when fingerprints decide.
  check->listed.clear();
  if (!config.Fingerprints.empty()) return Error();
  const std::vector<std::string> paths = KnownHostsPaths(config);
  const std::string& lines = config.KnownHosts.Lines;
  KnownHostsTable read_here;
  // Points at the local table or at the shared one, so that the error test and the lookup below
  // are the same for both.
  const KnownHostsTable* table = &read_here;
  if (config.KnownHosts.Shared) {
    table = &config.KnownHosts.Shared->Get(paths, lines);
  } else {
    read_here = KnownHostsTable::Read(paths, lines);
  }
  // Tested before the lookup: a failed reading must end the connection, not look like a host
  // without entries.
  if (!table->error().ok()) return table->error();
  table->FindKeys(check->name, &check->listed);
  return Error();
}

std::vector<std::string> HostKeyOffer(const HostKeyCheck& check,
                                      const std::vector<std::string>& offer) {
  return ListedAlgorithmsFirst(check.listed, offer);
}

Error PrepareLibssh(ssh_session session, const std::string& host, const std::string& port) {
  // The chain stops at the first option that fails, so ssh_get_error tells about that one. An
  // empty port leaves libssh's default in place.
  bool ok =
      ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_HOST, host.c_str()) == SSH_OK &&
      (port.empty() || ssh_options_set(session, SSH_OPTIONS_PORT_STR, port.c_str()) == SSH_OK);
  if (!ok) return Error(ssh_get_error(session));
  return Error();
}

Error CheckHostKey(ssh_session session, const std::string& peer, const SSHConfig& config,
                   const HostKeyCheck& check) {
  // The caller of ssh_get_server_publickey owns the key. The branches below set error instead of
  // returning, so each of them reaches ssh_key_free.
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK) return Error(ssh_get_error(session));
  Error error;
  if (config.Fingerprints.empty()) {
    error = CheckKnownHosts(peer, config, check, key);
  } else if (!IsPinned(key, config)) {
    error = Error(kMismatch);
  }
  ssh_key_free(key);
  return error;
}

bool IsPinned(ssh_key key, const SSHConfig& config) {
  // Whole strings are compared, so a pin matches only in the form Fingerprint writes: with the
  // "SHA256:" prefix and without '=' padding.
  const std::string fingerprint = Fingerprint(key);
  return std::find(config.Fingerprints.begin(), config.Fingerprints.end(), fingerprint) !=
         config.Fingerprints.end();
}

void LogUnpinnedKeys(const std::string& peer, const SSHConfig& config,
                     const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    LogOnce("host key of " + peer + " is " + key + ", not the " + config.PinOption + " value");
  }
}

std::vector<std::vector<std::string>> OtherKeyTypeOffers(const std::vector<std::string>& offer,
                                                         const std::string& presented_type) {
  // For the offer ecdsa-sha2-nistp256, rsa-sha2-512, rsa-sha2-256, ssh-ed25519 and a presented
  // ecdsa-sha2-nistp256, the result is {ssh-ed25519}, then {rsa-sha2-512, rsa-sha2-256}.
  static const char* const kOrder[] = {"ssh-ed25519",         "ssh-rsa",
                                       "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                       "ecdsa-sha2-nistp521", "ssh-dss"};
  std::vector<std::vector<std::string>> offers;
  for (const char* type : kOrder) {
    if (type == presented_type) continue;
    std::vector<std::string> algorithms;
    for (const std::string& algorithm : offer) {
      if (KeyTypeOfAlgorithm(algorithm) == type) algorithms.push_back(algorithm);
    }
    // A type without algorithms in offer gets no entry, so the caller never makes an empty offer.
    if (!algorithms.empty()) offers.push_back(std::move(algorithms));
  }
  return offers;
}

bool OffersAnyOf(const std::string& server_list, const std::vector<std::string>& algorithms) {
  std::string_view rest = server_list;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    // Without a comma, substr takes all that is left. "ssh-rsa,ssh-ed25519" gives "ssh-rsa", drops
    // 8 characters, then gives "ssh-ed25519" and ends. Names are compared whole, so a longer name
    // with the same start does not match.
    const std::string_view name = rest.substr(0, comma);
    if (std::find(algorithms.begin(), algorithms.end(), name) != algorithms.end()) return true;
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
  }
  return false;
}

std::string DescribeKey(ssh_key key) {
  return std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + Fingerprint(key);
}

std::string KeyBlob(ssh_key public_key) {
  char* text = nullptr;
  if (ssh_pki_export_pubkey_base64(public_key, &text) != SSH_OK) return "";
  // The blob is decoded into a string of its own before libssh's text is freed.
  std::optional<std::string> blob = DecodeBase64(text);
  ssh_string_free_char(text);
  return blob.value_or("");
}

std::string Fingerprint(ssh_key public_key) {
  unsigned char* hash = nullptr;
  size_t length = 0;
  if (ssh_get_publickey_hash(public_key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) {
    return "";
  }
  // The digest is binary and may hold zero bytes, so its length is passed. Its 32 bytes make 43
  // Base64 characters without padding.
  std::string digest(reinterpret_cast<const char*>(hash), length);
  ssh_clean_pubkey_hash(&hash);
  return "SHA256:" + EncodeBase64(digest, false);
}

std::string UserKnownHostsPath() {
  // The test for a leading '/' turns down an empty HOME as well as a relative one.
  const char* home = std::getenv("HOME");
  // A relative HOME would make the file one of the working directory's, a
  // checkout's say.
  std::string dir = home != nullptr && *home == '/' ? home : HomeOfPasswordEntry();
  if (dir.empty()) return "";
  return dir + "/.ssh/known_hosts";
}

}  // namespace quarn::sshsession
