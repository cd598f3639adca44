#pragma once

#include <string>
#include <vector>

#include "cli/option.h"

namespace quarn::app {

// The settings options in their fixed order (the order of the help screen
// and of resolving the environment), then "help" and "version".
std::vector<cli::Option> Options();

// The environment variables of the secret options, in table order: where
// passwords, keys and passphrases are given, so that no local program the
// job runs is given them.
std::vector<std::string> SecretVariables();

}  // namespace quarn::app
