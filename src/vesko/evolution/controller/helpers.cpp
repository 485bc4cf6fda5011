/*
 * Pure helpers for the controller: they hash program text, put score changes and weak metrics into
 * words for later prompts, sort evaluation failures into passing and lasting ones, and dig JSON
 * out of mixed replies. They keep no state, so results depend on the arguments alone. Metric
 * lookups treat a missing name as unknown and not as zero, so an absent metric triggers no advice.
 */
#include "vesko/evolution/controller/helpers.h"

#include <array>
#include <cmath>

#include "common/codec/codec_error.h"
#include "common/codec/json_text_reader.h"
#include "common/siphash.h"
#include "ordano/common/unicode_text.h"
#include "vesko/evolution/text.h"

namespace vesko::evolution::controller {
namespace {

// The order here is the order in which changed metrics appear in the outcome text.
constexpr std::array<std::string_view, 13> kOutcomeMetrics = {
    "cv_test_sharpe_mean", "walk_forward_efficiency", "worst_regime_cv_test_sharpe", "cv_test_car_mean",
    "cv_test_max_dd",      "score_term_cv",           "score_term_walk_forward",     "score_term_regime",
    "score_term_return",   "score_term_drawdown",     "score_term_trades",           "score_term_cost",
    "score_term_folds",
};

constexpr std::string_view kNoTrades =
    "CRITICAL: the strategy executed 0 trades over the backtest window \u2014 entry conditions never fired. Relax "
    "entry thresholds, widen time/session gates, or reduce indicator warm-up periods so the strategy actually "
    "trades.";
constexpr std::string_view kDefaultArea = "improve primary metric without overfitting";

std::optional<double> metric(const traits::EvaluationMetrics& metrics, std::string_view name) {
  const auto found = metrics.metrics.find(std::string(name));
  if (found == metrics.metrics.end()) return std::nullopt;
  return found->second;
}

bool is_ascii_word(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The data service's reply to a body it could not read as JSON: its
// reader's name (a five-letter word), " Error: " and the reader's message.
bool has_unreadable_body_reply(std::string_view text) noexcept {
  static constexpr std::string_view kTail = " Error: expected value at line 1 column 1";
  static constexpr std::size_t kWord = 5;
  // The search moves on one byte after a match that fails, so a later match can still count. A
  // match nearer than five bytes to the start is skipped, as at - kWord would wrap around.
  for (std::size_t at = text.find(kTail); at != std::string_view::npos; at = text.find(kTail, at + 1)) {
    if (at < kWord) continue;
    const std::size_t start = at - kWord;
    bool word = true;
    for (std::size_t i = start; i < at; ++i) word = word && is_ascii_word(text[i]);
    // The byte before the word must not be a word character, so a six-letter word does not pass as
    // its last five letters.
    if (word && (start == 0 || !is_ascii_word(text[start - 1]))) return true;
  }
  return false;
}

// Without a line feed the answer is false, so a fence on the last line of a reply opens no block.
bool is_blank_up_to_line_break(std::string_view text, std::size_t from) noexcept {
  const std::size_t feed = text.find('\n', from);
  if (feed == std::string_view::npos) return false;
  return ordano::trim_unicode_white_space(text.substr(from, feed - from)).empty();
}

// Returns the trimmed body of the first fence that has nothing else on its line, if it starts with
// "{". The bare fence therefore skips a line such as "```json", whose tag is not blank. Whether
// the body is valid JSON is left to the caller.
std::optional<std::string> fenced_object(std::string_view reply, std::string_view fence) {
  std::size_t place = reply.find(fence);
  while (place != std::string_view::npos && !is_blank_up_to_line_break(reply, place + fence.size())) {
    place = reply.find(fence, place + 1);
  }
  if (place == std::string_view::npos) return std::nullopt;
  // The loop above accepted this fence only because a line feed follows it, so find cannot return
  // npos here and adding 1 cannot wrap to 0.
  const std::size_t body_start = reply.find('\n', place + fence.size()) + 1;
  const std::size_t close = reply.find("\n```", body_start);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view body = ordano::trim_unicode_white_space(reply.substr(body_start, close - body_start));
  if (body.empty() || body.front() != '{') return std::nullopt;
  return std::string(body);
}

bool is_json_value(std::string_view text) {
  try {
    quenlor::codec::parse_json_text(text);
    return true;
  } catch (const quenlor::codec::CodecError&) {
    return false;
  }
}

}  // namespace

// Hashes the text as a list of tokens split at white space, so layout does not matter: "a  b" and
// "a b" plus a line feed give the same fingerprint. Each token ends with the byte 0xff, which
// valid UTF-8 never contains, so "ab" and "a b" stay different. Changing the split or the end byte
// changes the fingerprints and breaks comparison with any kept from before.
std::uint64_t content_fingerprint(std::string_view text) {
  std::string tokens;
  // Tokens are at least one byte apart, so their end bytes add at most one to the length: "a b"
  // has 3 bytes and becomes 4.
  tokens.reserve(text.size() + 1);
  std::size_t at = 0;
  std::size_t token_start = std::string_view::npos;
  while (at < text.size()) {
    std::size_t next = at;
    const bool space = ordano::is_unicode_white_space(ordano::next_code_point(text, next));
    if (space && token_start != std::string_view::npos) {
      tokens.append(text.substr(token_start, at - token_start)).push_back('\xff');
      token_start = std::string_view::npos;
    } else if (!space && token_start == std::string_view::npos) {
      token_start = at;
    }
    at = next;
  }
  // A text that does not end in white space leaves its last token open, and it is closed here.
  if (token_start != std::string_view::npos) tokens.append(text.substr(token_start)).push_back('\xff');
  return quenlor::siphash_1_3(0, 0, {reinterpret_cast<const std::uint8_t*>(tokens.data()), tokens.size()});
}

// Fills 16 digits from the right and keeps leading zeros, so 255 becomes 00000000000000FF and all
// results have the same width.
std::string fingerprint_text(std::uint64_t fingerprint) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kHex[fingerprint & 0xf];
    fingerprint >>= 4;
  }
  return out;
}

