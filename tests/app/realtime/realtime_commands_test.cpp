// subscribe_realtime_bars and unsubscribe_realtime_bars against the fake
// bridge in process, as the TWS and the Futu bridge: the commands each
// sends, the ticks that come back, the refusals and what they leave behind.
#include "app/realtime/realtime_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <thread>

#include "app/app_test_support.h"
#include "app/bridges/futu/service.h"
#include "app/bridges/tws/exchange.h"
#include "app/realtime/stream_state.h"
#include "app/shell/state/app_state.h"
#include "support/captured_log.h"
#include "support/fake_bridge/fake_bridge.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quenlor::codec::JsonValue;

// The view, for the readers.
class ViewOfApp final : public quenlor::app::TickSink {
 public:
  // Keeps a reference, so the app has to outlive every emit; the fixture's destructor sees to that
  // by detaching the outlet before it drops the app.
  explicit ViewOfApp(quenlor::app::App& app) : app_(app) {}
  std::optional<std::string> emit(std::string_view event, const JsonValue& payload) override {
    return app_.emit(event, payload);
  }

 private:
  quenlor::app::App& app_;
};

// Polls every 20 ms until the condition holds or the limit runs out. The last call after the loop
// counts a condition that came true during the final sleep, and tests it once even with a limit of
// zero.
bool soon(const std::function<bool()>& holds, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (holds()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return holds();
}

// Runs the real commands inside a TestApp, with the bridge state filled in by hand instead of by a
// bridge service. A test calls tws_bridge or futu_bridge for the bridges it wants; without them
// the commands find no socket.
class RealtimeCommands : public ::testing::Test {
 protected:
  RealtimeCommands() {
    // The commands are registered before the TestApp is built from the registry. The stream
    // registry comes last, because its sink needs the finished app.
    quenlor::app::install_realtime(*services, *commands);
    app = std::make_unique<app_testing::TestApp>(services, commands);
    app->app.manage(state);
    registry = std::make_shared<quenlor::app::RealtimeStreamState>(std::make_shared<ViewOfApp>(app->app));
    app->app.manage(registry);
  }
  ~RealtimeCommands() override {
    // The order matters: readers emit into the app from their own threads, so they are cancelled
    // and given up to 3 seconds to end, then the outlet is detached, and only then is the app
    // destroyed.
    registry->cancel_all();
    (void)registry->gauge()->wait_idle(3s);
    registry->detach_outlet();
    app.reset();
  }

  // The fake as the TWS bridge (its command socket and publish port recorded).
  void tws_bridge(const std::string& script) {
    tws = std::make_unique<quenlor::testing::FakeBridge>(script);
    auto socket = quenlor::app::open_tws_command_socket(tws->cmd_port());
    // A failed ASSERT returns from this helper only; the calling test goes on with the socket and
    // ports unset.
    ASSERT_TRUE(socket) << socket.error();
    **state->tws_cmd_socket.try_lock() = std::move(socket).value();
    **state->tws_pub_port.try_lock() = tws->pub_port();
    **state->tws_cmd_port.try_lock() = tws->cmd_port();
  }
  void futu_bridge(const std::string& script) {
    futu = std::make_unique<quenlor::testing::FakeBridge>(script);
    auto socket = quenlor::app::open_futu_command_socket(futu->cmd_port());
    ASSERT_TRUE(socket) << socket.error();
    **state->futu_cmd_socket.try_lock() = std::move(socket).value();
    **state->futu_pub_port.try_lock() = futu->pub_port();
    **state->futu_cmd_port.try_lock() = futu->cmd_port();
  }

  // The subscribe commands take their fields inside "args", whereas id_of, for unsubscribing, puts
  // subscriptionId at the top level.
  static JsonValue tws_args(const std::string& id, const std::string& symbol = "AAPL") {
    return {{"args", {{"subscriptionId", id}, {"provider", "tws"}, {"symbol", symbol}}}};
  }
  // Futu names its instrument in futuCode where TWS uses symbol.
  static JsonValue futu_args(const std::string& id, const std::string& code = "AAPL") {
    return {{"args", {{"subscriptionId", id}, {"provider", "futu"}, {"futuCode", code}}}};
  }
  static JsonValue id_of(const std::string& id) { return {{"subscriptionId", id}}; }

  // The command texts the fake received, by type.
  static std::vector<json> received(const quenlor::testing::FakeBridge& bridge, const std::string& type) {
    std::vector<json> out;
    for (const auto& command : bridge.commands()) {
      const json text = json::parse(command.command);
      // TWS commands carry their name in "type" and Futu commands in "type_", so both are tried.
      // The object check comes first because value() throws on any other kind of JSON.
      if (text.is_object() && (text.value("type", "") == type || text.value("type_", "") == type)) out.push_back(text);
    }
    return out;
  }
  // Returns a fresh copy on each call, so a waiting loop has to call it again to see new ticks.
  std::vector<app_testing::Emitted> ticks() { return app->sink->named("realtime:tick"); }

  std::shared_ptr<quenlor::app::AppServices> services = std::make_shared<quenlor::app::AppServices>();
  std::shared_ptr<quenlor::app::CommandRegistry> commands = std::make_shared<quenlor::app::CommandRegistry>();
  std::shared_ptr<quenlor::app::AppState> state = std::make_shared<quenlor::app::AppState>();
  std::unique_ptr<app_testing::TestApp> app;
  std::shared_ptr<quenlor::app::RealtimeStreamState> registry;
  // Both stay null until their helper runs. As members they outlive the test body, and the
  // destructor ends the readers before these are destroyed.
  std::unique_ptr<quenlor::testing::FakeBridge> tws;
  std::unique_ptr<quenlor::testing::FakeBridge> futu;
};

// The fake publishes three kinds of message on the one topic: Last ticks with the subscription's
// own id, Last ticks with request id 1, and BidAsk ticks with its own id. Only the first kind may
// reach the view.
TEST_F(RealtimeCommands, TwsTicksOfTheSubscriptionsRequestIdStreamUntilUnsubscribed) {
  // Every subscription's ticks come on one topic, each with its request id.
  tws_bridge(R"({"bridge":"tws","rules":[{"on":{"type":"ReqTickByTickData"},"publish":[
      {"topic":"ibtws:ticks:by_tick","delay_ms":300,"repeat":50,"every_ms":100,
       "json":{"reqId":"${req_id}","tickType":"Last","time":1700000000,"price":101.25,"size":"100"}},
      {"topic":"ibtws:ticks:by_tick","delay_ms":300,"repeat":50,"every_ms":100,
       "json":{"reqId":1,"tickType":"Last","time":1,"price":1,"size":"1"}},
      {"topic":"ibtws:ticks:by_tick","delay_ms":300,"repeat":50,"every_ms":100,
       "json":{"reqId":"${req_id}","tickType":"BidAsk","time":2,"bidPrice":1}}]}]})");
  EXPECT_TRUE(app->ok("subscribe_realtime_bars", tws_args("chart")).is_null());
  // Waiting for two ticks gives the unwanted messages, published on the same schedule, time to
  // show up as well if the filter let them through.
  ASSERT_TRUE(soon([&] { return ticks().size() >= 2; }));
  for (const auto& tick : ticks()) {
    // The bridge sends size as the text "100" and the view gets the number 100.0; the exact dump
    // also fixes the order of the fields.
    EXPECT_EQ(tick.payload.dump(),
              R"({"subscriptionId":"chart","provider":"tws","time":1700000000,"price":101.25,"size":100.0,"tickType":"Last"})");
  }
  const auto subscribed = received(*tws, "ReqTickByTickData");
  ASSERT_EQ(subscribed.size(), 1u);
  const int req_id = subscribed[0]["req_id"];
  // Ids from 50000 upwards cannot collide with the foreign request id 1 published above.
  EXPECT_GE(req_id, 50000);

  EXPECT_TRUE(app->ok("unsubscribe_realtime_bars", id_of("chart")).is_null());
  const auto cancels = received(*tws, "CancelTickByTickData");
  ASSERT_EQ(cancels.size(), 1u);
  // The cancel must carry the id of the subscribe, since that is what tells the bridge which
  // stream to end.
  EXPECT_EQ(cancels[0]["req_id"], req_id);
  // The reader ends within about a second; nothing comes after.
  ASSERT_TRUE(registry->gauge()->wait_idle(2s));
  // The fake's rule goes on publishing for about 5.2 seconds (300 ms, then 49 steps of 100 ms), so
  // silence during the 300 ms below comes from the stopped reader and not from a quiet bridge.
  const std::size_t seen = ticks().size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ticks().size(), seen);
  // Again: nothing registered, nothing sent.
  EXPECT_TRUE(app->ok("unsubscribe_realtime_bars", id_of("chart")).is_null());
  EXPECT_TRUE(app->ok("unsubscribe_realtime_bars", id_of("never")).is_null());
  EXPECT_EQ(received(*tws, "CancelTickByTickData").size(), 1u);
}

