// The trading rows bound here: the broker queries against fake bridges in
// this process (a TWS bridge with the simulated account DU1, a Futu bridge
// with a simulated account or a scripted account list), the minimum-capital
// estimate with a recording stand-in for the formula tool server, and the
// rules every trading row keeps on its state and its arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/commands/trading/broker_queries.h"
#include "app/commands/trading/min_capital_estimate.h"
#include "app/live/allocation/allocation_commands.h"
#include "app/live/eligibility/eligibility_prepare.h"
#include "app/live/replay/replay_commands.h"
#include "app/live/supervisor/arm.h"
#include "app/live/supervisor/live_session_commands.h"
#include "app/live/supervisor/session_registry.h"
#include "app/secure/secure_storage.h"
#include "app/shell/app_error.h"
#include "app/shell/dispatcher.h"
#include "app/shell/state/app_state.h"
#include "support/fake_bridge/fake_bridge.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/live/execution_market_data.h"

namespace quenlor::app {
namespace trading_rows_test {

using codec::JsonValue;

// The formula tool server's stand-in: the calls it got and its answer.
struct ToolCalls {
  // Guards calls alone. recorded_call reads answer and failure without it, so a test sets those
  // before it sends the command that will read them.
  std::mutex mutex;
  // Tool name and argument object of each call, in order of arrival; a call that goes on to fail
  // is listed too.
  std::vector<std::pair<std::string, JsonValue>> calls;
  // The tests compare a command's result with this whole object, so the row has to pass the tool's
  // answer through unchanged.
  JsonValue answer = {{"min_capital", 1234.5}, {"verdict", "ok"}};
  // When set, the call throws an AppError with this text instead of answering.
  std::optional<std::string> failure;

  std::size_t count() {
    std::lock_guard held(mutex);
    return calls.size();
  }
  // Returns a copy, so the caller can go on reading after the lock is released; null when no call
  // has arrived.
  JsonValue last_arguments() {
    std::lock_guard held(mutex);
    return calls.empty() ? JsonValue() : calls.back().second;
  }
};

// The parameters are taken by value because an awaitable starts only when it is awaited: the
// coroutine frame has to own the recorder and the arguments by then.
boost::asio::awaitable<JsonValue> recorded_call(std::shared_ptr<ToolCalls> tools, std::string tool,
                                                JsonValue arguments) {
  {
    std::lock_guard held(tools->mutex);
    tools->calls.emplace_back(std::move(tool), std::move(arguments));
  }
  // Comes after the recording, so count() includes refused calls. The exception surfaces where the
  // row awaits the tool call.
  if (tools->failure) throw AppError(*tools->failure);
  co_return tools->answer;
}

// The returned lambda is a plain function that hands its own share of the recorder to
// recorded_call. The running coroutine therefore depends on its frame and not on the lambda's
// captures, which may be gone by then.
FormulaToolCall recording(std::shared_ptr<ToolCalls> tools) {
  return [tools](App&, AppState&, std::string tool, JsonValue arguments) {
    return recorded_call(tools, std::move(tool), std::move(arguments));
  };
}

// The declaration order matters: tools is built first because the initializer of commands captures
// it in the recorder, and commands comes before t, which takes the finished registry.
class TradingRows : public ::testing::Test {
 protected:
  std::shared_ptr<ToolCalls> tools = std::make_shared<ToolCalls>();
  std::shared_ptr<CommandRegistry> commands = [this] {
    auto c = std::make_shared<CommandRegistry>();
    install_broker_query_commands(*c);
    install_min_capital_estimate(*c, recording(tools));
    install_allocation_commands(*c);
    return c;
  }();
  app_testing::TestApp t{nullptr, commands};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();

  // The rows look the state up in the app, while the fixture keeps its own share so that a test
  // can fill the provider slots and the sign-in between commands.
  TradingRows() { t.app.manage(state); }

