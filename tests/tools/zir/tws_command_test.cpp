// zir tws end to end against build/fake-bridge, started as a process of its
// own (fake_bridge_process.h).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "fake_bridge_process.h"
#include "support/tool_run.h"
#include "zir/live_state/run_state_store.h"

namespace {

using json = nlohmann::json;

// Gives each test a folder of its own and sets up the tool through this process's environment.
// HOME is that folder, so whatever the tool keeps under the home directory starts out empty and
// goes away with the test. The bridge file variable names a file that SetUp does not create, so a
// command reaches a bridge only through an explicit --endpoint.
class ZirTws : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test binaries running at the same time apart, and the test name keeps
    // the tests of one process apart.
    folder_ = std::filesystem::temp_directory_path() / ("zir_tws_" + std::to_string(::getpid()) + "_" +
                                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by a run that ended early could carry the same
    // name. Its journal or cached bars would change what these tests count.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    ::setenv("QUENLOR_DATA_URL", "http://127.0.0.1:9", 1);
    ::unsetenv("ZIR_TWS_ACCOUNT");
    ::setenv("QUENLOR_TWS_BRIDGE_FILE", (folder_ / "no-bridge.json").c_str(), 1);
    ::setenv("HOME", folder_.c_str(), 1);  // the order journal goes under it
  }
  // Only the folder is removed. The environment variables stay set, and the next SetUp writes them
  // again with its own folder.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The arguments are taken by value so that the subcommand word can be put in front without
  // touching the caller's list, which several tests use again for messages.
  test_support::ToolRun tws(std::vector<std::string> args) {
    args.insert(args.begin(), "tws");
    return test_support::run_tool(ZIR_TOOL, args);
  }

  // Serves as the tool's HOME, as the working folder handed to the fake bridge, and as the parent
  // of the cache folders.
  std::filesystem::path folder_;
};

// The contract travels as one JSON argument to --ticker. Its symbol, AAPL, is the part that shows
// up in order tags and error texts.
const std::string kAapl =
    R"({"IbContract":{"symbol":"AAPL","contract_id":265598,"security_type":"STK","primary_exchange":"NASDAQ","currency":"USD","description":null}})";

// Each rule pairs a pattern under "on" with the messages published when a command matches it, and
// ${req_id} ties a reply to its request. In these nested braces json builds an object when every
// element is a pair led by a string, and an array otherwise, so one brace level more or less
// changes the message. {"DU1", "DU2", 7} stays an array, and its 7 is there to be dropped by the
// tool as not being an account name.
json bridge_script() {
  return {{"bridge", "tws"},
          {"rules",
           {{{"on", {{"type", "ReqCurrentTime"}}},
             {"publish", {{{"topic", "ibtws:sync"}, {"text", "2023-03-15T14:30:00Z"}}}}},
            {{"on", {{"type", "ReqAccounts"}}},
             {"publish", {{{"topic", "ibtws:sync"}, {"json", {{"accounts", {"DU1", "DU2", 7}}}}}}}},
            {{"on", {{"type", "ReqHistoricalBars"}}},
             {"publish",
              {{{"topic", "ibtws:hist:${req_id}"},
                {"json",
                 {{{"Date", "20230109 09:30:00 US/Eastern"}, {"Open", 1}, {"High", 2}, {"Low", 0.5}, {"Close", 1.5},
                   {"Volume", 10}}}}}}}},
            {{"on", {{"type", "ReqRealTimeBars"}}},
             {"publish",
              {{{"topic", "ibtws:bars:realtime"},
                {"json",
                 {{"reqId", "${req_id}"}, {"time", 1678890600}, {"open", 1}, {"high", 2}, {"low", 0.5},
                  {"close", 1.5}, {"volume", 3}}},
                {"delay_ms", 200},
                {"repeat", 2},
                {"every_ms", 100}}}}}}}};
}

