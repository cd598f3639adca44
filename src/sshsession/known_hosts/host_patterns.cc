#include "sshsession/known_hosts/host_patterns.h"

#include <string>

namespace quarn::sshsession {
namespace {

// OpenSSH copies each pattern into a buffer of 1,024 bytes with its NUL.
constexpr size_t kLongestPattern = 1022;

// Calls visit(negated, pattern) with each pattern of a comma-separated list
// (its "!" taken off), in order, until it returns false.
template <typename Visit>
void ForEachPattern(std::string_view patterns, const Visit& visit) {
  while (!patterns.empty()) {
    const bool negated = patterns.front() == '!';
    if (negated) patterns.remove_prefix(1);
    const size_t comma = patterns.find(',');
    if (!visit(negated, patterns.substr(0, comma))) return;
    patterns.remove_prefix(comma == std::string_view::npos ? patterns.size() : comma + 1);
  }
}

}  // namespace

std::string LowerAscii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

bool MatchWildcard(std::string_view name, std::string_view pattern) {
  // Backtracking to the last "*" only: a later "*" can take over whatever an
  // earlier one would have had to, so this finds a match whenever one exists,
  // in linear time per "*" instead of exponential.
  size_t n = 0, p = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

PatternMatch MatchHostPatterns(std::string_view name, std::string_view patterns) {
  const std::string lowered_name = LowerAscii(name);
  PatternMatch match = PatternMatch::kNone;
  ForEachPattern(patterns, [&](bool negated, std::string_view pattern) {
    if (pattern.size() > kLongestPattern) {
      match = PatternMatch::kNone;
      return false;
    }
    if (!MatchWildcard(lowered_name, LowerAscii(pattern))) return true;
    match = negated ? PatternMatch::kNegated : PatternMatch::kPositive;
    return !negated;
  });
  return match;
}

bool PatternsCanMatch(std::string_view patterns) {
  bool positive = false, too_long = false;
  ForEachPattern(patterns, [&](bool negated, std::string_view pattern) {
    too_long = pattern.size() > kLongestPattern;
    positive = positive || !negated;
    return !too_long;
  });
  return positive && !too_long;
}

}  // namespace quarn::sshsession
