#include "text/quote.h"

#include <cstdint>
#include <cstdio>

#include "text/utf8.h"

namespace quarn::text {
namespace {

bool IsPrintable(char32_t rune) {
  if (rune < 0x20 || rune == 0x7F) return false;
  if (rune >= 0x80 && rune < 0xA0) return false;  // C1 control characters
  if (rune == 0xAD || rune == 0x2028 || rune == 0x2029 || rune == 0xFEFF) return false;
  return true;
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

void AppendControl(std::string& out, unsigned char c) {
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      AppendEscape(out, "\\x%02x", c);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (IsPrintable(c)) {
        out += static_cast<char>(c);
      } else {
        AppendControl(out, c);
      }
      text.remove_prefix(1);
      continue;
    }
    char32_t rune = 0;
    size_t length = DecodeRune(text, &rune);
    if (rune == kInvalidRune && length == 1) {
      AppendEscape(out, "\\x%02x", c);
      text.remove_prefix(1);
    } else {
      if (IsPrintable(rune)) {
        out.append(text.substr(0, length));
      } else {
        AppendEscape(out, rune > 0xFFFF ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(rune));
      }
      text.remove_prefix(length);
    }
  }
  out += '"';
  return out;
}

bool HoldsNonPrintable(std::string_view text) {
  while (!text.empty()) {
    char32_t rune = 0;
    const std::size_t length = DecodeRune(text, &rune);
    if ((rune == kInvalidRune && length == 1) || !IsPrintable(rune)) return true;
    text.remove_prefix(length);
  }
  return false;
}

std::string Shown(std::string_view text) {
  return HoldsNonPrintable(text) ? Quote(text) : std::string(text);
}

}  // namespace quarn::text
