// `zir live plan` over the bundled bars: the planned orders of the last
// frontier up to --at, the timing options that turn them into intents, and
// its usage and input errors, and a stored run's checkpoint restored first.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/golden_files.h"
#include "tool_test_support.h"
#include "zir/live_execution/live_execution_handler.h"
#include "zir/live_state/run_state_store.h"

namespace {

using nlohmann::json;

// Runs the plan form over stored ACME bars with a script that is long on every bar, and checks the
// JSON plan or the refusal. Cases go through run_plan, which supplies the dates and run id they
// leave out; those that must omit an option or change the tickers call run_live_ops themselves.
// For the restore cases the test writes runs files through the store first, and the tool then
// reads them from disk.
const std::string kPlanIndex =
    "QUENLOR_SYMBOL_INDEX_FILE=" + std::string(QUENLOR_SOURCE_DIR) + "/data/reference/symbol_search_index.json";
const std::string kPlanData = std::string(QUENLOR_SOURCE_DIR) + "/data/market";
// Long on every bar, trading at the next bar's open.
const std::string kAlwaysLong = "SetTradeDelays(1, 1, 1, 1); BuyPrice = Open; Buy = C > 0; Sell = 0;";

// The plan of the default call, with `more` after it; an option of the
// default call that `more` gives too is left to `more`.
test_support::ToolRun run_plan(std::vector<std::string> more) {
  // The script, data folder and ticker are fixed here. Giving one of them again in `more` would
  // repeat the option, since only the three defaults below give way.
  std::vector<std::string> args = {"plan", "-e", kAlwaysLong, "--data", kPlanData, "--tickers", "ACME"};
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"--from", "2022-01-01"}, {"--at", "2022-06-30"}, {"--run-id", "r1"}}) {
    // The tool refuses a repeated option, so a default must disappear when the caller names it.
    // Passing --at 2001-01-01, for example, leaves out the default --at 2022-06-30 but keeps
    // --from and --run-id.
    if (std::find(more.begin(), more.end(), name) == more.end()) args.insert(args.end(), {name, value});
  }
  args.insert(args.end(), more.begin(), more.end());
  return zir_tool_test::run_live_ops(args, {}, {kPlanIndex});
}

// Without timing options the script's next-open trade is planned as a plain market order with no
// intent.
TEST(ZirLivePlan, PlansTheLastFrontierUpToTheTime) {
  const auto run = run_plan({});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json out = json::parse(run.out);
  EXPECT_EQ(out["metadata"]["edge"], "canonical_close");
  EXPECT_EQ(out["metadata"]["source_bar_kind"], "canonical_session_bar");
  // Only the month is checked: the frontier is the last bar at or before --at, which need not fall
  // on June 30 itself.
  EXPECT_TRUE(out["time"].get<std::string>().starts_with("2022-06-")) << out["time"];
  ASSERT_EQ(out["planned_orders"].size(), 1u) << out.dump();
  const json& order = out["planned_orders"][0];
  EXPECT_EQ(order["action"], "buy");
  EXPECT_EQ(order["request"]["order_type"], "Market");
  EXPECT_EQ(order["request"]["run_id"], "r1");
  EXPECT_EQ(order["request"]["execution_mode"], "PaperLive");
  EXPECT_EQ(order["intent"], nullptr) << "no timing: an immediate order";
  EXPECT_TRUE(out["order_errors"].empty());
  // Compares the whole output text, so a clock reading or a random id anywhere in the plan would
  // break this.
  EXPECT_EQ(run_plan({}).out, run.out) << "the same plan every time";
}