// Futu rows are told apart by code rather than by request id: the MSFT rows on the same topic must
// not arrive under the AAPL subscription.
TEST_F(RealtimeCommands, FutuRowsOfTheSubscriptionsCodeStreamAndUnsubscribingSendsNothing) {
  // Captured from the start, because the two messages checked at the end are logged while the test
  // runs.
  CapturedLog log;
  futu_bridge(R"({"bridge":"futu","rules":[{"on":{"type_":"SubQuote"},"publish":[
      {"topic":"futu:quote:rt","delay_ms":300,"repeat":50,"every_ms":100,
       "json":{"ok":true,"data":{"s2c":{"security":{"market":11,"code":"AAPL"},
               "rt_list":[{"time":"2024-03-01 14:30:00","price":180.5,"volume":1000}]}}}},
      {"topic":"futu:quote:rt","delay_ms":300,"repeat":50,"every_ms":100,
       "json":{"ok":true,"data":{"s2c":{"security":{"market":11,"code":"MSFT"},"rt_list":[{"price":1}]}}}}]}]})");
  EXPECT_TRUE(app->ok("subscribe_realtime_bars", futu_args("f", "AAPL")).is_null());
  ASSERT_TRUE(soon([&] { return !ticks().empty(); }));
  // The row's time is read as UTC: 2024-03-01 begins at 1709251200, and 14 h 30 min adds 52200,
  // which gives 1709303400. The row's volume of 1000 is not passed on; size is 0.
  EXPECT_EQ(ticks().front().payload.dump(),
            R"({"subscriptionId":"f","provider":"futu","time":1709303400,"price":180.5,"size":0.0,"tickType":"RT"})");
  const auto subscribed = received(*futu, "SubQuote");
  ASSERT_EQ(subscribed.size(), 1u);
  EXPECT_EQ(subscribed[0]["sub_quote"], json::parse(R"({"securities":[{"market":"US","code":"AAPL"}],"sub_types":[5]})"));

  // Counts commands of every type, so any message sent while unsubscribing would show, not just
  // one of an expected name.
  const std::size_t before = futu->commands().size();
  EXPECT_TRUE(app->ok("unsubscribe_realtime_bars", id_of("f")).is_null());
  EXPECT_EQ(futu->commands().size(), before);
  EXPECT_TRUE(log.has("Futu subscription 'f' cancelled (listener stopped)"));
  // The line above must already be logged when the command returns; the subscriber's own message
  // is waited for, as it may come later.
  EXPECT_TRUE(log.wait_for("Futu RT subscriber cancelled for 'f'", std::chrono::seconds(3)));
}

