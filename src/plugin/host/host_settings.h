#pragma once

#include "plugin/fleet/host_entry.h"
#include "plugin/job/plugin.h"
#include "sshsession/settings/config.h"

namespace quarn::plugin {

// The connection settings of one host, used by the worker, the
// rollback and the release passes alike.
sshsession::MakeConfig hostSettings(const Plugin& job, const HostEntry& host);

// Sets the login settings of a target (the user and the credentials) in
// `settings` as the job's options give them: in a connection's
// sshsession::MakeConfig, and in the sshsession::DefaultConfig whose keys
// are checked before anything is packed.
template <typename Settings>
void SetTargetLogin(const Config& config, Settings* settings) {
  settings->User = config.Username;
  settings->Password = config.Password;
  settings->Key = config.Key;
  settings->KeyPath = config.KeyPath;
  settings->Passphrase = config.Passphrase;
}

}  // namespace quarn::plugin