std::string describe_metric_outcome(const traits::EvaluationMetrics& parent, const traits::EvaluationMetrics& child) {
  const double p = parent.primary_score;
  const double c = child.primary_score;
  const double d = c - p;
  // The tolerance grows with the larger score but does not fall below 1e-6. Scores 200 and
  // 200.0001 differ by 0.0001 against a tolerance of about 0.0002, so they count as unchanged.
  const double tolerance = std::fmax(std::fmax(std::fabs(p), std::fabs(c)), 1.0) * 1e-6;
  const char* label = d > tolerance ? "improved" : d < -tolerance ? "regressed" : "unchanged";
  std::string out = std::string(label) + " " + text::fixed(d, 3, true) + " (" + text::fixed(p, 3) + " \u2192 " +
                    text::fixed(c, 3) + ")";
  for (const std::string_view name : kOutcomeMetrics) {
    const std::optional<double> before = metric(parent, name);
    const std::optional<double> after = metric(child, name);
    // A metric is compared only when both sides have a finite value, so one that appears for the
    // first time in the child is not listed.
    if (!before || !after || !std::isfinite(*before) || !std::isfinite(*after)) continue;
    if (std::fabs(*after - *before) <= 1e-6) continue;
    out.append("; ").append(name).append(" ").append(text::fixed(*before, 3)).append("\u2192");
    out.append(text::fixed(*after, 3));
  }
  return out;
}

