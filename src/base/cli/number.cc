#include "cli/number.h"

namespace quarn::cli {
namespace {

char Lower(char c) { return static_cast<char>(c | 0x20); }
bool IsDecimal(char c) { return c >= '0' && c <= '9'; }

bool HasBasePrefix(std::string_view s) {
  if (s.size() < 2 || s[0] != '0') return false;
  char mark = Lower(s[1]);
  return mark == 'b' || mark == 'o' || mark == 'x';
}

// Underscores must each stand between two digits, or between a base prefix
// and a digit. s is the number without its sign.
bool UnderscoresWellPlaced(std::string_view s) {
  enum { kStart, kDigit, kUnderscore, kOther } last = kStart;
  bool hex = false;
  size_t i = 0;
  if (HasBasePrefix(s)) {
    i = 2;
    last = kDigit;  // the prefix counts as a digit here
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (IsDecimal(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      last = kDigit;
    } else if (c == '_') {
      if (last != kDigit) return false;
      last = kUnderscore;
    } else {
      if (last == kUnderscore) return false;
      last = kOther;
    }
  }
  return last != kUnderscore;
}

// The magnitude of an unsigned number in the base its prefix selects.
NumberFault ParseMagnitude(std::string_view s, std::uint64_t* out) {
  if (s.empty()) return NumberFault::kSyntax;
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  const std::uint64_t cutoff = UINT64_MAX / base + 1;
  bool underscores = false;
  std::uint64_t n = 0;
  for (char c : s) {
    unsigned digit;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (IsDecimal(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      digit = static_cast<unsigned>(Lower(c) - 'a') + 10;
    } else {
      return NumberFault::kSyntax;
    }
    if (digit >= base) return NumberFault::kSyntax;
    if (n >= cutoff) return NumberFault::kRange;
    std::uint64_t next = n * base + digit;
    if (next < n * base) return NumberFault::kRange;
    n = next;
  }
  if (underscores && !UnderscoresWellPlaced(whole)) return NumberFault::kSyntax;
  *out = n;
  return NumberFault::kNone;
}

}  // namespace

NumberFault ParseInt(std::string_view text, std::int64_t* out) {
  if (text.empty()) return NumberFault::kSyntax;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  NumberFault fault = ParseMagnitude(text, &magnitude);
  if (fault != NumberFault::kNone) return fault;
  constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
  if (negative ? magnitude > kMostNegative : magnitude >= kMostNegative) return NumberFault::kRange;
  *out = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
  return NumberFault::kNone;
}

bool ParseDecimal(std::string_view text, std::int64_t max, std::int64_t* out) {
  if (text.empty() || (text[0] == '0' && text.size() > 1)) return false;
  std::int64_t value = 0;
  for (char c : text) {
    if (!IsDecimal(c)) return false;
    value = value * 10 + (c - '0');
    if (value > max) return false;
  }
  *out = value;
  return true;
}

bool ParseBool(std::string_view text, bool* out) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) {
      *out = true;
      return true;
    }
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) {
      *out = false;
      return true;
    }
  }
  return false;
}

}  // namespace quarn::cli
