// zir futu end to end against build/fake-bridge, started as a process of
// its own (fake_bridge_process.h).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "fake_bridge_process.h"
#include "support/tool_run.h"
#include "zir/live_state/run_state_store.h"

namespace {

using json = nlohmann::json;

// Drives zir futu as a child process against a scripted bridge and checks the tool's output and,
// for orders, the journal on disk and the commands the bridge logged. envelope and answer build
// the bridge's rules, futu_bridge_script collects them, and a test may change a rule before it
// starts the bridge. The bridge has to start first, because its ports are known only once it runs
// and the tool gets them through --endpoint. The fixture gives each test its own folder, used as
// HOME, and a known environment.
json envelope(const std::string& type, const json& data) {
  return {{"type", type}, {"req_id", "${req_id}"}, {"ok", true}, {"data", data}};
}

// One rule: a command whose type_ is cmd_type is answered by one message on the futu:sync topic.
// The two type names are separate parameters because they can differ, as with GetKL, answered by
// GetKl.
json answer(const std::string& cmd_type, const std::string& reply_type, const json& data) {
  return {{"on", {{"type_", cmd_type}}}, {"publish", json::array({{{"topic", "futu:sync"}, {"json", envelope(reply_type, data)}}})}};
}

// The replies are fixed and the expected values in the tests come from them, so a number changed
// here needs the same change there. For example, the 1710000000 of GetGlobalState is the
// 2024-03-09T16:00:00Z that the time case expects.
json futu_bridge_script() {
  const json day = {{"open_price", 320}, {"high_price", 325}, {"low_price", 318}, {"close_price", 322.5},
                    {"volume", 1000}, {"timestamp", 1704153600}};  // 2024-01-02
  // The timestamp is 01:30 UTC, which is the 09:30 of the time text in UTC+8.
  const json tick = {{"time", "2024-06-10 09:30:00"}, {"sequence", 5}, {"dir", 1},        {"price", 320.2},
                     {"volume", 100},                 {"turnover", 1.0}, {"timestamp", 1717983000}};
  // Account 7 comes as a number and without status or role, account 12345 as text and with both.
  // This covers both forms: the tool prints either id as text and the absent fields as null.
  return {{"bridge", "futu"},
          {"rules",
           {answer("GetGlobalState", "GetGlobalState", {{"s2c", {{"time", 1710000000}}}}),
            answer("GetAccList", "GetAccList",
                   {{"s2c", {{"accList", {{{"accID", 7}, {"trdEnv", 0}}, {{"accID", "12345"}, {"trdEnv", 1},
                                                                          {"accStatus", 0}, {"accRole", 2}}}}}}}),
            answer("GetKL", "GetKl", {{"ret_type", 0}, {"ret_msg", ""}, {"err_code", 0}, {"s2c", {{"kl_list", {day}}}}}),
            answer("GetTicker", "GetTicker", {{"retType", 0}, {"s2c", {{"tickerList", {tick}}}}}),
            answer("GetFunds", "GetFunds", {{"s2c", {{"funds", {{"cash", 5000}}}}}}),
            answer("GetPositionList", "GetPositionList", {{"s2c", {{"positionList", {{{"code", "00700"}, {"qty", 200}}}}}}}),
            answer("GetOrderList", "GetOrderList", {{"s2c", {{"orderList", {{{"orderID", 42}, {"orderStatus", 1}}}}}}}),
            answer("GetOrderFillList", "GetOrderFillList", {{"s2c", {{"orderFillList", {{{"fillID", 9}, {"orderID", 42}}}}}}}),
            answer("GetSecuritySnapshot", "GetSecuritySnapshot",
                   {{"s2c", {{"snapshotList", {{{"basic", {{"priceSpread", 0.2}}}}}}}}}),
            answer("UnlockTrade", "UnlockTrade", nullptr),
            answer("PlaceOrder", "PlaceOrder", {{"order_id", 42}}),
            answer("PlaceBracket", "PlaceBracket", {{"order_id", 43}}),
            answer("ModifyOrder", "ModifyOrder", nullptr),
            answer("CancelOrder", "CancelOrder", nullptr)}}};
}

// setenv changes the whole test process and TearDown does not put the old values back, so SetUp
// has to set or clear them anew for each test.
class ZirFutu : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test programs that run at the same time out of each other's
    // folder.
    folder_ = std::filesystem::temp_directory_path() / ("zir_futu_" + std::to_string(::getpid()) + "_" +
                                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that crashed earlier under the same process id may have left a journal or cache here,
    // which would upset the checks on both.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    ::setenv("QUENLOR_DATA_URL", "http://127.0.0.1:9", 1);
    ::setenv("HOME", folder_.c_str(), 1);  // the order journal goes under it
    // Settings from the developer's shell would otherwise reach the tool: with ZIR_FUTU_ACC_ID
    // set, for example, the cash call that expects an unconfigured account would find one.
    for (const char* name : {"ZIR_FUTU_ACC_ID", "FUTU_ACC_ID", "ZIR_FUTU_TRD_MARKET", "ZIR_FUTU_TRD_ENV",
                             "ZIR_FUTU_UNLOCK_PWD_MD5", "QUENLOR_FUTU_HOST", "QUENLOR_FUTU_PUB_PORT",
                             "QUENLOR_FUTU_CMD_PORT", "QUENLOR_FUTU_ALLOW_REMOTE_HOST"}) {
      ::unsetenv(name);
    }
  }
  // Runs after the test body has ended, so a bridge declared there is already stopped and no
  // longer writes its log in the folder.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Takes the arguments by value to put futu in front; the caller's list stays as it was, so
  // args[0] in a test is still the subcommand.
  test_support::ToolRun futu(std::vector<std::string> args) {
    args.insert(args.begin(), "futu");
    return test_support::run_tool(ZIR_TOOL, args);
  }

