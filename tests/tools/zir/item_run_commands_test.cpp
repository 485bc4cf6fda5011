// `zir scan`, `zir explore` and `zir optimize` end to end over the bundled
// tickers, and the ways a call fails.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_test_support.h"

namespace {

using zir_tool_test::zir;

const std::string kItemRunData = std::string(QUENLOR_SOURCE_DIR) + "/data/market";
const std::string kItemRunStrategy = std::string(QUENLOR_SOURCE_DIR) + "/data/strategies/ma_crossover.zir";

TEST(ZirItemRuns, ScanPrintsSignalRowsInTickerOrder) {
  // BOLT stands before ACME, against alphabetical order, so rows sorted by symbol would fail the
  // checks on the first and last row below.
  const auto run = zir({"scan", kItemRunStrategy, "--data", kItemRunData, "--tickers", "BOLT,ACME", "--from", "2023-01-01",
                        "--max-workers", "1"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // ordered_json keeps the keys as printed. Plain json would sort them by name and the column
  // order could not be checked.
  const nlohmann::ordered_json rows = nlohmann::ordered_json::parse(run.out);
  // Asserted rather than expected, because rows[0], front() and back() are read next and need rows
  // to exist.
  ASSERT_GT(rows.size(), 2U);
  std::vector<std::string> keys;
  for (const auto& [key, value] : rows[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "trade", "date", "close"}));
  EXPECT_EQ(rows.front()["symbol"], "BOLT");
  EXPECT_EQ(rows.back()["symbol"], "ACME");
  EXPECT_TRUE(rows[0]["date"].get<std::string>().ends_with("Z"));
}

TEST(ZirItemRuns, ExplorePrintsTheFinishedTable) {
  const zir_tool_test::ScratchDir dir("zir_explore_test");
  const std::string script =
      dir.file("explore.zir", "AddColumn(C, \"Close\"); AddColumn(RSI(14), \"RSI\", 1.1); SetSortColumns(-1);\n");
  const auto run = zir({"explore", script, "--data", kItemRunData, "--tickers", "ACME,BOLT,CRUX"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::ordered_json rows = nlohmann::ordered_json::parse(run.out);
  // One row per ticker. The assertion also keeps the loop below from passing on an empty table.
  ASSERT_EQ(rows.size(), 3U);
  // A start value above any price lets the first row pass. After that each close may equal the one
  // before but not exceed it, so the table has to run from the highest close down.
  double previous = 1e300;
  for (const auto& row : rows) {
    EXPECT_EQ(row["Date"].get<std::string>().size(), 10U);
    // The cell holds its number as text under "data", so it is read as a string and then
    // converted. A cell printed as a JSON number would throw here.
    const double close = std::stod(row["Close"]["data"].get<std::string>());
    EXPECT_LE(close, previous);
    previous = close;
  }
}

TEST(ZirItemRuns, OptimizePrintsOneResultPerCombination) {
  const zir_tool_test::ScratchDir dir("zir_optimize_test");
  const std::string script = dir.file("optimize.zir",
                                      "fast = Optimize(\"fast\", 10, 5, 15, 5);\n"
                                      "slow = Optimize(\"slow\", 30, 20, 40, 10);\n"
                                      "Buy = Cross(MA(C, fast), MA(C, slow));\nSell = Cross(MA(C, slow), MA(C, fast));\n");
  const auto run = zir({"optimize", script, "--data", kItemRunData, "--tickers", "ACME,BOLT", "--max-workers", "3"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::ordered_json results = nlohmann::ordered_json::parse(run.out);
  // Each Optimize call gives default, minimum, maximum and step: fast takes 5, 10, 15 and slow
  // takes 20, 30, 40, so 3 x 3 = 9. The two tickers do not multiply the count.
  ASSERT_EQ(results.size(), 9U);
  // The first result carries the defaults 10 and 30, not the lowest pair 5 and 20, and must do so
  // with three workers running.
  EXPECT_EQ(results[0]["parameters"], nlohmann::ordered_json::parse(R"({"fast":{"Integer":10},"slow":{"Integer":30}})"));
  EXPECT_TRUE(results[0]["metrics"].contains("NetProfit"));
}

TEST(ZirItemRuns, Failures) {
  const zir_tool_test::ScratchDir dir("zir_item_runs_test");
  const std::string broken = dir.file("broken.zir", "Buy = (C > ;\n");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err_part;
  };
  // Exit code 2 goes with arguments that are refused, 1 with a well-formed call that fails on its
  // script or its tickers.
  const std::vector<Case> cases = {
      {{"scan", kItemRunStrategy, "--data", kItemRunData}, 2, "missing --tickers"},
      {{"scan", kItemRunStrategy, "--data", kItemRunData, "--tickers", "ACME,ACME"},
       2,
       "--tickers lists ACME more than once"},
      {{"optimize", kItemRunStrategy, "--data", kItemRunData, "--tickers", "BOLT,ACME,BOLT"},
       2,
       "--tickers lists BOLT"},
      {{"explore", kItemRunStrategy, "--data", kItemRunData, "--tickers", "ACME", "--max-workers", "0"},
       2,
       "--max-workers"},
      {{"optimize", kItemRunStrategy, "--data", kItemRunData, "--tickers", "ACME", "--trades"},
       2,
       "unexpected argument"},
      {{"explore", kItemRunStrategy, "--data", kItemRunData, "--tickers", "ACME", "--from", "2020-01-01", "--from",
        "2021-01-01"},
       2,
       "option --from given twice"},
      {{"scan", kItemRunStrategy, "--data", kItemRunData, "--tickers", "ACME", "--max-workers", "2", "--max-workers",
        "4"},
       2,
       "option --max-workers given twice"},
      {{"scan", broken, "--data", kItemRunData, "--tickers", "ACME"}, 1, "Failed to parse script: "},
      {{"scan", kItemRunStrategy, "--data", kItemRunData, "--tickers", "ACME,NOPE"}, 1, "NOPE"},
  };
  for (const Case& c : cases) {
    const auto run = zir(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.err_part << ": " << run.err;
    // Only a part of the message is compared, so other text may stand around it.
    EXPECT_NE(run.err.find(c.err_part), std::string::npos) << run.err;
    // A failed call prints nothing on standard output. For "ACME,NOPE" this means that the good
    // ticker's rows are held back too.
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

}  // namespace