TEST_F(RealtimeCommands, TheCancelsReplyDecidesTheUnsubscribeButTheEntryGoesEitherWay) {
  // The first rule applies once, so cancelling a gets " OK\n", accepted despite the blanks around
  // it, and cancelling b falls through to the second rule and gets NO.
  tws_bridge(R"({"bridge":"tws","rules":[
      {"on":{"type":"CancelTickByTickData"},"times":1,"ack":" OK\n"},
      {"on":{"type":"CancelTickByTickData"},"ack":"NO"}]})");
  app->ok("subscribe_realtime_bars", tws_args("a"));
  app->ok("subscribe_realtime_bars", tws_args("b"));
  EXPECT_TRUE(app->ok("unsubscribe_realtime_bars", id_of("a")).is_null());
  EXPECT_EQ(app->error("unsubscribe_realtime_bars", id_of("b")), "TWS realtime cancel command rejected by sidecar: NO");
  // The entry is gone although the cancel was refused; otherwise the id would stay taken and the
  // subscribe below would fail.
  EXPECT_FALSE(registry->registered("b"));
  EXPECT_TRUE(app->ok("subscribe_realtime_bars", tws_args("b")).is_null()) << "the id is free again";
}

TEST_F(RealtimeCommands, AfterTheTwsBridgeStoppedUnsubscribingSendsNothing) {
  tws_bridge(R"({"bridge":"tws"})");
  app->ok("subscribe_realtime_bars", tws_args("a"));
  // Empties the socket slot as a stopped bridge would leave it, while the fake itself keeps
  // running and could still record a cancel.
  state->tws_cmd_socket.try_lock().value()->reset();
  EXPECT_TRUE(app->ok("unsubscribe_realtime_bars", id_of("a")).is_null());
  EXPECT_TRUE(received(*tws, "CancelTickByTickData").empty());
  EXPECT_FALSE(registry->registered("a"));
}

