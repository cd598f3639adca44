// Exec: the job driver wired to the real per-host worker and rollback.

#include "plugin/host/exec.h"

#include <memory>
#include <string>
#include <thread>

#include "plugin/host/credentials.h"
#include "plugin/host/deploy.h"
#include "plugin/host/dry_run.h"
#include "plugin/host/release.h"
#include "plugin/host/release_rollback.h"
#include "plugin/host/removal.h"
#include "plugin/host/rollback.h"
#include "plugin/job/driver.h"
#include "sshsession/known_hosts/known_hosts_table.h"
#include "sshsession/settings/key_cache.h"
#include "sshsession/settings/private_key.h"

namespace quarn::plugin {
namespace {

// A passphrase-protected key costs about 0.12 s of bcrypt, which every host's
// first connection waited for; started here, it runs while the settings are
// checked, and the check of the keys (CheckKeys) waits for it. Its errors are
// logged where they always were, by the connections that use the key; a key
// file is still read by each of them, too.
std::jthread DecryptAhead(const std::string& key, const std::string& passphrase) {
  if (key.empty() || passphrase.empty()) return {};
  return sshsession::ParsePrivateKeyAhead(key, passphrase);
}

std::jthread DecryptFileAhead(const std::string& path, const std::string& passphrase) {
  if (path.empty() || passphrase.empty()) return {};
  return sshsession::ParseKeyFileAhead(path, passphrase);
}

}  // namespace

Error Exec(Plugin& job) {
  const Config& config = job.Config;
  std::jthread target_key = DecryptAhead(config.Key, config.Passphrase);
  std::jthread target_key_file = DecryptFileAhead(config.KeyPath, config.Passphrase);
  std::jthread jump_key = DecryptAhead(config.Proxy.Key, config.Proxy.Passphrase);
  std::jthread jump_key_file = DecryptFileAhead(config.Proxy.KeyPath, config.Proxy.Passphrase);
  job.KnownHosts = std::make_shared<sshsession::SharedKnownHosts>();
  return RunJob(job, {
                         .worker = copyToHost,
                         .rollback = removeAllDestFile,
                         .remove_upload = removeUploadedArchive,
                         .release = {.switch_all = SwitchReleases,
                                     .switch_back = SwitchBackReleases,
                                     .discard = DiscardReleases,
                                     .cancel = CancelReleases,
                                     .after = RunAfterCommands,
                                     .check_rollback = CheckRollbackHost},
                         .check_keys = CheckKeys,
                         .dry_run = DryRunHost,
                     });
}

}  // namespace quarn::plugin
