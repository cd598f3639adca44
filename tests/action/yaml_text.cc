/*
 * Measures a line's leading spaces and turns a key into an upper-case variable name; a tab is no
 * indentation here, so a tabbed line measures 0.
 */
#include "action/yaml_text.h"

#include <cctype>

namespace quarn::action {

std::size_t IndentOf(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

std::string UpperName(std::string_view key, std::string_view to_underscore) {
  std::string out;
  for (char c : key) {
    out += to_underscore.find(c) != std::string_view::npos
               ? '_'
               : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace quarn::action