  std::filesystem::path folder_;
};

TEST_F(ZirFutu, AgainstTheFakeBridge) {
  const test_support::FakeBridgeProcess bridge(futu_bridge_script(), folder_);
  // The endpoint stays empty when the process could not be started or printed no line with its
  // ports.
  ASSERT_FALSE(bridge.endpoint().empty());
  const std::string& endpoint = bridge.endpoint();
  const std::vector<std::string> real = {"--endpoint", endpoint, "--futu-acc-id", "12345", "--trd-market", "HK"};
  // Puts the connection and account options after the given arguments, so that a positional such
  // as the 42 of amend stays right behind its subcommand.
  auto with = [&](std::vector<std::string> args, const std::vector<std::string>& more = {}) {
    args.insert(args.end(), real.begin(), real.end());
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // Ends in --live, without which a place call is refused, as FailuresAndUsage shows.
  const std::vector<std::string> order = {"--ticker", "HK.00700", "--side", "buy", "--qty", "100",
                                          "--type",   "lmt",      "--limit", "320.2", "--live"};
  ::setenv("ZIR_FUTU_UNLOCK_PWD_MD5", "0123456789abcdef", 1);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> path;  // where to look in the output; empty: the whole object
    json expected;
  };
  // The order of the rows matters: the history row fills the cache that is read without a bridge
  // further down, and the four live order rows must match the order of the journal events.
  const std::vector<Case> cases = {
      {{"ping", "--endpoint", endpoint}, {}, {{"ack", "OK"}}},
      {{"time", "--endpoint", endpoint}, {}, {{"provider_time", "2024-03-09T16:00:00Z"}}},
      {{"config", "--futu-acc-id", "99", "--trd-market", "JP", "--trd-env", "simulate"},
       {},
       {{"acc_id", "99"}, {"trd_market", 15}, {"trd_env", 0}}},
      // Read as the environment variable is: trimmed, a "+" allowed.
      {{"config", "--futu-acc-id", " +12345 ", "--trd-market", "HK"},
       {},
       {{"acc_id", "12345"}, {"trd_market", 1}, {"trd_env", 1}}},
      {{"accounts", "--endpoint", endpoint}, {"selected"}, "12345"},
      {{"accounts", "--endpoint", endpoint}, {"accounts", "0"},
       {{"acc_id", "7"}, {"simulated", true}, {"acc_status", nullptr}, {"acc_role", nullptr}, {"trd_market_auth_list", json::array()}}},
      {{"history", "--endpoint", endpoint, "--cache", (folder_ / "cache").string(), "--ticker", "HK.00700",
        "--bar-size", "1_day", "--from", "2024-01-02", "--to", "2024-01-02"},
       {"bars"},
       {{{"o", 320.0}, {"h", 325.0}, {"l", 318.0}, {"c", 322.5}, {"v", 1000}, {"t", "2024-01-02T00:00:00Z"}}}},
      {{"ticker", "--endpoint", endpoint, "--ticker", "HK.00700", "--max", "5"}, {"trades", "0", "price"}, 320.2},
      {with({"cash"}), {}, {{"cash", 5000.0}}},
      {with({"holdings"}), {"positions", "0", "qty"}, 200.0},
      {with({"orders"}), {"orders", "0", "order_id"}, "42"},
      {with({"executions"}), {"executions", "0", "execution_id"}, "9"},
      {with({"snapshot"}), {"account"}, "12345"},
      {with({"place"}, order), {}, {{"order_id", "42"}}},
      {with({"bracket"}, {"--ticker", "HK.00700", "--side", "buy", "--qty", "100", "--type", "lmt", "--limit", "320",
                          "--tp", "340", "--sl", "300", "--live"}),
       {},
       {{"order_ids", {"43"}}}},
      {with({"amend", "42"}, order), {}, {{"order_id", "42"}}},
      {with({"cancel", "42"}), {}, {{"cancelled", "42"}}},
      {{"spread", "--endpoint", endpoint, "--ticker", "HK.00700"}, {}, {{"price_increment", 0.2}}},
  };
  for (const Case& c : cases) {
    const test_support::ToolRun run = futu(c.args);
    // Stops at the first failure, since there may be no JSON to parse and the checks after the
    // loop count on the rows having run.
    ASSERT_EQ(run.exit_code, 0) << c.args[0] << ": " << run.err;
    json value = json::parse(run.out);
    // Follows the path one step at a time, as an index in an array and as a key elsewhere: trades,
    // 0, price ends at 320.2. at throws on a missing step. The assignment copies the child before
    // the parent is let go.
    for (const std::string& step : c.path) value = value.is_array() ? value.at(std::stoul(step)) : value.at(step);
    EXPECT_EQ(value, c.expected) << c.args[0];
  }
  // Each live order call left its pending line and its outcome, in order.
  std::vector<std::string> events;
  std::ifstream journal(folder_ / ".quenlor" / "runtime" / "zir-cli-orders.jsonl");
  for (std::string line; std::getline(journal, line);) {
    const json entry = json::parse(line);
    // value gives empty text where an entry has no command, which is why the outcomes show as
    // "accepted " with a trailing space.
    events.push_back(entry["event"].get<std::string>() + " " + entry.value("command", ""));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"pending place", "accepted ", "pending bracket", "accepted ",
                                              "pending amend", "accepted ", "pending cancel", "accepted "}));
  // The bracket went to the bridge as one command with its three legs.
  std::vector<json> brackets;
  for (const json& line : bridge.log()) {
    // value throws on anything but an object, so is_object must come first.
    if (line["command"].is_object() && line["command"].value("type_", "") == "PlaceBracket") {
      brackets.push_back(line["command"]["place_bracket"]);
    }
  }
  ASSERT_EQ(brackets.size(), 1u);
  // The call gave no --run-id, so the run key is made of cli: and the ticker; the stop-loss remark
  // carries the same key.
  EXPECT_EQ(brackets[0]["run_key"], "cli:HK.00700");
  EXPECT_EQ(brackets[0]["take_profit"]["trd_side"], 2);
  EXPECT_EQ(brackets[0]["stop_loss"]["order_type"], 10);
  EXPECT_EQ(brackets[0]["stop_loss"]["remark"], "quenlor:cli:HK.00700:sl:sl");
  ::unsetenv("ZIR_FUTU_UNLOCK_PWD_MD5");

  // The cached bars answer without a bridge; scripts run over the bridge's.
  const test_support::ToolRun cached =
      futu({"history", "--cache", (folder_ / "cache").string(), "--ticker", "HK.00700", "--bar-size", "1_day", "--from",
            "2024-01-02", "--to", "2024-01-02"});
  // This call names no endpoint, so the one bar must come from the folder the history row filled.
  ASSERT_EQ(cached.exit_code, 0) << cached.err;
  EXPECT_EQ(json::parse(cached.out)["bars"].size(), 1u);
  // The data folder "other" is new, so no cached bar can take the place of the bridge's reply.
  const test_support::ToolRun script = test_support::run_tool(
      ZIR_TOOL, {"run", "-e", "x = C;", "--source", "futu", "--endpoint", endpoint, "--data",
                 (folder_ / "other").string(), "--ticker", "HK.00700", "--bar-size", "1_day", "--from", "2024-01-02",
                 "--to", "2024-01-02"});
  ASSERT_EQ(script.exit_code, 0) << script.err;
  // One bar gives a series of one value, the close of the scripted day.
  EXPECT_EQ(json::parse(script.out)["variables"]["x"], json::array({322.5}));
}

