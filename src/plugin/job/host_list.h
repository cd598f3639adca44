#pragma once

// The hosts of a job: which ports may be dialled. Plugin::hostPort and
// Plugin::hostEntries, the split of one entry and the entries a job deploys
// to, are defined beside this.

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "plugin/job/plugin.h"

namespace quarn::plugin {

// Whether text names a port that can be dialled: decimal digits only, with a
// value from 1 to 65535.
bool IsPort(std::string_view text);

// Checks every port the job would dial, before anything is dialled: the port
// option, the port part of each of hosts (as hostPort splits it) and, when a
// jump host is set, proxy.port. The first bad one gives an error that names
// it and where it came from, such as
//   Error: port "99999" of the host entry "h:99999" is not a decimal number from 1 to 65535
Error CheckPorts(const Plugin& job, const std::vector<std::string>& hosts);

}  // namespace quarn::plugin
