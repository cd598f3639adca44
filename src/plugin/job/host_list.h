#pragma once

// The hosts of a job: the split of one entry into host and port, and the
// entries the job deploys to.

#include <string>
#include <vector>

#include "plugin/fleet/host_entry.h"
#include "plugin/job/plugin.h"

namespace quarn::plugin {

// Splits a host entry into host part and port part, the one place that
// does: the entry's HostEntry. With protocol "tcp" or
// "tcp4" an entry that holds a ":" splits at the first one, and its port
// part runs to the next ":" (the rest is dropped; "h:" gives an empty one).
// Otherwise the host part is the whole entry and the port part is the port
// option in decimal.
HostEntry hostPort(const Plugin& job, const std::string& host_entry);

// The host entries the job deploys to, in order: Host cleaned by
// trimValues, each split by hostPort, without the entries whose host and
// port (the host in any case) an earlier entry has already given. The
// driver builds it once, as Plugin::Hosts.
std::vector<HostEntry> hostEntries(const Plugin& job);

}  // namespace quarn::plugin
