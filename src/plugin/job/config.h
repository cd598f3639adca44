#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sshsession/settings/config.h"

namespace quarn::plugin {

using sshsession::Duration;

// The settings of one job, one field per option. Filled once at start and
// read-only from then on. An empty list is one that was never given.
struct Config {
  std::vector<std::string> Host;
  std::int64_t Port = 0;
  sshsession::Protocol Protocol;
  std::string Username;
  std::string Password;
  std::string Key;
  std::string Passphrase;
  // The targets' host keys that may pass, any one of them.
  std::vector<std::string> Fingerprint;
  // known_hosts lines that vouch for the targets and the jump host.
  std::string KnownHosts;
  // Whether a host that nothing vouches for is refused (else accepted with a
  // warning).
  bool StrictHostKeys = false;
  std::string KeyPath;
  Duration Timeout{0};
  // Further attempts at a connection that failed before the host took part
  // in it (refused, reset, timed out); 0 = none.
  std::int64_t ConnectRetries = 0;
  Duration CommandTimeout{0};
  std::vector<std::string> Target;
  std::vector<std::string> Source;
  bool Remove = false;
  std::int64_t StripComponents = 0;
  std::string TarExec;
  std::string TarTmpPath;
  sshsession::DefaultConfig Proxy;
  bool Debug = false;
  bool Overwrite = false;
  bool UnlinkFirst = false;
  std::vector<std::string> Ciphers;
  bool UseInsecureCipher = false;
  bool TarDereference = false;
  // Above 0: each target becomes a link to a release folder beside it, and
  // this many previous releases stay (release.h). 0: in place; below 0 the
  // job fails its settings checks.
  std::int64_t ReleaseKeep = 0;

  bool operator==(const Config&) const = default;
};

// Whether the job's hosts are reached through a jump host.
inline bool ThroughJumpHost(const Config& config) { return !config.Proxy.Server.empty(); }

}  // namespace quarn::plugin
