// Cleaning of list settings.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/plugin.h"

namespace quarn::plugin {
namespace {

// Decodes the UTF-8 sequence that starts at text[0]; returns its length, or 0
// when the bytes there are not a valid sequence (such bytes are never space).
std::size_t DecodeRune(std::string_view text, char32_t* rune) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    *rune = lead;
    return 1;
  }
  std::size_t length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
  if (length == 0 || text.size() < length) return 0;
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF) return 0;
  *rune = value;
  return length;
}

// White space as Unicode defines it: the ASCII blanks and controls, NEL,
// NO-BREAK SPACE and the space separators of category Z.
bool IsSpace(char32_t rune) {
  switch (rune) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

// Length of the white space at the start of text.
std::size_t LeadingSpace(std::string_view text) {
  std::size_t at = 0;
  char32_t rune = 0;
  while (at < text.size()) {
    std::size_t length = DecodeRune(text.substr(at), &rune);
    if (length == 0 || !IsSpace(rune)) break;
    at += length;
  }
  return at;
}

// Length of the white space at the end of text. A space rune is at most four
// bytes long, so only the last four bytes are tried as its start.
std::size_t TrailingSpace(std::string_view text) {
  std::size_t end = text.size();
  for (;;) {
    std::size_t found = 0;
    for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
      char32_t rune = 0;
      if (DecodeRune(text.substr(end - length, length), &rune) == length) {
        if (IsSpace(rune)) found = length;
        break;
      }
    }
    if (found == 0) return text.size() - end;
    end -= found;
  }
}

}  // namespace

std::string TrimSpace(std::string_view text) {
  text.remove_prefix(LeadingSpace(text));
  text.remove_suffix(TrailingSpace(text));
  return std::string(text);
}

std::vector<std::string> trimValues(const std::vector<std::string>& values) {
  std::vector<std::string> kept;
  for (const std::string& value : values) {
    std::string trimmed = TrimSpace(value);
    if (!trimmed.empty()) kept.push_back(std::move(trimmed));
  }
  return kept;
}

}  // namespace quarn::plugin
