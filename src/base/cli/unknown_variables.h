#pragma once

// Variables that look like settings but are none. A pipeline runner hands
// every setting of a step over as a variable named by a prefix and the
// setting's name (Woodpecker and Drone "PLUGIN_", GitHub "INPUT_"), so such
// a variable is a setting misspelt, which would otherwise go unread without
// a word.

#include <string>
#include <vector>

#include "cli/option.h"

namespace quarn::cli {

struct UnknownVariable {
  std::string name;
  // The options' variable of the same prefix nearest to name in spelling;
  // empty when none is near: the part after the prefix may differ in at most
  // a third of the unknown's bytes (one at least). Of equally near ones, the
  // first in declaration order.
  std::string nearest;

  bool operator==(const UnknownVariable&) const = default;
};

// The variables among `names` that begin with one of `prefixes` but are
// neither a variable of one of `options` nor one of `also_read`, in the order
// of `names`.
std::vector<UnknownVariable> FindUnknownVariables(const std::vector<Option>& options,
                                                  const std::vector<std::string>& names,
                                                  const std::vector<std::string>& prefixes,
                                                  const std::vector<std::string>& also_read);

}  // namespace quarn::cli
