#pragma once

// The hosts of a job: the split of one entry into host and port, the
// entries the job deploys to, and which ports may be dialled.

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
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

// Whether text names a port that can be dialled: decimal digits only, with a
// value from 1 to 65535.
bool IsPort(std::string_view text);

// Checks every port the job would dial, before anything is dialled: the port
// option, the port part of each of hosts and, when a
// jump host is set, proxy.port. The first bad one gives an error that names
// it and where it came from, such as
//   Error: port "99999" of the host entry "h:99999" is not a decimal number from 1 to 65535
Error CheckPorts(const Plugin& job, const std::vector<HostEntry>& hosts);

}  // namespace quarn::plugin