  // Connects a provider to the fake bridge's ports before putting it in the slot, where it
  // replaces the previous one. The result of try_lock is dereferenced at once, so call this only
  // while no command holds the slot.
  void attach_tws(const quenlor::testing::FakeBridge& bridge) {
    auto tws = std::make_shared<zir::TWSDataProvider>(t.root / "tws");
    tws->with_connection("127.0.0.1", bridge.pub_port(), bridge.cmd_port());
    **state->tws_provider.try_lock() = tws;
  }
  // Same steps and same precondition as attach_tws. A test may call it again to swap in another
  // bridge, as the account listing does.
  void attach_futu(const quenlor::testing::FakeBridge& bridge) {
    auto futu = std::make_shared<zir::FutuDataProvider>(t.root / "futu");
    futu->with_connection("127.0.0.1", bridge.pub_port(), bridge.cmd_port());
    **state->futu_provider.try_lock() = futu;
  }
  // Sets the user id together with a freshly generated master key. The estimate tests call it
  // first; the broker query tests run without it.
  void sign_in() {
    state->active_user_id.write(std::string("u1"));
    state->master_key.write(MasterKey::generate());
  }
};

// ---- broker queries

TEST_F(TradingRows, ProviderNamesAndSlotsWithoutABridge) {
  // This bridge is running, but the provider placed in the slot is never given its ports, so its
  // command list has to stay empty to the end.
  quenlor::testing::FakeBridge futu_bridge(R"({"bridge":"futu","account":{}})");
  // A provider in the slot whose bridge is not attached counts as none.
  **state->futu_provider.try_lock() = std::make_shared<zir::FutuDataProvider>(t.root / "futu");
  struct Case {
    const char* command;
    JsonValue args;
    const char* failure;
  };
  // The provider name is matched without regard to case ("TWS" and "Futu" get the same answers as
  // the lower-case names) but is not trimmed: " tws" is refused, with its blank kept in the
  // message. The account list words an unknown provider differently from the order list.
  const std::vector<Case> cases = {
      {"broker_list_accounts", {{"provider", "futu"}}, "Futu provider not available; start the Futu service first"},
      {"broker_list_accounts", {{"provider", "TWS"}}, "TWS provider not available; start the twslink first"},
      {"broker_list_accounts", {{"provider", " tws"}}, "Provider ' tws' does not support broker accounts"},
      {"broker_list_accounts", {{"provider", "ib"}}, "Provider 'ib' does not support broker accounts"},
      {"broker_list_orders", {{"provider", "yahoo"}}, "Provider 'yahoo' does not support live mode (use tws or futu)"},
      {"broker_account_snapshot", {{"provider", "Futu"}, {"params", nullptr}},
       "Futu provider not available; start the Futu service first"},
      {"broker_list_executions", {{"provider", "tws"}, {"params", {{"account", "DU1"}}}},
       "TWS provider not available; start the twslink first"},
      {"broker_list_positions", JsonValue::object(),
       "invalid args `provider` for command `broker_list_positions`: command broker_list_positions missing required "
       "key provider"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.error(c.command, c.args), c.failure) << c.command << " " << c.args.dump();
  EXPECT_TRUE(futu_bridge.commands().empty()) << "nothing reaches a bridge the slot is not attached to";
}

TEST_F(TradingRows, TheAccountsOfEitherBridge) {
  quenlor::testing::FakeBridge tws_bridge(R"({"bridge":"tws","account":{"id":"DU1"}})");
  quenlor::testing::FakeBridge futu_bridge(R"({"bridge":"futu","account":{}})");
  attach_tws(tws_bridge);
  attach_futu(futu_bridge);
  // The fake TWS bridge has a simulated account too, yet it is listed; only the Futu list leaves
  // simulated accounts out.
  EXPECT_EQ(t.ok("broker_list_accounts", {{"provider", "TWS"}}), JsonValue::array({"DU1"}));
  EXPECT_EQ(t.ok("broker_list_accounts", {{"provider", "Futu"}}), JsonValue::array())
      << "a simulated account is never one to trade live with";

  // A gateway listing a simulated and a real account answers the real one,
  // its 64-bit id as decimal text.
  quenlor::testing::FakeBridge listing(R"({"bridge":"futu","rules":[{"on":{"type_":"GetAccList"},"publish":[
      {"topic":"futu:sync","json":{"type":"GetAccList","req_id":"${req_id}","ok":true,"data":{"s2c":{"accList":[
        {"accID":281756,"trdEnv":0,"accStatus":0,"accRole":2},
        {"accID":12345678901234567890,"trdEnv":1,"accStatus":0,"accRole":2}]}}}}]}]})");
  attach_futu(listing);
  // 12345678901234567890 is above the signed 64-bit maximum of 9223372036854775807 and far above
  // 2^53, up to which a double holds every integer. Text keeps all its digits; a signed or
  // floating-point step on the way would change the value and fail here.
  EXPECT_EQ(t.ok("broker_list_accounts", {{"provider", "futu"}}), JsonValue::array({"12345678901234567890"}));
  // The listing bridge was attached for this one query, so a single command means that the row
  // asks once and sends nothing else.
  ASSERT_EQ(listing.commands().size(), 1u);
  EXPECT_NE(listing.commands()[0].command.find(R"("type_":"GetAccList")"), std::string::npos)
      << listing.commands()[0].command;
}