// A live order of a run another process drives is neither journaled nor
// sent; once the run is free it goes.
TEST_F(ZirFutu, ALiveOrderOfARunInUseIsRefused) {
  const test_support::FakeBridgeProcess bridge(futu_bridge_script(), folder_);
  ::setenv("ZIR_FUTU_UNLOCK_PWD_MD5", "0123456789abcdef", 1);
  // The same argument list is used for both calls, so the claim on r1 is what differs between the
  // refused and the placed one.
  std::vector<std::string> place = {"place", "--endpoint", bridge.endpoint(), "--futu-acc-id", "12345"};
  const std::vector<std::string> order = {"--trd-market", "HK",    "--ticker", "HK.00700", "--side",
                                          "buy",          "--qty", "100",      "--type",   "lmt",
                                          "--limit",      "320.2", "--live",   "--run-id", "r1"};
  place.insert(place.end(), order.begin(), order.end());
  const std::filesystem::path journal = folder_ / ".quenlor" / "runtime" / "zir-cli-orders.jsonl";
  // Reads the bridge's log afresh at each call, so it can be asked before and after an order.
  auto orders_sent = [&] {
    std::size_t sent = 0;
    for (const json& line : bridge.log()) {
      sent += line["command"].is_object() && line["command"].value("type_", "") == "PlaceOrder" ? 1 : 0;
    }
    return sent;
  };
  {
    // Holds the run in this process while the tool, a process of its own, tries to use it. The
    // claim ends with the block, which frees r1 for the second call.
    const zir::LiveRunClaim claim =
        zir::LiveRunClaim::take(folder_ / ".quenlor" / "runtime" / "zir-live-runs.json", "r1");
    const test_support::ToolRun refused = futu(place);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("live run r1 is in use by another process"), std::string::npos) << refused.err;
    EXPECT_EQ(orders_sent(), 0u);
    // The folder was empty at the start, so a missing journal proves that not even a pending line
    // was written.
    EXPECT_FALSE(std::filesystem::exists(journal));
  }
  const test_support::ToolRun placed = futu(place);
  EXPECT_EQ(placed.exit_code, 0) << placed.err;
  EXPECT_EQ(orders_sent(), 1u);
  ::unsetenv("ZIR_FUTU_UNLOCK_PWD_MD5");
}

