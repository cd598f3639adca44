#pragma once

// The hosts of a job: the split of one entry into host and port, and the
// entries the job deploys to.

#include <string>
#include <vector>

#include "plugin/fleet/host_entry.h"
#include "plugin/job/plugin.h"

namespace quarn::plugin {

// Splits a host entry into host part and port part, the one place that
// does: the entry's HostEntry.
// - "[HOST]:PORT", whatever the protocol: the host part is what the brackets
//   hold (an IPv6 address keeps its colons) and the port part all that
//   follows "]:"; "[HOST]" alone takes the port option. With anything else
//   after the "]", the entry is split as one without brackets.
// - With protocol "tcp" or "tcp4", an entry that holds a ":" splits at the
//   first one, and the port part is all the rest: "h:" gives an empty one,
//   and "h:22:/srv" the port part "22:/srv", both refused by the port check.
// - Otherwise the host part is the whole entry and the port part is the port
//   option in decimal.
HostEntry hostPort(const Plugin& job, const std::string& host_entry);

// The host entries the job deploys to, in order: Host cleaned by
// trimValues, each split by hostPort, without the entries whose host and
// port (the host in any case) an earlier entry has already given. The
// driver builds it once, as Plugin::Hosts.
std::vector<HostEntry> hostEntries(const Plugin& job);

}  // namespace quarn::plugin
