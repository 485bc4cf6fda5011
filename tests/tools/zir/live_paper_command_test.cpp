// `zir live paper` end to end over the bundled bars: the event lines, the
// report, the same output on a second run, and its usage and input errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tool_test_support.h"

namespace {

using nlohmann::json;

// Runs `zir live paper` on the bundled strategy and bars and reads its output as one JSON event
// per line. The helpers build the command line, pass this variable so that the tool uses the
// bundled symbol index, and parse the lines. The tests then follow the events in order, because
// the frontier, order and fill lines come first and the closing report must agree with them. The
// error cases use the same path but expect a message and no output at all.
const std::string kBundledIndex =
    "QUENLOR_SYMBOL_INDEX_FILE=" + std::string(QUENLOR_SOURCE_DIR) + "/data/reference/symbol_search_index.json";

// Puts the subcommand in front of the arguments and adds the index setting to the child's
// environment.
test_support::ToolRun paper(std::vector<std::string> args) {
  args.insert(args.begin(), "paper");
  return zir_tool_test::run_live_ops(args, {}, {kBundledIndex});
}

// The common command line over three tickers and eighteen months of bars. Extra options go at the
// end, so a test must not repeat one given here: the tool refuses at least some repeated options.
std::vector<std::string> crossover(std::vector<std::string> more = {}) {
  std::vector<std::string> args = {std::string(QUENLOR_SOURCE_DIR) + "/data/strategies/ma_crossover.zir",
                                   "--data", std::string(QUENLOR_SOURCE_DIR) + "/data/market",
                                   "--tickers", "NOVA,ACME,BOLT", "--from", "2022-01-01", "--to", "2023-06-30"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A line that is not valid JSON, a blank one included, makes json::parse throw, so stray text in
// the output fails the test.
std::vector<json> lines_of(const std::string& out) {
  std::vector<json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

// Runs the same command twice and compares the output byte for byte, then checks the events of the
// first run against its report.
TEST(ZirLivePaper, ReplaysTheBundledBarsTheSameWayTwice) {
  const auto first = paper(crossover({"--warmup", "60", "--run-id", "r7"}));
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const auto second = paper(crossover({"--warmup", "60", "--run-id", "r7"}));
  EXPECT_EQ(first.out, second.out);

  const std::vector<json> lines = lines_of(first.out);
  ASSERT_FALSE(lines.empty());
  std::size_t frontiers = 0, orders = 0, fills = 0;
  for (const json& line : lines) {
    const std::string event = line["event"];
    if (event == "frontier") {
      ++frontiers;
      // One update for each of the three tickers. ACME comes first although the command line names
      // NOVA first, so the order does not depend on how the tickers were typed.
      ASSERT_EQ(line["updates"].size(), 3u);
      EXPECT_EQ(line["updates"][0]["ticker"], "ACME");  // by display text
      EXPECT_TRUE(line["pnl"].is_number()) << line.dump();
      // No baseline is given, so there is nothing to score trust against and the field is null.
      EXPECT_EQ(line["trust"], nullptr);
    } else if (event == "order") {
      ++orders;
      // Order ids carry the run id, here r7.
      EXPECT_TRUE(line["order_id"].get<std::string>().starts_with("paper:r7:"));
    } else if (event == "fill") {
      ++fills;
      EXPECT_GT(line["fee"].get<double>(), 0);  // 5 basis points of the traded value
    }
  }
  // The report is the last line. Its counts must equal the events counted above, so a dropped or
  // doubled line shows up as a mismatch.
  const json& report = lines.back();
  EXPECT_EQ(report["event"], "report");
  EXPECT_EQ(report["run_id"], "r7");
  EXPECT_EQ(report["frontiers"], frontiers);
  EXPECT_EQ(report["orders"], orders);
  EXPECT_EQ(report["fills"], fills);
  // Without a fill, the fee check in the loop would never have run.
  EXPECT_GT(fills, 0u);
  EXPECT_EQ(report["last_decision"], "Continue");
  EXPECT_EQ(report["paper_result_hash"].get<std::string>().size(), 16u);
  EXPECT_EQ(report["risk_gate"]["baseline_source"], "measured");
  EXPECT_EQ(lines[0]["event"], "frontier");
  // The warm-up bars count towards the first frontier: 60 + 1 = 61.
  EXPECT_EQ(lines[0]["updates"][0]["bar_count"], 61);  // 60 warm-up bars and its own
}

// With a loss limit of 100 on a capital of 50000, a drop of 0.2 percent is enough to halt the run.
TEST(ZirLivePaper, ABaselineScoresTrustAndATightLossHalts) {
  zir_tool_test::ScratchDir dir("zir_live_paper");
  const std::string baseline = dir.file(
      "baseline.json",
      R"({"recent_window":"2021","mean_return":0.05,"stddev_return":0.01,"win_rate":0.9,"max_drawdown":0.01,"n_trades":50})");
  const auto run = paper(crossover({"--baseline", baseline, "--capital", "50000", "--max-loss", "100"}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<json> lines = lines_of(run.out);
  bool halted = false;
  bool flattened = false;
  for (const json& line : lines) {
    if (line["event"] == "frontier") {
      EXPECT_TRUE(line["trust"].is_object());
      // A decision is either plain text such as Continue or an object whose key names it, so the
      // type is checked before looking for Halt.
      if (line["decision"].is_object() && line["decision"].contains("Halt")) halted = true;
    }
    // The flags follow the order of the lines: an order with reason risk_halt may only come after
    // a frontier that decided to halt.
    if (line["event"] == "order" && line["reason"] == "risk_halt") {
      EXPECT_TRUE(halted);
      flattened = true;
    }
    // From the first risk_halt order on, each later order must have that reason too; a signal
    // order here would mean the halted run was still trading.
    if (line["event"] == "order" && flattened) {
      EXPECT_EQ(line["reason"], "risk_halt");
    }
  }
  EXPECT_TRUE(halted);
  EXPECT_TRUE(lines.back()["last_decision"].contains("Halt"));
}

TEST(ZirLivePaper, UsageAndInputErrors) {
  const std::string data = std::string(QUENLOR_SOURCE_DIR) + "/data/market";
  // Exit code 2 is for a command line that is wrong in itself, 1 for one that is well formed but
  // whose script, bars or baseline file cannot be used. The limit on --max-loss is tried from both
  // sides: 0, and 11 with a capital of 10.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  } cases[] = {
      {{"-e", "Buy = C > O; Sell = C < O;", "--tickers", "ACME"}, 2, "zir live paper: missing --data DIR"},
      {{"--data", data, "--tickers", "ACME"}, 2, "zir live paper: give either FILE or -e TEXT"},
      {{"-e", "x = 1;", "--data", data, "--tickers", "ACME", "--max-loss", "0"},
       2,
       "zir live paper: --max-loss takes a number above 0 and at most the capital"},
      {{"-e", "x = 1;", "--data", data, "--tickers", "ACME", "--capital", "10", "--max-loss", "11"},
       2,
       "zir live paper: --max-loss takes a number above 0 and at most the capital"},
      {{"-e", "x = 1;", "--data", data, "--tickers", "ACME,,BOLT"},
       2,
       "zir live paper: --tickers takes names separated by commas, none empty"},
      {{"-e", "x = 1;", "--data", data, "--tickers", "ACME,BOLT,ACME"},
       2,
       "zir live paper: --tickers lists ACME more than once"},
      {{"-e", "x = 1;", "--data", data, "--tickers", "NOVA,NOVA"},
       2,
       "zir live paper: --tickers lists NOVA more than once"},
      {{"-e", "x = 1;", "--data", data, "--tickers", "ACME", "--qty", "1.5"},
       2,
       "zir live paper: --qty takes a whole number above 0"},
      {{"-e", "x = 1;", "--data", data, "--tickers", "ACME", "--run-id", "a:b"},
       2,
       "zir live paper: --run-id takes a text without ':'"},
      {{"-e", "x = 1;", "--data", data, "--tickers", "ACME", "--capital", "1000", "--capital", "90000"},
       2,
       "zir live paper: option --capital given twice"},
      {{"-e", "x = 1;", "-e", "x = 2;", "--data", data, "--tickers", "ACME"},
       2,
       "zir live paper: option -e given twice"},
      {{"-e", "Buy = C > ;", "--data", data, "--tickers", "ACME"}, 1, "Failed to parse script"},
      {{"-e", "x = 1;", "--data", data, "--tickers", "ACME", "--from", "2031-01-01"},
       1,
       "zir live paper: no bars for ACME in the window"},
      {{"-e", "x = 1;", "--data", data, "--tickers", "ACME", "--baseline", "/nonexistent/b.json"},
       1,
       "zir live paper: cannot read /nonexistent/b.json"},
  };
  for (const auto& c : cases) {
    const auto run = paper(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.message << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Errors go to stderr only, so a reader of the event lines never gets part of a run that
    // failed this way.
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

}  // namespace
