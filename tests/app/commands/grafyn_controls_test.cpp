// A strategy's live chart sessions steered through the command table:
// selecting a symbol and the chart state it answers, the market wait
// reason, a new chart script and its rebuild, closing, and opening again an
// armed session. The sessions are registry records made here, each with a
// chart of plain symbols and a control channel whose receiving end the
// test holds, so the controls the commands offer can be counted, queued up
// to the channel's capacity, or refused by a closed channel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/account/auth_manager.h"
#include "app/app_test_support.h"
#include "app/commands/strategy/grafyn.h"
#include "app/live/monitor/grafyn_chart.h"
#include "app/live/supervisor/session_registry.h"
#include "app/secure/secure_storage.h"
#include "app/shell/state/app_state.h"
#include "common/keyring/keyring.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "zir/scripts/scripts.h"

namespace {

using Json = nlohmann::ordered_json;
using quenlor::app::GrafynChart;
using quenlor::app::LiveSessionStatus;
using quenlor::app::SessionControl;
using quenlor::codec::JsonValue;

// The test's side of a registered session. chart and shared are the same objects the registry's
// session holds, so changes made through them are seen by the commands.
struct ChartSession {
  std::shared_ptr<GrafynChart> chart;  // none: a strategy session without a chart
  std::shared_ptr<quenlor::app::SessionShared> shared;
  // Optional so that a test can destroy the receiver with reset(), which closes the channel while
  // the session stays registered.
  std::optional<quenlor::app::ControlReceiver> controls;
};

// Holds an app with the session commands installed, a signed-in user and helpers that register
// sessions and read back what the commands sent them. No session task runs, so controls stay
// queued until a test takes them.
class GrafynControls : public ::testing::Test {
 protected:
  // Fills in what a signed-in app has: an active user, a master key, scripts and an auth session.
  // commands_ was already given to t_ when still empty; installing works here because both share
  // the one registry.
  GrafynControls() {
    quenlor::app::strategy::install_grafyn_session_commands(*commands_);
    state_->auth = auth_;
    state_->active_user_id.write(std::string("user-1"));
    state_->master_key.write(quenlor::app::MasterKey::generate());
    *state_->zir_scripts.try_lock().value() = std::make_unique<zir::Scripts>();
    t_.app.manage(state_);
    // edit is asynchronous, so it is run to its end on the app's runtime before any test body
    // starts.
    t_.app.runtime().block_on(auth_->edit([this](quenlor::app::AuthSessionInner& inner) {
      inner.user_id = "user-1";
      inner.email = "ann@example.com";
      inner.access_token = "tok";
      inner.refresh_token = "refresh";
      // Measured on the auth manager's own clock, one hour ahead, so the token has not expired
      // during the test.
      inner.expires_at = auth_->now() + 3600;
    }));
  }
  // Sessions are registered through free functions, not in an object the fixture owns, so they
  // would stay behind for the next test. This runs in the destructor body because the members, t_
  // among them, are still alive there.
  ~GrafynControls() override { t_.app.runtime().block_on(quenlor::app::shutdown_all_live_sessions()); }

  // Registers a session under id, which also serves as its label, and returns the test's handles
  // to it. The status is only a stored value: nothing starts or moves the session on.
  ChartSession add(const std::string& id, LiveSessionStatus status, std::string provider = "tws",
                   bool with_chart = true) {
    ChartSession out;
    if (with_chart) {
      std::vector<quenlor::app::GrafynSymbol> symbols;
      for (const char* label : {"AAPL", "MSFT"}) symbols.emplace_back(zir::Ticker::symbol(label), label);
      // The chart starts on MSFT, so selecting AAPL is a change while selecting MSFT is not.
      out.chart = std::make_shared<GrafynChart>(std::move(symbols), std::move(provider), "Buy = C > O;", "MSFT",
                                                quenlor::app::GrafynChartScript{},
                                                zir::BarSize(zir::BarSize::Kind::Minute1), true);
    }
    out.shared = std::make_shared<quenlor::app::SessionShared>();
    out.shared->run_id = id;
    *out.shared->status.try_lock().value() = status;
    // The sender goes to the registered session and the receiver to the test. With the real
    // capacity, a test can fill the channel and see the commands refused.
    auto [tx, rx] = quenlor::async::make_channel<SessionControl>(quenlor::app::kSessionControlCapacity);
    out.controls.emplace(std::move(rx));
    auto session = std::make_unique<quenlor::app::LiveStrategySession>();
    session->run_id = id;
    session->label = id;
    session->shared = out.shared;
    session->control = std::move(tx);
    session->chart = out.chart;
    (void)t_.app.runtime().block_on(quenlor::app::insert_session(std::move(session)));
    return out;
  }

