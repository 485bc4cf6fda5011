#pragma once
// The execution policy: prefix rules filed by program (a command's first
// word, exactly: a rule for git does not cover /usr/bin/git), each with a
// decision; a command gets every rule that matches its leading words, or,
// when none does, the caller's fallback decision. The strictest decision of
// all matches wins.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace ordano {

enum class Decision { Allow = 0, Prompt = 1, Forbidden = 2 };
std::optional<Decision> parse_decision(std::string_view text) noexcept;
std::string_view decision_debug_name(Decision decision) noexcept;

// One word of a pattern: a single word, or several alternatives. A single
// word is held inline (no list), as nearly every pattern word is one.
struct PatternToken {
  std::string word;                       // the single word (unused with alternatives)
  std::vector<std::string> alternatives;  // two or more, or empty for a single word
  bool matches(std::string_view w) const;
};

struct PrefixRule {
  std::string first;
  std::vector<PatternToken> rest;
  Decision decision = Decision::Allow;

  std::optional<std::vector<std::string>> matches_prefix(const std::vector<std::string>& command) const;
  std::size_t length() const { return 1 + rest.size(); }
  // PrefixRule { pattern: PrefixPattern { first: "git", rest: [Single("status")] }, decision: Allow }
  std::string debug_text() const;
};

struct PrefixMatch {
  std::vector<std::string> matched_words;
  Decision decision;
};
struct FallbackMatch {
  std::vector<std::string> command;
  Decision decision;
};
using RuleMatch = std::variant<PrefixMatch, FallbackMatch>;
Decision decision_of(const RuleMatch& match) noexcept;

struct Evaluation {
  std::vector<RuleMatch> rule_matches;
  Decision decision = Decision::Allow;
  static Evaluation from_matches(std::vector<RuleMatch> matches);
};

using Fallback = std::function<Decision(const std::vector<std::string>&)>;

class Policy {
 public:
  void add_rule(std::shared_ptr<const PrefixRule> rule);
  // Nothing, or "prefix cannot be empty".
  std::optional<std::string> add_prefix_rule(const std::vector<std::string>& prefix, Decision decision);
  std::vector<RuleMatch> matches_for_command(const std::vector<std::string>& command, const Fallback* fallback) const;
  Evaluation check_multiple(const std::vector<std::vector<std::string>>& commands, const Fallback& fallback) const;
  std::size_t rule_count() const noexcept;

 private:
  std::unordered_map<std::string, std::vector<std::shared_ptr<const PrefixRule>>> by_program_;
};

}  // namespace ordano
