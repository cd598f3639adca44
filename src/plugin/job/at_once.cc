#include "plugin/job/at_once.h"

#include <algorithm>

#include "plugin/fleet/fanout.h"

namespace quarn::plugin {

std::size_t AtMostMaxParallel(const Config& config, std::size_t at_once) {
  if (config.MaxParallel <= 0) return at_once;
  return std::min(at_once, static_cast<std::size_t>(config.MaxParallel));
}

std::size_t HostsServedAtOnce(const Plugin& job, Error* none_fits) {
  return AtMostMaxParallel(job.Config,
                           HostsAtOnce(ThroughJumpHost(job.Config), job.Hosts.size(), none_fits));
}

}  // namespace quarn::plugin
