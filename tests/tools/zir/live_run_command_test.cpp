// `zir live run` end to end: a paper run over stored bars kept in a runs
// file, run again to find everything done, and its usage refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "tool_test_support.h"
#include "zir/live_state/run_state_store.h"

namespace {

using nlohmann::json;
using zir_tool_test::ScratchDir;

const std::string kRunIndex =
    "QUENLOR_SYMBOL_INDEX_FILE=" + std::string(QUENLOR_SOURCE_DIR) + "/data/reference/symbol_search_index.json";
const std::string kRunData = std::string(QUENLOR_SOURCE_DIR) + "/data/market";

std::vector<json> lines_of(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

test_support::ToolRun live_run(const std::string& runs, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"run", "-e", "Buy = C > O; Sell = C < O;", "--data", kRunData, "--tickers",
                                   "ACME,BOLT", "--from", "2022-01-03", "--to", "2022-03-31", "--run-id", "paper-r1",
                                   "--runs-file", runs};
  args.insert(args.end(), more.begin(), more.end());
  return zir_tool_test::run_live_ops(args, {}, {kRunIndex});
}

TEST(ZirLiveRun, APaperRunTradesItsFrontiersAndARerunRepeatsNothing) {
  const ScratchDir scratch("zir_live_run");
  const std::string runs = scratch.path("runs.json");
  const auto first = live_run(runs);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::vector<json> lines = lines_of(first.out);
  ASSERT_GE(lines.size(), 2u);
  const json& end = lines.back();
  EXPECT_EQ(end["event"], "end");
  EXPECT_EQ(end["resumed"], false);
  EXPECT_EQ(end["skipped"], 0);
  EXPECT_EQ(end["executed"], lines.size() - 1);
  EXPECT_EQ(lines.front()["event"], "frontier");
  const auto stored = zir::LiveRunStateStore(runs).read_run("paper-r1");
  ASSERT_TRUE(stored && stored->execution_runtime);
  ASSERT_FALSE(stored->trades.empty());  // fills of the paper venue reached the run's trades
  const std::size_t trades = stored->trades.size();

  const auto again = live_run(runs);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const std::vector<json> rerun = lines_of(again.out);
  ASSERT_EQ(rerun.size(), 1u);
  EXPECT_EQ(rerun[0]["resumed"], true);
  EXPECT_EQ(rerun[0]["executed"], 0);
  EXPECT_EQ(rerun[0]["skipped"], end["executed"]);
  EXPECT_EQ(zir::LiveRunStateStore(runs).read_run("paper-r1")->trades.size(), trades);
}

TEST(ZirLiveRun, RefusesModesWithoutTheirBroker) {
  const ScratchDir scratch("zir_live_run_usage");
  for (const auto& [mode, message] : std::vector<std::pair<std::string, std::string>>{
           {"sim", "--mode sim needs --book B"}, {"tws", "--mode tws needs --endpoint HOST:PUB:CMD"}}) {
    const auto run = live_run(scratch.path("runs.json"), {"--mode", mode, "--live"});
    EXPECT_EQ(run.exit_code, 2) << mode;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
}

}  // namespace