// Runs the market data subcommands one after another against one bridge. The steps share state:
// the history case fills the cache that a later call reads, and the bridge's log grows with every
// command.
TEST_F(ZirTws, AgainstTheFakeBridge) {
  const test_support::FakeBridgeProcess bridge(bridge_script(), folder_);
  ASSERT_FALSE(bridge.endpoint().empty());
  const std::string& endpoint = bridge.endpoint();
  struct Case {
    std::vector<std::string> args;
    json expected;
  };
  // The account case passes " DU9 " and expects it trimmed. DU9 is not among the accounts the
  // bridge lists, so an account given explicitly is taken without that list. In the history case
  // 09:30 US/Eastern becomes 14:30Z, because New York is five hours behind UTC in January.
  const std::vector<Case> cases = {
      {{"ping", "--endpoint", endpoint}, {{"ack", "OK"}}},
      {{"connected", "--endpoint", endpoint}, {{"connected", true}}},
      {{"time", "--endpoint", endpoint}, {{"provider_time", "2023-03-15T14:30:00Z"}}},
      {{"accounts", "--endpoint", endpoint}, {{"accounts", {"DU1", "DU2"}}}},
      {{"account", "--endpoint", endpoint, "--account", " DU9 "}, {{"account", "DU9"}}},
      {{"history", "--endpoint", endpoint, "--cache", (folder_ / "cache").string(), "--ticker", kAapl, "--bar-size",
        "5_mins", "--from", "2023-01-09", "--to", "2023-01-09"},
       {{"bars", {{{"o", 1.0}, {"h", 2.0}, {"l", 0.5}, {"c", 1.5}, {"v", 10}, {"t", "2023-01-09T14:30:00Z"}}}}}},
  };
  for (const Case& c : cases) {
    const test_support::ToolRun run = tws(c.args);
    ASSERT_EQ(run.exit_code, 0) << c.args[0] << ": " << run.err;
    // json compares by value: spacing and key order in the output do not matter, and 1 equals 1.0.
    EXPECT_EQ(json::parse(run.out), c.expected) << c.args[0];
  }
  // The cached bars answer without a bridge.
  const test_support::ToolRun cached = tws({"history", "--cache", (folder_ / "cache").string(), "--ticker", kAapl,
                                            "--bar-size", "5_mins", "--from", "2023-01-09", "--to", "2023-01-09"});
  // With no --endpoint and no bridge file, the cache folder filled by the history case is the only
  // place these bars can come from.
  ASSERT_EQ(cached.exit_code, 0) << cached.err;
  EXPECT_EQ(json::parse(cached.out)["bars"].size(), 1u);

  // The script sends its bar 200 ms after the request and again 100 ms later, so two slices arrive
  // well inside the ten seconds allowed, and --slices ends the command.
  const test_support::ToolRun live = tws({"subscribe", "--endpoint", endpoint, "--ticker", kAapl, "--bar-size",
                                          "1_min", "--slices", "2", "--seconds", "10"});
  ASSERT_EQ(live.exit_code, 0) << live.err;
  std::istringstream lines(live.out);
  std::vector<json> slices;
  // The output is one JSON document a line, so each line is parsed alone. Parsing the whole text
  // at once would fail at the second document.
  for (std::string line; std::getline(lines, line);) slices.push_back(json::parse(line));
  // Stops the test here if a slice is missing, because the checks below index the second one.
  ASSERT_EQ(slices.size(), 2u);
  // The bridge delivered the same five-second bar twice: it counts once.
  EXPECT_EQ(slices[1]["working_bars"]["AAPL"]["v"], 3);
  // The bar's time, 1678890600 seconds since the epoch, is this instant.
  EXPECT_EQ(slices[1]["timestamp"], "2023-03-15T14:30:00Z");
  // The subscription was cancelled on the way out.
  const std::vector<json> log = bridge.log();
  // Calling back() on an empty vector is undefined, so an empty log has to end the test first.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["command"]["type"], "CancelRealTimeBars");
  EXPECT_EQ(log.back()["ack"], "OK");
  // A wait past what the clock can hold is refused: it overflowed the
  // deadline, and the subscription ended at once with nothing printed.
  const test_support::ToolRun forever = tws({"subscribe", "--endpoint", endpoint, "--ticker", kAapl, "--bar-size",
                                             "1_min", "--slices", "2", "--seconds", "10000000000"});
  // Exit code 2 marks a usage error, as opposed to 1 for a command that was understood and then
  // failed. The value given, 10000000000, is far above the 86400 limit.
  EXPECT_EQ(forever.exit_code, 2) << forever.err;
  EXPECT_EQ(forever.err.rfind("zir tws: --seconds takes a whole number from 1 to 86400\n", 0), 0u) << forever.err;
  EXPECT_TRUE(forever.out.empty()) << forever.out;
}

