#pragma once

#include <string>

#include "plugin/job/plugin.h"
#include "sshsession/settings/config.h"

namespace quarn::plugin {

// The connection settings of one host entry, used by the worker, the
// rollback and the release passes alike.
sshsession::MakeConfig hostSettings(const Plugin& job, const std::string& host_entry);

}  // namespace quarn::plugin
