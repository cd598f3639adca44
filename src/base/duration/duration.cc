#include "duration/duration.h"

#include <cstdint>
#include <optional>

#include "text/quote.h"

namespace quarn::duration {
namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // magnitude of the most negative duration

std::optional<std::uint64_t> UnitNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return std::nullopt;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes leading digits into *value; false on overflow past kLimit.
bool TakeInteger(std::string_view& text, std::uint64_t* value) {
  std::uint64_t x = 0;
  while (!text.empty() && IsDigit(text[0])) {
    if (x > kLimit / 10) return false;
    x = x * 10 + static_cast<std::uint64_t>(text[0] - '0');
    if (x > kLimit) return false;
    text.remove_prefix(1);
  }
  *value = x;
  return true;
}

// Consumes the digits of a fraction; digits beyond what 64 bits hold are
// consumed but no longer change the value.
void TakeFraction(std::string_view& text, std::uint64_t* digits, double* scale) {
  std::uint64_t x = 0;
  double s = 1;
  bool full = false;
  while (!text.empty() && IsDigit(text[0])) {
    std::uint64_t d = static_cast<std::uint64_t>(text[0] - '0');
    text.remove_prefix(1);
    if (full || x > (kLimit - 1) / 10 || x * 10 + d > kLimit) {
      full = true;
      continue;
    }
    x = x * 10 + d;
    s *= 10;
  }
  *digits = x;
  *scale = s;
}

Error Invalid(std::string_view original) {
  return Error("invalid duration " + text::Quote(original));
}

}  // namespace

Error Parse(std::string_view text, Duration* out) {
  const std::string_view original = text;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") {
    *out = Duration{0};
    return Error();
  }
  if (text.empty()) return Invalid(original);

  std::uint64_t total = 0;
  while (!text.empty()) {
    if (text[0] != '.' && !IsDigit(text[0])) return Invalid(original);
    size_t before = text.size();
    std::uint64_t whole = 0;
    if (!TakeInteger(text, &whole)) return Invalid(original);
    bool has_whole = text.size() != before;

    std::uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction = false;
    if (!text.empty() && text[0] == '.') {
      text.remove_prefix(1);
      before = text.size();
      TakeFraction(text, &fraction, &scale);
      has_fraction = text.size() != before;
    }
    if (!has_whole && !has_fraction) return Invalid(original);  // ".s", "-."

    size_t unit_length = 0;
    while (unit_length < text.size() && text[unit_length] != '.' && !IsDigit(text[unit_length])) {
      ++unit_length;
    }
    if (unit_length == 0) return Error("missing unit in duration " + text::Quote(original));
    std::string_view unit_text = text.substr(0, unit_length);
    text.remove_prefix(unit_length);
    std::optional<std::uint64_t> unit = UnitNanoseconds(unit_text);
    if (!unit) {
      return Error("unknown unit " + text::Quote(unit_text) + " in duration " +
                   text::Quote(original));
    }

    if (whole > kLimit / *unit) return Invalid(original);
    std::uint64_t value = whole * *unit;
    if (fraction > 0) {
      // A double is exact enough here: the fraction of the largest unit is
      // at most 3.6e12 nanoseconds.
      value += static_cast<std::uint64_t>(static_cast<double>(fraction) *
                                          (static_cast<double>(*unit) / scale));
      if (value > kLimit) return Invalid(original);
    }
    total += value;
    if (total > kLimit) return Invalid(original);
  }
  if (!negative && total > kLimit - 1) return Invalid(original);
  // Negating in unsigned arithmetic keeps -2^63 representable.
  *out = Duration{static_cast<std::int64_t>(negative ? 0 - total : total)};
  return Error();
}

namespace {

// Writes the fraction v / 10^precision before `end` in buf, without trailing
// zeros and without the point when the fraction is zero; returns the new start
// and leaves the integer part in *v.
size_t PutFraction(char* buf, size_t end, std::uint64_t* v, int precision) {
  bool printed = false;
  for (int i = 0; i < precision; ++i) {
    unsigned digit = static_cast<unsigned>(*v % 10);
    printed = printed || digit != 0;
    if (printed) buf[--end] = static_cast<char>('0' + digit);
    *v /= 10;
  }
  if (printed) buf[--end] = '.';
  return end;
}

size_t PutInteger(char* buf, size_t end, std::uint64_t v) {
  do {
    buf[--end] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  return end;
}

size_t PutText(char* buf, size_t end, std::string_view text) {
  end -= text.size();
  text.copy(buf + end, text.size());
  return end;
}

}  // namespace

std::string Format(Duration d) {
  char buf[32];
  size_t w = sizeof buf;
  std::int64_t count = d.count();
  std::uint64_t u = static_cast<std::uint64_t>(count);
  if (count < 0) u = 0 - u;

  if (u < 1'000'000'000) {
    // Below a second the unit shrinks: 1.2ms, 3µs, 12ns.
    int precision = 0;
    if (u == 0) return "0s";
    if (u < 1'000) {
      w = PutText(buf, w, "ns");
    } else if (u < 1'000'000) {
      precision = 3;
      w = PutText(buf, w, "\u00b5s");
    } else {
      precision = 6;
      w = PutText(buf, w, "ms");
    }
    w = PutFraction(buf, w, &u, precision);
    w = PutInteger(buf, w, u);
  } else {
    w = PutText(buf, w, "s");
    w = PutFraction(buf, w, &u, 9);
    w = PutInteger(buf, w, u % 60);  // seconds
    u /= 60;
    if (u > 0) {
      w = PutText(buf, w, "m");
      w = PutInteger(buf, w, u % 60);  // minutes
      u /= 60;
      if (u > 0) {
        w = PutText(buf, w, "h");
        w = PutInteger(buf, w, u);  // hours
      }
    }
  }
  if (count < 0) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace quarn::duration
