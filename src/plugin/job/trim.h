#pragma once

#include <string>
#include <vector>

namespace quarn::plugin {

// Each value without leading and trailing white space; values left empty are
// dropped, the order is kept.
std::vector<std::string> trimValues(const std::vector<std::string>& values);

}  // namespace quarn::plugin