// No bridge is set up here, so every refusal has to come before anything could be sent.
TEST_F(RealtimeCommands, RefusalsLeaveNothingRegistered) {
  struct Case {
    const char* what;
    JsonValue args;
    std::string error;
  };
  // The missing symbol and the missing code are reported even though no bridge is connected, which
  // shows that the arguments are checked before the sockets. A symbol of one blank counts as
  // missing.
  const std::vector<Case> cases = {
      {"a provider in capitals", {{"args", {{"subscriptionId", "s"}, {"provider", "TWS"}, {"symbol", "AAPL"}}}},
       "Unknown provider: TWS"},
      {"no TWS bridge", tws_args("s"), "TWS cmd socket is not initialized (service not connected?)"},
      {"no Futu bridge", futu_args("s"), "Futu service not connected"},
      {"no code", {{"args", {{"subscriptionId", "s"}, {"provider", "futu"}}}},
       "futu_code is required for Futu subscriptions"},
      {"no symbol", {{"args", {{"subscriptionId", "s"}, {"provider", "tws"}, {"symbol", " "}}}},
       "symbol is required for TWS subscriptions"},
      {"arguments of another shape", {{"args", "s"}},
       "invalid args `args` for command `subscribe_realtime_bars`: invalid type: string \"s\", expected struct "
       "SubscribeArgs"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app->error("subscribe_realtime_bars", c.args), c.error) << c.what;
    // Checked after each case, so that an entry left behind is blamed on the case that left it.
    EXPECT_EQ(registry->size(), 0u) << c.what;
  }
  EXPECT_EQ(registry->gauge()->running(), 0u);
}

TEST_F(RealtimeCommands, BridgeRefusalsAndMissingPortsAreReportedAfterTheCommand) {
  // Both rules apply once: the first subscribe is refused, and later ones get the fake's default
  // acknowledgement. The error text shows the reply trimmed, " ERR:BUSY " becoming ERR:BUSY.
  tws_bridge(R"({"bridge":"tws","rules":[{"on":{"type":"ReqTickByTickData"},"times":1,"ack":"ERR:INVALID_CMD"}]})");
  futu_bridge(R"({"bridge":"futu","rules":[{"on":{"type_":"SubQuote"},"times":1,"ack":" ERR:BUSY "}]})");
  EXPECT_EQ(app->error("subscribe_realtime_bars", tws_args("t")),
            "TWS realtime subscription command rejected by sidecar: ERR:INVALID_CMD");
  EXPECT_EQ(app->error("subscribe_realtime_bars", futu_args("f")),
            "Futu realtime subscription command rejected by sidecar: ERR:BUSY");
  // With the publish ports gone but the command sockets still open, the command goes out and is
  // accepted before the missing port is noticed, hence the two ReqTickByTickData counted below.
  state->tws_pub_port.try_lock().value()->reset();
  state->futu_pub_port.try_lock().value()->reset();
  EXPECT_EQ(app->error("subscribe_realtime_bars", tws_args("t")), "TWS pub port not available");
  EXPECT_EQ(app->error("subscribe_realtime_bars", futu_args("f")), "Futu pub port not available");
  // The bridge accepted those: nothing is withdrawn.
  EXPECT_EQ(received(*tws, "ReqTickByTickData").size(), 2u);
  EXPECT_TRUE(received(*tws, "CancelTickByTickData").empty());
  EXPECT_EQ(registry->size(), 0u);
}

