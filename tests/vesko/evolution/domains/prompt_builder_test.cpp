/*
 * Checks the text the prompt builder hands out and the patches it reads from replies. A prompt
 * here is a reference: a fixed prefix that names a template, then a JSON object with the
 * template's variables. Most tests build a user prompt, let user_vars strip the prefix and parse
 * the rest, and compare single variables, which pins rounding, ordering, limits and fallbacks. The
 * reply test goes the other way, from raw text to a patch or a typed error. One constant builder
 * serves all the tests.
 */
#include "vesko/evolution/domains/zir_trading/prompt_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "vesko/evolution/domains/zir_trading_fixtures.h"

namespace {

using zir_trading_testing::keys_of;
namespace trading = vesko::evolution::domains::zir_trading;
using quenlor::codec::JsonValue;
using trading::ZirTradingPromptBuilder;
using vesko::evolution::content::EvolveBlockScript;
using vesko::evolution::traits::AttemptRecord;
using vesko::evolution::traits::EvaluationMetrics;

constexpr std::string_view kUserPrefix = "@@quenlor-template:agent/vazozizuvir_zir_user ";

// The variables of a user prompt, read back from its reference.
JsonValue user_vars(const std::string& prompt) {
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. It
  // has to be an EXPECT because gtest's ASSERT macros need a function returning void; after a
  // mismatch the parse below still runs on whatever follows.
  EXPECT_EQ(prompt.rfind(kUserPrefix, 0), 0u) << prompt;
  return quenlor::codec::read_json_text<JsonValue>(std::string_view(prompt).substr(kUserPrefix.size()));
}

// Metrics of a successful run with no artifacts; a test adds those itself when it needs them.
EvaluationMetrics scored(double primary, std::map<std::string, double> metrics = {}) {
  EvaluationMetrics out;
  out.primary_score = primary;
  out.metrics = std::move(metrics);
  out.success = true;
  return out;
}

const ZirTradingPromptBuilder kBuilder;

TEST(ZirTradingPrompts, SystemBugFixAndJsonCorrectionReferences) {
  EXPECT_EQ(kBuilder.system_prompt(), "@@quenlor-template:agent/vazozizuvir_zir_system {}");
  // The variables come out in the template's order, not the argument order: the error comes first
  // although the script is passed first. Comparing the whole text pins that order, and the same
  // holds for the JSON correction below.
  EXPECT_EQ(kBuilder.bug_fix_prompt(EvolveBlockScript("Buy = \"x\";\n"), "line 1: bad"),
            R"(@@quenlor-template:agent/vazozizuvir_bug_fix {"error_message":"line 1: bad","buggy_content":"Buy = \"x\";\n"})");
  EXPECT_EQ(kBuilder.json_correction_prompt("{oops", "expected value"),
            R"(@@quenlor-template:agent/vazozizuvir_json_correction {"parse_error":"expected value","malformed_response":"{oops"})");
}

TEST(ZirTradingPrompts, AParentWithoutMetricsShowsItsPrimaryScore) {
  const JsonValue vars = user_vars(kBuilder.user_prompt(EvolveBlockScript("Buy = 1;"), scored(1.23456), {}, {}, {}));
  // The list is compared in sequence, so a moved variable fails as well as a missing one.
  EXPECT_EQ(keys_of(vars),
            (std::vector<std::string>{"evaluation_context", "qualified_objective", "qualification_failures",
                                      "closed_trades_by_symbol", "sharpe", "total_return", "max_drawdown", "calmar",
                                      "num_trades", "robust_kpis", "hints", "history", "hof", "inspirations",
                                      "code"}));
  // Numbers and booleans are passed as strings too, such as "0" and "false".
  for (const auto& item : vars.items()) EXPECT_TRUE(item.value().is_string()) << item.key();
  // With no "sharpe" metric the primary score takes its place, 1.23456 rounded to four decimals.
  // The other metrics have no such fallback and show zero.
  EXPECT_EQ(vars["sharpe"], "1.2346");
  EXPECT_EQ(vars["total_return"], "0.0000");
  EXPECT_EQ(vars["max_drawdown"], "0.0000");
  EXPECT_EQ(vars["calmar"], "0.0000");
  EXPECT_EQ(vars["num_trades"], "0");
  EXPECT_EQ(vars["qualified_objective"], "false");
  for (const char* empty : {"evaluation_context", "qualification_failures", "closed_trades_by_symbol", "robust_kpis",
                            "hints", "history", "hof", "inspirations"}) {
    // Sections without content are present as empty strings, not left out.
    EXPECT_EQ(vars[empty], "") << empty;
  }
  EXPECT_EQ(vars["code"], "Buy = 1;");
}

TEST(ZirTradingPrompts, ParentMetricsArtifactsHintsAndHistory) {
  EvaluationMetrics parent = scored(0.5, {{"sharpe", 0.71235},
                                          {"total_return", 0.15},
                                          {"max_drawdown", -0.08},
                                          {"calmar", 1.25},
                                          {"num_trades", 12.5},
                                          {"fitness_version", 3.0},
                                          {"robust_score", 0.5},
                                          {"exposure_percent", 42.0},
                                          {"cv_test_max_dd", 0.123456}});
  // Artifacts are shown as their stored text, so the string "null" appears as the word null and
  // not as an empty section.
  parent.artifacts["evaluation_context"] = R"({"tickers":["A"]})";
  parent.artifacts["qualification_failures"] = "null";
  parent.artifacts["closed_trades_by_symbol"] = R"({"A":3})";
  // The report repeats robust_score and holds a null cv_regimes. Neither shows up among the
  // diagnostics expected below, while the other three entries do, as compact JSON.
  parent.artifacts["robustness_report"] =
      R"({"robust_score":0.5,"score_terms":{"cv":-0.1},"cv_regimes":null,"benchmark_relative":{"qualifies":false},)"
      R"("walk_forward":[1,2]})";
  const std::vector<std::string> areas = {"cut the drawdown", "trade more"};
  const std::vector<AttemptRecord> attempts = {{"tighter stop", "improved +0.1", 3}, {"(no note)", "regressed", 4}};
  const JsonValue vars =
      user_vars(kBuilder.user_prompt(EvolveBlockScript("Buy = 1;"), parent, {}, areas, attempts));
  EXPECT_EQ(vars["evaluation_context"], R"({"tickers":["A"]})");
  EXPECT_EQ(vars["qualified_objective"], "true");
  EXPECT_EQ(vars["qualification_failures"], "null");
  EXPECT_EQ(vars["closed_trades_by_symbol"], R"({"A":3})");
  EXPECT_EQ(vars["sharpe"], "0.7124");  // 0.71235 lies just above the tie on its binary value
  EXPECT_EQ(vars["num_trades"], "12");  // ties to even
  // The lines follow the builder's own order, neither the map's sorted order nor the order given
  // above, and fitness_version is not among them.
  EXPECT_EQ(vars["robust_kpis"],
            "- exposure_percent: 42.0000\n- cv_test_max_dd: 0.1235\n- robust_score: 0.5000\n"
            "\nValidation diagnostics (selection score excludes trial-count deflation; approximate trade attribution "
            "is not a precise sample count):\n"
            "- score_terms: {\"cv\":-0.1}\n- benchmark_relative: {\"qualifies\":false}\n- walk_forward: [1,2]\n");
  // Hints are joined by line breaks with none at the end, unlike the history and the KPI lines,
  // which each end in one.
  EXPECT_EQ(vars["hints"], "- cut the drawdown\n- trade more");
  EXPECT_EQ(vars["history"],
            "Outcomes of recent mutation attempts in this session (build on what improved; avoid re-trying what "
            "failed unchanged \xE2\x80\x94 refine the idea or try a different mechanism):\n"
            "- [iter 3] tighter stop \xE2\x86\x92 improved +0.1\n- [iter 4] (no note) \xE2\x86\x92 regressed\n");

  // A report that does not parse adds no diagnostics.
  parent.artifacts["robustness_report"] = "{not json";
  // Only the diagnostics disappear; the lines built from the metrics stay the same.
  EXPECT_EQ(user_vars(kBuilder.user_prompt(EvolveBlockScript("x"), parent, {}, {}, {}))["robust_kpis"],
            "- exposure_percent: 42.0000\n- cv_test_max_dd: 0.1235\n- robust_score: 0.5000\n");
}

TEST(ZirTradingPrompts, TopProgramsAndBetterProgramsAmongTheInspirations) {
  const EvolveBlockScript parent("parent text");
  std::vector<ZirTradingPromptBuilder::Inspiration> inspirations;
  // The order is deliberately not sorted by score, so the expected texts show whether list order
  // or score decides.
  inspirations.emplace_back(EvolveBlockScript("p09"), scored(0.9));
  inspirations.emplace_back(EvolveBlockScript("p12"), scored(1.2, {{"sharpe", 0.5}, {"max_drawdown", -0.1}}));
  inspirations.emplace_back(EvolveBlockScript("parent text"), scored(1.8));  // the parent's own text: never shown
  inspirations.emplace_back(EvolveBlockScript("p15"), scored(1.5, {{"total_return", 0.25}}));
  inspirations.emplace_back(EvolveBlockScript("p20"), scored(2.0));
  const JsonValue vars = user_vars(kBuilder.user_prompt(parent, scored(1.0), inspirations, {}, {}));
  // The first three entries appear in list order, counted from 0, and the parent's own text still
  // gets its row as #2. An entry without a sharpe metric shows its score instead, so 1.8 gives
  // sharpe=1.800.
  EXPECT_EQ(vars["hof"],
            "- #0: objective_score=0.9000 sharpe=0.900 max_dd=0.000 total_return=0.000\n"
            "- #1: objective_score=1.2000 sharpe=0.500 max_dd=-0.100 total_return=0.000\n"
            "- #2: objective_score=1.8000 sharpe=1.800 max_dd=0.000 total_return=0.000\n");
  // Against a parent score of 1.0, p09 is too low and the parent's own text is skipped, which
  // leaves p12 and p15, counted from 1. p20 is absent although it scores highest, so the list is
  // not a ranking.
  EXPECT_EQ(vars["inspirations"],
            "Programs from this session that scored HIGHER than the parent (you may borrow or cross over ideas from "
            "these):\n"
            "--- inspiration #1 (score 1.200) ---\n```text\np12\n```\n"
            "--- inspiration #2 (score 1.500) ---\n```text\np15\n```\n");

  // None better: no header; a NaN score counts as better.
  EXPECT_EQ(user_vars(kBuilder.user_prompt(parent, scored(5.0), inspirations, {}, {}))["inspirations"], "");
  std::vector<ZirTradingPromptBuilder::Inspiration> odd;
  // A plain greater-than test would drop this entry, because NaN > 5.0 is false.
  odd.emplace_back(EvolveBlockScript("nan"), scored(std::nan("")));
  EXPECT_EQ(user_vars(kBuilder.user_prompt(parent, scored(5.0), odd, {}, {}))["inspirations"],
            "Programs from this session that scored HIGHER than the parent (you may borrow or cross over ideas from "
            "these):\n--- inspiration #1 (score NaN) ---\n```text\nnan\n```\n");
}

TEST(ZirTradingPrompts, LongInspirationsAreCutAtAWholeCharacter) {
  // 1499 ASCII bytes, then a two-byte character across byte 1500.
  const std::string text = std::string(1499, 'a') + "\xC3\xA9" + "tail";
  std::vector<ZirTradingPromptBuilder::Inspiration> inspirations;
  inspirations.emplace_back(EvolveBlockScript(text), scored(2.0));
  inspirations.emplace_back(EvolveBlockScript(std::string(1500, 'b')), scored(3.0));
  const std::string shown =
      user_vars(kBuilder.user_prompt(EvolveBlockScript("x"), scored(1.0), inspirations, {}, {}))["inspirations"];
  // The truncation mark stands on a line of its own, inside the fence.
  EXPECT_NE(shown.find("```text\n" + std::string(1499, 'a') + "\n// \xE2\x80\xA6(truncated)\n```\n"),
            std::string::npos);
  EXPECT_NE(shown.find("```text\n" + std::string(1500, 'b') + "\n```\n"), std::string::npos);  // exactly 1500: whole
}

TEST(ZirTradingReplies, ParseResponse) {
  struct Case {
    const char* reply;
    std::string patch;  // the patch's JSON text, or "error: " and the error's display text
  };
  // full_rewrite wins over code, and either one empties the blocks. A code or note of the wrong
  // type is treated as absent, so {"code":5} falls through to its blocks, which come out sorted by
  // name. An empty blocks object gives an empty patch, but a block whose value is not a string is
  // an error naming its path.
  const Case cases[] = {
      {R"({"full_rewrite":"A","code":"B","note":"n"})", R"({"full_rewrite":"A","note":"n","blocks":{}})"},
      {R"( {"code":"B","blocks":{"x":"1"}} )", R"({"full_rewrite":"B","note":null,"blocks":{}})"},
      {R"({"code":5,"blocks":{"b":"2","a":"1"},"note":7})", R"({"full_rewrite":null,"note":null,"blocks":{"a":"1","b":"2"}})"},
      {R"({"full_rewrite":null,"blocks":{},"question":"why?"})", R"({"full_rewrite":null,"note":null,"blocks":{}})"},
      {R"({"blocks":{"a":1}})", "error: invalid format: blocks.a must be a string"},
      {R"({"blocks":[]})", R"(error: invalid format: expected {"blocks": {...}} or {"code": "..."})"},
      {R"(["code"])", R"(error: invalid format: expected {"blocks": {...}} or {"code": "..."})"},
      {R"("x")", R"(error: invalid format: expected {"blocks": {...}} or {"code": "..."})"},
  };
  for (const Case& c : cases) {
    const auto parsed = kBuilder.parse_response(c.reply);
    const std::string got =
        parsed.ok() ? quenlor::codec::to_json_text(parsed.value()) : "error: " + parsed.error().display();
    EXPECT_EQ(got, c.patch) << c.reply;
  }
  // The reply must be JSON from its first character: the object inside the prose is not searched
  // for, and parsing fails at the 'H' in column 1.
  const auto prose = kBuilder.parse_response("Here it is: {\"code\":\"x\"}");
  ASSERT_FALSE(prose.ok());
  EXPECT_EQ(prose.error().kind(), vesko::evolution::error::ParseErrorKind::InvalidJson);
  // Only the start of the message is compared, so text after the position does not matter.
  EXPECT_EQ(prose.error().text().rfind("expected value at line 1 column 1", 0), 0u) << prose.error().text();
}

}  // namespace
