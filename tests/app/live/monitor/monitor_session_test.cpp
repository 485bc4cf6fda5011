// Chart sessions in the process: opening and re-opening, the monitor
// task's preparation, its failures and inert modes, the wait for the first
// live data and the hand-over to the supervised loop, and arming a chart in
// place. The providers are the test's own (history, a live feed whose
// subscriptions stay pending until the test acts, a paper broker); the
// split history comes from a loopback chart-data server; HOME is a
// temporary folder (the live-run file).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/app_test_support.h"
#include "app/commands/strategy/grafyn.h"
#include "app/live/forming_bar/forming_bar.h"
#include "app/live/monitor/grafyn_chart.h"
#include "app/live/monitor/grafyn_commands.h"
#include "app/live/monitor/monitor_fixtures.h"
#include "app/live/monitor/open_monitor.h"
#include "app/live/supervisor/arm.h"
#include "app/live/supervisor/armed_state.h"
#include "app/live/supervisor/live_session_commands.h"
#include "app/live/supervisor/session_registry.h"
#include "app/shell/state/app_state.h"
#include "support/captured_log.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "zir/live_state/run_state_store.h"

namespace quenlor::app {
namespace monitor_session_test {

using codec::JsonValue;
using namespace monitor_testing;
using namespace std::chrono_literals;

constexpr const char* kBaseline =
    R"({"recent_window":"2y","mean_return":0.01,"stddev_return":0.02,"win_rate":0.55,"max_drawdown":0.1,"n_trades":40})";

// 09:30 in New York, as January is on winter time. Five minute bars from here end at 14:34, so the
// next live minute is 14:35.
const zir::UtcDateTime kFirstBar = zir::make_utc(2026, 1, 5, 14, 30);

// Tests the condition before the limit, so it is evaluated at least once and one that already
// holds costs no sleep.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Every test gets its own app, home folder and chart-data server, but the session registry is
// reached without the app and is shared by the process. A test must therefore leave no session
// behind.
class MonitorSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each symbol gets a well-formed answer with an empty result, so the split history loads and
    // changes no bar. A new test that charts another symbol needs its route here.
    for (const char* symbol : {"AAPL", "MSFT", "DLY", "SYM"}) {
      chart_data.route("GET", std::string("/v8/finance/chart/") + symbol,
                       testing::FakeReply{.status = 200, .body = R"({"chart":{"result":[{}],"error":null}})"});
    }
    // Both addresses lead to the same loopback server, so a fall back from one to the other stays
    // on this machine.
    primary.emplace("QUENLOR_CHART_DATA_PRIMARY_URL", chart_data.url(""));
    fallback.emplace("QUENLOR_CHART_DATA_FALLBACK_URL", chart_data.url(""));
    // The registry is filled before the app is built with it, so the commands are there from the
    // app's start.
    commands = std::make_shared<CommandRegistry>();
    install_live_session_commands(*commands);
    install_grafyn_commands(*commands);
    strategy::install_grafyn_session_commands(*commands);
    t.emplace(nullptr, commands);
  }
  void TearDown() override {
    // The shutdown runs on the app's own runtime, so it has to finish before the app is destroyed.
    t->app.runtime().block_on(shutdown_all_live_sessions());
    t.reset();
  }

  App& app() { return t->app; }

  // Gives the same bars to each label. A label that is not listed has no history, and `live` false
  // leaves the provider without a feed.
  std::shared_ptr<ScriptedProvider> provider(bool live, const std::vector<std::string>& labels, int bars = 5) {
    auto out = std::make_shared<ScriptedProvider>(live);
    for (const std::string& label : labels) out->bars[label] = minute_bars(kFirstBar, bars);
    return out;
  }

  GrafynOpenArgs args(std::shared_ptr<ScriptedProvider> source, const std::vector<std::string>& labels,
                      std::string active, zir::BarSize bar_size = zir::BarSize::Kind::Minute1) {
    GrafynOpenArgs out;
    out.provider = "scripted";
    out.history_provider = "scripted";
    out.symbols = plain_symbols(labels);
    // The tickers match the symbols one for one. Preparation fails when the counts differ, which
    // case F1 brings about with three against two.
    for (const auto& [ticker, label] : out.symbols) out.tickers.push_back(ticker);
    out.active_symbol = std::move(active);
    out.strategy_script = "Buy = C > 0; Sell = C < 0;";
    // History and live data come from one object, so a test scripts both in the same place.
    out.runtime_data_provider = source;
    out.history_data_provider = source;
    out.history_start = kFirstBar - std::chrono::hours(24);
    out.history_end = kFirstBar + std::chrono::hours(1);
    out.bar_size = bar_size;
    out.use_rth = false;
    return out;
  }

  // Returns once the session is registered. Its task goes on preparing by itself, so a test waits
  // for a status or for the waiting flag before it looks at results.
  JsonValue open(const std::string& id, GrafynOpenArgs a) {
    return app().runtime().block_on(open_grafyn_monitor(app(), id, std::move(a)));
  }

  std::optional<LiveSessionStatus> status_of(const std::string& id) {
    // The id is passed as an argument and not captured, because the coroutine's frame keeps its
    // parameters but not the lambda's captures.
    return app().runtime().block_on([](std::string run_id) -> boost::asio::awaitable<std::optional<LiveSessionStatus>> {
      auto snapshot = co_await session_snapshot(run_id);
      if (!snapshot) co_return std::nullopt;
      co_return snapshot->info.status;
    }(id));
  }

