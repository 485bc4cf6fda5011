#pragma once
// Pure helpers of the evolve step: the duplicate fingerprint of a program
// text, the outcome text of a child against its parent, the improvement
// hints of the mutation prompt, whether an evaluation failure is an
// infrastructure failure worth retrying, and the JSON object of a model
// reply. None keeps state or fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesko/evolution/error.h"
#include "vesko/evolution/metrics.h"

namespace vesko::evolution::controller {

// SipHash-1-3 (keys 0, 0) over the text's tokens (runs between Unicode white
// space), each followed by one byte 0xFF: texts that differ only in white
// space between tokens or at the ends share it; "abc" gives
// EF09E0F4895A251D, and every blank text the hash of no input.
std::uint64_t content_fingerprint(std::string_view text);

// The fingerprint as 16 upper-case hexadecimal digits.
std::string fingerprint_text(std::uint64_t fingerprint);

// "improved +0.125 (1.000 → 1.125)" ("regressed", "unchanged" within
// max(|p|, |c|, 1) x 1e-6), then "; <name> <parent>→<child>" for each of the
// robustness metrics both hold, finite, differing by more than 1e-6.
std::string describe_metric_outcome(const traits::EvaluationMetrics& parent, const traits::EvaluationMetrics& child);

// The hints for the next mutation, never empty: the CRITICAL text alone for
// a strategy without trades, else the texts of the drawdown, Sharpe,
// walk-forward, losing-fold and regime rules that apply, else "improve
// primary metric without overfitting". A NaN value adds nothing.
std::vector<std::string> identify_improvement_areas(const traits::EvaluationMetrics& metrics);

// Status 429, 500, 502, 503 or 504 of the data service, a failed parquet
// request, or a 401 whose body the service could not read as JSON.
bool is_transient_evaluation_failure(const error::EvalError& failure);

// The JSON object of a reply: the body of a fenced block ("```json", then a
// bare "```") that begins with "{", else the span from the first "{" to the
// last "}" when it is one JSON value; else none.
std::optional<std::string> extract_json_from_response(std::string_view reply);

}  // namespace vesko::evolution::controller