// Takes a script's bars from the bridge instead of from files: C is the series of closes, so the
// single scripted bar gives x one element, 1.5.
TEST_F(ZirTws, ScriptsRunOverTheBridgesBars) {
  const test_support::FakeBridgeProcess bridge(bridge_script(), folder_);
  const test_support::ToolRun run = test_support::run_tool(
      ZIR_TOOL, {"run", "-e", "x = C;", "--source", "tws", "--endpoint", bridge.endpoint(), "--data",
                 (folder_ / "cache").string(), "--ticker", kAapl, "--bar-size", "5_mins", "--from", "2023-01-09",
                 "--to", "2023-01-09"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(json::parse(run.out)["variables"]["x"], json::array({1.5}));
  const std::vector<json> log = bridge.log();
  // One day of five-minute bars must cost exactly one request. The log holds commands, so this
  // also shows that the run sent nothing else to the bridge.
  ASSERT_EQ(log.size(), 1u);
  // The option's spelling 5_mins has to be turned into the broker's "5 mins" on the way out.
  EXPECT_EQ(log[0]["command"]["historical_bars"]["bar_size"], "5 mins");
}

// Separates the two kinds of refusal: exit code 1 for well-formed commands that cannot be carried
// out, and 2 for command lines that are wrong in themselves.
TEST_F(ZirTws, FailuresAndUsage) {
  const test_support::FakeBridgeProcess bridge(bridge_script(), folder_);
  // Neither --account nor ZIR_TWS_ACCOUNT is set, so the tool turns to the accounts the bridge
  // lists. With two of them it must not pick one on its own.
  const test_support::ToolRun several = tws({"account", "--endpoint", bridge.endpoint()});
  EXPECT_EQ(several.exit_code, 1);
  EXPECT_EQ(several.err,
            "zir tws: Runtime error: TWS account is not configured; accessible accounts are [DU1, DU2]\n");
  // Nothing has written to this cache folder and no endpoint is given, so both sources of bars
  // fail and the message has to name both.
  const test_support::ToolRun offline = tws({"history", "--cache", (folder_ / "empty").string(), "--ticker", kAapl,
                                             "--bar-size", "5_mins", "--from", "2024-01-15", "--to", "2024-01-19"});
  EXPECT_EQ(offline.exit_code, 1);
  EXPECT_NE(offline.err.find("zir tws: Historical data temporarily unavailable (Connection): TWS not connected and no "
                             "cached data found for AAPL (5 mins bars, 2024-01-15 to 2024-01-19)"),
            std::string::npos)
      << offline.err;
  // This endpoint is well formed, so it gets past the argument check and fails with 1 because of
  // its host. The "nohost" value in the usage list below is malformed and gives 2.
  const test_support::ToolRun remote = tws({"ping", "--endpoint", "10.1.2.3:1:2"});
  EXPECT_EQ(remote.exit_code, 1);
  EXPECT_NE(remote.err.find("is not a loopback address; set QUENLOR_TWS_ALLOW_REMOTE_HOST=1"), std::string::npos)
      << remote.err;

  // The empty list runs "zir tws" with no subcommand. Others give an option the subcommand does
  // not take, leave out a required one, or, in the history case, ask for a range that ends before
  // it starts.
  const std::vector<std::vector<std::string>> usage = {
      {}, {"bogus"}, {"ping", "--ticker", "X"}, {"contract"}, {"plan", "--bar-size", "1_min", "--from", "2024-01-01"},
      {"ping", "--endpoint", "nohost"}, {"history", "--ticker", kAapl, "--bar-size", "5_mins", "--from", "2024-01-02",
                                         "--to", "2024-01-01"}};
  for (const auto& args : usage) {
    const test_support::ToolRun run = tws(args);
    EXPECT_EQ(run.exit_code, 2) << (args.empty() ? "(none)" : args[0]) << ": " << run.err;
    EXPECT_EQ(run.err.rfind("zir tws: ", 0), 0u) << run.err;
  }
}

// Builds one entry of a rule's "publish" list with a JSON payload.
json publish(const std::string& topic, const json& payload) { return {{"topic", topic}, {"json", payload}}; }

// Taking the items as a vector makes "publish" an array even when there is one message. Written as
// bare braces, a lone item could be read as something else.
json on(const json& match, const std::vector<json>& items) { return {{"on", match}, {"publish", items}}; }

// A futures contract for the margin preview. Its contract id is the one the scripted margin reply
// carries as conId.
const std::string kEs =
    R"({"IbContract":{"symbol":"ES","contract_id":495512563,"security_type":"FUT","primary_exchange":"CME","currency":"USD","description":null}})";

// Scripts the order, account and market data replies for the broker subcommands. The expected
// values in the tests come straight from here, so a changed number or id has to be changed there
// too.
json broker_script() {
  // Order 12 is the open order that the orders, snapshot and await-ack cases find, the last of
  // them through its Submitted status.
  const json order = {{"orderId", 12},
                      {"order", {{"action", "BUY"}, {"totalQuantity", 1}, {"orderType", "LMT"}, {"lmtPrice", 10}}},
                      {"orderState", {{"status", "Submitted"}}}};
  // The top-level TotalCashBalance of 5000 is what the cash command reports, not the 9000 under
  // USD. The AAPL position of 3 becomes the quantity in holdings.
  const json account = json::parse(R"({"account":"DU1","DownloadComplete":true,"TotalCashBalance":5000,
      "USD":{"NetLiquidation":9000},"Portfolio":{"AAPL":{"Position":3,"AverageCost":150,
      "Contract":{"conId":265598,"symbol":"AAPL","primaryExchange":"NASDAQ","currency":"USD"}}}})");
  // Account and side are copied back from the command, so this one reply fits whichever account
  // and side a preview asks about.
  const json margin = {{"reqId", "${req_id}"},
                       {"account", "${cmd.futures_margin_preview.account}"},
                       {"side", "${cmd.futures_margin_preview.side}"},
                       {"contract", {{"conId", 495512563}}},
                       {"accountCurrency", "USD"},
                       {"accountCurrencySource", "accountSummary.NetLiquidation"},
                       {"initialMarginChange", 12000},
                       {"maintenanceMarginChange", 11000}};
  // The two times are 13:30:00Z and 13:30:01Z on 2024-03-15, inside the window the trades case
  // asks for. The end of the batch comes as a separate message in the rule below.
  const json ticks = {{"event", "historicalTicksLastBatch"},
                      {"reqId", "${req_id}"},
                      {"ticks",
                       {{{"reqId", "${req_id}"}, {"time", 1710509400}, {"price", 101.5}, {"size", 10}},
                        {{"reqId", "${req_id}"}, {"time", 1710509401}, {"price", 101.75}, {"size", 5},
                         {"specialConditions", "O X"}}}}};
  // High and low are derived so that one bar stays consistent: bars(100, 101) gives high 101 and
  // low 100, which enclose both open and close. Closes more than 1 away from the open would break
  // that.
  auto bars = [](double open, double close) {
    return json::array({{{"Date", "20240315 09:30:00 America/New_York"}, {"Open", open}, {"High", open + 1},
                         {"Low", close - 1}, {"Close", close}, {"Volume", 0}}});
  };
  // The three historical bar rules share this topic and differ only in what_to_show, so the
  // auction command can get a different bar for bid and for ask.
  const std::string hist = "ibtws:hist:${req_id}";
  // New order ids count up from first_order_id, so the first order placed is 17. The contract
  // details hold a zero tick ahead of 0.25, and the zero must be passed over. An execution's
  // commission arrives in a message of its own and is joined to it by execId e1.
  return {{"bridge", "tws"},
          {"first_order_id", 17},
          {"rules",
           {on({{"type", "PlaceOrder"}},
               {publish("ibtws:orders:request", {{"event", "placeOrder"}, {"reqId", "${req_id}"}, {"orderId", "${order_id}"}})}),
            on({{"type", "CancelOrder"}},
               {publish("ibtws:orders:request", {{"event", "cancelOrder"}, {"reqId", "${req_id}"}, {"orderId", "${order_id}"}})}),
            on({{"type", "ReqOpenOrders"}}, {publish("ibtws:orders:open", order), publish("ibtws:orders:openEnd", json::object())}),
            on({{"type", "ReqCompletedOrders"}},
               {publish("ibtws:orders:completed", {{"orderId", 9}, {"orderState", {{"status", "Filled"}}}}),
                publish("ibtws:orders:completedEnd", json::object())}),
            on({{"type", "ReqExecutions"}},
               {publish("ibtws:exec:details", {{"reqId", "${req_id}"},
                                               {"execution", {{"execId", "e1"}, {"orderId", 9}, {"shares", 1}, {"price", 10}}}}),
                publish("ibtws:exec:commission", {{"execId", "e1"}, {"commission", 1.25}, {"currency", "USD"}}),
                publish("ibtws:exec:detailsEnd", {{"reqId", "${req_id}"}})}),
            on({{"type", "SubAccountUpdates"}}, {publish("ibtws:acct:updates", account)}),
            on({{"type", "ReqContractDetails"}}, {publish("ibtws:sync", json::parse(R"([{"MinTick":0},{"minTick":0.25}])"))}),
            on({{"type", "ReqFuturesMarginPreview"}}, {publish("ibtws:margin:preview", margin)}),
            on({{"type", "ReqHistoricalTicks"}},
               {publish("ibtws:ticks:historical:${req_id}", ticks),
                publish("ibtws:ticks:historical:${req_id}", {{"event", "historicalTicksEnd"}, {"reqId", "${req_id}"}})}),
            on({{"historical_bars.what_to_show", "TRADES"}}, {publish(hist, bars(100, 101))}),
            on({{"historical_bars.what_to_show", "BID"}}, {publish(hist, bars(99.5, 99.75))}),
            on({{"historical_bars.what_to_show", "ASK"}}, {publish(hist, bars(100.5, 100.25))})}}};
}

TEST_F(ZirTws, BrokerSubcommandsAgainstTheFakeBridge) {
  const test_support::FakeBridgeProcess bridge(broker_script(), folder_);
  ASSERT_FALSE(bridge.endpoint().empty());
  const std::vector<std::string> at = {"--endpoint", bridge.endpoint(), "--account", "DU1"};
  const std::vector<std::string> order = {"--ticker", kAapl, "--side", "buy", "--qty", "1", "--type", "lmt", "--limit", "10"};
  // The head comes first because an order id such as "12" has to stay right behind its subcommand.
  // The connection options follow, then whatever the case adds.
  auto args = [&](std::vector<std::string> head, const std::vector<std::string>& more = {}) {
    head.insert(head.end(), at.begin(), at.end());
    head.insert(head.end(), more.begin(), more.end());
    return head;
  };
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), order.begin(), order.end());
    return more;
  };
  // New York is on daylight time on this date, so 13:30Z is 09:30 there, the time of the scripted
  // bars and ticks.
  const std::vector<std::string> window = {"--from", "2024-03-15T13:30:00Z", "--to", "2024-03-15T13:35:00Z"};
  // Both inserts go to the front, so the one made last, the ticker, ends up first: ticker, window,
  // then the case's own options.
  auto windowed = [&](std::vector<std::string> more) {
    more.insert(more.begin(), window.begin(), window.end());
    more.insert(more.begin(), {"--ticker", kAapl});
    return more;
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> path;  // where to look in the output; empty: the whole object
    json expected;
  };
  // The order of these cases matters. The place case takes id 17, so the bracket after it gets 18,
  // 19 and 20; another placing case in front would shift them. The auction expects 99.5 and 100.5,
  // which are the opens of the bid and ask bars and not their closes.
  const std::vector<Case> cases = {
      {args({"orders"}), {"orders", "0", "order_id"}, "12"},
      {args({"completed"}), {"orders", "0", "status"}, "Filled"},
      {args({"executions"}), {"executions", "0", "commission"}, {{"amount", 1.25}, {"currency", "USD"}}},
      {args({"holdings"}), {"positions", "0", "qty"}, 3.0},
      {args({"cash"}), {}, {{"cash", 5000.0}}},
      {args({"snapshot"}), {"open_orders", "0", "order_id"}, "12"},
      {args({"place"}, with({"--live"})), {}, {{"order_id", "17"}}},
      {args({"bracket"}, with({"--tp", "11", "--sl", "9", "--live"})), {}, {{"order_ids", {"18", "19", "20"}}}},
      {args({"amend", "12"}, with({"--live"})), {}, {{"order_id", "12"}}},
      {args({"cancel", "12"}), {}, {{"cancelled", "12"}}},
      {args({"await-ack", "12", "--deadline-ms", "2000"}), {}, {{"status", "Submitted"}}},
      {args({"min-tick", "--ticker", kAapl}), {}, {{"min_tick", 0.25}}},
      {args({"margin", "--ticker", kEs}), {"account"}, "DU1"},
      {args({"margin", "--ticker", kEs}), {"long_initial"}, 12000.0},
      {args({"trades"}, windowed({"--evidence", "opening-auction"})), {"trades", "1", "price"}, 101.75},
      {args({"probe-bars"}, windowed({})),
       {"bars"},
       {{{"open", 100.0}, {"high", 101.0}, {"low", 100.0}, {"close", 101.0}, {"start", "2024-03-15T13:30:00Z"},
         {"end", "2024-03-15T13:31:00Z"}}}},
      {args({"auction"}, windowed({"--opening"})), {}, {{"bid", 99.5}, {"ask", 100.5}}},
  };
  for (const Case& c : cases) {
    const test_support::ToolRun run = tws(c.args);
    ASSERT_EQ(run.exit_code, 0) << c.args[0] << ": " << run.err;
    json value = json::parse(run.out);
    // Walks down the output one step at a time, reading a step as an index when the current value
    // is an array. at() throws on a missing key or index, so a wrong path fails the test instead
    // of yielding null.
    for (const std::string& step : c.path) {
      // json's assignment takes its argument by value, so the child is copied before the value
      // that contains it is replaced.
      value = value.is_array() ? value.at(std::stoul(step)) : value.at(step);
    }
    EXPECT_EQ(value, c.expected) << c.args[0];
  }
  // The bracket's children close the entry on the account, attached to it.
  std::vector<json> placed;
  for (const json& line : bridge.log()) {
    if (line["command"]["type"] == "PlaceOrder") placed.push_back(line["command"]["order"]);
  }
  // An amendment goes out as a PlaceOrder too, so five are expected: the single order at 0, the
  // bracket's entry at 1, its take-profit at 2, its stop-loss at 3, and the amendment at 4.
  ASSERT_EQ(placed.size(), 5u);
  EXPECT_EQ(placed[2]["action"], "SELL");
  EXPECT_EQ(placed[2]["order_type"], "LMT");
  EXPECT_EQ(placed[2]["lmt_price"], 11.0);
  EXPECT_EQ(placed[3]["order_type"], "STP");
  // A stop order carries its trigger, the 9 from --sl, in aux_price, while the take-profit's 11
  // went into lmt_price.
  EXPECT_EQ(placed[3]["aux_price"], 9.0);
  // 18 is the id the bracket's entry received, one after the 17 of the single order.
  EXPECT_EQ(placed[3]["parent_id"], 18);
  // No client order id was given here, so the tag ends in the role once more. With one given, as
  // in the journal test, the id takes that place.
  EXPECT_EQ(placed[3]["order_ref"], "quenlor:cli:AAPL:sl:sl");
  EXPECT_EQ(placed[4]["total_quantity"], 1.0);
}

