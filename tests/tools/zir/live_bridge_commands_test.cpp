// A live run's commands against build/fake-bridge's simulated TWS account,
// run as a process of its own that outlives each command: orders placed
// under the symbol index's contract, a PlaceOrder whose reply is lost held
// for reconciliation and found by its tag afterwards (by the next run, by
// zir live recover, and after a kill right after the send), and an
// allocation change killed after its cut and repeated. The bridge's log
// shows every tag placed once.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_bridge_process.h"
#include "tool_test_support.h"
#include "zir/live_state/run_state_store.h"

namespace {

using nlohmann::json;
using zir_tool_test::ScratchDir;

const std::string kIndex =
    "QUENLOR_SYMBOL_INDEX_FILE=" + std::string(QUENLOR_SOURCE_DIR) + "/data/reference/symbol_search_index.json";

class LiveBridgeCommands : public ::testing::Test {
 protected:
  explicit LiveBridgeCommands() : scratch_("zir_live_bridge") {}

  void start(json account) {
    bridge_ = std::make_unique<test_support::FakeBridgeProcess>(
        json{{"bridge", "tws"}, {"first_order_id", 17}, {"account", std::move(account)}}, scratch_.path("."));
    ASSERT_FALSE(bridge_->endpoint().empty());
  }

  std::vector<std::string> env(const std::string& crash_at = "") const {
    std::vector<std::string> words = {kIndex, "HOME=" + scratch_.path(".")};
    if (!crash_at.empty()) words.push_back("QUENLOR_CRASH_AT=" + crash_at);
    return words;
  }

  // MarketOnOpen orders of the next session make intents (one per signal).
  test_support::ToolRun run(const std::string& crash_at = "", const std::string& to = "2022-01-05") const {
    return zir_tool_test::run_live_ops(
        {"run", "-e", "Buy = C > O; Sell = C < O;", "--data", std::string(QUENLOR_SOURCE_DIR) + "/data/market",
         "--tickers", "ACME", "--from", "2022-01-03", "--to", to, "--run-id", "t1", "--runs-file", runs(), "--mode",
         "tws", "--live", "--account", "DU1", "--order-type-override", "MarketOnOpen", "--auction", "native_moc",
         "--endpoint", bridge_->endpoint()},
        {}, env(crash_at));
  }

  test_support::ToolRun command(std::vector<std::string> args, const std::string& crash_at = "",
                                bool live = true) const {
    args.insert(args.end(), {"--endpoint", bridge_->endpoint(), "--runs-file", runs()});
    if (live) args.push_back("--live");
    return zir_tool_test::run_live_ops(args, {}, env(crash_at));
  }

  std::string runs() const { return scratch_.path("runs.json"); }

  zir::LiveExecutionRuntimeState stored() const {
    const auto run = zir::LiveRunStateStore(runs()).read_run("t1");
    EXPECT_TRUE(run && run->execution_runtime);
    return run && run->execution_runtime ? *run->execution_runtime : zir::LiveExecutionRuntimeState{};
  }

  // The new orders the bridge took (PlaceOrder without an order id), by tag.
  std::map<std::string, int> placed_tags() const {
    std::map<std::string, int> tags;
    for (const json& line : bridge_->log()) {
      const json& command = line["command"];
      if (!command.is_object() || command.value("type", "") != "PlaceOrder" || command.contains("order_id")) continue;
      ++tags[command["order"].value("order_ref", "")];
    }
    return tags;
  }

  static void expect_each_once(const std::map<std::string, int>& tags) {
    for (const auto& [tag, count] : tags) EXPECT_EQ(count, 1) << tag;
  }

  // The intent the first PlaceOrder was for.
  std::string first_intent() const {
    for (const json& line : bridge_->log()) {
      const json& command = line["command"];
      if (!command.is_object() || command.value("type", "") != "PlaceOrder") continue;
      const std::string tag = command["order"].value("order_ref", "");
      return tag.substr(tag.rfind(':') + 1);
    }
    return {};
  }

  static bool killed(const test_support::ToolRun& run) { return run.exit_code == 137 || run.exit_code == -1; }

  void expect_held(const test_support::ToolRun& first) {
    EXPECT_EQ(first.exit_code, 1) << first.err;
    EXPECT_NE(first.err.find("TWS placeOrder outcome unknown"), std::string::npos) << first.err;
    const std::string intent = first_intent();
    ASSERT_TRUE(intent.starts_with("intent-")) << intent;
    const zir::LiveExecutionRuntimeState state = stored();
    const zir::LiveOrderIntent& held = state.intents.at(intent);
    EXPECT_EQ(held.status, zir::LiveIntentStatus::Dispatching);
    EXPECT_TRUE(held.broker_order_ids.empty());
    ASSERT_TRUE(held.last_error);
    EXPECT_TRUE(held.last_error->starts_with("broker send outcome unknown; held for reconciliation: ")) << *held.last_error;
  }

  // The held intent now carries order 17, found by its tag, never sent again.
  void expect_adopted() {
    const std::string intent = first_intent();
    EXPECT_EQ(stored().intents.at(intent).broker_order_ids, std::vector<std::string>{"17"});
    const std::map<std::string, int> tags = placed_tags();
    int for_intent = 0;
    for (const auto& [tag, count] : tags) for_intent += tag.ends_with(":" + intent) ? count : 0;
    EXPECT_EQ(for_intent, 1);
    expect_each_once(tags);
  }