// A refusal the bridge words itself is the broker's rejection: journaled
// as rejected, so that another order (a new client id) goes out.
TEST_F(ZirFutu, AnOrderRefusedWithATextIsRejected) {
  json script = futu_bridge_script();
  // By reference, because the rule is changed in place; a copy would leave the bridge accepting
  // orders.
  for (json& rule : script["rules"]) {
    if (rule["on"]["type_"] != "PlaceOrder") continue;
    // Replaces the message but keeps its topic: ok is false and the reason stands in error, where
    // an accepting reply has data.
    rule["publish"][0]["json"] = {{"type", "PlaceOrder"}, {"req_id", "${req_id}"}, {"ok", false},
                                  {"error", "insufficient buying power"}};
  }
  const test_support::FakeBridgeProcess bridge(script, folder_);
  ::setenv("ZIR_FUTU_UNLOCK_PWD_MD5", "0123456789abcdef", 1);
  // Only the client id differs between the calls; the rest of the order is the same.
  const auto place = [&](const std::string& client_id) {
    return futu({"place", "--endpoint", bridge.endpoint(), "--futu-acc-id", "12345", "--trd-market", "HK",
                 "--ticker", "HK.00700", "--side", "buy", "--qty", "100", "--type", "lmt", "--limit", "320.2",
                 "--live", "--client-order-id", client_id});
  };
  const auto journal_events = [&] {
    std::vector<std::string> events;
    std::ifstream in(folder_ / ".quenlor" / "runtime" / "zir-cli-orders.jsonl");
    for (std::string line; std::getline(in, line);) events.push_back(json::parse(line)["event"]);
    return events;
  };
  for (const std::string client_id : {"c1", "c2"}) {
    const test_support::ToolRun refused = place(client_id);
    EXPECT_EQ(refused.exit_code, 1) << client_id;
    EXPECT_TRUE(refused.err.ends_with(
        "zir futu: Broker rejected order: Futu PlaceOrder failed: insufficient buying power\n"))
        << client_id << ": " << refused.err;
  }
  // Each call leaves a pair, the pending line before its outcome.
  EXPECT_EQ(journal_events(), (std::vector<std::string>{"pending", "rejected", "pending", "rejected"}));
  std::size_t sent = 0;
  for (const json& line : bridge.log()) {
    sent += line["command"].is_object() && line["command"].value("type_", "") == "PlaceOrder" ? 1 : 0;
  }
  // Two commands at the bridge show that the second order was really sent, not answered from the
  // first one's journal entry.
  EXPECT_EQ(sent, 2u);
  ::unsetenv("ZIR_FUTU_UNLOCK_PWD_MD5");
}

