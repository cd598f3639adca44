#include "text/space.h"

#include <cstddef>

#include "text/utf8.h"

namespace quarn::text {
namespace {

bool IsSpace(char32_t rune) {
  switch (rune) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

// Length of the white space at the start of text.
std::size_t LeadingSpace(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t rune = 0;
    std::size_t length = DecodeRune(text.substr(at), &rune);
    if (!IsSpace(rune)) break;
    at += length;
  }
  return at;
}

// Length of the white space at the end of text. A space character is at most
// three bytes long, so only the last few bytes are tried as its start.
std::size_t TrailingSpace(std::string_view text) {
  std::size_t end = text.size();
  for (;;) {
    std::size_t found = 0;
    for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
      char32_t rune = 0;
      if (DecodeRune(text.substr(end - length, length), &rune) == length && rune != kInvalidRune) {
        if (IsSpace(rune)) found = length;
        break;
      }
    }
    if (found == 0) return text.size() - end;
    end -= found;
  }
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  text.remove_prefix(LeadingSpace(text));
  text.remove_suffix(TrailingSpace(text));
  return text;
}

std::vector<std::string_view> Fields(std::string_view line, std::string_view blanks) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t start = line.find_first_not_of(blanks);
    if (start == std::string_view::npos) return fields;
    line.remove_prefix(start);
    const std::size_t end = line.find_first_of(blanks);
    fields.push_back(line.substr(0, end));
    if (end == std::string_view::npos) return fields;
    line.remove_prefix(end);
  }
}

}  // namespace quarn::text