TEST_F(TradingRows, TheAccountQueriesOfASimulatedAccount) {
  quenlor::testing::FakeBridge tws_bridge(R"({"bridge":"tws","account":{"id":"DU1","cash":5000}})");
  attach_tws(tws_bridge);
  const JsonValue snapshot = t.ok("broker_account_snapshot", {{"provider", "tws"}});
  std::vector<std::string> keys;
  // The keys are collected in iteration order and compared as a vector, so the order of the fields
  // is checked along with their names. The expected order is not alphabetical: a JSON type that
  // sorted its keys would fail this.
  for (auto it = snapshot.begin(); it != snapshot.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"account", "cash_balance", "daily_pnl", "unrealized_pnl", "realized_pnl",
                                            "gross_position_value", "available_funds", "excess_liquidity", "currency",
                                            "positions", "open_orders"}))
      << snapshot.dump();
  EXPECT_EQ(snapshot["account"], "DU1");
  EXPECT_EQ(snapshot["cash_balance"], 5000.0);
  EXPECT_EQ(t.ok("broker_account_snapshot", {{"provider", "tws"}, {"params", JsonValue::object()}}), snapshot)
      << "no params is the same as {}";
  EXPECT_EQ(t.ok("broker_account_snapshot", {{"provider", "tws"}, {"params", nullptr}}), snapshot);
  // The account is given with blanks around it and must still match DU1. The account has no
  // positions, orders or executions, so each list comes back as an empty array, not as null or an
  // error.
  for (const char* command :
       {"broker_list_positions", "broker_list_orders", "broker_list_completed_orders", "broker_list_executions"}) {
    EXPECT_EQ(t.ok(command, {{"provider", "TWS"}, {"params", {{"account", " DU1 "}}}}), JsonValue::array())
        << command;
  }

  // The broker's own failure comes back with its text.
  quenlor::testing::FakeBridge futu_bridge(R"({"bridge":"futu","account":{},"rules":[
      {"on":{"type_":"GetOrderList"},"publish":[{"topic":"futu:sync",
        "json":{"type":"GetOrderList","req_id":"${req_id}","ok":false,"error":"account locked"}}]}]})");
  attach_futu(futu_bridge);
  // An account id given as a JSON number, with futuReal false to select the simulated environment.
  // The scripted rule replaces only the answer to GetOrderList, so positions and executions still
  // succeed on the same bridge.
  const JsonValue simulated = {{"accountId", 281756}, {"futuReal", false}};
  EXPECT_EQ(t.ok("broker_list_positions", {{"provider", "futu"}, {"params", simulated}}), JsonValue::array());
  EXPECT_EQ(t.ok("broker_list_executions", {{"provider", "futu"}, {"params", simulated}}), JsonValue::array());
  const std::string refused = t.error("broker_list_orders", {{"provider", "futu"}, {"params", simulated}});
  // Searches for the broker's words and does not compare the whole message, which leaves the row
  // free to put its own context around them.
  EXPECT_NE(refused.find("account locked"), std::string::npos) << refused;
}