TEST_F(ZirFutu, FiringInstantsOfTimedOrders) {
  // No trading-hours service answers here: the built-in regular hours decide.
  const test_support::ToolRun before = futu({"fire-at", "--ticker", "US.AAPL", "--type", "moc", "--now", "2024-03-06T12:00:00Z"});
  ASSERT_EQ(before.exit_code, 0) << before.err;
  // New York is on winter time on this day, so the close is 21:00 UTC and the order fires two
  // seconds before it.
  EXPECT_EQ(json::parse(before.out), json({{"edge", "Close"}, {"fire_at_utc_ms", 1709758798000}}));  // 20:59:58Z
  // One second past the firing instant but still before the close, the order is refused rather
  // than fired late.
  const test_support::ToolRun late = futu({"fire-at", "--ticker", "US.AAPL", "--type", "moc", "--now", "2024-03-06T20:59:59Z"});
  EXPECT_EQ(late.exit_code, 1);
  EXPECT_TRUE(late.err.ends_with(
      "\nzir futu: Runtime error: Futu US MOC rejected for US.AAPL: Runtime error: today's closing release cutoff "
      "has already passed\n"))
      << late.err;
  // Fails with 1, not the 2 of a usage error: lmt is a known order type, only not one with a
  // firing time.
  const test_support::ToolRun limit = futu({"fire-at", "--ticker", "US.AAPL", "--type", "lmt", "--now", "2024-03-06T12:00:00Z"});
  EXPECT_EQ(limit.exit_code, 1);
  EXPECT_TRUE(limit.err.ends_with("zir futu: Runtime error: timed Futu command requires a MOO or MOC order\n")) << limit.err;
}

