/*
 * Covers the running summary of improvement records, the short example lines built for a prompt,
 * the schema sent for a reply, and the parser for that reply. Records are offered one at a time to
 * add_improvement, which updates counters, the average, the best record and a capped list of the
 * largest. The parser is looser than the schema, taking defaults, extra keys and arrays in place
 * of objects, and it reports failures as values with an exact text instead of throwing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "vesko/evolution/experience/summary.h"

namespace {

using namespace vesko::evolution::experience;
using vesko::evolution::Uuid;
using vesko::evolution::traits::EvaluationMetrics;

// Builds a record whose score change is x. The note argument ends up as child_content, which the
// tests read back to tell records apart.
ImprovementRecord improving(double x, std::string note = "") {
  EvaluationMetrics parent;
  parent.primary_score = 1.0;
  EvaluationMetrics child;
  child.primary_score = 1.0 + x;
  ImprovementRecord record = ImprovementRecord::make(Uuid(), wall_time_from_seconds(0), Uuid(), Uuid(), 0, "p",
                                                     std::move(note), parent, child);
  record.score_improvement = x;  // exactly, whatever 1 + x rounds to
  return record;
}

std::vector<double> scores(const std::vector<ImprovementRecord>& records) {
  std::vector<double> out;
  for (const auto& record : records) out.push_back(record.score_improvement);
  return out;
}

TEST(ExperienceSummary, CountsEveryOfferAndKeepsTheLargestSuccesses) {
  ExperienceSummary summary = ExperienceSummary::make(wall_time_from_seconds(10));
  // Zero counts as a step but as neither success nor regression. The average covers successes
  // only: (0.2 + 0.4) / 2 = 0.3, not the sum over four steps.
  for (const double x : {0.2, 0.0, -0.1, 0.4}) summary.add_improvement(improving(x));
  EXPECT_EQ(summary.total_steps, 4u);
  EXPECT_EQ(summary.successful_improvements, 2u);
  EXPECT_EQ(summary.regressions, 1u);
  EXPECT_DOUBLE_EQ(summary.avg_improvement, 0.3);
  ASSERT_TRUE(summary.best_improvement.has_value());
  EXPECT_EQ(summary.best_improvement->score_improvement, 0.4);
  EXPECT_EQ(scores(summary.top_improvements), (std::vector<double>{0.4, 0.2}));
  // NaN is neither above nor below zero, so it raises only the step count.
  summary.add_improvement(improving(std::nan("")));
  EXPECT_EQ(summary.total_steps, 5u);
  EXPECT_EQ(summary.successful_improvements, 2u);
  EXPECT_EQ(summary.regressions, 1u);
}

TEST(ExperienceSummary, TopImprovementsHoldTheTenLargestStably) {
  ExperienceSummary summary = ExperienceSummary::make(wall_time_from_seconds(0));
  // Offers r1 to r12 with rising scores. The list holds ten, so the two smallest, r1 and r2, fall
  // out and r3 is last.
  for (int i = 1; i <= 12; ++i) summary.add_improvement(improving(i * 0.1, "r" + std::to_string(i)));
  ASSERT_EQ(summary.top_improvements.size(), 10u);
  EXPECT_EQ(summary.top_improvements.front().child_content, "r12");
  EXPECT_EQ(summary.top_improvements.back().child_content, "r3");
  summary.add_improvement(improving(1.2, "again"));
  EXPECT_EQ(summary.top_improvements[0].child_content, "r12");
  EXPECT_EQ(summary.top_improvements[1].child_content, "again");
  EXPECT_EQ(summary.best_improvement->child_content, "r12");  // an equal score does not replace the best
}

TEST(ExperienceSummary, JsonHasTheTwelveKeysAndTheTimeAsSeconds) {
  // The half second is exactly representable as a double, so the text can be compared without
  // rounding noise.
  ExperienceSummary summary = ExperienceSummary::make(wall_time_from_seconds(1700000000.5));
  EXPECT_EQ(quenlor::codec::to_json_text(summary),
            R"({"total_steps":0,"successful_improvements":0,"regressions":0,"avg_improvement":0.0,)"
            R"("best_improvement":null,"insights":[],"top_improvements":[],"successful_patterns":[],)"
            R"("regression_patterns":[],"recommendations":[],"llm_summary":null,"generated_at":1700000000.5})");
  // A time before the epoch is written as 0.0 rather than as a negative number.
  EXPECT_NE(quenlor::codec::to_json_text(ExperienceSummary::make(wall_time_from_seconds(-5))).find(
                R"("generated_at":0.0)"),
            std::string::npos);
}

// Leaves the primary score at its default of 0.0, so tests using this depend on the named metrics
// alone.
EvaluationMetrics with_metrics(vesko::evolution::traits::MetricMap metrics) {
  EvaluationMetrics m;
  m.metrics = std::move(metrics);
  return m;
}

TEST(PromptExamples, ListTheFirstImprovingRecords) {
  // At most three metrics are shown, taken in name order, so d is left out although it was listed
  // first. The value 3.005 is stored slightly below its decimal form and therefore prints as 3.00.
  EXPECT_EQ(format_metrics_brief(with_metrics({{"d", 4.0}, {"a", 1.0}, {"c", 3.005}, {"b", -2.0}})),
            "a=1.00, b=-2.00, c=3.00");
  EXPECT_EQ(format_metrics_brief(EvaluationMetrics{}), "");

  // Replacing both metrics sets leaves their primary scores at zero, so the +0.1235 expected below
  // can only come from score_improvement, and 12.3% from the stored percentage.
  ImprovementRecord first = improving(0.123456);
  first.improvement_percentage = 12.34;
  first.parent_metrics = with_metrics({{"sharpe", 0.5}});
  first.child_metrics = with_metrics({{"sharpe", 0.75}, {"cagr", 0.1}});
  ImprovementRecord from_zero = improving(0.5);
  // An infinite percentage is printed as inf instead of being dropped.
  from_zero.improvement_percentage = std::numeric_limits<double>::infinity();
  const std::vector<ImprovementRecord> records = {improving(-1.0), first, improving(0.0), from_zero, improving(0.3)};
  // The limit counts kept records, not scanned ones. The records at -1.0 and 0.0 are passed over,
  // and numbering runs over the two that remain. Since from_zero has no metrics, both sides of its
  // arrow are empty.
  const PromptExamples examples = prompt_examples(records, 2);
  EXPECT_EQ(examples.count, 2u);
  EXPECT_EQ(examples.lines,
            "1. Score +0.1235 (12.3%): sharpe=0.50 -> cagr=0.10, sharpe=0.75\n"
            "2. Score +0.5000 (inf%):  -> ");
  // With room for ten, the three records with a positive change are all taken.
  EXPECT_EQ(prompt_examples(records, 10).count, 3u);
  EXPECT_EQ(prompt_examples({}, 10).lines, "");
}

TEST(ExperienceSummarySchema, IsTheReplyShapeInOrder) {
  // Compared as one string, so the order of the keys counts as well as their content. Descriptions
  // are part of the text too: rewording one means changing this expectation.
  EXPECT_EQ(experience_summary_schema().dump(),
            R"({"type":"object","properties":{"summary":{"type":"string","description":"2-3 paragraph overview of )"
            R"(what worked well during evolution"},"successful_patterns":{"type":"array","items":{"type":"string"},)"
            R"("description":"Common patterns observed in successful mutations"},"recommendations":{"type":"array",)"
            R"("items":{"type":"string"},"description":"Actionable suggestions for future evolution runs"},)"
            R"("key_insights":{"type":"array","items":{"type":"object","properties":{"category":{"type":"string"},)"
            R"("description":{"type":"string"},"confidence":{"type":"number","minimum":0,"maximum":1},"evidence":)"
            R"({"type":"array","items":{"type":"string"}},"recommendations":{"type":"array","items":{"type":)"
            R"("string"}}},"required":["category","description","confidence","evidence","recommendations"],)"
            R"("additionalProperties":false}}},"required":["summary","successful_patterns","recommendations",)"
            R"("key_insights"],"additionalProperties":false})");
}

TEST(ParseSummaryResponse, ReadsTheBraceSpan) {
  // The parser takes the text from the first opening brace to the last closing one, which strips
  // the prose and the code fence. The second insight is an array and is read by position:
  // category, description, confidence, evidence.
  const auto parsed = parse_summary_response(
      "Here it is:\n```json\n{\"summary\": \"S\", \"key_insights\": [{\"category\": \"risk\", \"confidence\": 0.8, "
      "\"extra\": 1}, [\"c\", \"d\", 0.5, [\"e\"]]], \"successful_patterns\": [\"p\"], \"other\": true}\n```\nBye.");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->summary, "S");
  EXPECT_EQ(parsed->successful_patterns, std::vector<std::string>{"p"});
  ASSERT_EQ(parsed->insights.size(), 2u);
  // Keys missing from an insight become empty text or empty lists, and the extra key is ignored.
  EXPECT_EQ(parsed->insights[0], (EvolutionInsight{"risk", "", 0.8, {}, {}, {}}));
  EXPECT_EQ(parsed->insights[1], (EvolutionInsight{"c", "d", 0.5, {"e"}, {}, {}}));
  EXPECT_TRUE(parsed->recommendations.empty());

  // Uses insights where the first reply used key_insights: both names fill the same field. An
  // empty object still counts as an insight, with confidence 0.0.
  const auto no_summary = parse_summary_response(R"({"insights": [{}]})");
  ASSERT_TRUE(no_summary.ok());
  EXPECT_EQ(no_summary->summary, "");
  EXPECT_EQ(no_summary->insights[0].confidence, 0.0);
  // Text before the first brace is passed over.
  const auto after_prose = parse_summary_response(R"([1] {"recommendations": ["r"]} done)");
  ASSERT_TRUE(after_prose.ok());
  EXPECT_EQ(after_prose->recommendations, std::vector<std::string>{"r"});
}

TEST(ParseSummaryResponse, FailuresQuoteAtMostTwoHundredBytes) {
  struct Case {
    std::string reply;
    std::string failure;
  };
  // The é takes two bytes, 200 and 201, so a cut at exactly 200 would split it. The quote stops at
  // 199 to stay valid UTF-8.
  const std::string long_prose = std::string(199, 'a') + "\u00e9 and more";
  // In the third row the closing brace comes before the opening one, so there is no span. In the
  // fourth the span covers both objects, and reading stops at the a of "and", column 10. In the
  // fifth the two names of the insights field meet in one object and count as a duplicate.
  const std::vector<Case> cases = {
      {"no json at all", "No JSON object found in response: no json at all"},
      {long_prose, "No JSON object found in response: " + std::string(199, 'a')},
      {"} before {", "No JSON object found in response: } before {"},
      {R"({"a": 1} and {"b": 2})",
       R"(Failed to parse JSON: trailing characters at line 1 column 10. Response: {"a": 1} and {"b": 2})"},
      {R"({"insights": [], "key_insights": []})",
       R"(Failed to parse JSON: duplicate field `insights` at line 1 column 36. Response: {"insights": [], "key_insights": []})"},
      {R"({"insights": [{"confidence": "high"}]})",
       R"(Failed to parse JSON: invalid type: string "high", expected f64 at line 1 column 38. Response: {"insights": [{"confidence": "high"}]})"},
      {R"({"summary": 3})",
       R"(Failed to parse JSON: invalid type: integer `3`, expected a string at line 1 column 14. Response: {"summary": 3})"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_summary_response(c.reply);
    // Has to stop the test here, since error() is meaningful only on a failed result.
    ASSERT_FALSE(parsed.ok()) << c.reply;
    EXPECT_EQ(parsed.error(), c.failure);
  }
}

}  // namespace
