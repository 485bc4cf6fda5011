// `zir live run` end to end: a paper run over stored bars kept in a runs
// file, run again to find everything done, and its usage refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tool_test_support.h"
#include "zir/live_execution/sim/durable_sim_broker.h"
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

// The default run, with `more` after it; a --run-id in `more` takes the
// place of the default one.
test_support::ToolRun live_run(const std::string& runs, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"run",       "-e",         "Buy = C > O; Sell = C < O;",
                                   "--data",    kRunData,     "--tickers",
                                   "ACME,BOLT", "--from",     "2022-01-03",
                                   "--to",      "2022-03-31", "--runs-file",
                                   runs};
  if (std::find(more.begin(), more.end(), "--run-id") == more.end()) args.insert(args.end(), {"--run-id", "paper-r1"});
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

// The closes of a bundled daily series by date ("2022-02-25").
std::map<std::string, double> daily_closes(const std::string& symbol) {
  std::map<std::string, double> closes;
  std::ifstream in(kRunData + "/1_day/" + symbol + ".csv");
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    if (cells.size() >= 5) closes[cells[0].substr(0, 10)] = std::stod(cells[4]);
  }
  return closes;
}

// Without SetPositionSize each entry asks for all of the run's capital: the
// second ticker's entry gets what the first leaves, so that at no frontier
// do the entries of the positions held and the entries planned (each at the
// close it was planned at) exceed the 100,000 allocated.
TEST(ZirLiveRun, TwoTickersWithoutPositionSizeHoldAtMostTheAllocation) {
  const ScratchDir scratch("zir_live_run_allocation");
  const auto run = zir_tool_test::run_live_ops(
      {"run", "-e", "Buy = Cross(MA(C,5),MA(C,20)); Sell = Cross(MA(C,20),MA(C,5));", "--data", kRunData,
       "--tickers", "ACME,BOLT", "--from", "2022-01-01", "--to", "2022-06-30", "--capital", "100000", "--run-id",
       "alloc-r1", "--runs-file", scratch.path("runs.json")},
      {}, {kRunIndex});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::map<std::string, std::map<std::string, double>> closes = {{"ACME", daily_closes("ACME")},
                                                                       {"BOLT", daily_closes("BOLT")}};
  std::size_t entries = 0, held_back = 0;
  std::map<std::string, double> entered;  // ticker -> notional of the entry behind its position
  for (const json& line : lines_of(run.out)) {
    if (line["event"] != "frontier") continue;
    const std::string date = line["time"].get<std::string>().substr(0, 10);
    const json& report = line["report"];
    std::map<std::string, double> held;
    for (const json& position : report["paper_positions"]) {
      if (std::abs(position["qty"].get<double>()) > 0) held[position["ticker"]["Symbol"]] = 1;
    }
    std::erase_if(entered, [&](const auto& entry) { return !held.contains(entry.first); });
    double in_use = 0;
    for (const auto& [ticker, notional] : entered) in_use += notional;
    for (const json& order : report["planned_orders"]) {
      if (order["request"]["role"] != "Entry") continue;
      ++entries;
      const std::string ticker = order["ticker"]["Symbol"];
      const double notional = order["request"]["qty"].get<double>() * closes.at(ticker).at(date);
      in_use += notional;
      entered[ticker] += notional;
    }
    EXPECT_LE(in_use, 100000 + 1e-6) << date;
    if (report.contains("order_errors")) {
      for (const json& text : report["order_errors"]) {
        held_back += text.get<std::string>().find("of the allocated capital 100000.0") != std::string::npos;
      }
    }
  }
  EXPECT_GE(entries, 2u);
  EXPECT_GE(held_back, 1u);  // the case did come up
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

// A run trades one account: started for another than its broker's, or
// resumed against a broker of another account than the one it started
// with, it sends nothing and its record stays as it was.
TEST(ZirLiveRun, ABrokerOfAnotherAccountIsRefused) {
  const ScratchDir scratch("zir_live_run_account");
  const std::string runs = scratch.path("runs.json");
  const auto make_book = [&](const std::string& name, const std::string& account) {
    zir::SimBook initial;
    initial.account = account;
    initial.cash = 100000;
    zir::DurableSimBroker::create(scratch.path(name), initial);
    return scratch.path(name);
  };
  const std::string du1 = make_book("du1.json", "DU1");
  const auto given = live_run(runs, {"--mode", "sim", "--book", du1, "--account", "DU2"});
  EXPECT_EQ(given.exit_code, 1) << given.out;
  EXPECT_NE(given.err.find("zir live run: live run paper-r1 trades account DU2; its broker answers for account DU1"),
            std::string::npos)
      << given.err;
  EXPECT_FALSE(zir::LiveRunStateStore(runs).read_run("paper-r1"));
  EXPECT_TRUE(zir::DurableSimBroker(du1).book().orders.empty());

  const auto started = live_run(runs, {"--mode", "sim", "--book", du1, "--fill", "open"});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  const auto record = zir::LiveRunStateStore(runs).read_run("paper-r1");
  ASSERT_TRUE(record && record->execution_runtime);
  EXPECT_EQ(record->account, "DU1");
  const std::string du9 = make_book("du9.json", "DU9");
  const auto resumed = live_run(runs, {"--mode", "sim", "--book", du9, "--fill", "open"});
  EXPECT_EQ(resumed.exit_code, 1) << resumed.out;
  EXPECT_NE(resumed.err.find("live run paper-r1 trades account DU1; its broker answers for account DU9"),
            std::string::npos)
      << resumed.err;
  EXPECT_TRUE(zir::DurableSimBroker(du9).book().orders.empty());
  const auto after = zir::LiveRunStateStore(runs).read_run("paper-r1");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->account, "DU1");
  EXPECT_EQ(after->execution_runtime, record->execution_runtime);
}

// A run id that no order tag can carry is refused before anything is
// written: the runs file gets no record of a run that cannot start.
TEST(ZirLiveRun, RefusesARunIdNoOrderCanCarry) {
  const ScratchDir scratch("zir_live_run_id");
  const std::string runs = scratch.path("runs.json");
  for (const std::string id : {"a:b", ":", "  "}) {
    const auto run = live_run(runs, {"--run-id", id});
    EXPECT_EQ(run.exit_code, 2) << "'" << id << "' " << run.err;
    EXPECT_NE(run.err.find("zir live run: --run-id takes a text that is not blank and holds no ':'"), std::string::npos)
        << run.err;
  }
  EXPECT_TRUE(zir::LiveRunStateStore(runs).read_all().empty());
}

}  // namespace