// Checks that an order without --live, a wrong command line and a repeated option all stop before
// a command reaches the bridge. One bridge serves the whole test, so its log has to stay empty
// throughout.
TEST_F(ZirTws, OrdersNeedTheWordLive) {
  const test_support::FakeBridgeProcess bridge(broker_script(), folder_);
  const test_support::ToolRun paper = tws({"place", "--endpoint", bridge.endpoint(), "--account", "DU1", "--ticker", kAapl,
                                           "--side", "buy", "--qty", "1", "--type", "mkt"});
  EXPECT_EQ(paper.exit_code, 1);
  EXPECT_EQ(paper.err,
            "zir tws: Runtime error: broker order placement is disabled unless execution_mode=Live and allow_live=true\n");
  // The endpoint was reachable, so an empty log means the refusal came before the order was sent.
  EXPECT_TRUE(bridge.log().empty());

  // A trailing order that names neither a percentage nor an amount; plus() adds options to it that
  // still do not make a valid order.
  const std::vector<std::string> order = {"place", "--ticker", kAapl, "--side", "buy", "--qty", "1", "--type", "trail"};
  auto plus = [&](std::vector<std::string> more) {
    more.insert(more.begin(), order.begin(), order.end());
    return more;
  };
  // No endpoint is given in these cases, and the expected code is 2 and not 1, so the arguments
  // have to be judged before a connection is tried.
  const std::vector<std::vector<std::string>> usage = {
      {"place", "--ticker", kAapl, "--side", "buy", "--qty", "1"},
      {"place", "--ticker", kAapl, "--side", "long", "--qty", "1", "--type", "mkt"},
      {"place", "--ticker", kAapl, "--side", "buy", "--qty", "1.x", "--type", "mkt"},
      {"place", "--ticker", kAapl, "--side", "buy", "--qty", "1", "--type", "market"},
      plus({"--trail-percent", "1", "--trail-amount", "0.5"}),
      plus({"--role", "stop"}),
      plus({"--tp", "11"}),
      {"cancel"},
      {"amend", "--ticker", kAapl},
      {"await-ack", "12", "--deadline-ms", "-1"},
      {"await-ack", "12"},
      {"margin"},
      {"trades", "--ticker", kAapl, "--from", "2024-03-15", "--to", "2024-03-15", "--evidence", "paper"},
      {"probe-bars", "--ticker", kAapl, "--from", "2024-03-15", "--to", "2024-03-15", "--what", "MIDPOINT"},
      {"auction", "--ticker", kAapl, "--from", "2024-03-15"},
  };
  for (const auto& args : usage) {
    const test_support::ToolRun run = tws(args);
    EXPECT_EQ(run.exit_code, 2) << args.back() << ": " << run.err;
    EXPECT_EQ(run.err.rfind("zir tws: ", 0), 0u) << run.err;
  }
  // An option given twice is refused before the broker is reached, never
  // settled by its last value.
  const std::vector<std::string> live_order = {
      "place",  "--endpoint", bridge.endpoint(), "--account", "DU1",    "--ticker", kAapl,
      "--side", "buy",        "--qty",           "1",         "--type", "mkt",      "--live"};
  for (const std::vector<std::string>& more :
       {std::vector<std::string>{"--qty", "100"}, std::vector<std::string>{"--live"},
        std::vector<std::string>{"--account", "DU2"}}) {
    std::vector<std::string> args = live_order;
    args.insert(args.end(), more.begin(), more.end());
    const test_support::ToolRun run = tws(args);
    EXPECT_EQ(run.exit_code, 2) << more[0] << ": " << run.err;
    EXPECT_NE(run.err.find("zir tws: option " + more[0] + " given twice"), std::string::npos) << run.err;
  }
  EXPECT_TRUE(bridge.log().empty());
}

