/*
 * Builds the variables of the four prompt templates and decodes the model's reply into a content
 * patch. The small helpers each render one section as text from metrics, attempts or inspirations,
 * and user_prompt gathers the sections into one JSON object that is wrapped as a template
 * reference. Absent data becomes an empty text, a fallback number or a skipped line, so a sparse
 * evaluation still yields a complete set of variables. parse_response goes the other way and is
 * the one place here that reports errors.
 */
#include "vesko/evolution/domains/zir_trading/prompt_builder.h"

#include <cmath>
#include <optional>

#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "vesko/evolution/domains/zir_trading/tool_call.h"
#include "vesko/evolution/text.h"
#include "vesko/prompt_template_ref.h"

namespace vesko::evolution::domains::zir_trading {
namespace {

using quenlor::codec::JsonValue;
using traits::EvaluationMetrics;

// In these literals a hex escape runs on for as long as hex digits follow, so the character after
// the last escaped byte must not be one; here it is a space, and in kTruncated a parenthesis.
constexpr std::string_view kHistoryHeader =
    "Outcomes of recent mutation attempts in this session (build on what improved; avoid re-trying what failed "
    "unchanged \xE2\x80\x94 refine the idea or try a different mechanism):\n";
constexpr std::string_view kInspirationHeader =
    "Programs from this session that scored HIGHER than the parent (you may borrow or cross over ideas from "
    "these):\n";
constexpr std::string_view kDiagnosticsHeader =
    "Validation diagnostics (selection score excludes trial-count deflation; approximate trade attribution is not "
    "a precise sample count):\n";
constexpr std::string_view kTruncated = "\n// \xE2\x80\xA6(truncated)";
constexpr std::string_view kArrow = " \xE2\x86\x92 ";

constexpr std::size_t kTopPrograms = 3;
constexpr std::size_t kBetterPrograms = 2;

// The parent's metrics shown as the robustness digest, in this order.
constexpr std::string_view kKpiMetrics[] = {
    "exposure_percent",       "qualifies_enhancement",   "benchmark_cv_max_dd",
    "benchmark_cv_excess_cagr", "benchmark_cv_information_ratio", "cv_test_max_dd",
    "cv_test_num_trades",     "robust_score",            "cv_test_sharpe_mean",
    "walk_forward_efficiency", "cv_test_car_mean",       "cv_test_losing_fold_share",
    "worst_regime_cv_test_sharpe"};

// The report members shown as JSON after the digest, in this order.
constexpr std::string_view kReportMembers[] = {"score_terms", "cv_regimes", "benchmark_relative", "walk_forward"};

// An empty optional keeps a missing metric apart from one that is really 0, which lets callers
// choose their own fallback or skip the line.
std::optional<double> metric(const EvaluationMetrics& metrics, std::string_view name) {
  const auto found = metrics.metrics.find(std::string(name));
  if (found == metrics.metrics.end()) return std::nullopt;
  return found->second;
}

std::string artifact(const EvaluationMetrics& metrics, std::string_view name) {
  const auto found = metrics.artifacts.find(std::string(name));
  return found == metrics.artifacts.end() ? std::string() : found->second;
}

std::string fixed(double value, int decimals) { return text::fixed(value, decimals); }

std::string hints(std::span<const std::string> areas) {
  std::string out;
  for (const std::string& area : areas) {
    // The newline goes between entries, so two areas "a" and "b" give "- a\n- b" with no newline
    // at the end, unlike the other list sections.
    if (!out.empty()) out.push_back('\n');
    out.append("- ");
    out.append(area);
  }
  return out;
}

std::string history(std::span<const traits::AttemptRecord> attempts) {
  // Without attempts the header is left out too, so the template variable is empty.
  if (attempts.empty()) return {};
  std::string out(kHistoryHeader);
  for (const traits::AttemptRecord& attempt : attempts) {
    // Generation 7 with note "widen stop" and outcome "improved" gives "- [iter 7] widen stop →
    // improved".
    out.append("- [iter ");
    out.append(std::to_string(attempt.generation));
    out.append("] ");
    out.append(attempt.note);
    out.append(kArrow);
    out.append(attempt.outcome);
    out.push_back('\n');
  }
  return out;
}

// Takes the inspirations in the order given and does not sort them, so the caller's order decides
// which ones are shown. A missing sharpe falls back to the primary score, while a missing drawdown
// or return prints as 0.000.
std::string top_programs(std::span<const ZirTradingPromptBuilder::Inspiration> inspirations) {
  std::string out;
  for (std::size_t i = 0; i < inspirations.size() && i < kTopPrograms; ++i) {
    const EvaluationMetrics& metrics = inspirations[i].second;
    out.append("- #");
    out.append(std::to_string(i));
    out.append(": objective_score=");
    out.append(fixed(metrics.primary_score, 4));
    out.append(" sharpe=");
    out.append(fixed(metric(metrics, "sharpe").value_or(metrics.primary_score), 3));
    out.append(" max_dd=");
    out.append(fixed(metric(metrics, "max_drawdown").value_or(0.0), 3));
    out.append(" total_return=");
    out.append(fixed(metric(metrics, "total_return").value_or(0.0), 3));
    out.push_back('\n');
  }
  return out;
}

// Walks the inspirations in order and stops after two that qualify; skipped entries do not use up
// a place. With a parent at 1.0 and scores 0.9, 1.4, 1.2, 1.5, it shows 1.4 as #1 and 1.2 as #2
// and never reaches 1.5. The numbers are local to this section, so the same program can carry
// another number in top_programs.
std::string better_programs(const content::EvolveBlockScript& parent, const EvaluationMetrics& parent_metrics,
                            std::span<const ZirTradingPromptBuilder::Inspiration> inspirations) {
  std::string out;
  std::size_t shown = 0;
  for (const auto& [program, metrics] : inspirations) {
    if (shown == kBetterPrograms) break;
    // A score that does not compare (NaN) counts as better.
    if (metrics.primary_score <= parent_metrics.primary_score || program.text() == parent.text()) continue;
    // Written with the first match only, so that a parent nobody beats leaves the section empty
    // instead of a header with nothing under it.
    if (shown == 0) out.append(kInspirationHeader);
    ++shown;
    out.append("--- inspiration #");
    out.append(std::to_string(shown));
    out.append(" (score ");
    out.append(fixed(metrics.primary_score, 3));
    out.append(") ---\n```text\n");
    const std::string_view script = program.text();
    const std::string_view shown_script = quenlor::codec::utf8_prefix(script, kInspirationScriptBytes);
    out.append(shown_script);
    // Compares the whole script with the limit, not the cut piece: a script of exactly 1500 bytes
    // gets no mark, and one of 1501 does, even if the cut fell a few bytes earlier to keep a
    // character whole.
    if (script.size() > kInspirationScriptBytes) out.append(kTruncated);
    out.append("\n```\n");
  }
  return out;
}

// Gives the metric digest first and then selected members of the robustness report. Unlike the
// headline numbers in user_prompt, a metric that is absent gets no line, so the model is not shown
// a zero that was never measured.
std::string robust_kpis(const EvaluationMetrics& metrics) {
  std::string out;
  for (const std::string_view name : kKpiMetrics) {
    if (const auto value = metric(metrics, name)) {
      out.append("- ");
      out.append(name);
      out.append(": ");
      out.append(fixed(*value, 4));
      out.push_back('\n');
    }
  }
  const auto report_text = metrics.artifacts.find("robustness_report");
  if (report_text == metrics.artifacts.end()) return out;
  JsonValue report;
  try {
    report = quenlor::codec::read_json_text<JsonValue>(report_text->second);
  } catch (const quenlor::codec::CodecError&) {
    // A report that is not valid JSON is dropped without a message, and the digest gathered so far
    // is still returned.
    return out;
  }
  out.push_back('\n');
  out.append(kDiagnosticsHeader);
  for (const std::string_view name : kReportMembers) {
    // A report that parses but is not an object has no members to find, so only the header above
    // is added.
    const auto found = report.find(std::string(name));
    if (found == report.end() || found->is_null()) continue;
    out.append("- ");
    out.append(name);
    out.append(": ");
    out.append(compact_json(*found));
    out.push_back('\n');
  }
  return out;
}

std::string reference(std::string_view name, JsonValue vars) { return prompt_template_ref(name, std::move(vars)); }

}  // namespace

std::string ZirTradingPromptBuilder::system_prompt() const { return reference(kSystemTemplate, JsonValue::object()); }

std::string ZirTradingPromptBuilder::user_prompt(const content::EvolveBlockScript& parent,
                                                 const EvaluationMetrics& metrics,
                                                 std::span<const Inspiration> inspirations,
                                                 std::span<const std::string> improvement_areas,
                                                 std::span<const traits::AttemptRecord> attempts) const {
  JsonValue vars = JsonValue::object();
  // The order of these assignments is the order of the keys in the template reference, so moving a
  // line changes the resulting text.
  vars["evaluation_context"] = artifact(metrics, "evaluation_context");
  // Comparing an empty optional with 3.0 gives false, so a missing fitness_version yields "false".
  // The value is a text, not a JSON boolean.
  vars["qualified_objective"] = metric(metrics, "fitness_version") == 3.0 ? "true" : "false";
  vars["qualification_failures"] = artifact(metrics, "qualification_failures");
  vars["closed_trades_by_symbol"] = artifact(metrics, "closed_trades_by_symbol");
  vars["sharpe"] = fixed(metric(metrics, "sharpe").value_or(metrics.primary_score), 4);
  vars["total_return"] = fixed(metric(metrics, "total_return").value_or(0.0), 4);
  vars["max_drawdown"] = fixed(metric(metrics, "max_drawdown").value_or(0.0), 4);
  vars["calmar"] = fixed(metric(metrics, "calmar").value_or(0.0), 4);
  // Zero decimals turn the stored double into a whole count, for example 12.0 into "12".
  vars["num_trades"] = fixed(metric(metrics, "num_trades").value_or(0.0), 0);
  vars["robust_kpis"] = robust_kpis(metrics);
  vars["hints"] = hints(improvement_areas);
  vars["history"] = history(attempts);
  vars["hof"] = top_programs(inspirations);
  vars["inspirations"] = better_programs(parent, metrics, inspirations);
  vars["code"] = parent.text();
  return reference(kUserTemplate, std::move(vars));
}

std::string ZirTradingPromptBuilder::bug_fix_prompt(const content::EvolveBlockScript& program,
                                                    std::string_view error) const {
  JsonValue vars = JsonValue::object();
  vars["error_message"] = error;
  vars["buggy_content"] = program.text();
  return reference(kBugFixTemplate, std::move(vars));
}

std::string ZirTradingPromptBuilder::json_correction_prompt(std::string_view reply,
                                                            std::string_view parse_error) const {
  JsonValue vars = JsonValue::object();
  vars["parse_error"] = parse_error;
  vars["malformed_response"] = reply;
  return reference(kJsonCorrectionTemplate, std::move(vars));
}

// Tries the forms of a reply from the broadest to the narrowest, and the first that fits wins: a
// reply with both a string "code" and "blocks" becomes a full rewrite and its blocks are ignored.
error::Result<traits::ContentPatch, error::ParseError> ZirTradingPromptBuilder::parse_response(
    std::string_view reply) const {
  JsonValue value;
  try {
    value = quenlor::codec::read_json_text<JsonValue>(reply);
  } catch (const quenlor::codec::CodecError& failure) {
    return error::ParseError::invalid_json(failure.message());
  }
  traits::ContentPatch patch;
  // A note of another type is ignored rather than refused, because the patch is usable without it.
  // On a reply that is not an object find() finds nothing, so such a reply ends at the format
  // error below.
  if (const auto note = value.find("note"); note != value.end() && note->is_string()) {
    patch.note = note->get<std::string>();
  }
  // A "full_rewrite" that is present but not a string, such as null, does not end the search:
  // "code" is tried next. An empty string does count as a rewrite.
  for (const char* rewrite : {"full_rewrite", "code"}) {
    if (const auto found = value.find(rewrite); found != value.end() && found->is_string()) {
      patch.full_rewrite = found->get<std::string>();
      return patch;
    }
  }
  const auto blocks = value.find("blocks");
  if (blocks == value.end() || !blocks->is_object()) {
    return error::ParseError::invalid_format(R"(expected {"blocks": {...}} or {"code": "..."})");
  }
  for (const auto& [name, body] : blocks->items()) {
    // One bad block refuses the whole reply; the blocks copied before it are discarded with the
    // local patch. An empty "blocks" object passes and gives a patch without blocks.
    if (!body.is_string()) return error::ParseError::invalid_format("blocks." + name + " must be a string");
    patch.blocks[name] = body.get<std::string>();
  }
  return patch;
}

}  // namespace vesko::evolution::domains::zir_trading
