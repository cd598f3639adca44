#pragma once

// What the reader of action.yml and the reader of the README's pipeline
// examples both need of a YAML line and of a key in it.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::action {

// The number of blanks the line starts with.
std::size_t IndentOf(std::string_view line);

// The key upper-cased, each of the characters in `to_underscore` turned into
// "_": how a CI runner names the variable that hands a setting over.
std::string UpperName(std::string_view key, std::string_view to_underscore);

}  // namespace quarn::action
