#pragma once

// The owner, group and modes the local packing gives the packed files
// (tar.owner, tar.group, tar.mode): GNU tar's --owner, --group and --mode,
// so the hosts' tar unpacks them with what the archive says and no further
// command runs on a host.

#include <string>
#include <vector>

#include "error/error.h"
#include "plugin/job/config.h"

namespace quarn::plugin {

// Checks the three values as given, before anything is packed; empty ones
// are not set. An owner or group is a name (letters, digits and ".", "_",
// "-", "@", "$", not beginning with "-"), a decimal id from 0 to 4294967294
// (a "+" before it allowed), or name:id. A mode is octal up to 7777 or
// chmod's symbolic form, clauses such as u=rwX,go=rX joined by commas. The
// error names the option and quotes the value:
//   tar.mode "rwxr-xr-x" is not an octal mode up to 7777 or a symbolic one such as u=rwX,go=rX
Error CheckOwnership(const Config& config);

// The packing command's arguments for the values that are set, one argument
// each ("--owner=www-data", "--group=33", "--mode=u=rwX,go=rX"); none when
// none is set. A "+id" reaches tar as "id": GNU tar 1.34 reads "+33" as a
// user name, stores uid 0 and so makes the files root's on a host that has
// no user of that name.
std::vector<std::string> OwnershipArgs(const Config& config);

}  // namespace quarn::plugin