  // The kinds of the controls queued so far: 'r' RefreshChart, 'b'
  // RebuildChart, 's' a stop.
  static std::string drained(ChartSession& s) {
    std::string out;
    // try_recv does not wait, and it removes what it returns. A second call therefore reports only
    // the controls queued since the first, and an empty string means that nothing was sent.
    while (auto control = s.controls->try_recv()) {
      if (std::holds_alternative<quenlor::app::RefreshChartControl>(*control)) out += 'r';
      if (std::holds_alternative<quenlor::app::RebuildChartControl>(*control)) out += 'b';
      if (std::holds_alternative<quenlor::app::StopControl>(*control)) out += 's';
    }
    return out;
  }
  bool registered(const std::string& id) {
    return t_.app.runtime().block_on(quenlor::app::session_snapshot(id)).has_value();
  }

  // A text reply parsed again, as the view does.
  Json state_of(const std::string& id, const std::string& symbol) {
    // The reply may be JSON held in a string or a JSON value; both end up as the same Json, so the
    // tests can compare fields.
    const JsonValue reply = t_.ok("select_grafyn_ticker", Json{{"sessionId", id}, {"symbol", symbol}});
    return reply.is_string() ? Json::parse(reply.get<std::string>()) : Json(reply);
  }

  test_support::TempFolder folder_;
  // Set before t_ is built, so that the app sees the temporary folder as HOME from the start.
  // Being declared after folder_, it is also undone before the folder goes away.
  test_support::ScopedEnv home_{"HOME", folder_.path().string()};
  std::shared_ptr<quenlor::app::CommandRegistry> commands_ = std::make_shared<quenlor::app::CommandRegistry>();
  app_testing::TestApp t_{nullptr, commands_};
  std::shared_ptr<quenlor::async::BlockingPool> pool_ = std::make_shared<quenlor::async::BlockingPool>(1);
  // The initializer reads pool_ and folder_, so both must stay declared above this member. The
  // options take a plain pointer to the pool, not a share in it.
  std::shared_ptr<quenlor::app::AuthManager> auth_ = [this] {
    quenlor::app::AuthManager::Options options;
    options.pool = pool_.get();
    options.keychain = std::make_shared<quenlor::keyring::MemoryKeyringStore>();
    options.home = folder_ / "auth-home";
    return std::make_shared<quenlor::app::AuthManager>(std::move(options));
  }();
  std::shared_ptr<quenlor::app::AppState> state_ = std::make_shared<quenlor::app::AppState>();
};

TEST_F(GrafynControls, SelectingASymbolRefreshesOnlyOnAChange) {
  ChartSession s = add("G1", LiveSessionStatus::Starting);
  // The tests compare with this starting value, so they do not depend on where the chart's counter
  // begins.
  const std::uint64_t generation = s.chart->refresh_generation.load();
  // The symbol is trimmed and upper-cased before it is matched, so " aapl " selects AAPL. The
  // session is still starting and has no cached payload, hence the null price and pending true.
  EXPECT_EQ(state_of("G1", " aapl "), Json({{"sessionId", "G1"},
                                           {"activeSymbol", "AAPL"},
                                           {"provider", "tws"},
                                           {"timeframe", "1 min"},
                                           {"live", false},
                                           {"price", nullptr},
                                           {"pending", true},
                                           {"preparationError", nullptr}}));
  EXPECT_EQ(s.chart->active_symbol(), "AAPL");
  // One change of symbol raises the generation by one and queues one refresh.
  EXPECT_EQ(s.chart->refresh_generation.load(), generation + 1);
  EXPECT_EQ(drained(s), "r");

  // The same symbol again: no refresh, the generation kept.
  (void)state_of("G1", "AAPL");
  EXPECT_EQ(s.chart->refresh_generation.load(), generation + 1);
  EXPECT_EQ(drained(s), "");

  EXPECT_EQ(t_.error("select_grafyn_ticker", Json{{"sessionId", "G1"}, {"symbol", "tsla"}}),
            "TSLA is not part of this Grafyn session");
  // A refused symbol leaves the earlier selection in place.
  EXPECT_EQ(s.chart->active_symbol(), "AAPL");
  // Session ids are matched exactly, unlike symbols: g1 does not find G1.
  EXPECT_EQ(t_.error("select_grafyn_ticker", Json{{"sessionId", "g1"}, {"symbol", "AAPL"}}), "No such Grafyn session");

  // A payload cached for the symbol: no longer pending.
  {
    // The cache is guarded by this mutex. The enclosing block releases it before the command below
    // looks the payload up.
    std::lock_guard held(s.chart->payload_mutex);
    s.chart->payload_cache["AAPL"] = JsonValue{{"data", {1, 2}}};
  }
  const Json cached = state_of("G1", "AAPL");
  EXPECT_EQ(cached["price"], Json({{"data", {1, 2}}}));
  // The session is still Starting; the cached payload alone ends the pending state.
  EXPECT_EQ(cached["pending"], false);
}

TEST_F(GrafynControls, LiveAndPendingFollowTheStatusTheProviderAndThePreparation) {
  struct Case {
    const char* name;
    LiveSessionStatus status;
    const char* provider;
    std::optional<std::string> preparation;
    bool live;
    bool pending;
  };
  // live needs a Running session on tws or futu without a preparation error. pending is true only
  // for the starting session without an error: an error turns both flags off, whatever the status.
  const Case cases[] = {
      {"running on TWS", LiveSessionStatus::Running, "tws", std::nullopt, true, false},
      {"running on Futu", LiveSessionStatus::Running, "futu", std::nullopt, true, false},
      {"running on the data service", LiveSessionStatus::Running, "vesko", std::nullopt, false, false},
      {"starting", LiveSessionStatus::Starting, "tws", std::nullopt, false, true},
      {"a preparation error", LiveSessionStatus::Starting, "tws", "Grafyn preparation failed (tws): AAPL: no bars",
       false, false},
      {"a preparation error while running", LiveSessionStatus::Running, "tws", "no bars", false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sessions from earlier cases stay registered until the fixture ends, so each case takes a new
    // id, L1 to L6.
    const std::string id = "L" + std::to_string(++n);
    ChartSession s = add(id, c.status, c.provider);
    if (c.preparation) s.chart->set_preparation_error(*c.preparation);
    // MSFT is already the active symbol, so this only reads the state and asks for no refresh.
    const Json reply = state_of(id, "MSFT");
    EXPECT_EQ(reply["live"], c.live);
    EXPECT_EQ(reply["pending"], c.pending);
    EXPECT_EQ(reply["provider"], c.provider);
    EXPECT_EQ(reply["preparationError"], c.preparation ? Json(*c.preparation) : Json(nullptr));
  }
}

TEST_F(GrafynControls, AStrategySessionWithoutAChart) {
  ChartSession plain = add("S1", LiveSessionStatus::Running, "tws", false);
  EXPECT_EQ(t_.error("select_grafyn_ticker", Json{{"sessionId", "S1"}, {"symbol", "AAPL"}}),
            "session is not a Grafyn strategy session");
  EXPECT_EQ(t_.error("set_grafyn_indicators", Json{{"sessionId", "S1"}, {"indicators", nullptr}}),
            "session is not a Grafyn strategy session");
  // Asking for the market status of a session without a chart is not an error; the answer is null.
  EXPECT_TRUE(t_.ok("grafyn_market_status", Json{{"sessionId", "S1"}}).is_null());
  // Neither of the refused commands put anything in the session's channel.
  EXPECT_EQ(drained(plain), "");

  // Closed unless armed.
  plain.shared->armed.store(true);
  EXPECT_TRUE(t_.ok("close_grafyn_session", Json{{"sessionId", "S1"}}).is_null());
  EXPECT_TRUE(registered("S1"));
  plain.shared->armed.store(false);
  EXPECT_TRUE(t_.ok("close_grafyn_session", Json{{"sessionId", "S1"}}).is_null());
  EXPECT_FALSE(registered("S1"));
  // The stop can still be read after the session has left the registry, because the test holds the
  // receiving end. A single s also shows that the close refused while armed sent nothing.
  EXPECT_EQ(drained(plain), "s") << "the removed session is told to stop";
  EXPECT_TRUE(t_.ok("close_grafyn_session", Json{{"sessionId", "S1"}}).is_null()) << "a second close changes nothing";
}

TEST_F(GrafynControls, TheMarketWaitReasonOnlyWhileStarting) {
  ChartSession starting = add("W1", LiveSessionStatus::Starting);
  ChartSession running = add("W2", LiveSessionStatus::Running);
  // Both charts carry the wait flag, so the status is all that sets the two answers apart.
  starting.chart->market_wait.store(true);
  running.chart->market_wait.store(true);
  // The reason names every symbol of the chart, not just the active MSFT.
  EXPECT_EQ(t_.ok("grafyn_market_status", Json{{"sessionId", "W1"}}),
            JsonValue("No live market data yet for AAPL, MSFT: the market may be closed (holiday or outside trading "
                      "hours) or the feed is quiet. Enable live trading once the chart shows its first live bar."));
  EXPECT_TRUE(t_.ok("grafyn_market_status", Json{{"sessionId", "W2"}}).is_null());
  // An unknown session gives null here, while selecting a symbol on one is an error.
  EXPECT_TRUE(t_.ok("grafyn_market_status", Json{{"sessionId", "nobody"}}).is_null());
  // With the flag cleared the starting session has no reason to give either, so both the flag and
  // the status are needed.
  starting.chart->market_wait.store(false);
  EXPECT_TRUE(t_.ok("grafyn_market_status", Json{{"sessionId", "W1"}}).is_null());
}

TEST_F(GrafynControls, ANewChartScriptIsInstalledThenTheRebuildOffered) {
  ChartSession s = add("I1", LiveSessionStatus::Running);
  // One indicator in the price group. The same value is expected back unchanged from the chart
  // script below.
  const Json indicators = {{"price", {{{"id", "MA1"}, {"instanceKey", "k"}, {"params", Json::object()}}}}};
  EXPECT_TRUE(
      t_.ok("set_grafyn_indicators", Json{{"sessionId", "I1"}, {"series", "Line"}, {"indicators", indicators}}).is_null());
  // The series gives the first section, Line becoming charts/Line1, and the indicators follow it.
  EXPECT_EQ(s.chart->chart_script().sections,
            (std::vector<std::string>{"charts/Line1", "indicators/Moving_Average/MA1"}));
  EXPECT_EQ(s.chart->chart_script().indicators, indicators);
  // Installing a script asks for a rebuild, not a refresh. Taking it out here also empties the
  // channel, which the count of the filling loop below relies on.
  EXPECT_EQ(drained(s), "b");
  EXPECT_EQ(t_.error("set_grafyn_indicators", Json{{"sessionId", "nobody"}, {"indicators", indicators}}),
            "No such Grafyn session");

  // A full channel refuses the rebuild; the script is kept all the same.
  for (int i = 0; i < 16; ++i) {
    SessionControl refresh = quenlor::app::RefreshChartControl{};
    // No value means that the control was accepted, so each of the 16 must find room.
    ASSERT_EQ(t_.app.runtime().block_on(quenlor::app::try_send_control_now("I1", std::move(refresh))), std::nullopt);
  }
  EXPECT_EQ(t_.error("set_grafyn_indicators", Json{{"sessionId", "I1"}, {"indicators", nullptr}}),
            "Grafyn session is not accepting chart refreshes: no available capacity");
  // No series was given, so the chart falls back to candles, and null indicators add no sections.
  // The new script is in place although the command answered with an error, because it is
  // installed before the rebuild is offered.
  EXPECT_EQ(s.chart->chart_script().sections, (std::vector<std::string>{"charts/Candles1"}));
  EXPECT_TRUE(s.chart->chart_script().indicators.is_null());
  // The session's task gone: the channel is closed.
  s.controls.reset();
  // The channel was full until now, but a closed one is reported as closed.
  EXPECT_EQ(t_.error("set_grafyn_indicators", Json{{"sessionId", "I1"}, {"series", "Line"}, {"indicators", nullptr}}),
            "Grafyn session is not accepting chart refreshes: channel closed");
  // The script changed from candles to a line, so it is installed even when no one is left to
  // receive the rebuild.
  EXPECT_EQ(s.chart->chart_script().sections, (std::vector<std::string>{"charts/Line1"}));
}

TEST_F(GrafynControls, OpeningAgainAnArmedSessionReplacesNothing) {
  ChartSession armed = add("A1", LiveSessionStatus::Running);
  armed.shared->armed.store(true);
  // The ticker and the timeframe differ from the running session's on purpose. The reply describes
  // the existing session, still on MSFT with AAPL and MSFT, so the new parameters were not
  // applied.
  const JsonValue reply = t_.ok("open_grafyn_session", Json{{"sessionId", "A1"},
                                                            {"scriptSource", "Buy = C > O;"},
                                                            {"params", {{"tickers", {"BOLT"}}, {"timeframe", "weekly"}}}});
  ASSERT_TRUE(reply.is_string()) << reply.dump();
  EXPECT_EQ(Json::parse(reply.get<std::string>()),
            Json({{"sessionId", "A1"}, {"activeSymbol", "MSFT"}, {"symbols", {"AAPL", "MSFT"}}}));
  const auto snapshot = t_.app.runtime().block_on(quenlor::app::session_snapshot("A1"));
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(armed.chart->active_symbol(), "MSFT");
  // Replacing the session would have queued a stop for the old one.
  EXPECT_EQ(drained(armed), "") << "the armed session is not told to stop";

  // A failed opening registers nothing.
  EXPECT_EQ(t_.error("open_grafyn_session",
                     Json{{"sessionId", "N1"}, {"scriptSource", "x"}, {"params", {{"tickers", {"BOLT"}}, {"timeframe", "2H"}}}}),
            "Invalid timeframe '2h'. Try one of: 1min, 5min, 15min, 30min, 1h, 4h, daily, weekly, monthly");
  // The timeframe 2H is refused, quoted in lower case as 2h, and no half-made session is left
  // under the id.
  EXPECT_FALSE(registered("N1"));
  // Arguments in the table's order.
  EXPECT_EQ(t_.error("open_grafyn_session", Json{{"scriptSource", "x"}}),
            "invalid args `sessionId` for command `open_grafyn_session`: command open_grafyn_session missing required "
            "key sessionId");
  // Here sessionId and scriptSource are present, so decoding gets as far as params. In the call
  // before, params was missing as well, but sessionId was reported because it comes earlier.
  EXPECT_EQ(t_.error("open_grafyn_session", Json{{"sessionId", "N1"}, {"scriptSource", "x"}}),
            "invalid args `params` for command `open_grafyn_session`: command open_grafyn_session missing required key "
            "params");
}

}  // namespace
