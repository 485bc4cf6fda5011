// Wildcard patterns over names: whole-name matching, "*" and "?", letter
// case, characters without special meaning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ordano/common/name_pattern.h"

namespace {

using ordano::NamePattern;

struct PatternCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(NamePattern, MatchesWholeNamesIgnoringLetterCase) {
  const std::vector<PatternCase> cases = {
      {"PATH", "PATH", true},
      {"PATH", "path", true},
      {"path", "PATH", true},
      {"PATH", "PATHS", false},        // anchored at the end
      {"PATH", "MYPATH", false},       // and at the start
      {"AWS_*", "AWS_REGION", true},
      {"AWS_*", "aws_region", true},
      {"AWS_*", "MY_AWS_X", false},
      {"AWS_*", "AWS_", true},         // "*" matches nothing too
      {"*KEY*", "ZAZERO_API_KEY", true},
      {"*KEY*", "KEYCHAIN_PATH", true},
      {"*SECRET*", "my_secret", true},
      {"*TOKEN*", "GITHUB_TOKEN", true},
      {"*TOKEN*", "TOKE", false},
      {"?", "A", true},
      {"?", "", false},
      {"?", "AB", false},
      {"?", "\xc3\xa9", true},         // one character of two bytes
      {"??", "\xc3\xa9", false},
      {"A?C", "ABC", true},
      {"A?C", "AC", false},
      {"*", "", true},
      {"", "", true},
      {"", "A", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*ab", "aab", true},            // the greedy try must back off
      {"a\\b", "a\\b", true},          // backslash is a plain character
      {"a\\b", "ab", false},
      {"[A]", "[a]", true},            // brackets too
      {"[A]", "A", false},
      {"\xc3\x89", "\xc3\xa9", false}, // letter case beyond ASCII is not folded
  };
  for (const PatternCase& c : cases) {
    EXPECT_EQ(NamePattern(c.pattern).matches(c.name), c.matches) << c.pattern << " ~ " << c.name;
  }
}

TEST(NamePattern, ManyStarsStayPolynomial) {
  // A pattern that makes a backtracking matcher explode; here it is a short
  // quadratic walk.
  const std::string name(4000, 'a');
  EXPECT_FALSE(NamePattern("*a*a*a*a*a*a*a*a*a*a*b").matches(name));
  EXPECT_TRUE(NamePattern("*a*a*a*a*a*a*a*a*a*a*").matches(name));
}

TEST(NamePattern, AnyOfAList) {
  const std::vector<NamePattern> patterns = {NamePattern("HOME"), NamePattern("LC_*")};
  EXPECT_TRUE(ordano::matches_any(patterns, "lc_all"));
  EXPECT_TRUE(ordano::matches_any(patterns, "HOME"));
  EXPECT_FALSE(ordano::matches_any(patterns, "LANG"));
  EXPECT_FALSE(ordano::matches_any({}, "HOME"));
}

}  // namespace
