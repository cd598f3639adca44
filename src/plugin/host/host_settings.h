#pragma once

#include "plugin/fleet/host_entry.h"
#include "plugin/job/plugin.h"
#include "sshsession/settings/config.h"

namespace quarn::plugin {

// The connection settings of one host, used by the worker, the
// rollback and the release passes alike.
sshsession::MakeConfig hostSettings(const Plugin& job, const HostEntry& host);

}  // namespace quarn::plugin