std::vector<std::string> identify_improvement_areas(const traits::EvaluationMetrics& metrics) {
  if (metrics.metrics.empty()) return {std::string(kDefaultArea)};
  // No trades means the other metrics have nothing to measure, so this advice is returned alone.
  if (const auto trades = metric(metrics, "num_trades"); trades && *trades <= 0) return {std::string(kNoTrades)};
  std::vector<std::string> areas;
  // Drawdown is held as a negative fraction: -0.25 is reported, while exactly -0.2 is not.
  if (const auto drawdown = metric(metrics, "max_drawdown"); drawdown && *drawdown < -0.2) {
    areas.emplace_back("reduce drawdown; consider tighter risk controls");
  }
  if (const auto sharpe = metric(metrics, "sharpe"); sharpe && *sharpe < 0.5) {
    areas.emplace_back("improve risk-adjusted returns (Sharpe)");
  }
  if (const auto efficiency = metric(metrics, "walk_forward_efficiency")) {
    // Zero and below get their own text, as there is no share to quote. A value of 0.3 takes the
    // second branch and is shown as 0.30, and 0.5 or more adds nothing.
    if (*efficiency <= 0) {
      areas.emplace_back(
          "walk-forward edge retention is ZERO: the test folds have no positive edge left to retain, so the strategy "
          "is fitting in-sample noise. Simplify aggressively (fewer parameters, structural filters) rather than "
          "retuning thresholds.");
    } else if (*efficiency < 0.5) {
      areas.push_back("walk-forward edge retention is low (" + text::fixed(*efficiency, 2) +
                      " of the in-sample edge survives out of sample): prefer simpler, more robust changes (fewer "
                      "parameters, structural filters) over threshold tuning");
    }
  }
  // Exactly half counts as too many. A share of 0.6 is printed as 60%.
  if (const auto losing = metric(metrics, "cv_test_losing_fold_share"); losing && *losing >= 0.5) {
    areas.push_back(text::fixed(*losing * 100, 0) +
                    "% of walk-forward test folds lost money: the average is being carried by a minority of folds "
                    "\u2014 target consistency across folds, not the mean");
  }
  if (const auto regime = metric(metrics, "worst_regime_cv_test_sharpe"); regime && *regime < 0) {
    areas.push_back("worst market-regime test sharpe is negative (" + text::fixed(*regime, 2) +
                    "): inspect that regime's return-sample support and approximate trade attribution before "
                    "targeting it. Test one mechanism while preserving validation Sharpe and drawdown; do not trade "
                    "a large CV loss for a noisy regime gain");
  }
  // Guarantees that the result has at least one entry.
  if (areas.empty()) areas.emplace_back(kDefaultArea);
  return areas;
}

// Decides from the displayed error text, so a change in the wording of those messages changes the
// result. Status 401 counts as passing only together with the unreadable-body reply; any other 401
// is treated as lasting.
bool is_transient_evaluation_failure(const error::EvalError& failure) {
  const std::string t = failure.display();
  static constexpr std::string_view kStatus = "API request failed with status ";
  for (const std::string_view code : {"429", "500", "502", "503", "504"}) {
    if (t.find(std::string(kStatus).append(code)) != std::string::npos) return true;
  }
  if (t.find("Failed to send single parquet request:") != std::string::npos) return true;
  return t.find("API request failed with status 401") != std::string::npos && has_unreadable_body_reply(t);
}

std::optional<std::string> extract_json_from_response(std::string_view reply) {
  // The tagged fence goes first, so a JSON block wins over an untagged block that comes earlier in
  // the reply.
  for (const std::string_view fence : {std::string_view("```json"), std::string_view("```")}) {
    if (auto body = fenced_object(reply, fence)) return body;
  }
  const std::size_t first = reply.find('{');
  const std::size_t last = reply.rfind('}');
  // A "}" before the first "{" gives nothing, and the test also keeps the length below from
  // wrapping.
  if (first == std::string_view::npos || last == std::string_view::npos || last <= first) return std::nullopt;
  const std::string_view span = ordano::trim_unicode_white_space(reply.substr(first, last - first + 1));
  // The span runs from the first "{" to the last "}", so it can take in prose: {"a":1} and {"b":2}
  // would be one span that is not one JSON value. Hence the check here, which fenced bodies do not
  // get.
  if (!is_json_value(span)) return std::nullopt;
  return std::string(span);
}

}  // namespace vesko::evolution::controller