// A snapshot the bridge completes only after 32 s (each of its four waits
// inside the client's own limits) is given up at 30 s.
TEST_F(TradingRows, ASnapshotAnsweredAfterThirtySecondsTimesOut) {
  // The waits add up as 9 + 9 s for the account updates and 7 + 7 s for the open orders, 32 s in
  // all. Taking more than 2 s off them would let the snapshot finish before the 30 s limit, and
  // the test would no longer reach the timeout.
  quenlor::testing::FakeBridge slow(R"({"bridge":"tws","account":{"id":"DU1"},"rules":[
      {"on":{"type":"SubAccountUpdates"},"ack_delay_ms":9000,"publish":[{"topic":"ibtws:acct:updates","delay_ms":9000,
        "json":{"account":"DU1","DownloadComplete":true,"TotalCashBalance":100,
                "USD":{"NetLiquidation":100,"AvailableFunds":100,"ExcessLiquidity":100},"Portfolio":{}}}]},
      {"on":{"type":"ReqOpenOrders"},"ack_delay_ms":7000,"publish":[
        {"topic":"ibtws:orders:openEnd","delay_ms":7000,"text":"{}"}]}]})");
  attach_tws(slow);
  // Shared with the reply callback, so the promise is still alive if the answer arrives after a
  // failed assertion has already left the test.
  auto answer = std::make_shared<std::promise<std::pair<bool, JsonValue>>>();
  Call call;
  call.command = "broker_account_snapshot";
  call.args = std::make_shared<const JsonValue>(JsonValue{{"provider", "tws"}});
  call.reply = Reply([answer](bool ok, const JsonValue& value) { answer->set_value({ok, value}); });
  // Read before the dispatch, so the measured time includes the whole wait and the lower bound of
  // 30 s cannot fail because the clock started late.
  const auto sent = std::chrono::steady_clock::now();
  t.app.dispatcher().dispatch_or_reject(std::move(call));
  auto future = answer->get_future();
  // The 40 s limit turns a reply that never comes into a failure instead of a hang. It has to stay
  // above the 32 s the bridge needs, so that a late snapshot is still caught and reported by the
  // checks below.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(40)), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_EQ(future.get(), std::make_pair(false, JsonValue("Broker account snapshot timed out after 30 seconds")));
  EXPECT_GE(took, std::chrono::seconds(30));
  // Less than 32 s shows that the row answered at its own limit and did not first wait for the
  // bridge to finish.
  EXPECT_LT(took, std::chrono::seconds(32));
}

// ---- capacity against the armed live sessions

// One armed Live session allocated 400 on the TWS connector whose account
// holds 1000: what the capacity query counts against it, by account.
TEST_F(TradingRows, TheCapacityCountsTheSessionsOfTheSameAccount) {
  quenlor::testing::FakeBridge bridge(R"({"bridge":"tws","account":{"id":"DU1","cash":1000}})");
  attach_tws(bridge);
  struct Case {
    const char* name;
    std::optional<std::string> session_account;
    JsonValue params;
    double allocated;
  };
  // Session and query match when their accounts are equal after trimming and ignoring case, or
  // when both are absent. A query without an account does not act as a wildcard: against a session
  // on DU1 it counts 0. Excluding the session's own run id also brings the count to 0.
  const std::vector<Case> cases = {
      {"blanks and case around the same account", "du1", {{"account", " DU1 "}}, 400},
      {"the session excluded by run id", "du1", {{"account", "DU1"}, {"excludeRunId", "live"}}, 0},
      {"the exclusion's other spelling", "du1", {{"tradeAccount", "DU1"}, {"exclude_run_id", "live"}}, 0},
      {"no account against a named one", "DU1", JsonValue::object(), 0},
      {"no account on either side", std::nullopt, JsonValue::object(), 400},
  };
  for (const auto& c : cases) {
    // The account is passed as an argument so that the coroutine frame holds its own copy.
    // block_on returns only once the session is in the registry, so the query that follows is sure
    // to see it.
    t.app.runtime().block_on([](std::optional<std::string> account) -> boost::asio::awaitable<void> {
      auto s = std::make_unique<LiveStrategySession>();
      s->run_id = "live";
      s->label = "live";
      // The run id is kept both in the session and in its shared part, and the two are given the
      // same value.
      s->shared->run_id = "live";
      s->provider = "tws";
      s->account = std::move(account);
      s->execution_mode = zir::ExecutionMode::Live;
      s->allocated_capital = 400;
      s->capital.capital_currency = "USD";
      // Armed and Running are set before the insertion, so the registry never holds this session
      // half prepared.
      s->shared->armed.store(true);
      *s->shared->status.try_lock().value() = LiveSessionStatus::Running;
      (void)co_await insert_session(std::move(s));
    }(c.session_account));
    JsonValue params = c.params;
    // The same currency as the session's capital, so the 400 and the account's 1000 can be
    // subtracted without a conversion.
    params["capitalCurrency"] = "USD";
    const JsonValue capacity = t.ok("broker_allocation_capacity", {{"provider", "tws"}, {"params", params}});
    // Buying power stays at 1000 in every case; allocations lower only what is available. With the
    // session counted that is 1000 - 400 = 600, without it 1000.
    EXPECT_EQ(capacity["buying_power"], 1000.0) << c.name;
    EXPECT_EQ(capacity["already_allocated"], c.allocated) << c.name;
    EXPECT_EQ(capacity["available_to_allocate"], 1000.0 - c.allocated) << c.name;
    // The registry is not part of the fixture, so a session left here would still be present in
    // the next case, which inserts another one under the run id "live". The checks above are
    // EXPECTs, so this line is reached even when one fails.
    t.app.runtime().block_on(shutdown_all_live_sessions());
  }
}

