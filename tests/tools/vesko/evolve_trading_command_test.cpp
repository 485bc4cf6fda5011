// build/vesko evolve, the formula trading domain end to end: the checker,
// the benchmark execution settings, the fitness rules, the prompts and the
// reading of replies on standard input, and scripts scored on the sample
// data through the in-process tool server.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "evolve_tool.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

using nlohmann::json;
using test_support::ScopedEnv;
using test_support::TempFolder;
using test_support::ToolRun;
using vesko_evolve_testing::evolve;
using vesko_evolve_testing::parsed;

// Runs the evolve subcommands as separate programs and compares their exit codes and output, often
// byte for byte. The tests rely on one convention: exit 0 carries an answer, exit 1 comes with an
// error object on standard output, and exit 2 means wrong usage. A script refused by check is
// still an answer, while the same refusal inside score is a failure, so both tests share this
// message start. The scoring fixture also sets the working folder and environment that the started
// programs inherit.
const std::string kViolationStart = "Benchmark-relative evaluation owns execution settings: ";

TEST(VeskoEvolveTrading, CheckAScriptFromAFileOrStandardInput) {
  TempFolder folder;
  const ToolRun passes = evolve({"check", folder.file("ok.zir", "Buy = Cross(C, MA(C, 5));\nShort = 0;\n").string()});
  ASSERT_EQ(passes.exit_code, 0) << passes.err;
  EXPECT_EQ(passes.out, "{\"ok\":true}\n");
  // With no path the script is read from standard input. The refusal is the result asked for, so
  // the exit code stays 0 and the reason arrives under violation.
  const ToolRun refused = evolve({"check"}, std::string("SetOption(name, 1);"));
  ASSERT_EQ(refused.exit_code, 0) << refused.err;
  EXPECT_EQ(parsed(refused.out)["violation"],
            kViolationStart + "dynamic SetOption is not allowed; keep signal logic and let the evaluator set capital, "
                              "costs, prices, and sizing");
  // rfind with position 0 gives 0 only when the text starts with the prefix, which leaves the
  // parser's own detail after it open.
  EXPECT_EQ(parsed(evolve({"check"}, std::string("Buy = ;")).out)["violation"].get<std::string>().rfind(
                "Benchmark-relative ZIR must parse completely: Parsing Error: ", 0),
            0u);
  EXPECT_EQ(evolve({"check", "a", "b"}).exit_code, 2);
}

TEST(VeskoEvolveTrading, ConstrainTheArgumentsOfABenchmarkRelativeRun) {
  // The caller's five positions become one and max_short_positions disappears from the answer.
  // Comparing the raw text also pins the order of the keys and the 100.0 written as a fraction.
  const ToolRun run = evolve(
      {"constrain"},
      std::string(R"({"arguments":{"max_positions":5,"max_short_positions":2},"validation":{"fitness_objective":"benchmark_relative_v2"}})"));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            R"({"max_positions":1,"portfolio_mode":"portfolio","max_long_positions":1,"position_size_pct":100.0,)"
            R"("trade_scenario":"next_bar_open_stops_intraday","trade_delay_bars":1,"allow_same_bar_exit":false,)"
            R"("use_prev_bar_equity_for_pos_sizing":true,"same_symbol_reentry_delay_bars":1})"
            "\n");
  // Without a validation section the arguments come back as given, so the short limit dropped
  // above survives here.
  const ToolRun unchanged = evolve({"constrain"}, std::string(R"({"arguments":{"max_short_positions":2}})"));
  EXPECT_EQ(unchanged.out, "{\"max_short_positions\":2}\n");
  // The misspelled key args is reported as a JsonError with exit 1; it is not taken as an empty
  // request.
  const ToolRun unknown = evolve({"constrain"}, std::string(R"({"args":{}})"));
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(parsed(unknown.out)["error"]["kind"], "JsonError");
}

TEST(VeskoEvolveTrading, FitnessOfAToolResult) {
  // This config has no validation section, so the primary score is the Sharpe ratio of 1.2. Calmar
  // is CAR over the size of the drawdown: 10 / 8 = 1.25. Ticker A has no trades in the result and
  // is still listed, with a count of 0.
  const ToolRun run = evolve(
      {"fitness"},
      std::string(R"({"result":{"metrics":{"SharpeRatio":1.2,"NetProfitPercent":15,"MaxSystemDrawdownPercent":-8,"CAR":10},)"
                  R"("ticker_count":2},"config":{"tickers":["A"]},"script":"Buy = 1;","doctor_missing_stop_loss":1})"));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json metrics = parsed(run.out);
  EXPECT_EQ(metrics["primary_score"], 1.2);
  EXPECT_EQ(metrics["metrics"]["calmar"], 1.25);
  EXPECT_EQ(metrics["metrics"]["doctor_missing_stop_loss"], 1.0);
  EXPECT_EQ(metrics["artifacts"]["closed_trades_by_symbol"], R"({"A":0})");
  EXPECT_EQ(metrics["features"]["line_count"], 1.0);

  // An empty validation object is enough to require the robust_score report; its absence is then
  // an error and no Sharpe score takes its place.
  const ToolRun failed = evolve({"fitness"}, std::string(R"({"result":{"metrics":{}},"config":{"validation":{}}})"));
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(parsed(failed.out)["error"]["message"],
            "evaluation failed: Required robust_score report is missing. No comparable fitness score was produced; "
            "Sharpe fallback is disabled.");
  // Standard error repeats the message of the JSON error behind the name of the subcommand, for a
  // person reading the terminal.
  EXPECT_EQ(failed.err,
            "vesko evolve fitness: evaluation failed: Required robust_score report is missing. No comparable fitness "
            "score was produced; Sharpe fallback is disabled.\n");
}

