#pragma once
// NamePattern: a wildcard pattern over names (environment variable names and
// the like), compiled once and matched against a whole name.
//
//   "*" matches any run of characters, none included;
//   "?" matches exactly one character (one UTF-8 sequence, not one byte);
//   every other character matches itself: "\\", "[" and "]" have no special
//   meaning, and any text is a valid pattern.
//
// Letter case is ignored on both sides for the ASCII letters; other
// characters compare exactly. So "*key*" matches "ZAZERO_API_KEY" and
// "AWS_*" matches "aws_region" but not "MY_AWS_X".
//
// Matching is linear in the name for patterns with at most one "*", and at
// worst the product of the two lengths (never exponential). Nothing throws.

#include <string>
#include <string_view>
#include <vector>

namespace ordano {

class NamePattern {
 public:
  explicit NamePattern(std::string_view pattern);

  bool matches(std::string_view name) const noexcept;
  // The pattern as written.
  const std::string& text() const noexcept { return text_; }

  friend bool operator==(const NamePattern& a, const NamePattern& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
  // The pattern split into characters (each a UTF-8 sequence, ASCII letters
  // in lower case); "*" and "?" are kept as single-byte tokens.
  std::vector<std::string> tokens_;
  std::vector<bool> star_;      // per token: "*"
  std::vector<bool> question_;  // per token: "?"
};

// Whether any of `patterns` matches `name`.
bool matches_any(const std::vector<NamePattern>& patterns, std::string_view name) noexcept;

}  // namespace ordano
