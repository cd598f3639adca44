#pragma once

#include <string>
#include <string_view>

namespace quarn::sshsession {

// How a name fares against a comma-separated pattern list of a known_hosts
// line ("web-?.example.com,*.internal,!db.internal"), by OpenSSH's rules:
//  - "*" stands for any run of characters, "?" for any one; nothing else is
//    special.
//  - Letters compare without regard to case (ASCII only).
//  - A pattern after "!" negates: a name it matches is kNegated, whatever
//    else in the list matches, before or after it.
//  - A pattern of 1,023 characters or more (its "!" not counted) makes the
//    whole list kNone, as OpenSSH's buffer for one pattern is that short.
enum class PatternMatch { kNone, kPositive, kNegated };
PatternMatch MatchHostPatterns(std::string_view name, std::string_view patterns);

// False when MatchHostPatterns finds no name kPositive in `patterns`: a
// pattern in it is too long, or every one is negated.
bool PatternsCanMatch(std::string_view patterns);

// `text` with its ASCII capitals made small: how OpenSSH compares host names.
std::string LowerAscii(std::string_view text);

// Whether `name` matches `pattern`, which holds only "*" and "?" as
// wildcards; case matters.
bool MatchWildcard(std::string_view name, std::string_view pattern);

}  // namespace quarn::sshsession