// With --honor-timing the script's one-bar delay and open price turn the order into MarketOnOpen
// with an intent attached. Whether that intent is planned or rejected depends on the auction
// option.
TEST(ZirLivePlan, ScriptTimingMakesAnIntentForTheNextOpen) {
  struct Case {
    std::vector<std::string> options;
    std::string status;
    // Empty means that last_error must be null, not an empty string.
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--honor-timing"}, "rejected", "venue auction realization is disabled"},
      {{"--honor-timing", "--auction", "native_moc"}, "planned", ""},
  };
  for (const Case& c : cases) {
    const auto run = run_plan(c.options);
    // A rejected intent is part of a valid plan: the command succeeds and still lists the order.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json out = json::parse(run.out);
    ASSERT_EQ(out["planned_orders"].size(), 1u) << out.dump();
    const json& order = out["planned_orders"][0];
    EXPECT_EQ(order["request"]["order_type"], "MarketOnOpen");
    ASSERT_TRUE(order["intent"].is_object());
    EXPECT_EQ(order["intent"]["status"], c.status);
    EXPECT_EQ(order["intent"]["target_edge"], "open_reconcile");
    if (c.error.empty()) {
      EXPECT_EQ(order["intent"]["last_error"], nullptr);
    } else {
      EXPECT_EQ(order["intent"]["last_error"], c.error);
    }
  }
}