  bool wait_status(const std::string& id, LiveSessionStatus status, std::chrono::milliseconds limit = 20s) {
    // An unknown id gives an empty status, which equals none of the values, so the wait goes on
    // until the session appears.
    return eventually([&] { return status_of(id) == status; }, limit);
  }

  // Reads the record under the registry's lock and returns a share of the chart, which stays valid
  // after the session has been replaced. It is null for an unknown id, which is why waits right
  // after an open test it first.
  std::shared_ptr<GrafynChart> chart_of(const std::string& id) {
    return app().runtime().block_on([](std::string run_id) -> boost::asio::awaitable<std::shared_ptr<GrafynChart>> {
      auto& registry = live_sessions();
      auto held = co_await registry.lock.read();
      const auto found = registry.sessions.find(run_id);
      co_return found == registry.sessions.end() ? nullptr : found->second->chart;
    }(id));
  }

  // The shared part holds the armed flag, which some tests set by hand to play an armed session.
  std::shared_ptr<SessionShared> shared_of(const std::string& id) {
    return app().runtime().block_on([](std::string run_id) -> boost::asio::awaitable<std::shared_ptr<SessionShared>> {
      auto& registry = live_sessions();
      auto held = co_await registry.lock.read();
      const auto found = registry.sessions.find(run_id);
      co_return found == registry.sessions.end() ? nullptr : found->second->shared;
    }(id));
  }

  // With its own share a test can watch a task end even after its record has left the registry.
  std::shared_ptr<SessionTask> task_of(const std::string& id) {
    return app().runtime().block_on([](std::string run_id) -> boost::asio::awaitable<std::shared_ptr<SessionTask>> {
      auto& registry = live_sessions();
      auto held = co_await registry.lock.read();
      const auto found = registry.sessions.find(run_id);
      co_return found == registry.sessions.end() ? nullptr : found->second->task;
    }(id));
  }

  // The reply of a control with one, or "no reply".
  std::string arm_reply(const std::string& id) {
    // Puts the control straight into the session's queue, past the checks of live_session_arm, to
    // see what the session's own task answers.
    auto [tx, rx] = async::make_one_shot<ControlOutcome>();
    ArmControl arm;
    arm.deadline = std::chrono::steady_clock::now() + 5s;
    arm.armed_state = std::make_shared<ArmedState>();
    arm.reply = std::move(tx);
    SessionControl control = std::move(arm);
    EXPECT_TRUE(app().runtime().block_on(try_deliver_control(id, std::move(control))));
    auto got = app().runtime().block_on(rx.recv());
    // An outcome without a text means accepted. If the sender is dropped unanswered, no outcome
    // arrives and the last line reports that.
    if (auto* outcome = std::get_if<ControlOutcome>(&got)) return outcome->value_or("accepted");
    return "no reply";
  }
  std::string allocation_reply(const std::string& id) {
    // Takes the same direct way as arm_reply, with a control whose refusal has its own text.
    auto [tx, rx] = async::make_one_shot<ControlOutcome>();
    SessionControl control = SetAllocationControl{500, std::move(tx)};
    EXPECT_TRUE(app().runtime().block_on(try_deliver_control(id, std::move(control))));
    auto got = app().runtime().block_on(rx.recv());
    if (auto* outcome = std::get_if<ControlOutcome>(&got)) return outcome->value_or("accepted");
    return "no reply";
  }
  // For controls without a reply. The control is only delivered when this returns, not yet acted
  // on, so a test polls for its effect.
  void send(const std::string& id, SessionControl control) {
    EXPECT_TRUE(app().runtime().block_on(try_deliver_control(id, std::move(control))));
  }

  // The sink collects the events of all sessions, so they are sorted out by run. The order is
  // kept, which makes back() the latest status.
  std::vector<app_testing::Emitted> statuses_of(const std::string& id) {
    std::vector<app_testing::Emitted> out;
    for (auto& e : t->sink->named("live-session-status")) {
      if (e.payload["run_id"] == id) out.push_back(e);
    }
    return out;
  }
  std::vector<app_testing::Emitted> series_of(const std::string& id) {
    std::vector<app_testing::Emitted> out;
    for (auto& e : t->sink->named("grafyn:series")) {
      if (e.payload["sessionId"] == id) out.push_back(e);
    }
    return out;
  }

  // Opens the store anew on each call, so the answer is what the live-run file holds now. It is
  // empty for a run that was never written.
  std::optional<zir::LiveRunState> run_record(const std::string& id) {
    return zir::LiveRunStateStore(zir::LiveRunStateStore::default_path()).read_run(id);
  }

  // Declared before HOME is set, as its path is needed there. Members are destroyed in reverse, so
  // the app goes first and the folder last, after HOME has been restored.
  test_support::TempFolder home_folder;
  test_support::ScopedEnv home{"HOME", home_folder.path().string()};
  test_support::ScopedEnv hours{"QUENLOR_DATA_URL", "http://127.0.0.1:9"};
  testing::FakeHttpServer chart_data;
  // Optional because their value is the server's address, which SetUp fills in.
  std::optional<test_support::ScopedEnv> primary;
  std::optional<test_support::ScopedEnv> fallback;
  std::shared_ptr<CommandRegistry> commands;
  std::optional<app_testing::TestApp> t;
};

// --- Opening ---------------------------------------------------------------------

