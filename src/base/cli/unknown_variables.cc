#include "cli/unknown_variables.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "text/edit_distance.h"

namespace quarn::cli {
namespace {

std::string Nearest(std::string_view prefix, std::string_view rest,
                    const std::vector<Option>& options) {
  std::size_t best = std::max<std::size_t>(1, rest.size() / 3) + 1;
  std::string nearest;
  for (const Option& option : options) {
    for (const std::string& variable : option.env_vars) {
      if (!variable.starts_with(prefix)) continue;
      const std::size_t distance =
          text::EditDistance(rest, std::string_view(variable).substr(prefix.size()));
      if (distance < best) {
        best = distance;
        nearest = variable;
      }
    }
  }
  return nearest;
}

}  // namespace

std::vector<UnknownVariable> FindUnknownVariables(const std::vector<Option>& options,
                                                  const std::vector<std::string>& names,
                                                  const std::vector<std::string>& prefixes,
                                                  const std::vector<std::string>& also_read) {
  std::set<std::string, std::less<>> known(also_read.begin(), also_read.end());
  for (const Option& option : options) known.insert(option.env_vars.begin(), option.env_vars.end());
  std::vector<UnknownVariable> unknown;
  for (const std::string& name : names) {
    if (known.count(name)) continue;
    auto prefix = std::find_if(prefixes.begin(), prefixes.end(),
                               [&](const std::string& p) { return name.starts_with(p); });
    if (prefix == prefixes.end()) continue;
    unknown.push_back(
        {name, Nearest(*prefix, std::string_view(name).substr(prefix->size()), options)});
  }
  return unknown;
}

}  // namespace quarn::cli