// Reads the tool's order journal, one JSON object a line. A missing file gives an empty list, the
// same as an empty file, so callers can count lines before the first order. A line that is not
// valid JSON throws and fails the test.
std::vector<json> journal_lines(const std::filesystem::path& home) {
  std::vector<json> lines;
  std::ifstream in(home / ".quenlor" / "runtime" / "zir-cli-orders.jsonl");
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

// Counts PlaceOrder commands since the bridge started. An amendment counts as one, and a bracket
// counts once for each of its orders.
std::size_t placed_orders(const test_support::FakeBridgeProcess& bridge) {
  std::size_t placed = 0;
  for (const json& line : bridge.log()) placed += line["command"]["type"] == "PlaceOrder" ? 1 : 0;
  return placed;
}

// Each live command must leave two journal lines: a pending one, and an outcome that points back
// to it by its entry value. The cases run in sequence against one journal and one id counter.
TEST_F(ZirTws, LiveOrdersAreJournaledAroundTheBrokerCall) {
  const test_support::FakeBridgeProcess bridge(broker_script(), folder_);
  const std::vector<std::string> order = {"--endpoint", bridge.endpoint(), "--account", "DU1", "--ticker", kAapl,
                                          "--side", "buy", "--qty", "1", "--type", "lmt", "--limit", "10",
                                          "--client-order-id", "c1"};
  auto with = [&](std::vector<std::string> head, const std::vector<std::string>& more) {
    head.insert(head.end(), order.begin(), order.end());
    head.insert(head.end(), more.begin(), more.end());
    return head;
  };
  // A paper request is refused by the broker's guard and leaves no line.
  ASSERT_EQ(tws(with({"place"}, {})).exit_code, 1);
  EXPECT_TRUE(journal_lines(folder_).empty());

  const std::filesystem::path file = folder_ / ".quenlor" / "runtime" / "zir-cli-orders.jsonl";
  // The tags and order ids the journal must hold. The bracket has a stop but no take-profit, so it
  // takes two ids, 18 and 19, after the 17 of the first order. A cancellation creates no order and
  // so has no tags.
  struct Case {
    std::vector<std::string> args;
    std::string command;
    std::vector<std::string> tags;
    json order_ids;
  };
  // An accepted order resolves its entry: the same client order id may go again.
  const std::vector<Case> cases = {
      {with({"place"}, {"--live"}), "place", {"quenlor:cli:AAPL:entry:c1"}, {"17"}},
      {with({"bracket"}, {"--sl", "9", "--live"}), "bracket",
       {"quenlor:cli:AAPL:entry:c1", "quenlor:cli:AAPL:sl:c1"}, {"18", "19"}},
      {with({"amend", "12"}, {"--live"}), "amend", {"quenlor:cli:AAPL:entry:c1"}, {"12"}},
      {{"cancel", "12", "--endpoint", bridge.endpoint(), "--account", "DU1"}, "cancel", {}, {"12"}},
  };
  for (const Case& c : cases) {
    // The journal only grows across the cases, so the count taken before the command tells which
    // two lines belong to it.
    const std::size_t before = journal_lines(folder_).size();
    const test_support::ToolRun run = tws(c.args);
    ASSERT_EQ(run.exit_code, 0) << c.command << ": " << run.err;
    const std::vector<json> lines = journal_lines(folder_);
    // Also guards the two indexed reads that follow.
    ASSERT_EQ(lines.size(), before + 2) << c.command;
    const json& pending = lines[before];
    const json& outcome = lines[before + 1];
    EXPECT_EQ(pending["event"], "pending") << c.command;
    EXPECT_EQ(pending["command"], c.command);
    EXPECT_EQ(pending["tags"], json(c.tags)) << c.command;
    EXPECT_EQ(outcome["event"], "accepted") << c.command;
    EXPECT_EQ(outcome["entry"], pending["entry"]) << c.command;
    EXPECT_EQ(outcome["order_ids"], c.order_ids) << c.command;
  }
  // With two lines a case, the pending lines sit at even positions: 0 for place, 2 for bracket, 4
  // for amend and 6 for cancel.
  const std::vector<json> lines = journal_lines(folder_);
  EXPECT_EQ(lines[0]["client_order_id"], "c1");
  EXPECT_EQ(lines[0]["request"]["client_order_id"], "c1");
  EXPECT_EQ(lines[0]["request"]["limit_price"], 10.0);
  EXPECT_EQ(lines[2]["request"]["stop_loss"]["stop_price"], 9.0);
  EXPECT_EQ(lines[4]["request"]["order_id"], "12");
  // The journal must be readable and writable by its owner and closed to everyone else, mode 0600
  // exactly.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ZirTws, AnUnknownOutcomeHoldsTheClientOrderIdForReconciliation) {
  // The bridge takes the order and never answers: the outcome is unknown.
  const json silent = {{"bridge", "tws"}, {"first_order_id", 17}, {"rules", json::array()}};
  // With an empty rule list, no confirmation is published for a placed order, unlike in
  // broker_script.
  const test_support::FakeBridgeProcess bridge(silent, folder_);
  const std::vector<std::string> order = {"--endpoint", bridge.endpoint(), "--account", "DU1", "--ticker", kAapl,
                                          "--side", "buy", "--qty", "1", "--type", "mkt", "--live"};
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), order.begin(), order.end());
    return head;
  };
  const test_support::ToolRun first = tws(with({"place", "--client-order-id", "c7"}));
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_NE(first.err.find("outcome unknown"), std::string::npos) << first.err;
  // The command failed, yet the order did reach the bridge. That is why the tool may not treat the
  // failure as an order that was never placed.
  ASSERT_EQ(placed_orders(bridge), 1u);
  std::vector<json> lines = journal_lines(folder_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["event"], "pending");
  EXPECT_EQ(lines[1]["event"], "unknown");
  EXPECT_EQ(lines[1]["entry"], lines[0]["entry"]);

  // Nothing that would create an order under that client id leaves again.
  for (const std::vector<std::string>& again :
       {with({"place", "--client-order-id", "c7"}), with({"bracket", "--client-order-id", "c7", "--tp", "11"}),
        with({"place", "--client-order-id", "c7", "--run-id", "other"})}) {
    // The three attempts repeat the order, turn it into a bracket, and name another run. The hold
    // goes by the client order id, so none of these changes gets around it.
    const test_support::ToolRun run = tws(again);
    EXPECT_EQ(run.exit_code, 1) << again[0];
    EXPECT_NE(run.err.find("order refused: client order id c7 has an unresolved (unknown) entry"), std::string::npos)
        << run.err;
    // The message has to give the exact tag, since that is what finds the order at the broker.
    EXPECT_NE(run.err.find("reconcile against the broker's orders searched by tag quenlor:cli:AAPL:entry:c7"),
              std::string::npos)
        << run.err;
  }
  EXPECT_EQ(placed_orders(bridge), 1u);
  // A refused attempt leaves no journal line, so the pending and unknown lines of the first order
  // are still the only ones.
  EXPECT_EQ(journal_lines(folder_).size(), 2u);
}