TEST_F(MonitorSession, OpeningRegistersAStartingMonitorAndReopeningKeepsWhatTheViewChose) {
  auto source = provider(true, {"AAPL", "MSFT"});
  GrafynOpenArgs first = args(source, {"AAPL", "MSFT"}, "AAPL");
  // Only the first open names a workspace and a project. The second one leaves them blank.
  first.workspace = "ws-1";
  first.project = "pr-1";
  EXPECT_EQ(open("G1", first),
            JsonValue::parse(R"({"sessionId":"G1","activeSymbol":"AAPL","symbols":["AAPL","MSFT"]})"));
  const auto snapshot = app().runtime().block_on(session_snapshot("G1"));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->info.run_id, "G1");
  EXPECT_EQ(snapshot->info.label, "G1");
  EXPECT_EQ(snapshot->info.session_kind, LiveSessionKind::Monitor);
  // The feed's producers are still pending, so the session cannot have moved past this status.
  EXPECT_EQ(snapshot->info.status, LiveSessionStatus::Starting);
  EXPECT_EQ(snapshot->info.execution_mode, zir::ExecutionMode::PaperLive);

  // The view selected MSFT; a re-open asking for AAPL keeps it on the chart,
  // and a blank workspace keeps the old one.
  chart_of("G1")->set_active_symbol("MSFT");
  // Fetched before the re-open, since afterwards the registry holds the new record under this id.
  const std::shared_ptr<SessionTask> replaced = task_of("G1");
  // The reply names the symbol that was asked for, while the chart itself keeps the one the view
  // chose.
  EXPECT_EQ(open("G1", args(source, {"AAPL", "MSFT"}, "AAPL"))["activeSymbol"], "AAPL");
  EXPECT_EQ(chart_of("G1")->active_symbol(), "MSFT");
  const auto reopened = app().runtime().block_on(session_snapshot("G1"));
  EXPECT_EQ(reopened->info.workspace, "ws-1");
  EXPECT_EQ(reopened->info.project, "pr-1");
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(eventually([&] { return replaced->finished(); })) << "the replaced record's task ends";

  // An armed session is never replaced. The re-opened chart's own task
  // subscribes first (it is waiting for data once it has), so its
  // subscriptions are not mistaken for a new task's.
  ASSERT_TRUE(eventually([&] { return chart_of("G1")->market_wait.load(); }));
  // Set by hand, as the flag alone decides whether an open may replace the session. No arm has to
  // go through for it.
  shared_of("G1")->armed.store(true);
  const std::shared_ptr<GrafynChart> kept = chart_of("G1");
  const std::size_t subscribed = source->feed->subscriptions();
  CapturedLog log;
  // The request is for TSLA, but the reply describes the session that was kept, with its own
  // symbols and its shown MSFT.
  EXPECT_EQ(open("G1", args(source, {"TSLA"}, "TSLA")),
            JsonValue::parse(R"({"sessionId":"G1","activeSymbol":"MSFT","symbols":["AAPL","MSFT"]})"));
  EXPECT_EQ(log.containing("open_grafyn_session: armed session exists; not replacing").size(), 1u);
  EXPECT_EQ(chart_of("G1"), kept);
  // Gives a wrongly started task time to subscribe, which would raise the count.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(source->feed->subscriptions(), subscribed) << "no task started";
  // Taken back so that TearDown shuts down an ordinary, unarmed session.
  shared_of("G1")->armed.store(false);
}

// --- The wait for first data and the hand-over ------------------------------------