TEST(VeskoEvolveTrading, PromptsAndReplies) {
  // A prompt is printed as a template name followed by its variables as JSON. The system prompt
  // has none, hence the empty object.
  EXPECT_EQ(evolve({"prompt", "system"}).out,
            R"({"prompt":"@@quenlor-template:agent/vazozizuvir_zir_system {}"})"
            "\n");
  const ToolRun user = evolve(
      {"prompt", "user"},
      std::string(R"({"parent":{"program":"p","metrics":{"primary_score":1.0,"metrics":{},"artifacts":{},"features":{},)"
                  R"("success":true}},"inspirations":[{"program":"q","metrics":{"primary_score":1.2,"metrics":{},)"
                  R"("artifacts":{},"features":{},"success":true}}],"areas":["cut losses"],)"
                  R"("attempts":[{"note":"n","outcome":"o","generation":2}]})"));
  ASSERT_EQ(user.exit_code, 0) << user.err;
  const std::string prompt = parsed(user.out)["prompt"];
  const std::string prefix = "@@quenlor-template:agent/vazozizuvir_zir_user ";
  // This has to stop the test: the substr below cuts by the length of the prefix and would hand
  // json::parse the wrong text if the prompt began otherwise.
  ASSERT_EQ(prompt.rfind(prefix, 0), 0u) << prompt;
  const json vars = json::parse(prompt.substr(prefix.size()));
  // The parent's inner metrics are empty, so the 1.0000 comes from its primary score of 1.0.
  EXPECT_EQ(vars["sharpe"], "1.0000");
  EXPECT_EQ(vars["hints"], "- cut losses");
  // The one inspiration, q, shows up twice: here numbered from 0, and in the inspirations text
  // below numbered from 1. Drawdown and return are missing from its metrics and print as 0.000.
  EXPECT_EQ(vars["hof"], "- #0: objective_score=1.2000 sharpe=1.200 max_dd=0.000 total_return=0.000\n");
  EXPECT_NE(vars["inspirations"].get<std::string>().find("--- inspiration #1 (score 1.200) ---\n```text\nq\n```\n"),
            std::string::npos);
  // The whole string is compared, so the order of the variables counts: error_message comes first
  // although the request names the program first.
  EXPECT_EQ(parsed(evolve({"prompt", "bug-fix"}, std::string(R"({"program":"x","error":"e"})")).out)["prompt"],
            R"(@@quenlor-template:agent/vazozizuvir_bug_fix {"error_message":"e","buggy_content":"x"})");
  EXPECT_EQ(parsed(evolve({"prompt", "json-correction"}, std::string(R"({"reply":"{","parse_error":"eof"})")).out)["prompt"],
            R"(@@quenlor-template:agent/vazozizuvir_json_correction {"parse_error":"eof","malformed_response":"{"})");
  EXPECT_EQ(evolve({"prompt", "other"}).exit_code, 2);

  // A code that is not a string counts as absent: the 3 gives a null full_rewrite and the blocks
  // are still accepted.
  const ToolRun patch = evolve({"parse-reply"}, std::string(R"({"code":3,"blocks":{"entry":"Buy = 1;"},"note":"n"})"));
  ASSERT_EQ(patch.exit_code, 0) << patch.err;
  EXPECT_EQ(patch.out, R"({"full_rewrite":null,"note":"n","blocks":{"entry":"Buy = 1;"}})" "\n");
  // Blocks are stricter than code: a value that is not a string fails the whole reply, and the
  // message names the block by its path.
  const ToolRun bad = evolve({"parse-reply"}, std::string(R"({"blocks":{"a":1}})"));
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(parsed(bad.out)["error"], json::parse(R"({"kind":"Parse","message":"invalid format: blocks.a must be a string"})"));
  EXPECT_EQ(parsed(evolve({"parse-reply"}, std::string("{}")).out)["error"]["message"],
            R"(invalid format: expected {"blocks": {...}} or {"code": "..."})");
}

// Scores run from the source folder (the tool server keeps data_dir under
// the working folder) with the sample symbol index and a home of their own.
class VeskoEvolveScore : public ::testing::Test {
 protected:
  // The working folder belongs to the whole process and is inherited by the programs it starts.
  // The relative data_dir and strategy path resolve only from the source folder, so the old folder
  // is saved before the switch.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(QUENLOR_SOURCE_DIR);
  }
  // Without this, later tests in the same process would start in the source folder.
  void TearDown() override { std::filesystem::current_path(previous_); }

  // The extra text is spliced in just before the closing brace, so it must begin with a comma when
  // it is not empty.
  std::string config_file(const std::string& extra = "") const {
    return folder_
        .file("config.json", R"({"tickers":["ACME","BOLT"],"start_date":"2018-01-02","end_date":"2019-12-31",)"
                             R"("data_dir":"data/market")" +
                                 extra + "}")
        .string();
  }

  // Must stay declared before home_, whose initializer reads this folder's path; members are
  // initialized in declaration order.
  TempFolder folder_;
  ScopedEnv home_{"HOME", folder_.path().string()};
  ScopedEnv index_{"QUENLOR_SYMBOL_INDEX_FILE", std::string(QUENLOR_SOURCE_DIR) + "/data/reference/symbol_search_index.json"};
  std::filesystem::path previous_;
};

constexpr const char* kSampleStrategy = "data/strategies/ma_crossover.zir";

TEST_F(VeskoEvolveScore, TheSampleStrategyOnTwoTickers) {
  const ToolRun run = evolve({"score", "--config", config_file(), kSampleStrategy});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json out = parsed(run.out);
  EXPECT_EQ(out["quick_valid"], true);
  const json& metrics = out["metrics"];
  EXPECT_EQ(metrics["success"], true);
  EXPECT_EQ(metrics["metrics"]["ticker_count"], 2.0);
  EXPECT_EQ(metrics["primary_score"], metrics["metrics"]["sharpe"]);
  // The artifact is a string that itself holds JSON, so it is parsed a second time. The json type
  // keeps object keys sorted, so the comparison below does not depend on the order in which the
  // program wrote the symbols.
  const json trades = json::parse(metrics["artifacts"]["closed_trades_by_symbol"].get<std::string>());
  std::vector<std::string> symbols;
  for (const auto& item : trades.items()) symbols.push_back(item.key());
  EXPECT_EQ(symbols, (std::vector<std::string>{"ACME", "BOLT"}));

  // Credentials given are fixed: the same score.
  ScopedEnv token("VESKO_TEST_TOKEN", std::string("secret"));
  // The command line names the variable that holds the token, not the token itself. The checks
  // below require the same answer as without credentials and no trace of the token on standard
  // output.
  const ToolRun signed_in =
      evolve({"score", "--config", config_file(), "--email", "a@b.c", "--token-env", "VESKO_TEST_TOKEN", kSampleStrategy});
  ASSERT_EQ(signed_in.exit_code, 0) << signed_in.err;
  EXPECT_EQ(parsed(signed_in.out), out);
  EXPECT_EQ(signed_in.out.find("secret"), std::string::npos);
}

TEST_F(VeskoEvolveScore, RefusalsAndFailures) {
  // Under this objective score applies the same rule as check, and the sample strategy, which
  // scores well enough without it, is refused for its BuyPrice.
  const ToolRun relative =
      evolve({"score", "--config", config_file(R"(,"validation":{"fitness_objective":"benchmark_relative"})"),
              kSampleStrategy});
  EXPECT_EQ(relative.exit_code, 1);
  EXPECT_EQ(parsed(relative.out)["error"]["message"],
            "evaluation failed: " + kViolationStart +
                "BuyPrice is not allowed; keep signal logic and let the evaluator set capital, costs, prices, and sizing");

  // A script of nothing but white space is not an error: it gets exit 0, quick_valid false and
  // null metrics.
  const ToolRun blank = evolve({"score", "--config", config_file(), folder_.file("blank.zir", "  \n").string()});
  ASSERT_EQ(blank.exit_code, 0) << blank.err;
  EXPECT_EQ(blank.out, "{\"quick_valid\":false,\"metrics\":null}\n");

  const ToolRun broken = evolve({"score", folder_.file("broken.zir", "Buy = ;").string()});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_EQ(parsed(broken.out)["error"]["message"].get<std::string>().rfind(
                "evaluation failed: ZIR syntax error: Parsing Error: ", 0),
            0u);

  // An email without a token variable is wrong usage, exit 2, as is a missing script. A named
  // variable that turns out to be unset is found only while running and gives exit 1.
  EXPECT_EQ(evolve({"score", "--email", "a@b.c", kSampleStrategy}).exit_code, 2);
  EXPECT_EQ(evolve({"score"}).exit_code, 2);
  const ToolRun no_token =
      evolve({"score", "--email", "a@b.c", "--token-env", "VESKO_TEST_NO_SUCH_TOKEN", kSampleStrategy});
  EXPECT_EQ(no_token.exit_code, 1);
  EXPECT_EQ(parsed(no_token.out)["error"]["message"], "the token variable VESKO_TEST_NO_SUCH_TOKEN is not set");
  // The key is ticker where tickers is expected, so the config is refused as a JsonError.
  const ToolRun bad_config = evolve({"score", "--config", folder_.file("c.json", R"({"ticker":[]})").string(), kSampleStrategy});
  EXPECT_EQ(bad_config.exit_code, 1);
  EXPECT_EQ(parsed(bad_config.out)["error"]["kind"], "JsonError");
}

}  // namespace
