#pragma once

#include <vector>

#include "cli/option.h"

namespace quarn::app {

// The 35 settings options in their fixed order (the order of the help screen
// and of resolving the environment), then "help" and "version".
std::vector<cli::Option> Options();

}  // namespace quarn::app
