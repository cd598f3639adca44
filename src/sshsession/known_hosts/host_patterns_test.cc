#include "sshsession/known_hosts/host_patterns.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::sshsession {
namespace {

TEST(MatchHostPatterns, WildcardsCaseNegationAndOverlongPatterns) {
  const std::string long_pattern(1022, 'a');
  struct Case {
    std::string name, patterns;
    PatternMatch want;
  } cases[] = {
      {"web-1", "web-1", PatternMatch::kPositive},
      {"web-1", "web-2,web-1", PatternMatch::kPositive},
      {"web-1", "WEB-1", PatternMatch::kPositive},  // the pattern's case does not matter
      {"web-1", "web-", PatternMatch::kNone},
      {"web-1", "web-1x", PatternMatch::kNone},
      {"web-1", "web-?", PatternMatch::kPositive},
      {"web-10", "web-?", PatternMatch::kNone},
      {"web-10", "web-*", PatternMatch::kPositive},
      {"web-", "web-*", PatternMatch::kPositive},  // "*" takes nothing too
      {"a.b.example.com", "*.example.com", PatternMatch::kPositive},
      {"example.com", "*.example.com", PatternMatch::kNone},
      {"aXbXc", "*X*X*", PatternMatch::kPositive},
      {"aXbc", "*X*X*", PatternMatch::kNone},
      {"[10.0.0.1]:2222", "[10.0.0.1]:*", PatternMatch::kPositive},
      {"[10.0.0.1]:2222", "10.0.0.1", PatternMatch::kNone},
      {"10.0.0.1", "[10.0.0.1]:22", PatternMatch::kNone},
      // Negation wins wherever it stands, and alone matches nothing.
      {"db", "*,!db", PatternMatch::kNegated},
      {"db", "!db,*", PatternMatch::kNegated},
      {"web", "*,!db", PatternMatch::kPositive},
      {"web", "!db", PatternMatch::kNone},
      {"DB", "*,!Db", PatternMatch::kNegated},
      // Empty patterns match nothing; a trailing comma adds none.
      {"web", "web,", PatternMatch::kPositive},
      {"web", ",,", PatternMatch::kNone},
      {"web", "", PatternMatch::kNone},
      // A pattern of 1,023 characters or more ends the list without a match,
      // even after a match; 1,022 are fine.
      {"web", long_pattern + ",web", PatternMatch::kPositive},
      {"web", "web," + long_pattern + "a", PatternMatch::kNone},
      {"web", "!" + long_pattern + "a,web", PatternMatch::kNone},
      {"web", "web,!" + long_pattern, PatternMatch::kPositive},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchHostPatterns(c.name, c.patterns), c.want)
        << c.name << " against " << c.patterns.substr(0, 40);
    if (c.want == PatternMatch::kPositive) {
      EXPECT_TRUE(PatternsCanMatch(c.patterns)) << c.patterns.substr(0, 40);
    }
  }
}

// A line whose list no name can match is left out when the file is read.
TEST(PatternsCanMatch, FalseOnlyForAListThatNoNameMatches) {
  const std::string fits(1022, 'a'), too_long(1023, 'a');
  struct Case {
    std::string patterns;
    bool want;
  } cases[] = {
      {"web-?", true},
      {"*,!db", true},
      {"!db,web", true},
      {"web,!" + fits, true},
      {"!db", false},
      {"!db,!web", false},
      {"", false},
      {"web,!" + too_long, false},
      {"!" + too_long + ",web", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PatternsCanMatch(c.patterns), c.want) << c.patterns.substr(0, 40);
  }
}

TEST(MatchWildcard, AsManyStarsAsItTakesWithoutBlowingUp) {
  // A backtracking matcher takes exponential time over this; one that keeps
  // only the last star, linear.
  const std::string name(200, 'a');
  EXPECT_FALSE(MatchWildcard(name, std::string(30, '*') + "b"));
  EXPECT_FALSE(MatchWildcard(name, "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"));
  EXPECT_TRUE(MatchWildcard(name + "b", "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"));
  EXPECT_TRUE(MatchWildcard("", "*"));
  EXPECT_FALSE(MatchWildcard("", "?"));
  EXPECT_TRUE(MatchWildcard("ab", "a*b*"));
  EXPECT_FALSE(MatchWildcard("Ab", "ab"));  // case is the caller's to fold
}

TEST(LowerAscii, OnlyAsciiCapitals) {
  EXPECT_EQ(LowerAscii("Web-1.EXAMPLE.com"), "web-1.example.com");
  EXPECT_EQ(LowerAscii("\xc3\x89T\xc3\x89"), "\xc3\x89t\xc3\x89");  // ÉTÉ keeps its É
}

}  // namespace
}  // namespace quarn::sshsession