  ScratchDir scratch_;
  std::unique_ptr<test_support::FakeBridgeProcess> bridge_;
};

TEST_F(LiveBridgeCommands, OrdersGoOutAsTheSymbolIndexContract) {
  start({{"fill_price", 10.0}});
  const auto done = run();
  ASSERT_EQ(done.exit_code, 0) << done.err;
  bool placed = false;
  for (const json& line : bridge_->log()) {
    const json& command = line["command"];
    if (!command.is_object() || command.value("type", "") != "PlaceOrder") continue;
    placed = true;
    EXPECT_EQ(command["contract"]["conid"], 900002);
    EXPECT_EQ(command["contract"]["symbol"], "ACME");
    EXPECT_EQ(command["order"]["account"], "DU1");
  }
  EXPECT_TRUE(placed);
  // The fills came back under the run's own ticker and were booked.
  const auto run_record = zir::LiveRunStateStore(runs()).read_run("t1");
  ASSERT_TRUE(run_record);
  ASSERT_FALSE(run_record->trades.empty());
  EXPECT_EQ(run_record->execution_runtime->seen_executions.count("0000e0d5.1.01.01"), 1u);
  expect_each_once(placed_tags());
}

TEST_F(LiveBridgeCommands, ALostPlaceOrderReplyIsHeldAndTheNextRunAdoptsTheOrderByTag) {
  start({{"drop_replies", {{"PlaceOrder", 1}}}});
  expect_held(run());
  const auto again = run();
  ASSERT_EQ(again.exit_code, 0) << again.err;
  expect_adopted();
}

TEST_F(LiveBridgeCommands, RecoverAdoptsTheHeldOrderByTag) {
  start({{"drop_replies", {{"PlaceOrder", 1}}}});
  expect_held(run());
  const auto recovered = command({"recover", "t1"});
  ASSERT_EQ(recovered.exit_code, 0) << recovered.err;
  const json report = json::parse(recovered.out);
  ASSERT_EQ(report["intents"].size(), 1u);
  EXPECT_EQ(report["intents"][0]["broker_order_ids"], json::array({"17"}));
  expect_adopted();
  const auto next = run();
  ASSERT_EQ(next.exit_code, 0) << next.err;
  expect_adopted();
}

TEST_F(LiveBridgeCommands, ARunKilledRightAfterItsSendAdoptsTheOrderByTag) {
  start(json::object());
  const auto killed_run = run("dispatch.after_send:1");
  ASSERT_TRUE(killed(killed_run)) << killed_run.exit_code << killed_run.err;
  const std::string intent = first_intent();
  ASSERT_TRUE(intent.starts_with("intent-"));
  EXPECT_TRUE(stored().intents.at(intent).broker_order_ids.empty());  // killed before the id was stored
  const auto again = run();
  ASSERT_EQ(again.exit_code, 0) << again.err;
  expect_adopted();
}

TEST_F(LiveBridgeCommands, AnAllocationCutKilledAfterItsPlacementIsNotCutAgain) {
  start({{"fill_price", 10.0}});
  const auto traded = run("", "2022-01-04");
  ASSERT_EQ(traded.exit_code, 0) << traded.err;
  const auto cut = command({"allocate", "t1", "50000"}, "allocation.after_place:1");
  ASSERT_TRUE(killed(cut)) << cut.exit_code << cut.err;
  const auto repeated = command({"allocate", "t1", "50000"});
  ASSERT_EQ(repeated.exit_code, 0) << repeated.err;
  const json report = json::parse(repeated.out);
  EXPECT_TRUE(report["orders"].empty()) << report.dump();
  ASSERT_EQ(report["notes"].size(), 1u) << report.dump();
  const std::string note = report["notes"][0].get<std::string>();
  EXPECT_TRUE(note.starts_with("allocation cut quenlor:t1:ACME:exit:") && note.find(":alloc-") != std::string::npos &&
              note.ends_with(" already at the broker"))
      << note;
  int cuts = 0;
  for (const auto& [tag, count] : placed_tags()) cuts += tag.find(":alloc-") != std::string::npos ? count : 0;
  EXPECT_EQ(cuts, 1);
  expect_each_once(placed_tags());
}

// The bridge's account is a real one to these commands: without --live
// neither sends anything (a run of the simulated broker is stored the same
// way as this one), and the run is left as it was.
TEST_F(LiveBridgeCommands, RecoverAndAllocateAtTheBridgeNeedLive) {
  start({{"fill_price", 10.0}});
  const auto traded = run("", "2022-01-04");
  ASSERT_EQ(traded.exit_code, 0) << traded.err;
  const std::size_t commands_before = bridge_->log().size();
  const auto before = zir::LiveRunStateStore(runs()).read_run("t1");
  ASSERT_TRUE(before);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"allocate", "t1", "50000"}, std::vector<std::string>{"recover", "t1"}}) {
    const auto refused = command(args, "", false);
    EXPECT_EQ(refused.exit_code, 1) << args[0] << " " << refused.err;
    EXPECT_EQ(refused.err, "zir live " + args[0] + ": live orders need --live\n") << args[0];
  }
  EXPECT_EQ(bridge_->log().size(), commands_before);
  const auto after = zir::LiveRunStateStore(runs()).read_run("t1");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->allocated_capital, before->allocated_capital);
  EXPECT_EQ(after->execution_runtime, before->execution_runtime);
}

}  // namespace
