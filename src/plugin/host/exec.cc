// Plugin::Exec: the job driver wired to the real per-host worker and rollback.

#include <string>
#include <thread>

#include "plugin/host/release.h"
#include "plugin/job/driver.h"
#include "plugin/job/plugin.h"
#include "sshsession/settings/key_cache.h"
#include "sshsession/settings/private_key.h"

namespace quarn::plugin {
namespace {

// A passphrase-protected key costs about 0.12 s of bcrypt, which every host's
// first connection waited for; started here, it runs while the archive is
// packed. Its errors are logged where they always were, by the connections
// that use the key; a key file is still read by each of them, too.
std::jthread DecryptAhead(const std::string& key, const std::string& passphrase) {
  if (key.empty() || passphrase.empty()) return {};
  return sshsession::ParsePrivateKeyAhead(key, passphrase);
}

std::jthread DecryptFileAhead(const std::string& path, const std::string& passphrase) {
  if (path.empty() || passphrase.empty()) return {};
  return sshsession::ParseKeyFileAhead(path, passphrase);
}

}  // namespace

Error Plugin::Exec() {
  std::jthread target_key = DecryptAhead(Config.Key, Config.Passphrase);
  std::jthread target_key_file = DecryptFileAhead(Config.KeyPath, Config.Passphrase);
  std::jthread jump_key = DecryptAhead(Config.Proxy.Key, Config.Proxy.Passphrase);
  std::jthread jump_key_file = DecryptFileAhead(Config.Proxy.KeyPath, Config.Proxy.Passphrase);
  return RunJob(
      *this,
      {
          .worker = [](const Plugin& job, const std::string& host_entry,
                       const std::string& local_archive,
                       StepGate& gate) { return job.copyToHost(host_entry, local_archive, gate); },
          .rollback = [](const Plugin& job, StepGate& gate) { return job.removeAllDestFile(gate); },
          .remove_upload =
              [](const Plugin& job, const BegunUpload& upload) {
                return job.removeUploadedArchive(upload);
              },
          .release = {.switch_all = SwitchReleases,
                      .switch_back = SwitchBackReleases,
                      .discard = DiscardReleases,
                      .cancel = CancelReleases},
      });
}

}  // namespace quarn::plugin
