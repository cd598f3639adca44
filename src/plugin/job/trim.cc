// Cleaning of list settings.

#include "plugin/job/trim.h"

#include <string>
#include <string_view>
#include <vector>

#include "text/space.h"

namespace quarn::plugin {

std::vector<std::string> trimValues(const std::vector<std::string>& values) {
  std::vector<std::string> kept;
  for (const std::string& value : values) {
    std::string_view trimmed = text::TrimSpace(value);
    if (!trimmed.empty()) kept.emplace_back(trimmed);
  }
  return kept;
}

}  // namespace quarn::plugin
