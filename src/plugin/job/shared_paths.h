#pragma once

// The job's side of a release's shared paths (release.shared,
// command/shared.h): whether the option is given, and the check of the
// packed archive against them, made before any host is contacted.

#include <cstdint>
#include <string_view>
#include <vector>

#include "command/shared.h"
#include "error/error.h"
#include "plugin/job/config.h"

namespace quarn::plugin {

// Whether release.shared names any path: a list of one empty entry, as a
// left-out input arrives, names none.
bool SharedPathsGiven(const Config& config);

// Fails when the archive holds a shared path, or anything inside one (the
// release would get the archive's copy, and its link could not be made), or
// holds a folder above one as something else (a file or a link, which the
// link's folder cannot be), naming the first such member as the release
// holds it. `names` is GNU tar's listing of the members it packed (-v):
// one a line, a folder's ending in "/", each escaped as tar escapes names
// (\\, \n, \t and the like, \NNN in octal). `strip` is the unpack's
// strip.components: a member keeps its name after the first `strip`
// elements, and one with no more is not unpacked.
Error CheckArchiveAgainstShared(std::string_view names, std::int64_t strip,
                                const std::vector<command::SharedPath>& paths);

}  // namespace quarn::plugin