TEST_F(ZirFutu, FailuresAndUsage) {
  const test_support::FakeBridgeProcess bridge(futu_bridge_script(), folder_);
  const test_support::ToolRun paper = futu({"place", "--endpoint", bridge.endpoint(), "--futu-acc-id", "1", "--ticker",
                                            "HK.00700", "--side", "buy", "--qty", "1", "--type", "mkt"});
  EXPECT_EQ(paper.exit_code, 1);
  EXPECT_EQ(paper.err,
            "zir futu: Runtime error: broker order placement is disabled unless execution_mode=Live and allow_live=true\n");
  // The refusal comes before anything is sent, even a query. This has to be checked before another
  // call is given this bridge.
  EXPECT_TRUE(bridge.log().empty());
  const test_support::ToolRun unconfigured = futu({"cash", "--endpoint", bridge.endpoint()});
  EXPECT_EQ(unconfigured.exit_code, 1);
  EXPECT_EQ(unconfigured.err,
            "zir futu: Runtime error: Futu trade account is not configured (set --futu-acc-id or ZIR_FUTU_ACC_ID)\n");
  // The text has the right form, a host and two ports, so the refusal is about the host alone.
  const test_support::ToolRun remote = futu({"ping", "--endpoint", "10.1.2.3:1:2"});
  EXPECT_EQ(remote.exit_code, 1);
  EXPECT_NE(remote.err.find("is not a loopback address; set QUENLOR_FUTU_ALLOW_REMOTE_HOST=1"), std::string::npos)
      << remote.err;
  // SetUp has cleared the host and port variables, so without --endpoint nothing points the tool
  // to a running bridge.
  const test_support::ToolRun offline = futu({"ping"});
  EXPECT_EQ(offline.exit_code, 1);
  EXPECT_NE(offline.err.find("zir futu: Runtime error: Futu cmd socket is not initialized"), std::string::npos)
      << offline.err;

  // Several rows are near misses of accepted values: hk for HK, paper for simulate, market for
  // mkt. The empty row calls futu with no subcommand, and the account id of one blank is empty
  // once trimmed.
  const std::vector<std::vector<std::string>> usage = {
      {},
      {"bogus"},
      {"ping", "--ticker", "HK.00700"},
      {"config", "--trd-market", "HK"},
      {"config", "--futu-acc-id", "0"},
      {"config", "--futu-acc-id", "-5"},
      {"config", "--futu-acc-id", "12a"},
      {"config", "--futu-acc-id", " "},
      {"config", "--futu-acc-id", "5", "--trd-market", "hk"},
      {"config", "--futu-acc-id", "5", "--trd-env", "paper"},
      {"ping", "--endpoint", "nohost"},
      {"history", "--ticker", "HK.00700", "--bar-size", "1_day", "--from", "2024-01-02"},
      {"ticker", "--ticker", "HK.00700", "--max", "0"},
      {"spread"},
      {"fire-at", "--ticker", "US.AAPL", "--type", "moc", "--now", "today"},
      {"cancel"},
      {"amend", "--ticker", "HK.00700"},
      {"place", "--ticker", "HK.00700", "--side", "buy", "--qty", "1", "--type", "market"},
  };
  // Given twice, an option is named rather than settled by its last value.
  const std::vector<std::vector<std::string>> twice = {
      {"place", "--ticker", "HK.00700", "--side", "buy", "--qty", "1", "--type", "mkt", "--qty", "100"},
      {"config", "--futu-acc-id", "5", "--futu-acc-id", "6", "--trd-market", "HK", "--trd-env", "simulate"},
      {"place", "--ticker", "HK.00700", "--side", "buy", "--qty", "1", "--type", "mkt", "--live", "--live"},
  };
  for (const auto& args : twice) {
    const test_support::ToolRun run = futu(args);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    // rfind from position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(run.err.rfind("zir futu: option --", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("given twice"), std::string::npos) << run.err;
  }
  for (const auto& args : usage) {
    const test_support::ToolRun run = futu(args);
    // back on an empty list is undefined, and the first row has no arguments.
    EXPECT_EQ(run.exit_code, 2) << (args.empty() ? "(none)" : args.back()) << ": " << run.err;
    EXPECT_EQ(run.err.rfind("zir futu: ", 0), 0u) << run.err;
  }
}

}  // namespace
