#pragma once

#include <string>
#include <vector>

#include "plugin/job/plugin.h"

namespace quarn::plugin {

// The source list expanded against the local file system.
struct SourceLists {
  std::vector<std::string> Exclusions;  // from patterns written "!pattern"
  std::vector<std::string> Inclusions;
};

// Expands each pattern in order; a malformed one gets the glob error line on
// standard output and adds nothing. Expects entries cleaned by trimValues.
SourceLists globList(const std::vector<std::string>& patterns);

// Arguments of the local packing command (without the program name) that
// writes the archive to local_archive. tar takes every source name as that
// very name: where names need them, "--no-wildcards" (an exclusion holds a
// wildcard or a backslash), "--no-unquote" (a name holds a backslash) and
// "--" (a name begins with "-") stand in the list.
std::vector<std::string> buildTarArgs(const Plugin& job, const std::string& local_archive);

}  // namespace quarn::plugin