// ---- the minimum-capital estimate

TEST_F(TradingRows, TheEstimatesArgumentObject) {
  sign_in();
  struct Case {
    const char* name;
    JsonValue args;
    JsonValue expected;  // members the tool's arguments must hold (null: must not hold)
  };
  // A default-constructed value is null, which the table uses to mark a key that must be absent.
  const JsonValue none;
  // " $AAPL " loses its blanks and its dollar sign and then equals the second entry, so one AAPL
  // is left. The margin account is padded with an ideographic space and a no-break space, so
  // trimming has to cover Unicode blanks and not just ASCII ones. An empty futures margin
  // configuration is already enough to drop the margin account.
  const std::vector<Case> cases = {
      {"top-level tickers, repeats and blanks dropped",
       {{"params", {{"tickers", {" $AAPL ", "AAPL", ""}}}}},
       {{"tickers", {"AAPL"}}, {"start_date", none}, {"end_date", none}, {"title", none}, {"validation", none},
        {"initial_capital", none}, {"allocated_capital", none}, {"margin_account", none}}},
      {"the data-source configuration first",
       {{"params", {{"tickers", {"AAPL"}}, {"dataSourceConfig", {{"tickers", {"MSFT"}}}}}}},
       {{"tickers", {"MSFT"}}}},
      {"the allocated capital", {{"params", {{"tickers", {"AAPL"}}}}, {"allocatedCapital", 2500}},
       {{"allocated_capital", 2500.0}}},
      {"a margin account trimmed", {{"params", {{"tickers", {"AAPL"}}}}, {"marginAccount", "\u3000 DU1 \u00a0"}},
       {{"margin_account", "DU1"}}},
      {"a blank margin account", {{"params", {{"tickers", {"AAPL"}}}}, {"marginAccount", "  "}},
       {{"margin_account", none}}},
      {"a futures margin configuration decides the margin",
       {{"params", {{"tickers", {"AAPL"}}, {"futures_margin_config", JsonValue::object()}}}, {"marginAccount", "DU1"}},
       {{"margin_account", none}}},
      {"a configuration's window, title, validation and capital left out",
       {{"params",
         {{"tickers", {"AAPL"}}, {"dateRange", {{"start", "2020-01-01"}, {"end", "2020-12-31"}}}, {"title", "T"},
          {"validation", {{"mode", "holdout"}}}, {"initialCapital", 5000}}}},
       {{"start_date", none}, {"end_date", none}, {"title", none}, {"validation", none}, {"initial_capital", none}}},
      {"saved backtest arguments likewise",
       {{"params",
         {{"tickers", {"AAPL"}},
          {"backtest_arguments",
           {{"tickers", {"AAPL"}}, {"start_date", "2020-01-01"}, {"end_date", "2020-12-31"}, {"title", "T"},
            {"validation", {{"mode", "holdout"}}}, {"initial_capital", 5000}}}}}},
       {{"tickers", {"AAPL"}}, {"start_date", none}, {"end_date", none}, {"title", none}, {"validation", none},
        {"initial_capital", none}}},
  };
  for (const auto& c : cases) {
    JsonValue args = c.args;
    args["scriptSource"] = "Buy = C > 0; Sell = C < 0;";
    EXPECT_EQ(t.ok("live_min_capital_estimate", args), tools->answer) << c.name;
    const JsonValue sent = tools->last_arguments();
    EXPECT_EQ(sent["script"], "Buy = C > 0; Sell = C < 0;") << c.name;
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
      // A null expectation demands that the key be missing altogether; sending it with a null
      // value would fail as well.
      if (it.value().is_null()) {
        EXPECT_FALSE(sent.contains(it.key())) << c.name << ": " << it.key() << " in " << sent.dump();
      } else {
        EXPECT_EQ(sent[it.key()], it.value()) << c.name << ": " << it.key() << " in " << sent.dump();
      }
    }
  }
  // Held for the direct reads of calls below. count() must not be used in this scope: it locks the
  // same mutex, which is not recursive.
  std::lock_guard held(tools->mutex);
  ASSERT_EQ(tools->calls.size(), cases.size());
  for (const auto& call : tools->calls) EXPECT_EQ(call.first, "zir_min_capital");
}

