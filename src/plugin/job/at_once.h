#pragma once

// How many of a job's hosts are served at once (max-parallel).

#include <cstddef>

#include "error/error.h"
#include "plugin/job/config.h"
#include "plugin/job/plugin.h"

namespace quarn::plugin {

// at_once, or Config.MaxParallel when that is above 0 and smaller.
std::size_t AtMostMaxParallel(const Config& config, std::size_t at_once);

// As many of the job's hosts (Plugin::Hosts) as the process's limits allow
// at once (HostsAtOnce, with the job's jump host), AtMostMaxParallel: the
// deploy, a release's stage, switch and prune passes, and the rollback. The
// clean-ups bound by kCleanupBound keep the limits' width, so that each
// host they visit is visited within the bound. When not even one host fits,
// *none_fits says why, as there.
std::size_t HostsServedAtOnce(const Plugin& job, Error* none_fits);

}  // namespace quarn::plugin
