/*
 * Prepares log text for comparison and counts matches in it.
 */
#include "support/log_lines.h"

#include <regex>
#include <sstream>

namespace quarn::support {

std::string Undated(const std::string& err) {
  static const std::regex dated("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} (.*\n)");
  std::string lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    // getline drops the newline that the pattern needs.
    line += "\n";
    std::smatch match;
    lines += std::regex_match(line, match, dated) ? match[1].str() : line;
  }
  return lines;
}

int Occurrences(std::string_view log, std::string_view part) {
  int count = 0;
  // Moves on by one character, so overlaps count: "aa" occurs twice in "aaa".
  for (std::size_t at = log.find(part); at != std::string_view::npos; at = log.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace quarn::support
