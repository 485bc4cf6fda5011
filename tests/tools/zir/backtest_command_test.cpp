// `zir backtest` end to end: a sample strategy over bundled tickers, and the
// ways a call fails.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_test_support.h"

namespace {

using zir_tool_test::zir;

// Hands argument lists to the zir tool and checks its exit code, its JSON on stdout and its
// message on stderr. The success tests parse the JSON with its key order kept and compare whole
// documents: a run with trade rows against one without, and bars read from one file form against
// the same bars in another. The failure test walks a table of bad calls. The paths start at the
// source folder, so the tests do not depend on the working directory.
const std::string kBacktestData = std::string(QUENLOR_SOURCE_DIR) + "/data/market";
const std::string kBacktestStrategy = std::string(QUENLOR_SOURCE_DIR) + "/data/strategies/ma_crossover.zir";

TEST(ZirBacktest, ResultObjectAndTradeRowsOfASampleStrategy) {
  const auto run = zir({"backtest", kBacktestStrategy, "--data", kBacktestData, "--tickers", "ACME,BOLT,CRUX", "--from", "2016-01-01",
                        "--to", "2023-12-31", "--trades"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // ordered_json keeps the keys as the tool wrote them. Plain json would sort them itself, so the
  // sorted check on result would prove nothing and the column order of a trade would be lost.
  const nlohmann::ordered_json out = nlohmann::ordered_json::parse(run.out);
  ASSERT_TRUE(out["result"].is_object());
  std::vector<std::string> names;
  for (const auto& [name, value] : out["result"].items()) names.push_back(name);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  const nlohmann::ordered_json& trades = out["trades"];
  // Stops here when rows are missing, since trades[0] is read next.
  ASSERT_GT(trades.size(), 3U);
  std::vector<std::string> keys;
  for (const auto& [key, value] : trades[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Symbol", "Trade", "Date", "Ex. date", "Price", "Ex. Price", "%chg",
                                            "Profit", "%Profit", "Shares", "%MAE", "%MFE", "#bars", "Leverage",
                                            "Open"}));
  // Empty text sorts before every date, so the first row passes the order check.
  std::string previous;
  for (const auto& trade : trades) {
    const std::string date = trade["Date"].get<std::string>();
    EXPECT_TRUE(date.ends_with("+00:00")) << date;
    // Text comparison works because the year comes first; a row on 2016-01-01 itself also passes,
    // as the longer text with the same start is the greater.
    EXPECT_GE(date, "2016-01-01") << date;
    EXPECT_LE(previous, date);
    previous = date;
  }

  const auto plain = zir({"backtest", kBacktestStrategy, "--data", kBacktestData, "--tickers", "ACME,BOLT,CRUX", "--from",
                          "2016-01-01", "--to", "2023-12-31"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  // Without --trades the tool prints the result object bare, not wrapped under a result key.
  EXPECT_EQ(nlohmann::ordered_json::parse(plain.out), out["result"]);
}

// Fourteen daily files as spreadsheets and data vendors export them: a
// "date" header and bare dates. They load, and backtest to the very result
// the same bars give in the bundled form (a "time" header and UTC offsets).
TEST(ZirBacktest, FilesWithADateHeaderBacktestLikeTheirBundledBars) {
  const std::string dated = std::string(QUENLOR_SOURCE_DIR) + "/tests/fixtures/dated";
  const std::string tickers = "ACME,BOLT,CRUX,DYNA,ECHO,FLUX,GRID,HALO,IONX,JADE,KITE,LUMA,MOXY,NOVA";
  const auto run = zir({"backtest", kBacktestStrategy, "--data", dated, "--tickers", tickers, "--trades"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::ordered_json out = nlohmann::ordered_json::parse(run.out);
  // Guards the comparison below: two runs without trades would match just as well.
  EXPECT_GT(out["trades"].size(), 10U);
  // The dated run above takes no date range; here --from and --to cut the bundled bars to 2022 to
  // match it.
  const auto bundled = zir({"backtest", kBacktestStrategy, "--data", kBacktestData, "--tickers", tickers, "--from",
                            "2022-01-01", "--to", "2022-12-31", "--trades"});
  ASSERT_EQ(bundled.exit_code, 0) << bundled.err;
  EXPECT_EQ(out, nlohmann::ordered_json::parse(bundled.out));
}

TEST(ZirBacktest, Failures) {
  const zir_tool_test::ScratchDir dir("zir_backtest_test");
  const std::string broken = dir.file("broken.zir", "Buy = (C > ;\n");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err_part;
  };
  // Exit code 2 goes with a wrong command line, such as a missing or repeated option; 1 goes with
  // a well-formed call that fails on its script, ticker or bar size.
  const std::vector<Case> cases = {
      {{"backtest", kBacktestStrategy, "--data", kBacktestData}, 2, "missing --tickers"},
      {{"backtest", kBacktestStrategy, "--data", kBacktestData, "--tickers", "ACME,,BOLT"}, 2, "none empty"},
      {{"backtest", kBacktestStrategy, "--data", kBacktestData, "--tickers", "ACME,BOLT,ACME"},
       2,
       "--tickers lists ACME more than once"},
      {{"backtest", "--data", kBacktestData, "--tickers", "ACME"}, 2, "missing FILE"},
      {{"backtest", kBacktestStrategy, "--data", kBacktestData, "--tickers", "ACME", "--tickers", "BOLT"},
       2,
       "option --tickers given twice"},
      {{"backtest", kBacktestStrategy, "--data", kBacktestData, "--tickers", "ACME", "--trades", "--trades"},
       2,
       "option --trades given twice"},
      {{"backtest", broken, "--data", kBacktestData, "--tickers", "ACME,BOLT"}, 1, "Failed to parse script: "},
      {{"backtest", kBacktestStrategy, "--data", kBacktestData, "--tickers", "ACME,NOPE"}, 1, "NOPE"},
      {{"backtest", kBacktestStrategy, "--data", kBacktestData, "--tickers", "ACME", "--bar-size", "7_days"},
       1,
       "unknown bar size"},
  };
  for (const Case& c : cases) {
    const auto run = zir(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.err_part << ": " << run.err;
    EXPECT_NE(run.err.find(c.err_part), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

}  // namespace