// A live order tagged for a stored run is that run's order: while another
// process drives the run, none is journaled or sent for it.
TEST_F(ZirTws, ALiveOrderOfARunInUseIsRefused) {
  const test_support::FakeBridgeProcess bridge(broker_script(), folder_);
  const std::filesystem::path default_runs = folder_ / ".quenlor" / "runtime" / "zir-live-runs.json";
  const std::filesystem::path other_runs = folder_ / "other-runs.json";
  const std::vector<std::string> order = {
      "--endpoint", bridge.endpoint(), "--account", "DU1",     "--ticker", kAapl,   "--side", "buy", "--qty",
      "1",          "--type",          "lmt",       "--limit", "10",       "--live"};
  auto with = [&](std::vector<std::string> head, const std::vector<std::string>& more) {
    head.insert(head.end(), order.begin(), order.end());
    head.insert(head.end(), more.begin(), more.end());
    return head;
  };
  // Without a claim in the way, each of these forms would send PlaceOrder, so placed_orders can
  // show that none got out.
  const std::vector<std::vector<std::string>> forms = {{"place"}, {"bracket", "--sl", "9"}, {"amend", "12"}};
  struct Case {
    const char* name;
    std::filesystem::path claimed;    // the runs file whose run r1 another process holds
    std::vector<std::string> naming;  // how the order names its run
  };
  const std::vector<Case> cases = {
      {"default runs file", default_runs, {"--run-id", "r1"}},
      {"runs file given", other_runs, {"--run-id", "r1", "--runs-file", other_runs.string()}},
  };
  for (const Case& c : cases) {
    // The test process plays the other process and the tool runs as its own. The claim needs a
    // name to live until the end of this pass; an unnamed temporary would be gone before the tool
    // started.
    const zir::LiveRunClaim claim = zir::LiveRunClaim::take(c.claimed, "r1");
    for (const std::vector<std::string>& form : forms) {
      // The refusal has to come before the pending line is written, so the count taken here must
      // not move.
      const std::size_t journaled = journal_lines(folder_).size();
      const test_support::ToolRun refused = tws(with(form, c.naming));
      EXPECT_EQ(refused.exit_code, 1) << c.name << " " << form[0];
      EXPECT_NE(refused.err.find("live run r1 is in use by another process"), std::string::npos)
          << c.name << " " << form[0] << ": " << refused.err;
      EXPECT_EQ(placed_orders(bridge), 0u) << c.name << " " << form[0];
      EXPECT_EQ(journal_lines(folder_).size(), journaled) << c.name << " " << form[0];
    }
  }
  // Another run, the same run in another runs file, and an order that names
  // no run are not held up.
  const zir::LiveRunClaim claim = zir::LiveRunClaim::take(default_runs, "r1");
  for (const std::vector<std::string>& naming :
       {std::vector<std::string>{"--run-id", "r2"}, {"--run-id", "r1", "--runs-file", other_runs.string()}, {}}) {
    const test_support::ToolRun run = tws(with({"place"}, naming));
    EXPECT_EQ(run.exit_code, 0) << run.err;
  }
  // Counts just the three orders accepted above, since the six refused before them sent nothing.
  EXPECT_EQ(placed_orders(bridge), 3u);
}

