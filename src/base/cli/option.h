#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "duration/duration.h"

namespace quarn::cli {

using StringList = std::vector<std::string>;

// The value of one option. The alternative held is the option's kind:
// string, list of strings, integer, boolean or duration.
using Value = std::variant<std::string, StringList, std::int64_t, bool, duration::Duration>;

// One declared option.
struct Option {
  // The long name first, then the aliases: "username", "user", "u".
  std::vector<std::string> names = {};
  // The built-in default; its alternative fixes the option's kind.
  Value default_value = std::string();
  // Variables that supply the value when the command line does not, in order
  // of precedence.
  std::vector<std::string> env_vars = {};
  // A file whose whole content is the value when none of env_vars is present;
  // empty for none.
  std::string file = {};
  std::string usage = {};
  // Whether the help screen shows the default after the usage text.
  bool show_default = true;
  // Whether the value is a secret, which the caller wipes from the process's
  // argument list (see Values::SecretSpots).
  bool secret = false;
  // For an integer option, when set: the value must be a plain decimal
  // number (ParseDecimal) from 0 to this, or it is a bad value; a count
  // written 010 or 0x10 would otherwise read as 8 or 16.
  std::optional<std::int64_t> decimal_up_to = std::nullopt;

  bool IsBool() const { return std::holds_alternative<bool>(default_value); }
  bool IsList() const { return std::holds_alternative<StringList>(default_value); }
};

}  // namespace quarn::cli