TEST_F(RealtimeCommands, TheSixtyFifthSubscriptionIsRefusedBeforeAnythingIsSent) {
  futu_bridge(R"({"bridge":"futu"})");
  // Fills the registry to its limit with s0 to s63, each with its own id and a reader of its own.
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(app->ok("subscribe_realtime_bars", futu_args("s" + std::to_string(i))).is_null()) << i;
  }
  EXPECT_EQ(app->error("subscribe_realtime_bars", futu_args("s64")),
            "too many realtime subscriptions (64); unsubscribe one first");
  // Still 64 commands, so s64 was refused before the bridge heard of it.
  EXPECT_EQ(received(*futu, "SubQuote").size(), 64u);
  EXPECT_EQ(registry->gauge()->running(), 64u);
  // Giving up s0 makes room for s64 straight away; the test does not wait for the old reader to
  // end.
  app->ok("unsubscribe_realtime_bars", id_of("s0"));
  EXPECT_TRUE(app->ok("subscribe_realtime_bars", futu_args("s64")).is_null());
}

TEST_F(RealtimeCommands, TwoSubscribesOfOneIdAtOnceMakeOneReader) {
  // The delayed acknowledgement holds the first subscribe open for 400 ms. The second starts about
  // 100 ms in, while the first is still waiting, so the id has to be reserved before the reply
  // comes.
  futu_bridge(R"({"bridge":"futu","rules":[{"on":{"type_":"SubQuote"},"ack_delay_ms":400}]})");
  std::pair<bool, JsonValue> first, second;
  std::thread a([&] { first = app->invoke("subscribe_realtime_bars", futu_args("s")); });
  std::this_thread::sleep_for(100ms);
  std::thread b([&] { second = app->invoke("subscribe_realtime_bars", futu_args("s")); });
  // Both threads are joined before first and second are read, as each is written by its own
  // thread.
  a.join();
  b.join();
  EXPECT_TRUE(first.first) << first.second.dump();
  EXPECT_FALSE(second.first);
  EXPECT_EQ(second.second, "Subscription 's' already active");
  // One command and one running reader: the loser was turned away without sending anything.
  EXPECT_EQ(received(*futu, "SubQuote").size(), 1u);
  EXPECT_EQ(registry->gauge()->running(), 1u);
}

TEST_F(RealtimeCommands, AReaderThatCannotStartFailsTheSubscribeAfterTheTwsCancel) {
  tws_bridge(R"({"bridge":"tws"})");
  futu_bridge(R"({"bridge":"futu"})");
  // Every attempt to start a reader now fails, which happens only after the bridge has accepted
  // the subscription.
  registry->set_thread_starter([](std::function<void()>) -> quenlor::Result<quenlor::app::ReaderThread, std::string> {
    return std::string("Resource temporarily unavailable");
  });
  EXPECT_EQ(app->error("subscribe_realtime_bars", tws_args("t")),
            "failed to start realtime reader: Resource temporarily unavailable");
  const auto subscribed = received(*tws, "ReqTickByTickData");
  const auto cancels = received(*tws, "CancelTickByTickData");
  ASSERT_EQ(subscribed.size(), 1u);
  ASSERT_EQ(cancels.size(), 1u);
  // The TWS stream was already open at the bridge, so it has to be withdrawn with the same request
  // id.
  EXPECT_EQ(cancels[0]["req_id"], subscribed[0]["req_id"]);
  EXPECT_EQ(app->error("subscribe_realtime_bars", futu_args("f")),
            "failed to start realtime reader: Resource temporarily unavailable");
  EXPECT_EQ(registry->size(), 0u);
}

// A bridge that never acknowledges: the wait ends, and the socket that is
// left unable to send is replaced.
TEST_F(RealtimeCommands, AnUnacknowledgedCommandTimesOutAndTheSocketIsReplaced) {
  // The rule swallows one acknowledgement only, so the second subscribe at the end gets its
  // answer.
  futu_bridge(R"({"bridge":"futu","rules":[{"on":{"type_":"SubQuote"},"times":1,"no_ack":true}]})");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(app->error("subscribe_realtime_bars", futu_args("f")), "Resource temporarily unavailable");
  // The lower bound shows that the error came from waiting about five seconds and not from an
  // immediate refusal; no upper bound is set.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4900ms);
  EXPECT_EQ(registry->size(), 0u);
  // Reusing the id f also shows that the timed-out attempt did not keep it reserved.
  EXPECT_TRUE(app->ok("subscribe_realtime_bars", futu_args("f")).is_null());
}

}  // namespace
