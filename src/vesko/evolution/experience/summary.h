#pragma once
// What an evolution run has learned: the running statistics over its
// improvement records (ExperienceSummary), the model's insights
// (EvolutionInsight), the pieces of the summary prompt built from records,
// the JSON schema the model's reply must follow and the reading of that
// reply (ParsedSummary).
//
// JSON forms:
//   ExperienceSummary  {"total_steps","successful_improvements",
//       "regressions","avg_improvement","best_improvement" (record or null),
//       "insights","top_improvements","successful_patterns",
//       "regression_patterns","recommendations","llm_summary" (text or
//       null),"generated_at" (seconds since 1970, wall_time.h)}
//   EvolutionInsight   {"category","description","confidence","evidence",
//       "recommendations","supporting_records"}; every key may be missing
//       (empty value, confidence 0), others are ignored, an array is read
//       by position.
//   ParsedSummary      {"summary","successful_patterns","insights" (also
//       read as "key_insights"; both at once is "duplicate field
//       `insights`"),"recommendations"}: the same reading rules; a value of
//       the wrong type fails.
//
// parse_summary_response fails with one of two texts:
//   "No JSON object found in response: " + the first 200 bytes of the reply
//   "Failed to parse JSON: " + the reader's message + ". Response: " + the
//       first 200 bytes of the text read
// (the 200-byte previews are cut before a character that straddles them).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/record.h"
#include "vesko/evolution/error.h"
#include "vesko/evolution/experience/records.h"
#include "vesko/evolution/experience/wall_time.h"
#include "vesko/evolution/metrics.h"
#include "vesko/evolution/traits.h"

namespace vesko::evolution::experience {

struct EvolutionInsight {
  std::string category;
  std::string description;
  double confidence = 0.0;
  std::vector<std::string> evidence;
  std::vector<std::string> recommendations;
  std::vector<std::string> supporting_records;

  QUENLOR_RECORD(EvolutionInsight,
                 QUENLOR_FIELD(category, "category").with_default(),
                 QUENLOR_FIELD(description, "description").with_default(),
                 QUENLOR_FIELD(confidence, "confidence").with_default(),
                 QUENLOR_FIELD(evidence, "evidence").with_default(),
                 QUENLOR_FIELD(recommendations, "recommendations").with_default(),
                 QUENLOR_FIELD(supporting_records, "supporting_records").with_default())
  bool operator==(const EvolutionInsight&) const = default;
};

// How many successful records top_improvements keeps (fixed, not a setting).
inline constexpr std::size_t kTopImprovements = 10;

struct ExperienceSummary {
  std::uint64_t total_steps = 0;
  std::uint64_t successful_improvements = 0;
  std::uint64_t regressions = 0;
  double avg_improvement = 0.0;
  std::optional<ImprovementRecord> best_improvement;
  std::vector<EvolutionInsight> insights;
  std::vector<ImprovementRecord> top_improvements;
  std::vector<std::string> successful_patterns;
  std::vector<std::string> regression_patterns;
  std::vector<std::string> recommendations;
  std::optional<std::string> llm_summary;
  SummaryTime generated_at;

  // An empty summary made at `now`.
  static ExperienceSummary make(WallTime now) {
    ExperienceSummary summary;
    summary.generated_at = SummaryTime{now};
    return summary;
  }

  // Counts the record in; a successful one (improvement above 0) moves the
  // mean, may become the best and joins the ten largest, largest first
  // (equal ones in the order they came). 0 and NaN count only as steps.
  void add_improvement(ImprovementRecord record);

  QUENLOR_RECORD(ExperienceSummary,
                 QUENLOR_FIELD(total_steps, "total_steps"),
                 QUENLOR_FIELD(successful_improvements, "successful_improvements"),
                 QUENLOR_FIELD(regressions, "regressions"),
                 QUENLOR_FIELD(avg_improvement, "avg_improvement"),
                 QUENLOR_FIELD(best_improvement, "best_improvement").null_when_absent(),
                 QUENLOR_FIELD(insights, "insights"),
                 QUENLOR_FIELD(top_improvements, "top_improvements"),
                 QUENLOR_FIELD(successful_patterns, "successful_patterns"),
                 QUENLOR_FIELD(regression_patterns, "regression_patterns"),
                 QUENLOR_FIELD(recommendations, "recommendations"),
                 QUENLOR_FIELD(llm_summary, "llm_summary").null_when_absent(),
                 QUENLOR_FIELD(generated_at, "generated_at"))
  bool operator==(const ExperienceSummary&) const = default;
};

struct ParsedSummary {
  std::string summary;
  std::vector<std::string> successful_patterns;
  std::vector<EvolutionInsight> insights;
  std::vector<std::string> recommendations;

  QUENLOR_RECORD(ParsedSummary,
                 QUENLOR_FIELD(summary, "summary").with_default(),
                 QUENLOR_FIELD(successful_patterns, "successful_patterns").with_default(),
                 QUENLOR_FIELD(insights, "insights").with_default().alias("key_insights"),
                 QUENLOR_FIELD(recommendations, "recommendations").with_default())
  bool operator==(const ParsedSummary&) const = default;
};

// "name=value" (two decimals) for the first three metrics in name order,
// joined with ", "; "" for none.
std::string format_metrics_brief(const traits::EvaluationMetrics& metrics);

// The improving records the summary prompt lists, and their lines.
struct PromptExamples {
  std::string lines;  // "1. Score +0.1235 (12.3%): <parent brief> -> <child brief>", joined with "\n"
  std::size_t count = 0;
};

// The first `max_examples` records with an improvement above 0, in the
// order given (the tracker's: the order of the steps until its list first
// overflows, best first after).
PromptExamples prompt_examples(std::span<const ImprovementRecord> records, std::uint64_t max_examples);

// The JSON schema of the model's summary reply, members in the order sent.
quenlor::codec::JsonValue experience_summary_schema();

// The reply's object: the span from its first "{" to its last "}" read as
// one ParsedSummary.
error::Result<ParsedSummary, std::string> parse_summary_response(std::string_view reply);

// The model-backed summariser: the domain's name ("zir_trading"), the
// engine that answers its model calls and its settings.
template <class Engine>
  requires controller::MutationEngine<Engine>
struct LlmExperienceAnalyzer {
  std::string domain;
  Engine& engine;
  ExperienceConfig config;

  PromptExamples prompt_examples(std::span<const ImprovementRecord> records) const {
    return experience::prompt_examples(records, config.max_prompt_examples);
  }
};

}  // namespace vesko::evolution::experience