TEST_F(TradingRows, TheEstimatesRefusalsStartNoToolServer) {
  sign_in();
  const JsonValue aapl = {{"tickers", {"AAPL"}}};
  // Neither entry survives the clean-up: the first is only a blank, and the second has nothing
  // left once its dollar sign is removed.
  const JsonValue blank = {{"tickers", {" ", "$"}}};
  struct Case {
    const char* script;
    JsonValue params;
    JsonValue capital;
    const char* failure;
  };
  // Several rows break more than one rule at once, and the message shows which check runs first:
  // script, then tickers, then the capital's sign. "script:Nope" with blank tickers and a capital
  // of 0 breaks all three and reports the script.
  const std::vector<Case> cases = {
      {"Buy = 1;", blank, nullptr, "No tickers found for the capital estimate"},
      {"script:  ", aapl, nullptr, "script reference is empty (expected script:<name>)"},
      {"script:Nope", blank, 0, "ZIR scripts not initialized"},  // the script before the tickers
      {"Buy = 1;", blank, 0, "No tickers found for the capital estimate"},  // the tickers before the capital
      {"Buy = 1;", aapl, 0, "Allocated capital must be a positive amount."},
      {"Buy = 1;", aapl, -5, "Allocated capital must be a positive amount."},
      {"Buy = 1;", aapl, "many",
       "invalid args `allocatedCapital` for command `live_min_capital_estimate`: invalid type: string \"many\", "
       "expected f64"},
  };
  for (const auto& c : cases) {
    JsonValue args = {{"scriptSource", c.script}, {"params", c.params}};
    // A null in the table leaves the key out, which means no capital was given; a 0 is sent and
    // refused.
    if (!c.capital.is_null()) args["allocatedCapital"] = c.capital;
    EXPECT_EQ(t.error("live_min_capital_estimate", args), c.failure) << args.dump();
  }
  // Checked before the failing call further down, since the recorder counts that one too.
  EXPECT_EQ(tools->count(), 0u);

  EXPECT_EQ(t.error("live_min_capital_estimate", {{"scriptSource", "Buy = 1;"}}),
            "invalid args `params` for command `live_min_capital_estimate`: command live_min_capital_estimate "
            "missing required key params");
  tools->failure = "Timed out waiting for ZIR MCP zir_min_capital response";
  EXPECT_EQ(t.error("live_min_capital_estimate", {{"scriptSource", "Buy = 1;"}, {"params", aapl}}),
            "Timed out waiting for ZIR MCP zir_min_capital response");
}

// ---- the rules every trading row keeps

