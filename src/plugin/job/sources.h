#pragma once

#include <string>
#include <vector>

namespace quarn::plugin {

// The source list expanded against the local file system.
struct SourceLists {
  std::vector<std::string> Exclusions;  // from patterns written "!pattern"
  std::vector<std::string> Inclusions;
};

// Expands each pattern in order; a malformed one gets the glob error line on
// standard output and adds nothing. Expects entries cleaned by trimValues.
SourceLists globList(const std::vector<std::string>& patterns);

}  // namespace quarn::plugin