// The run's stored checkpoint decides the plan: short 40 ACME there, the
// buy becomes a cover of the 40 and then the buy. A file without the run, or
// holding it without a checkpoint, plans as a fresh run; nothing is written.
TEST(ZirLivePlan, RestoresTheStoredCheckpointOfTheRun) {
  const zir_tool_test::ScratchDir dir("zir_live_plan_runs");
  // Writes a record for the run and, if asked, a checkpoint that is short 40 ACME. The run is
  // recorded first because the checkpoint is stored under its id; returning early leaves a run
  // that has started but holds no checkpoint.
  const auto store_run = [&](const std::string& file, const std::string& run_id, bool checkpoint) {
    zir::LiveExecutionConfig config = zir::LiveExecutionConfig::defaults();
    config.run_id = run_id;
    config.allocated_capital = 100000;
    const zir::LiveRunStateStore store(dir.path(file));
    store.record_start_or_resume(config, std::nullopt);
    if (!checkpoint) return;
    zir::LiveExecutionHandler handler = zir::LiveExecutionHandler::create(config, zir::RiskLimits{});
    // A negative quantity is a short position, which the always-long script has to reverse.
    handler.paper_positions[zir::Ticker::symbol("ACME")] = zir::PaperPosition{-40, 50, 0};
    store.record_execution_runtime(run_id, handler.runtime_state(), zir::CheckpointWrite::Forced);
  };
  store_run("short.json", "r1", true);
  store_run("bare.json", "r1", false);
  // Holds the same short position but under r9, while the plan asks for r1, so it must not leak
  // into the plan.
  store_run("other.json", "r9", true);

  struct Case {
    std::string file;
    std::vector<std::pair<std::string, std::string>> orders;  // action, reason
  };
  // absent.json is never written, so it stands for a runs file that does not exist yet.
  const Case cases[] = {
      {"short.json", {{"cover", "reversal_close"}, {"buy", "reversal_open"}}},
      {"bare.json", {{"buy", "signal_entry"}}},
      {"other.json", {{"buy", "signal_entry"}}},
      {"absent.json", {{"buy", "signal_entry"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = dir.path(c.file);
    const bool existed = std::filesystem::exists(file);
    // Taken before the tool runs, to be compared byte for byte afterwards.
    const std::string before = existed ? quenlor::golden::read_file(file) : "";
    const auto run = run_plan({"--runs-file", file});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json out = json::parse(run.out);
    // Stops the case on a wrong count, since the loop below indexes the planned orders by the
    // expected ones. Their order matters too: the cover has to come before the buy.
    ASSERT_EQ(out["planned_orders"].size(), c.orders.size()) << out.dump();
    for (std::size_t i = 0; i < c.orders.size(); ++i) {
      EXPECT_EQ(out["planned_orders"][i]["action"], c.orders[i].first);
      EXPECT_EQ(out["planned_orders"][i]["reason"], c.orders[i].second);
    }
    // Only the reversal plans two orders. Its cover is for 40, exactly the stored short, and not
    // for the size of the new entry.
    if (c.orders.size() == 2) {
      EXPECT_EQ(out["planned_orders"][0]["request"]["qty"], 40);
    }
    // Also catches a planning run that creates absent.json.
    EXPECT_EQ(std::filesystem::exists(file), existed);
    if (existed) {
      EXPECT_EQ(quenlor::golden::read_file(file), before) << "planning writes nothing";
    }
  }
}

// Code 2 marks a command line that cannot be accepted as written, and code 1 a request that is
// well formed but cannot be carried out, such as a time before the first bar.
TEST(ZirLivePlan, UsageAndInputErrors) {
  const struct {
    std::vector<std::string> more;
    int exit_code;
    std::string message;
  } cases[] = {
      {{"--mode", "fut"}, 2, "zir live plan: --mode takes paper, sim or tws"},
      {{"--order-type", "Limitish"}, 2, "zir live plan: --order-type takes an order type"},
      {{"--policy", "net"}, 2, "zir live plan: --policy takes AdoptAndManage, NetToTarget or IgnoreAndIsolate"},
      {{"--mode", "tws"}, 1, "zir live plan: live orders need --live"},
      {{"--run-id", "a:b"}, 1, "zir live plan: live execution run_id cannot contain ':'"},
      {{"--at", "tomorrow"}, 1, "zir live plan: invalid --at time 'tomorrow'"},
      {{"--at", "2001-01-01"}, 1, "zir live plan: no bars at or before 2001-01-01"},
      {{"--capital", "5000", "--capital", "900000"}, 2, "zir live plan: option --capital given twice"},
      {{"--at", "2022-03-01", "--at", "2022-06-30"}, 2, "zir live plan: option --at given twice"},
      {{"--run-id", "r2", "--run-id", "r1"}, 2, "zir live plan: option --run-id given twice"},
      {{"--live", "--live"}, 2, "zir live plan: option --live given twice"},
  };
  for (const auto& c : cases) {
    // In the repeated-option cases both values come from the case itself, as run_plan drops its
    // own default once the name appears.
    const auto run = run_plan(c.more);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.message << "\n" << run.err;
    // Looks for the message anywhere in the error output, so other text may surround it.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A refused plan prints nothing to standard output, so a reader of the JSON never sees part of
    // one.
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  // Bypasses run_plan, which would fill in the missing --at.
  const auto missing = zir_tool_test::run_live_ops({"plan", "-e", "x = 1;", "--data", kPlanData, "--tickers", "ACME"}, {},
                                                   {kPlanIndex});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("zir live plan: missing --at TIME"), std::string::npos) << missing.err;
  // A ticker listed twice is refused before anything is planned or stored.
  for (const std::string command : {"plan", "run"}) {
    const zir_tool_test::ScratchDir scratch("zir_live_plan_twice");
    // The two ACME entries are kept apart by BOLT, so a check of neighbours alone would miss them.
    // The runs file is named so that the test can see it was not created.
    std::vector<std::string> args = {command,          "-e",          kAlwaysLong,
                                     "--data",         kPlanData,     "--tickers",
                                     "ACME,BOLT,ACME", "--runs-file", scratch.path("runs.json")};
    // Only plan requires --at; without it that command would fail for the other reason tested
    // above.
    if (command == "plan") args.insert(args.end(), {"--at", "2022-06-30"});
    const auto twice = zir_tool_test::run_live_ops(args, {}, {kPlanIndex});
    EXPECT_EQ(twice.exit_code, 2) << command << "\n" << twice.err;
    EXPECT_NE(twice.err.find("zir live " + command + ": --tickers lists ACME more than once"), std::string::npos)
        << twice.err;
    EXPECT_TRUE(twice.out.empty()) << twice.out;
    EXPECT_FALSE(std::filesystem::exists(scratch.path("runs.json")));
  }
}

}  // namespace
