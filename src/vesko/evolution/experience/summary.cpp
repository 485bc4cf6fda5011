/*
 * Keeps the running statistics of a run and handles both ends of the summary exchange with the
 * model. Records flow into add_improvement one at a time, and prompt_examples renders the
 * improving ones as numbered lines. The schema describes the reply wanted, and
 * parse_summary_response reads that reply into a ParsedSummary or returns an error text. Apart
 * from the summary object that add_improvement updates, the functions share no state.
 */
#include "vesko/evolution/experience/summary.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "common/codec/utf8.h"
#include "vesko/evolution/text.h"

namespace vesko::evolution::experience {
namespace {

constexpr std::size_t kPreview = 200;

quenlor::codec::JsonValue typed(std::string_view type) {
  quenlor::codec::JsonValue value = quenlor::codec::JsonValue::object();
  value["type"] = type;
  return value;
}

quenlor::codec::JsonValue string_array() {
  quenlor::codec::JsonValue value = typed("array");
  value["items"] = typed("string");
  return value;
}

// Takes its value by copy, so a fresh typed() or string_array() result can be passed in and
// returned with the extra member.
quenlor::codec::JsonValue described(quenlor::codec::JsonValue value, std::string_view description) {
  value["description"] = description;
  return value;
}

}  // namespace

void ExperienceSummary::add_improvement(ImprovementRecord record) {
  const double x = record.score_improvement;
  ++total_steps;
  // Written as a negation so that NaN also leaves here: it has counted as a step, but must not
  // reach the mean, where it would stay for good.
  if (!(x > 0)) {
    if (x < 0) ++regressions;
    return;
  }
  const auto n = static_cast<double>(successful_improvements);
  ++successful_improvements;
  // n is the count before this record. With a mean of 0.2 over one record, a new 0.4 gives (0.4 +
  // 0.2 * 1) / 2 = 0.3.
  avg_improvement = (x + avg_improvement * n) / (n + 1);
  // The strict comparison keeps the earlier record on a tie. This copy has to come before the move
  // into top_improvements below.
  if (!best_improvement || x > best_improvement->score_improvement) best_improvement = record;
  top_improvements.push_back(std::move(record));
  // The newcomer starts at the back and the sort is stable, so one that ties with the tenth lands
  // eleventh and is cut.
  sort_largest_first(top_improvements);
  if (top_improvements.size() > kTopImprovements) top_improvements.resize(kTopImprovements);
}

std::string format_metrics_brief(const traits::EvaluationMetrics& metrics) {
  std::string out;
  std::size_t shown = 0;
  for (const auto& [name, value] : metrics.metrics) {
    if (shown == 3) break;
    if (shown++ > 0) out.append(", ");
    out.append(name).append("=").append(text::fixed(value, 2));
  }
  return out;
}

PromptExamples prompt_examples(std::span<const ImprovementRecord> records, std::uint64_t max_examples) {
  PromptExamples examples;
  for (const ImprovementRecord& record : records) {
    // Tested before anything is added, so a maximum of 0 gives no lines. Skipped records do not
    // use up the maximum or a number, since count advances only for listed ones.
    if (examples.count == max_examples) break;
    if (!(record.score_improvement > 0)) continue;
    if (examples.count > 0) examples.lines.push_back('\n');
    ++examples.count;
    examples.lines.append(std::to_string(examples.count)).append(". Score +");
    examples.lines.append(text::fixed(record.score_improvement, 4)).append(" (");
    examples.lines.append(text::fixed(record.improvement_percentage, 1)).append("%): ");
    examples.lines.append(format_metrics_brief(record.parent_metrics)).append(" -> ");
    examples.lines.append(format_metrics_brief(record.child_metrics));
  }
  return examples;
}

quenlor::codec::JsonValue experience_summary_schema() {
  using quenlor::codec::JsonValue;
  JsonValue insight = typed("object");
  JsonValue insight_properties = JsonValue::object();
  insight_properties["category"] = typed("string");
  insight_properties["description"] = typed("string");
  JsonValue confidence = typed("number");
  confidence["minimum"] = 0;
  confidence["maximum"] = 1;
  insight_properties["confidence"] = confidence;
  insight_properties["evidence"] = string_array();
  insight_properties["recommendations"] = string_array();
  insight["properties"] = insight_properties;
  // Each property above is named here too, and others are barred, so a new field must be added in
  // both places. supporting_records is not requested and reads back as empty.
  insight["required"] = JsonValue::array({"category", "description", "confidence", "evidence", "recommendations"});
  insight["additionalProperties"] = false;

  JsonValue properties = JsonValue::object();
  properties["summary"] = described(typed("string"), "2-3 paragraph overview of what worked well during evolution");
  properties["successful_patterns"] =
      described(string_array(), "Common patterns observed in successful mutations");
  properties["recommendations"] = described(string_array(), "Actionable suggestions for future evolution runs");
  JsonValue key_insights = typed("array");
  key_insights["items"] = insight;
  // ParsedSummary accepts this key as an alias of its insights field; renaming it here alone would
  // leave the insights unread.
  properties["key_insights"] = key_insights;

  JsonValue schema = typed("object");
  schema["properties"] = properties;
  schema["required"] = JsonValue::array({"summary", "successful_patterns", "recommendations", "key_insights"});
  schema["additionalProperties"] = false;
  return schema;
}

error::Result<ParsedSummary, std::string> parse_summary_response(std::string_view reply) {
  const std::size_t first = reply.find('{');
  const std::size_t last = reply.rfind('}');
  // The order check catches a reply such as "} {", where both braces exist but enclose nothing.
  if (first == std::string_view::npos || last == std::string_view::npos || last <= first) {
    return "No JSON object found in response: " + std::string(quenlor::codec::utf8_prefix(reply, kPreview));
  }
  // Prose around the object is dropped: in "Here: {"summary":"x"} Done" the braces sit at 6 and
  // 20, so 15 bytes are taken. A later "}" in the prose would stretch the span and make the read
  // fail.
  const std::string_view taken = reply.substr(first, last - first + 1);
  try {
    return quenlor::codec::read_json_text<ParsedSummary>(taken);
  } catch (const quenlor::codec::CodecError& failure) {
    return "Failed to parse JSON: " + failure.message() + ". Response: " +
           std::string(quenlor::codec::utf8_prefix(taken, kPreview));
  }
}

}  // namespace vesko::evolution::experience