// All the trading rows bound in one registry, without any state: each names
// the state it is missing; the rows whose arguments have rules of their
// own refuse what breaks them.
TEST(TradingRowRules, EveryRowNamesItsState) {
  auto commands = std::make_shared<CommandRegistry>();
  install_broker_query_commands(*commands);
  install_min_capital_estimate(*commands, recording(std::make_shared<ToolCalls>()));
  install_allocation_commands(*commands);
  install_live_session_commands(*commands);
  install_live_session_arm(*commands);
  install_live_eligibility_prepare(*commands);
  install_replay_commands(*commands);
  // No AppState is managed yet, so every row has to fail on its state lookup.
  app_testing::TestApp t{nullptr, commands};
  // The second member is the name of the row's state field as it appears in the message:
  // replay_capabilities calls it "state", the others "appState".
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"broker_list_accounts", "appState"},       {"broker_account_snapshot", "appState"},
      {"broker_list_positions", "appState"},      {"broker_list_orders", "appState"},
      {"broker_list_completed_orders", "appState"}, {"broker_list_executions", "appState"},
      {"broker_allocation_capacity", "appState"}, {"live_min_capital_estimate", "appState"},
      {"live_session_start", "appState"},         {"live_session_arm", "appState"},
      {"live_eligibility_prepare", "appState"},   {"replay_capabilities", "state"},
  };
  for (const auto& [command, key] : rows) {
    // All rows get the same arguments, although some of them require other keys. The state must
    // therefore be looked up before the arguments are decoded, or those rows would report a
    // missing key instead.
    const std::string failure = t.error(command, {{"provider", "tws"}});
    // rfind with position 0 can match only at the start, so this is a prefix test; whatever
    // follows in the message is left open.
    EXPECT_EQ(failure.rfind("state not managed for field `" + key + "` on command `" + command + "`", 0), 0u)
        << failure;
  }

  // With the state in place the same rows get past the lookup, and their argument rules can be
  // seen.
  t.app.manage(std::make_shared<AppState>());
  struct Case {
    const char* command;
    JsonValue args;
    const char* failure;
  };
  const std::vector<Case> cases = {
      {"live_session_start", {{"scriptSource", "Buy = 1;"}},
       "invalid args `params` for command `live_session_start`: command live_session_start missing required key "
       "params"},
      {"live_session_arm", {{"runId", "R"}},
       "invalid args `params` for command `live_session_arm`: command live_session_arm missing required key params"},
      {"replay_capabilities", {{"provider", "tws"}, {"sessionPolicy", 5}},
       "invalid args `sessionPolicy` for command `replay_capabilities`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.error(c.command, c.args), c.failure) << c.command;
}

// The leases of the process-wide manager as the command shows them: every
// provider with its capacity, and a lease that is being acquired counted as
// awaiting.
TEST(ExecutionMarketDataStatusRow, ProvidersCapacitiesAndAnAcquiringLease) {
  auto commands = std::make_shared<CommandRegistry>();
  install_replay_commands(*commands);
  app_testing::TestApp t{nullptr, commands};
  // Packs each provider into one string: name, capacity, then used/leases/awaiting/degraded. "tws
  // 100 1/1/1/0" is one of 100 places used by one lease, which is awaiting, with none degraded.
  const auto providers_of = [](const JsonValue& status) {
    std::vector<std::string> out;
    for (const auto& p : status["providers"]) {
      out.push_back(p["provider"].get<std::string>() + " " + std::to_string(p["capacity"].get<int>()) + " " +
                    std::to_string(p["used"].get<int>()) + "/" + std::to_string(p["lease_count"].get<int>()) + "/" +
                    std::to_string(p["awaiting_count"].get<int>()) + "/" + std::to_string(p["degraded_count"].get<int>()));
    }
    return out;
  };
  // The manager is shared by the whole process, so this baseline holds only if no earlier test has
  // left a lease behind. For the same reason the lease taken below is released at the end, with
  // the same key and owner.
  const JsonValue before = t.ok("execution_market_data_status");
  EXPECT_EQ(providers_of(before),
            (std::vector<std::string>{"capture 1000 0/0/0/0", "futu 100 0/0/0/0", "synthetic 1000 0/0/0/0",
                                      "tws 100 0/0/0/0"}));
  EXPECT_EQ(before["leases"], JsonValue::array());

  // Nothing in this test feeds market data for the lease, so after acquire it is still in its
  // first state when the status is read.
  zir::ExecutionLeaseRequest request;
  request.key = {"tws", zir::Ticker::symbol("SPY")};
  request.owner = {"run-1", 0, ""};
  request.backend = zir::ExecutionLeaseBackend::Realtime;
  request.activation = zir::ExecutionActivationCursor{zir::make_utc(2026, 3, 2, 14, 30), std::nullopt, std::nullopt,
                                                      std::nullopt};
  (void)zir::lock_execution_market_data()->acquire(request);
  const JsonValue during = t.ok("execution_market_data_status");
  ASSERT_EQ(during["leases"].size(), 1u);
  EXPECT_EQ(during["leases"][0]["state"], "acquiring");
  // Index 3 is tws, the last of the four providers in the order pinned by the baseline above.
  EXPECT_EQ(providers_of(during)[3], "tws 100 1/1/1/0");
  (void)zir::lock_execution_market_data()->release(request.key, request.owner, zir::make_utc(2026, 3, 2, 14, 31));
}

}  // namespace trading_rows_test
}  // namespace quenlor::app
