#pragma once

#include <string>
#include <vector>

#include "error/error.h"
#include "plugin/job/plugin.h"

namespace quarn::plugin {

// The source list expanded against the local file system.
struct SourceLists {
  std::vector<std::string> Exclusions;  // from patterns written "!pattern"
  std::vector<std::string> Inclusions;
  // The entries (trimmed, an exclusion with its "!") that added nothing:
  // names without a pattern character (glob::HasWildcard) that do not exist,
  // and patterns or exclusions that match nothing. A malformed pattern is in
  // neither, since its glob error line says why.
  std::vector<std::string> Missing;
  std::vector<std::string> Unmatched;
};

// Expands each pattern in order; a malformed one gets the glob error line on
// standard output and adds nothing. Expects entries cleaned by trimValues.
SourceLists globList(const std::vector<std::string>& patterns);

// The sources' check, made before anything is packed, in the working
// directory that it names: an error when an entry is Missing, such as
//   Error: source "missing-dir" not found in /builds/app
// or when nothing is included, naming `entries` (those given to globList):
//   Error: the sources select nothing to pack in /builds/app: "*.map", "!dist"
// Otherwise each Unmatched entry gets a dated warning line on standard error,
//   warning: source "*.map" matches nothing in /builds/app
Error CheckSources(const SourceLists& sources, const std::vector<std::string>& entries);

// Arguments of the local packing command (without the program name) that
// writes the archive of `sources` to local_archive. tar takes every source
// name as that very name: where names need them, "--no-wildcards" (an
// exclusion holds a wildcard or a backslash), "--no-unquote" (a name holds a
// backslash) and "--" (a name begins with "-") stand in the list. The
// owner, group and modes that are set (OwnershipArgs) come before "-zcf".
std::vector<std::string> buildTarArgs(const Plugin& job, const SourceLists& sources,
                                      const std::string& local_archive);

}  // namespace quarn::plugin