// A live order may leave only once its pending line can be stored. Each case spoils the journal in
// a different way and expects exit code 1 with nothing sent to the bridge.
TEST_F(ZirTws, AJournalThatCannotBeWrittenRefusesTheOrder) {
  const test_support::FakeBridgeProcess bridge(broker_script(), folder_);
  const std::filesystem::path runtime = folder_ / ".quenlor" / "runtime";
  const std::filesystem::path file = runtime / "zir-cli-orders.jsonl";
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"journal is a folder", [&] { std::filesystem::create_directories(file); }},
      {"journal is a link", [&] {
         std::filesystem::create_directories(runtime);
         // The link's target exists as an ordinary file, so the refusal must come from the journal
         // being a link and not from a target that cannot be opened.
         std::ofstream(folder_ / "elsewhere.jsonl").put('\n');
         std::filesystem::create_symlink(folder_ / "elsewhere.jsonl", file);
       }},
      {"runtime is a file", [&] {
         // A regular file stands where the runtime folder should be, so the journal's folder
         // cannot be created.
         std::filesystem::create_directories(folder_ / ".quenlor");
         std::ofstream(runtime).put('x');
       }},
      {"journal line is not an entry", [&] {
         std::filesystem::create_directories(runtime);
         // This line is complete and valid JSON but lacks the other fields of an entry. Ending in
         // a newline sets it apart from the torn line below, which is tolerated.
         std::ofstream(file) << "{\"event\":\"pending\"}\n";
       }},
  };
  for (const Case& c : cases) {
    // Clears what the case before arranged. The link's target lies outside .quenlor, and
    // remove_all deletes a link without following it, so the target needs its own removal.
    std::filesystem::remove_all(folder_ / ".quenlor");
    std::filesystem::remove(folder_ / "elsewhere.jsonl");
    c.arrange();
    const test_support::ToolRun run =
        tws({"place", "--endpoint", bridge.endpoint(), "--account", "DU1", "--ticker", kAapl, "--side", "buy", "--qty",
             "1", "--type", "mkt", "--client-order-id", "c9", "--live"});
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_EQ(run.err.rfind("zir tws: ", 0), 0u) << c.name << ": " << run.err;
    EXPECT_EQ(placed_orders(bridge), 0u) << c.name;
  }
  // A torn last line (a crash during an append) is dropped, not refused.
  std::filesystem::remove_all(folder_ / ".quenlor");
  std::filesystem::create_directories(runtime);
  // The text stops inside a string and has no newline. The temporary stream closes at the end of
  // the statement, so the bytes are in the file before the tool starts.
  std::ofstream(file) << "{\"event\":\"pend";
  const test_support::ToolRun torn = tws({"place", "--endpoint", bridge.endpoint(), "--account", "DU1", "--ticker",
                                          kAapl, "--side", "buy", "--qty", "1", "--type", "mkt", "--live"});
  EXPECT_EQ(torn.exit_code, 0) << torn.err;
  // journal_lines parses every line, so this also shows that the torn piece is gone and not merely
  // skipped. What remains is the new order's pending line and its outcome.
  EXPECT_EQ(journal_lines(folder_).size(), 2u);
}

TEST_F(ZirTws, PlansAndContractsNeedNoBridge) {
  const test_support::ToolRun plan = tws({"plan", "--bar-size", "1_day", "--from", "2024-01-15", "--to", "2024-01-19"});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  // Both dates count: the 15th to the 19th is five days, hence one "5 D" chunk that ends at the
  // last nanosecond of the 19th.
  EXPECT_EQ(json::parse(plan.out),
            json({{"mode", "Parallel"},
                  {"max_inflight", 2},
                  {"reply_wait_ms", 30500},
                  {"chunks", {{{"duration", "5 D"}, {"end", "2024-01-19T23:59:59.999999999Z"}, {"timeout_ms", 30500}}}}}));
  const test_support::ToolRun contract = tws({"contract", "--ticker", kAapl});
  ASSERT_EQ(contract.exit_code, 0) << contract.err;
  // The id joins symbol, contract id, type, currency and exchange. Currency comes before exchange
  // here, the reverse of their order in the ticker JSON.
  EXPECT_EQ(json::parse(contract.out)["contract_id"], "AAPL_265598_STK_USD_NASDAQ");
}

}  // namespace