TEST_F(MonitorSession, TheWaitForFirstDataAnswersControlsAndAStopEndsItHalted) {
  auto source = provider(true, {"AAPL", "MSFT"});
  open("W1", args(source, {"AAPL", "MSFT"}, "AAPL"));
  // The flag goes up after the first series and the subscriptions, so the exact counts below do
  // not race with the preparation.
  ASSERT_TRUE(eventually([&] { return chart_of("W1") && chart_of("W1")->market_wait.load(); }));
  EXPECT_EQ(source->feed->subscriptions(), 2u);
  ASSERT_EQ(series_of("W1").size(), 1u) << "the first series";
  EXPECT_EQ(series_of("W1")[0].payload["live"], false);
  EXPECT_EQ(t->ok("grafyn_market_status", JsonValue::parse(R"({"sessionId":"W1"})")),
            "No live market data yet for AAPL, MSFT: the market may be closed (holiday or outside trading hours) or "
            "the feed is quiet. Enable live trading once the chart shows its first live bar.");
  // The waiting task still reads its queue and refuses each control with a text of its own. A
  // refusal does not end the wait.
  EXPECT_EQ(arm_reply("W1"), "Grafyn is waiting for its first verified market-data observation");
  EXPECT_EQ(allocation_reply("W1"), "session is not armed");
  // Neither control has a reply. The unchanged status below shows that they neither stop the wait
  // nor start the session.
  send("W1", PauseControl{});
  send("W1", ResumeControl{});
  EXPECT_EQ(status_of("W1"), LiveSessionStatus::Starting) << "the wait goes on";
  // Counted before the stop, so that a single status sent by it would show.
  const std::size_t statuses = statuses_of("W1").size();
  send("W1", StopControl{});
  ASSERT_TRUE(wait_status("W1", LiveSessionStatus::Halted));
  EXPECT_FALSE(chart_of("W1")->market_wait.load());
  // The subscriptions may be given back a little after the status changes, so they get a wait of
  // their own.
  EXPECT_TRUE(eventually([&] { return source->feed->unsubscribed_now().size() == 2u; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(statuses_of("W1").size(), statuses) << "a stopped wait sends no status";
  // The waiting flag is down and the chart has no futures that could be closed, so there is no
  // reason left to report.
  EXPECT_TRUE(t->ok("grafyn_market_status", JsonValue::parse(R"({"sessionId":"W1"})")).is_null());
}

TEST_F(MonitorSession, FirstDataHandsTheSessionToItsLoopWhichRefreshesTheChart) {
  // Follows an unarmed session from the wait through the running loop to its failure, with the
  // test acting as the live source.
  auto source = provider(true, {"AAPL"});
  open("R1", args(source, {"AAPL"}, "AAPL"));
  ASSERT_TRUE(eventually([&] { return chart_of("R1") && chart_of("R1")->market_wait.load(); }));
  source->feed->ready_all();
  ASSERT_TRUE(wait_status("R1", LiveSessionStatus::Running));
  EXPECT_FALSE(chart_of("R1")->market_wait.load());
  EXPECT_TRUE(t->ok("grafyn_market_status", JsonValue::parse(R"({"sessionId":"R1"})")).is_null());
  // A live bar closes a minute: a frontier, and the chart refreshed ("live"
  // false: the provider is not a broker's).
  zir::TimeSlice slice;
  // The minute after the last history bar: five bars from 14:30 end at 14:34, and this one is
  // stamped 14:35.
  slice.timestamp = kFirstBar + std::chrono::minutes(5);
  slice.bars.emplace(zir::Ticker::symbol("AAPL"), zir::Bar{105, 106, 104, 105, 100, slice.timestamp});
  // There is one subscription, so the first producer is the one for AAPL.
  ASSERT_TRUE(source->feed->producers_now()[0]->send(slice));
  EXPECT_TRUE(eventually([&] { return !t->sink->named("zir-live-frontier").empty(); }));
  // The first series came from the preparation, so a second one means that the live bar caused a
  // refresh.
  EXPECT_TRUE(eventually([&] { return series_of("R1").size() >= 2u; }));
  // The unarmed loop's failure leaves the live-run file alone.
  source->feed->fail_all("the bridge went away");
  ASSERT_TRUE(wait_status("R1", LiveSessionStatus::Error));
  EXPECT_EQ(chart_of("R1")->preparation_error(), "Live feed unavailable: the bridge went away");
  // A run gets a record when it is armed. This one never was, so its failure must not create one.
  EXPECT_FALSE(run_record("R1"));
}

// --- Preparation failures -----------------------------------------------------------

TEST_F(MonitorSession, PreparationFailuresEndTheTaskInErrorWithTheirText) {
  struct Case {
    const char* id;
    // Called before the session is opened, since the provider's maps are read without a lock once
    // it runs.
    std::function<void(ScriptedProvider&, GrafynOpenArgs&)> script;
    std::string text;
  };
  // The three rows fail at successive steps: the check of the ticker counts, the history and the
  // live subscription.
  const std::vector<Case> cases = {
      {"F1",
       [](ScriptedProvider&, GrafynOpenArgs& a) { a.tickers.push_back(zir::Ticker::symbol("EXTRA")); },
       "Grafyn history/live ticker mapping mismatch: 3 history ticker(s) for 2 live ticker(s)"},
      {"F2",
       [](ScriptedProvider& p, GrafynOpenArgs&) {
         // One symbol gets an error and the other no bars at all. Both belong in a single text, in
         // the order of the symbols.
         p.errors["AAPL"] = "timeout";
         p.bars.erase("MSFT");
       },
       "Grafyn preparation failed (scripted): AAPL: timeout; MSFT: provider returned no completed history"},
      {"F3",
       [](ScriptedProvider& p, GrafynOpenArgs&) {
         // Two failures use up both the first attempt and its one retry. With a single one the
         // retry would succeed, as in the next test.
         p.feed->failures["AAPL"] = 2;
         p.feed->failures["MSFT"] = 2;
       },
       "Grafyn live subscription failed (0/2 ready): AAPL: no market data permission for AAPL; MSFT: no market data "
       "permission for MSFT"},
  };
  for (const Case& c : cases) {
    // A new provider for each row, so the errors and failures of one do not reach the next.
    auto source = provider(true, {"AAPL", "MSFT"});
    GrafynOpenArgs a = args(source, {"AAPL", "MSFT"}, "AAPL");
    c.script(*source, a);
    open(c.id, std::move(a));
    ASSERT_TRUE(wait_status(c.id, LiveSessionStatus::Error)) << c.id;
    EXPECT_EQ(chart_of(c.id)->preparation_error(), c.text) << c.id;
    const auto statuses = statuses_of(c.id);
    ASSERT_FALSE(statuses.empty()) << c.id;
    // The last events count, as earlier ones may have been sent while the session was still
    // preparing.
    EXPECT_EQ(statuses.back().payload["error"], c.text) << c.id;
    const auto series = series_of(c.id);
    ASSERT_FALSE(series.empty()) << c.id;
    EXPECT_EQ(series.back().payload["preparationError"], c.text) << c.id;
    // A failed chart sends the error in place of a price, so the view cannot mistake it for a
    // series.
    EXPECT_FALSE(series.back().payload.contains("price")) << c.id;
    // Its controls get the text until it is stopped.
    EXPECT_EQ(arm_reply(c.id), "cannot arm: " + c.text) << c.id;
  }
}

// The one scripted failure is used up by the first attempt and the retry succeeds, which makes two
// attempts, one warning and one subscription.
TEST_F(MonitorSession, ASubscriptionIsRetriedOnceAndAFeedThatEndsFailsTheWait) {
  auto source = provider(true, {"AAPL"});
  source->feed->failures["AAPL"] = 1;
  CapturedLog log(log::Level::warn);
  open("S1", args(source, {"AAPL"}, "AAPL"));
  ASSERT_TRUE(eventually([&] { return chart_of("S1") && chart_of("S1")->market_wait.load(); }));
  EXPECT_EQ(source->feed->subscriptions(), 2u);
  EXPECT_EQ(log.containing("retry once").size(), 1u);
  // Drops the producer before it was ever ready. The wait must treat this as a failure, as the
  // first data can no longer come.
  source->feed->end_all();
  ASSERT_TRUE(wait_status("S1", LiveSessionStatus::Error));
  EXPECT_EQ(chart_of("S1")->preparation_error(), "live feed ended before receiving its first data");
  // Only the retry gave a key, so one subscription is given back. The failed attempt left nothing
  // to undo.
  EXPECT_TRUE(eventually([&] { return source->feed->unsubscribed_now().size() == 1u; }));
}

// --- Inert modes ---------------------------------------------------------------------

TEST_F(MonitorSession, AnIntradayChartWithoutLiveFeedServesTheChartAndRefusesArming) {
  // Without a feed there is no first data to wait for. The session runs at once and serves the
  // chart from history.
  auto source = provider(false, {"AAPL", "MSFT"});
  open("I1", args(source, {"AAPL", "MSFT"}, "AAPL"));
  ASSERT_TRUE(wait_status("I1", LiveSessionStatus::Running));
  // Counted first, because opening the chart sends a series of its own.
  const std::size_t shown = series_of("I1").size();
  send("I1", RebuildChartControl{});
  EXPECT_TRUE(eventually([&] { return series_of("I1").size() > shown; })) << "the rebuild renders the shown symbol";
  // The refusal differs from the one during the wait for data: waiting longer would not help a
  // session without a feed.
  EXPECT_EQ(arm_reply("I1"), "cannot arm: session has no live feed");
  EXPECT_EQ(allocation_reply("I1"), "session is not armed");
  send("I1", StopControl{});
  ASSERT_TRUE(wait_status("I1", LiveSessionStatus::Halted));
  // The status cell and the event are updated separately, so seeing one does not mean that the
  // other is there.
  EXPECT_TRUE(eventually([&] { return !statuses_of("I1").empty() && statuses_of("I1").back().payload["status"] == "halted"; }));
  // The whole payload, without a session kind or an error. A stop during the wait for first data
  // sends no such event.
  EXPECT_EQ(statuses_of("I1").back().payload, JsonValue::parse(R"({"run_id":"I1","status":"halted"})"));
}

TEST_F(MonitorSession, ADailyChartWithoutLiveFeedMirrorsTheFormingBarEveryTwoSeconds) {
  auto source = std::make_shared<ScriptedProvider>(false);
  std::vector<zir::Bar> days;
  // Daily bars from 5 to 9 January, so the forming bar of the 12th becomes a new last row.
  for (int i = 0; i < 5; ++i) days.push_back(zir::Bar{10, 11, 9, 10, 100, zir::make_utc(2026, 1, 5 + i)});
  source->bars["DLY"] = days;
  // Published under another run before the chart opens, as a live session elsewhere would do it.
  // The chart finds it by its symbol.
  publish_forming_bar("elsewhere-live-1", "DLY", FormingDailyBar{"20260112", 10, 12, 9, 11, 50});
  open("D1", args(source, {"DLY"}, "DLY", zir::BarSize::Kind::Daily));
  ASSERT_TRUE(wait_status("D1", LiveSessionStatus::Running));
  // Counts the series events whose last row is the forming day. The bar is sent again only when it
  // changed a row, so the count stands for changes and not for passes of the timer.
  const auto mirrored = [&] {
    std::size_t n = 0;
    for (const auto& e : series_of("D1")) {
      const auto& rows = e.payload["price"]["data"];
      // The order of the tests matters: back() may be called only on rows that are a list and not
      // empty. A true result adds one.
      n += e.payload["live"] == false && rows.is_array() && !rows.empty() && rows.back()["Date"] == "20260112";
    }
    return n;
  };
  ASSERT_TRUE(eventually([&] { return mirrored() == 1u; }, 3s)) << "mirrored at once";
  // The same date, so the row is replaced and no second one added. The new high, close and volume
  // are what makes it a change worth sending.
  publish_forming_bar("elsewhere-live-1", "DLY", FormingDailyBar{"20260112", 10, 13, 9, 12.5, 80});
  // The limit leaves room for the two-second interval and for a slow machine.
  EXPECT_TRUE(eventually([&] { return mirrored() == 2u; }, 4s)) << "and again within two seconds";
  EXPECT_EQ(arm_reply("D1"),
            "cannot arm: swing live requires a broker data provider; the connected twslink or futulink has not "
            "attached to this Grafyn yet");
  send("D1", StopControl{});
  ASSERT_TRUE(wait_status("D1", LiveSessionStatus::Halted));
  // The bar would otherwise stay published for other tests in this process.
  clear_forming_run("elsewhere-live-1");
}

// --- Arming ----------------------------------------------------------------------------

// A chart session record whose controls the test reads itself.
struct FakeChartSession {
  std::shared_ptr<GrafynChart> chart;
  std::shared_ptr<SessionShared> shared;
  // No task reads this queue, so a control stays in it until the test takes it out. That shows
  // whether an arm got as far as the session.
  ControlReceiver controls;
};

// Puts a record into the registry with the status the test wants and without a task behind it, so
// nothing changes the status by itself. Using an id again puts the new record in place of the old
// one.
FakeChartSession register_fake(App& app, const std::string& id, LiveSessionStatus status,
                               zir::BarSize bar_size = zir::BarSize::Kind::Minute1) {
  FakeChartSession out;
  out.chart = make_chart({"AAPL"}, "tws", bar_size);
  out.shared = std::make_shared<SessionShared>();
  out.shared->run_id = id;
  // Set before the record is inserted, so nobody can find the session with another status.
  app.runtime().block_on([](std::shared_ptr<SessionShared> shared, LiveSessionStatus to) -> boost::asio::awaitable<void> {
    auto held = co_await shared->status.lock();
    *held = to;
  }(out.shared, status));
  auto [tx, rx] = async::make_channel<SessionControl>(kSessionControlCapacity);
  out.controls = std::move(rx);
  auto session = std::make_unique<LiveStrategySession>();
  session->run_id = id;
  session->label = id;
  session->provider = "tws";
  session->data_provider = "tws";
  session->descriptor.session_kind = LiveSessionKind::Monitor;
  session->shared = out.shared;
  // The registry's record gets the sending end, so deliveries work as for a real session, while
  // the test keeps the receiving end.
  session->control = std::move(tx);
  session->chart = out.chart;
  (void)app.runtime().block_on(insert_session(std::move(session)));
  return out;
}

// A complete paper request. The timeframe has to match the chart's bar size: "1m" fits the default
// of register_fake, and other values provoke the refusal.
JsonValue paper_params(const std::string& timeframe = "1m") {
  JsonValue cfg = JsonValue::object();
  cfg["provider"] = "sim";
  cfg["dataProvider"] = "sim";
  cfg["timeframe"] = timeframe;
  cfg["tickers"] = JsonValue::array({"AAPL"});
  cfg["allocatedCapital"] = 1000;
  cfg["confidenceBaseline"] = JsonValue::parse(kBaseline);
  return cfg;
}

// Every row is turned down because of the session itself. The texts must tell the user what to do
// next, so each is compared in full.
TEST_F(MonitorSession, AnArmIsRefusedBeforeItsGatesWhenTheSessionCannotTakeIt) {
  AppState state;
  auto source = provider(true, {"AAPL"});
  // Gives the scripted provider whatever the request names, so no real one is connected.
  const LiveProviderResolver resolver = [source](AppState&, std::string, JsonValue, std::optional<std::string>)
      -> boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> { co_return source; };
  FakeChartSession armed = register_fake(app(), "A-armed", LiveSessionStatus::Running);
  // The flag alone makes a session count as armed. Its status is an ordinary Running one.
  armed.shared->armed.store(true);
  FakeChartSession daily = register_fake(app(), "A-daily", LiveSessionStatus::Running, zir::BarSize::Kind::Daily);
  FakeChartSession halted = register_fake(app(), "A-halted", LiveSessionStatus::Halted);
  FakeChartSession closed = register_fake(app(), "A-waiting", LiveSessionStatus::Starting);
  // With the waiting flag up, the arm answers at once with the chart's market reason. A session in
  // the same status without the flag is waited for.
  closed.chart->market_wait.store(true);
  FakeChartSession failed = register_fake(app(), "A-failed", LiveSessionStatus::Error);
  // A stored preparation error is given as it stands. The halted session has none, so its refusal
  // names the status instead.
  failed.chart->set_preparation_error("Grafyn could not prepare chart data for AAPL");
  struct Case {
    std::string id;
    JsonValue params;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"nobody", paper_params(), "no grafyn session with run_id=nobody; open the chart first"},
      {"A-armed", paper_params(), "session is already armed for trading"},
      {"A-daily", paper_params("5m"),
       "arm timeframe does not match the open Grafyn session (requested 5 mins, chart 1 day)"},
      {"A-halted", paper_params(), "grafyn monitor unavailable: session A-halted entered Halted"},
      {"A-waiting", paper_params(),
       "No live market data yet for AAPL: the market may be closed (holiday or outside trading hours) or the feed is "
       "quiet. Enable live trading once the chart shows its first live bar."},
      {"A-failed", paper_params(), "Grafyn could not prepare chart data for AAPL"},
  };
  for (const Case& c : cases) {
    // A refusal comes as an exception, so a normal return is itself a failure of the test.
    try {
      (void)app().runtime().block_on(live_session_arm(app(), state, c.id, c.params, resolver));
      ADD_FAILURE() << c.id << " was armed";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.text) << c.id;
    }
  }
  EXPECT_FALSE(armed.controls.try_recv()) << "no control reached a refused session";
}

// An arm may wait for a session that is replaced in the meantime. The request was meant for the
// first chart, so it must not go on to the second one under the same id.
TEST_F(MonitorSession, AChartRestartedWhileItsArmWaitsIsNotArmed) {
  AppState state;
  auto source = provider(true, {"AAPL"});
  const LiveProviderResolver resolver = [source](AppState&, std::string, JsonValue, std::optional<std::string>)
      -> boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> { co_return source; };
  FakeChartSession first = register_fake(app(), "A-restart", LiveSessionStatus::Starting);
  // Runs on its own thread, because the call blocks as long as the first session is still
  // starting.
  auto arm = std::async(std::launch::async, [&] {
    try {
      (void)app().runtime().block_on(live_session_arm(app(), state, "A-restart", paper_params(), resolver));
      return std::string("armed");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  });
  // Time for the arm to find the first session and begin to wait. Replaced any sooner, it would
  // meet the second one from the start.
  std::this_thread::sleep_for(300ms);
  // Already running, so its status gives no ground for a refusal and only the change of record is
  // left.
  FakeChartSession second = register_fake(app(), "A-restart", LiveSessionStatus::Running);
  // The first session then runs: the arm finds another in its place.
  app().runtime().block_on([](std::shared_ptr<SessionShared> shared) -> boost::asio::awaitable<void> {
    auto held = co_await shared->status.lock();
    *held = LiveSessionStatus::Running;
  }(first.shared));
  EXPECT_EQ(arm.get(), "grafyn monitor unavailable: session A-restart changed while arming; retry");
  EXPECT_FALSE(second.controls.try_recv());
  EXPECT_FALSE(run_record("A-restart")) << "nothing was written";
}

// Two limits are measured side by side to keep the test near thirty seconds. A-slow never leaves
// its starting status, and A-busy is ready but cannot get the activation slot.
TEST_F(MonitorSession, AnArmWaitsAtMostThirtySecondsForItsMonitorAndTenForTheActivationSlot) {
  AppState state;
  auto source = provider(true, {"AAPL"});
  const LiveProviderResolver resolver = [source](AppState&, std::string, JsonValue, std::optional<std::string>)
      -> boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> { co_return source; };
  FakeChartSession slow = register_fake(app(), "A-slow", LiveSessionStatus::Starting);
  FakeChartSession busy = register_fake(app(), "A-busy", LiveSessionStatus::Running);
  const auto refusal = [&](std::string id) {
    // The id is copied into the thread, as the parameter is gone when this function returns. The
    // rest is taken by reference and lives until both results have been collected.
    return std::async(std::launch::async, [&, id] {
      try {
        (void)app().runtime().block_on(live_session_arm(app(), state, id, paper_params(), resolver));
        return std::string("armed");
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    });
  };
  // Another holder keeps the slot for 11 seconds.
  std::promise<void> held;
  auto holder = std::async(std::launch::async, [&] {
    app().runtime().block_on([](std::promise<void>& taken) -> boost::asio::awaitable<void> {
      auto guard = co_await arm_guard().lock();
      taken.set_value();
      // One second longer than an arm waits for the slot, so it cannot come free just in time.
      co_await session_sleep(11s);
    }(held));
  });
  held.get_future().wait();
  // Read before either arm starts, so the time measured from here is never shorter than the wait
  // itself.
  const auto started = std::chrono::steady_clock::now();
  auto slow_arm = refusal("A-slow");
  auto busy_arm = refusal("A-busy");
  // Collected first, as it has the shorter limit. The slow arm goes on waiting meanwhile.
  EXPECT_EQ(busy_arm.get(), "live activation is busy with another chart; retry after 10 seconds");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(slow_arm.get(), "grafyn monitor unavailable: session A-slow did not finish initializing within 30 seconds");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 30s);
  holder.get();
}

// The run is already in the live-run file when the control reaches the loop. If the answer never
// comes, the arm has to undo that, or the file would show a run that no loop trades.
TEST_F(MonitorSession, ALoopThatDropsTheArmsReplyFailsTheArmAndRollsTheRunBack) {
  AppState state;
  auto source = provider(true, {"AAPL"});
  const LiveProviderResolver resolver = [source](AppState&, std::string, JsonValue, std::optional<std::string>)
      -> boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> { co_return source; };
  FakeChartSession session = register_fake(app(), "A-drop", LiveSessionStatus::Running);
  std::optional<ArmControl> received;
  // Plays the session's loop on another thread: it takes one control while the arm waits for the
  // reply on this one.
  auto loop = std::async(std::launch::async, [&] {
    std::optional<SessionControl> control = app().runtime().block_on(session.controls.recv());
    // The control is kept outside the thread, so its armed state can still be looked at after the
    // arm has failed.
    if (control && std::holds_alternative<ArmControl>(*control)) received.emplace(std::get<ArmControl>(std::move(*control)));
    // The reply's sender goes with the control.
    if (received) received->reply = ControlReply();
  });
  std::string text;
  try {
    (void)app().runtime().block_on(live_session_arm(app(), state, "A-drop", paper_params(), resolver));
  } catch (const std::exception& e) {
    text = e.what();
  }
  // The loop's thread writes `received`, so it has to be finished before the test reads it.
  loop.get();
  EXPECT_EQ(text, "grafyn monitor unavailable: session A-drop stopped during the arm handshake");
  ASSERT_TRUE(received);
  ASSERT_TRUE(received->armed_state);
  // A paper-live, intraday arm: no broker snapshot, no auction.
  EXPECT_EQ(received->armed_state->execution_mode, zir::ExecutionMode::PaperLive);
  EXPECT_EQ(received->armed_state->auction_realization, zir::AuctionRealization::Disabled);
  EXPECT_FALSE(received->armed_state->schedule);
  EXPECT_TRUE(received->armed_state->run_claim) << "the run's claim travels with the armed state";
  // A paper run trades no account at the broker, so the arm has no reason to ask for one.
  for (const std::string& call : source->broker->calls()) EXPECT_NE(call, "account_snapshot");
  const auto record = run_record("A-drop");
  ASSERT_TRUE(record);
  // The record stays in the file but is closed, so the run no longer counts as live.
  EXPECT_EQ(record->status, zir::LiveRunStatus::Completed);
  EXPECT_FALSE(session.shared->armed.load());
}

// The loop and the caller settle an arm once between them: an arm the loop
// took up before the deadline is awaited past it (the session may already
// trade on it), and one the caller gave up on at the deadline is refused by
// a loop that comes to it later.
TEST_F(MonitorSession, AnArmIsSettledOnceBetweenTheLoopAndItsCallerAtTheDeadline) {
  AppState state;
  auto source = provider(true, {"AAPL"});
  const LiveProviderResolver resolver = [source](AppState&, std::string, JsonValue, std::optional<std::string>)
      -> boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> { co_return source; };
  // Gives the reply or the refusal as text, so both outcomes can be compared in the same way.
  const auto arm_of = [&](const std::string& id) {
    try {
      return app().runtime().block_on(live_session_arm(app(), state, id, paper_params(), resolver)).dump();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  struct Case {
    const char* id;
    bool loop_takes_it_first;
  };
  // The given-up arm first: its run is rolled back, so the armed one after it
  // does not meet its tickers' claim.
  for (const Case c : {Case{"A-gone", false}, Case{"A-late", true}}) {
    SCOPED_TRACE(c.id);
    FakeChartSession session = register_fake(app(), c.id, LiveSessionStatus::Running);
    // Empty until the loop has tried the claim, which tells an arm that never arrived from one
    // that was refused.
    std::optional<bool> accepted;
    auto loop = std::async(std::launch::async, [&] {
      std::optional<SessionControl> control = app().runtime().block_on(session.controls.recv());
      if (!control || !std::holds_alternative<ArmControl>(*control)) return;
      ArmControl& arm = std::get<ArmControl>(*control);
      // The claim can be settled once, and whoever comes first decides. Taken here, well before
      // the deadline, it obliges the caller to wait for the reply. An arm without a claim counts
      // as refused.
      if (c.loop_takes_it_first) accepted = arm.claim && arm.claim->accept();
      // Both rows answer half a second late. For A-late this shows that the caller waits past the
      // deadline, for A-gone it makes sure that the caller has given up.
      std::this_thread::sleep_until(arm.deadline + 500ms);
      if (!c.loop_takes_it_first) accepted = arm.claim && arm.claim->accept();
      // The flag goes up only after an accepted claim, and before the reply, so that the session
      // is armed when the caller hears of it.
      if (*accepted) session.shared->armed.store(true);
      (void)arm.reply.send(*accepted ? ControlOutcome() : ControlOutcome("arm request expired"));
    });
    const std::string answer = arm_of(c.id);
    // The loop's thread writes `accepted`, so it is joined before the value is read.
    loop.get();
    ASSERT_TRUE(accepted);
    const auto record = run_record(c.id);
    ASSERT_TRUE(record);
    if (c.loop_takes_it_first) {
      EXPECT_TRUE(*accepted);
      EXPECT_EQ(answer, std::string(R"({"run_id":")") + c.id + R"("})");
      EXPECT_NE(record->status, zir::LiveRunStatus::Completed) << "the armed run is not rolled back";
    } else {
      EXPECT_FALSE(*accepted) << "the loop comes to an arm its caller has given up";
      EXPECT_EQ(answer, std::string("grafyn monitor unavailable: session ") + c.id +
                            " did not acknowledge the arm within 5 seconds");
      // The caller who gave up has also closed its run, so a late loop that armed anyway would
      // trade without a live record.
      EXPECT_EQ(record->status, zir::LiveRunStatus::Completed);
      EXPECT_FALSE(session.shared->armed.load());
    }
  }
}

// Takes a real session from opening over first data and arming to its failure. The same chart and
// task stay in use, but from the arm on a failure has to be written to the run's record, unlike in
// the unarmed case.
TEST_F(MonitorSession, AnArmedChartTradesInPlaceAndItsFailedLoopMarksTheRunInterrupted) {
  AppState state;
  auto source = provider(true, {"AAPL"});
  const LiveProviderResolver resolver = [source](AppState&, std::string, JsonValue, std::optional<std::string>)
      -> boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> { co_return source; };
  open("M1", args(source, {"AAPL"}, "AAPL"));
  ASSERT_TRUE(eventually([&] { return chart_of("M1") && chart_of("M1")->market_wait.load(); }));
  source->feed->ready_all();
  ASSERT_TRUE(wait_status("M1", LiveSessionStatus::Running));
  // Marks where the arm begins, so that events from the opening are not taken for its notice.
  const std::size_t before = t->sink->events().size();
  const JsonValue reply = app().runtime().block_on(live_session_arm(app(), state, "M1", paper_params(), resolver));
  EXPECT_EQ(reply, JsonValue::parse(R"({"run_id":"M1"})"));
  EXPECT_TRUE(shared_of("M1")->armed.load());
  bool notice = false;
  const auto events = t->sink->events();
  for (std::size_t i = before; i < events.size(); ++i) {
    // Compared as a whole, so the notice has just these two fields.
    notice = notice || events[i].payload == JsonValue::parse(R"({"run_id":"M1","status":"running"})");
  }
  EXPECT_TRUE(notice);
  const auto listed = t->ok("live_session_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["run_id"], "M1");
  // The provider now comes from the arm request. The chart was opened with another name.
  EXPECT_EQ(listed[0]["provider"], "sim");
  EXPECT_EQ(listed[0]["label"], "M1") << "a request without a label keeps the chart's";
  ASSERT_TRUE(run_record("M1"));
  // Closing leaves an armed chart running.
  EXPECT_TRUE(t->ok("close_grafyn_session", JsonValue::parse(R"({"sessionId":"M1"})")).is_null());
  // The session is still in the registry, so the close command did not remove it.
  EXPECT_TRUE(chart_of("M1"));
  source->feed->fail_all("the bridge went away");
  ASSERT_TRUE(wait_status("M1", LiveSessionStatus::Error));
  // The record may be written after the status has changed, so it is polled as well. Interrupted
  // tells it apart from a run that was ended or rolled back, which is Completed.
  EXPECT_TRUE(eventually([&] {
    const auto record = run_record("M1");
    return record && record->status == zir::LiveRunStatus::Interrupted;
  }));
}

}  // namespace monitor_session_test
}  // namespace quenlor::app
