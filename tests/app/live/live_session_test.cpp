// A paper-live session from start to dismissal over an in-process feed and
// the paper venue: the start's refusals and its rollback, the controls a
// running loop answers, the endings (stop, the feed's end, a broker call
// past its limit) and what each leaves in the live-run file.
#include <gtest/gtest.h>

#include <future>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "app/app_test_support.h"
#include "app/live/session_end.h"
#include "app/live/supervisor/live_session_commands.h"
#include "app/live/supervisor/live_session_start.h"
#include "app/live/supervisor/session_registry.h"
#include "app/live/supervisor/supervised_loop.h"
#include "app/shell/app_error.h"
#include "app/shell/commands.h"
#include "app/shell/state/app_state.h"
#include "support/captured_log.h"
#include "support/child_process.h"
#include "support/fake_bridge/fake_bridge.h"
#include "support/paper_symbol_index.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/quiet_chart_data.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/broker/simulated_brokerage.h"
#include "zir/error/interpreter_error.h"
#include "zir/live/live_feed.h"
#include "zir/live_state/run_state_store.h"
#include "zir/market/in_memory_providers.h"
#include "zir/toolserver/symbol_lookup.h"

namespace quenlor::app {
namespace live_session_test {

using codec::JsonValue;
using zir::Bar;
using zir::Ticker;

// The provider's sync time and the stamp of minute 0. It falls on a Monday half an hour after the
// New York open, which the daily session test depends on.
const zir::UtcDateTime kFirst = zir::make_utc(2026, 1, 5, 15, 0);
// Negative values are used too: minute(-1) is the last minute before the live feed begins.
zir::UtcDateTime minute(int i) { return kFirst + std::chrono::minutes(i); }

// A paper-live start is refused without a baseline, so config() adds this one unless a test asks
// for the refusal.
constexpr const char* kBaseline =
    R"({"recent_window":"2y","mean_return":0.01,"stddev_return":0.02,"win_rate":0.55,"max_drawdown":0.1,"n_trades":40})";
// Buy holds on every bar with a positive close and Sell on none, so only a risk limit or a stop
// takes a session out of its position.
constexpr const char* kScript = "Buy = C > 0; Sell = C < 0;";

// A broker whose executions hang until released (a bridge that stopped
// answering), counting the calls.
class HangingBroker final : public zir::Brokerage {
 public:
  double get_cash_balance() const override { return 1e6; }
  std::vector<zir::BrokerPosition> get_account_holdings() const override { return {}; }
  std::vector<zir::BrokerOrder> get_open_orders() const override { return {}; }
  // Counts the call before blocking, so a test can see that it was entered while it still hangs.
  // The predicate guards against spurious wake-ups, and once released the broker never blocks
  // again.
  std::vector<zir::BrokerExecution> get_executions() const override {
    ++execution_calls;
    std::unique_lock lock(mutex);
    released_cv.wait(lock, [&] { return released; });
    return {};
  }
  std::string place_order(const zir::OrderRequest&) const override {
    ++orders;
    return "1";
  }
  void cancel_order(const std::string&) const override {}
  std::string amend_order(const std::string& id, const zir::OrderRequest&) const override { return id; }
  zir::BrokerAccountSnapshot account_snapshot() const override { return {}; }
  // The flag is set under the mutex so that a waiter between its check and its sleep cannot miss
  // the wake-up.
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    released_cv.notify_all();
  }
  // Atomic because the loop's worker counts while the test reads, and mutable because the broker
  // interface is const.
  mutable std::atomic<int> execution_calls{0};
  mutable std::atomic<int> orders{0};
  mutable std::mutex mutex;
  mutable std::condition_variable released_cv;
  bool released = false;
};

// A provider with a live feed per subscription (the test sends its slices)
// and a broker: the paper venue's stand-in account, or a hanging one.
class FakeLiveProvider final : public zir::DataProvider, public zir::DataFeed {
 public:
  // The index counts from 0: a value of 2 lets two subscriptions through and refuses the third.
  explicit FakeLiveProvider(std::optional<std::size_t> failing_subscription = std::nullopt)
      : failing_(failing_subscription) {}

  zir::SharedTickerData get_ticker_data(const zir::DataRequest& request) const override {
    {
      // The lock covers only the recording. The history function may block for long, and holding
      // the mutex across it would also block subscribe, unsubscribe and send.
      std::lock_guard lock(mutex);
      history_requests.push_back(request);
    }
    // A test that sets no history function gets a failing fetch for each ticker, which a session
    // must survive by streaming only.
    if (history) return zir::bars_to_ticker_data(history(request), request.bar_size, request.adjust_type);
    throw zir::InterpreterError::runtime("no history for " + request.ticker.to_string());
  }
  std::vector<Ticker> get_index_tickers(const zir::MarketIndex&) const override { return {}; }
  std::vector<Ticker> get_watchlist_tickers(const std::string&) const override { return {}; }
  std::pair<zir::UtcDateTime, zir::UtcDateTime> get_ticker_date_range(const Ticker&) const override { return {}; }
  bool has_ticker_data(const Ticker&, zir::BarSize) const override { return false; }
  std::vector<zir::MarketIndex> get_available_indices() const noexcept override { return {}; }
  std::vector<std::string> get_available_watchlists() const noexcept override { return {}; }
  zir::DataFeed* as_live_feed() const noexcept override { return const_cast<FakeLiveProvider*>(this); }
  // A hanging broker, once set, takes the place of the paper account, so a test sets it before it
  // builds the loop.
  zir::Brokerage* as_brokerage() const noexcept override {
    return hanging ? static_cast<zir::Brokerage*>(hanging.get()) : const_cast<zir::SimulatedBrokerage*>(&paper_broker);
  }

  zir::UtcDateTime sync_time() override { return minute(0); }
  zir::LiveSubscription subscribe_with_live_source(const zir::DataRequest& request, bool) override {
    std::lock_guard lock(mutex);
    // The count is compared before it is raised and is not raised on a refusal, so after the first
    // refusal each further subscription fails as well.
    if (failing_ && subscriptions_ == *failing_) throw zir::InterpreterError::runtime("subscription refused");
    ++subscriptions_;
    auto [producer, synchronizer] = zir::make_live_feed(true);
    // One producer is kept per symbol. Subscribing the same symbol again on this provider replaces
    // its producer and destroys the old one.
    producers_.insert_or_assign(request.ticker.to_string(), std::move(producer));
    zir::LiveSubscriptionKey key{request.ticker, static_cast<std::int32_t>(subscriptions_)};
    return {key, std::make_shared<zir::LiveSynchronizer>(std::move(synchronizer)), request.ticker};
  }
  void unsubscribe(const zir::LiveSubscriptionKey& key) override {
    std::lock_guard lock(mutex);
    unsubscribed.push_back(key);
  }

  // One closed bar of `symbol` at minute i.
  bool send(const std::string& symbol, int i, double close = 100) {
    // False means that nobody has subscribed the symbol or that the feed did not take the slice.
    // Tests assert on it, so a bar lost this way is not mistaken for a slow loop.
    zir::TimeSlice slice;
    slice.timestamp = minute(i);
    slice.bars.emplace(Ticker::symbol(symbol), Bar{close, close + 1, close - 1, close, 1000, minute(i)});
    std::lock_guard lock(mutex);
    auto found = producers_.find(symbol);
    if (found == producers_.end()) return false;
    found->second.set_ready();
    return found->second.send(std::move(slice));
  }
  // The forming bar of `symbol` at minute i, alone in its slice.
  bool send_working(const std::string& symbol, int i, double close) {
    zir::TimeSlice slice;
    slice.timestamp = minute(i);
    // Only working_bars is filled, so the session gets a price but no closed bar to run the script
    // on.
    slice.working_bars.emplace(Ticker::symbol(symbol), Bar{close, close, close, close, 10, minute(i)});
    std::lock_guard lock(mutex);
    auto found = producers_.find(symbol);
    if (found == producers_.end()) return false;
    found->second.set_ready();
    return found->second.send(std::move(slice));
  }
  // Destroying the producers is what ends the feeds; slices already sent are still there to be
  // read.
  void end_feeds() {
    std::lock_guard lock(mutex);
    producers_.clear();
  }

  // Called without the mutex held, and possibly after the test body has returned. Whatever it
  // captures must be owned by the function, not borrowed from the test's stack.
  std::function<std::vector<Bar>(const zir::DataRequest&)> history;
  zir::SimulatedBrokerage paper_broker{std::nullopt, 100000};
  std::shared_ptr<HangingBroker> hanging;
  mutable std::mutex mutex;
  std::vector<zir::LiveSubscriptionKey> unsubscribed;
  mutable std::vector<zir::DataRequest> history_requests;

 private:
  std::optional<std::size_t> failing_;
  std::size_t subscriptions_ = 0;
  std::map<std::string, zir::LiveFeedProducer> producers_;
};

// Gives each test an app with the live session commands installed, a private HOME and helpers that
// turn the sessions' asynchronous events into checks with a time limit.
struct Fixture : ::testing::Test {
  Fixture() : home("HOME", folder.path().string()) {
    EXPECT_TRUE(test_support::use_paper_fixture_symbol_index());
    commands = std::make_shared<CommandRegistry>();
    install_live_session_commands(*commands);
    // The app takes the registry when it is built, so it is held in an optional and created only
    // after the commands have been installed.
    t.emplace(nullptr, commands);
  }
  ~Fixture() override {
    // Nothing of one test's sessions reaches the next.
    auto& rt = t->app.runtime();
    // Runs to its end before any member is destroyed. The sessions were started with the app and
    // the state by reference and must be gone before those are.
    rt.block_on(shutdown_all_live_sessions());
  }

  LiveProviderResolver resolver_for(std::shared_ptr<FakeLiveProvider> provider) {
    return [provider](AppState&, std::string, JsonValue, std::optional<std::string>)
               -> boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> { co_return provider; };
  }

  // The reply, or the refusal's text.
  std::pair<bool, JsonValue> start(JsonValue cfg, std::shared_ptr<FakeLiveProvider> provider,
                                   std::string script = kScript) {
    try {
      auto reply = t->app.runtime().block_on(
          live_session_start(t->app, state, std::move(script), std::move(cfg), resolver_for(std::move(provider))));
      return {true, reply};
    } catch (const std::exception& e) {
      return {false, JsonValue(e.what())};
    }
  }

  // Warm-up is off, so a test's provider sees no history request unless the test asks for one. No
  // timeframe but the minute is assumed by send().
  static JsonValue config(const std::string& run_id, const std::vector<std::string>& tickers,
                          bool with_baseline = true) {
    JsonValue cfg = JsonValue::object();
    cfg["provider"] = "fake";
    cfg["runId"] = run_id;
    cfg["timeframe"] = "1m";
    cfg["warmupDays"] = 0;
    cfg["tickers"] = JsonValue::array();
    for (const auto& ticker : tickers) cfg["tickers"].push_back(ticker);
    if (with_baseline) cfg["confidenceBaseline"] = JsonValue::parse(kBaseline);
    return cfg;
  }

  // The statuses of the run's status events, in order.
  std::vector<std::string> statuses(const std::string& run_id) {
    std::vector<std::string> out;
    // Status events name the run run_id, while the frontier events use runId. Events of the same
    // name that carry no status field are skipped.
    for (const auto& e : t->sink->named("live-session-status")) {
      if (e.payload["run_id"] == run_id && e.payload.contains("status")) out.push_back(e.payload["status"]);
    }
    return out;
  }
  // Waits (20 s at most) until `ready` holds.
  template <class F>
  bool eventually(F ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > until) return false;
      // Wakes at the next event or after 50 ms. The short limit matters for conditions that raise
      // no event, such as the live-run file's status or a worker's latch.
      t->sink->wait_for(t->sink->events().size() + 1, std::chrono::milliseconds(50));
    }
    return true;
  }
  // Holds if the status was ever reported, not only if it is the latest. To wait for a second
  // "running" after a pause a test must look at the last status instead.
  bool has_status(const std::string& run_id, const std::string& status) {
    return eventually([&] {
      const auto seen = statuses(run_id);
      return std::find(seen.begin(), seen.end(), status) != seen.end();
    });
  }
  std::size_t frontiers(const std::string& run_id) {
    std::size_t n = 0;
    for (const auto& e : t->sink->named("zir-live-frontier")) n += e.payload["runId"] == run_id ? 1 : 0;
    return n;
  }
  // Reads the file and not the session in memory, so the two can differ: a session that reports
  // halted leaves a Completed record after a flatten.
  std::optional<zir::LiveRunStatus> run_status(const std::string& run_id) {
    const auto run = zir::LiveRunStateStore(zir::LiveRunStateStore::default_path()).read_run(run_id);
    if (!run) return std::nullopt;
    return run->status;
  }

  // The folder comes first because home takes its value from it. The registry likewise stands
  // before the app that uses it, and is destroyed after it.
  test_support::TempFolder folder;
  test_support::ScopedEnv home;
  test_support::QuietChartData chart_data;
  std::shared_ptr<CommandRegistry> commands;
  std::optional<app_testing::TestApp> t;
  AppState state;
};

// The refusals come in a fixed order, so each configuration has to satisfy the checks ahead of its
// own: the live one already has tickers, an account and a baseline, and fails on the missing
// backtestRef.
TEST_F(Fixture, StartRefusals) {
  auto provider = std::make_shared<FakeLiveProvider>();
  JsonValue live = config("L", {"SYM"});
  live["executionMode"] = "live";
  live["account"] = "DU1";
  JsonValue wrapped = JsonValue::object();
  wrapped["dataSourceConfig"] = JsonValue::object();
  wrapped["tickers"] = JsonValue::array({"SYM"});  // beside dataSourceConfig: ignored
  const struct {
    JsonValue cfg;
    const char* error;
  } cases[] = {
      {JsonValue::object(), "No tickers found (provide tickers[] or watchlistId)"},
      {wrapped, "No tickers found (provide tickers[] or watchlistId)"},
      {config("B", {"SYM"}, false), "PaperLive and Live require a backtest baseline for confidence scoring"},
      {live, "strategy is not live-eligible: Live requires a non-empty backtestRef"},
  };
  for (const auto& c : cases) {
    const auto [ok, reply] = start(c.cfg, provider);
    EXPECT_FALSE(ok) << c.cfg.dump();
    EXPECT_EQ(reply, c.error) << c.cfg.dump();
  }
  EXPECT_TRUE(t->sink->named("live-session-status").empty());
  EXPECT_FALSE(run_status("L").has_value()) << "nothing is written before the run record";
}

// A start's call that stops answering is given up at its limit while the
// call itself still runs (a wait that cannot be cancelled waited on).
TEST_F(Fixture, AStartCallThatHangsEndsTheStartAtItsLimit) {
  auto provider = std::make_shared<FakeLiveProvider>();
  auto gate = std::make_shared<std::promise<void>>();
  // A shared future can be copied, which the lambda needs in order to fit into a std::function.
  std::shared_future<void> opened = gate->get_future().share();
  auto entered = std::make_shared<std::atomic<int>>(0);
  provider->history = [opened, entered](const zir::DataRequest&) {
    ++*entered;
    opened.wait();
    return std::vector<Bar>{};
  };
  JsonValue cfg = config("H", {"SYM"});
  cfg["warmupDays"] = 2;
  // The limit for each call of the start. The fetch below would block for as long as the gate
  // stays shut.
  cfg["brokerTimeoutSeconds"] = 1;
  const auto began = std::chrono::steady_clock::now();
  const auto [ok, reply] = start(cfg, provider);
  const auto waited = std::chrono::steady_clock::now() - began;
  // Lets the abandoned call return, and only after the elapsed time was taken, so the measurement
  // shows that the start gave up by itself.
  gate->set_value();
  // The warm-up history is optional: past its limit the session streams.
  EXPECT_TRUE(ok) << reply.dump();
  // The call that timed out is not tried again.
  EXPECT_EQ(entered->load(), 1);
  // Far above the one second limit, so a slow machine does not fail the test while a start that
  // truly waits does.
  EXPECT_LT(waited, std::chrono::seconds(20)) << "the start waited for the hanging call";
}

TEST_F(Fixture, ADailySessionSeedsFinishedDaysAndReportsItsQuality) {
  // The trading-hours service is away: the built-in New York hours decide
  // (Monday 2026-01-05, open 14:30 UTC; the provider's time is 15:00).
  test_support::ScopedEnv hours("QUENLOR_DATA_URL", "http://127.0.0.1:1");
  CapturedLog log;
  auto provider = std::make_shared<FakeLiveProvider>();
  // Shared with the provider, which the session's end may outlive the
  // test body by.
  struct Seen {
    std::mutex mutex;
    std::vector<zir::DataRequest> requests;
  };
  auto seen = std::make_shared<Seen>();
  provider->history = [seen](const zir::DataRequest& request) {
    {
      std::lock_guard held(seen->mutex);
      seen->requests.push_back(request);
    }
    std::vector<Bar> bars;
    // The daily answer holds two finished days, the 1st and the 2nd, and the 5th, which is still
    // forming at 15:00. The minute answer holds the 30 bars from 14:30 to 14:59.
    if (request.bar_size == zir::BarSize::Kind::Daily) {
      for (unsigned day : {1u, 2u, 5u}) bars.push_back(Bar{10, 11, 9, 10, 100, zir::make_utc(2026, 1, day)});
    } else {
      for (auto t = zir::make_utc(2026, 1, 5, 14, 30); t < minute(0); t += std::chrono::minutes(1)) {
        bars.push_back(Bar{10, 11, 9, 10, 100, t});
      }
    }
    return bars;
  };
  JsonValue cfg = config("D1", {"SYM"});
  cfg["timeframe"] = "1d";
  cfg["warmupDays"] = 5;
  const auto [ok, reply] = start(cfg, provider);
  ASSERT_TRUE(ok) << reply.dump();
  const auto resolved = log.containing("daily swing live bootstrap resolved");
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_NE(resolved[0].find("run_id=D1"), std::string::npos) << resolved[0];
  EXPECT_NE(resolved[0].find("venue=unknown_us"), std::string::npos) << resolved[0];
  EXPECT_NE(resolved[0].find("realization=disabled"), std::string::npos) << resolved[0];
  EXPECT_NE(resolved[0].find("live_complete_so_far"), std::string::npos) << resolved[0];
  {
    // The lock is taken although the start has returned, because the session's own threads may
    // still call the history function.
    std::lock_guard held(seen->mutex);
    ASSERT_EQ(seen->requests.size(), 2u) << "the daily warm-up, then the minute bootstrap";
    EXPECT_EQ(seen->requests[1].bar_size, zir::BarSize::Kind::Minute1);
    // Ending one nanosecond before 15:00 leaves out the minute that is just beginning; that one
    // belongs to the live feed.
    EXPECT_EQ(seen->requests[1].end_date, minute(0) - std::chrono::nanoseconds(1));
  }
  // The loop's first word is the swing status, not a frontier of bars.
  ASSERT_TRUE(eventually([&] { return frontiers("D1") >= 1; }));
  // The first event can be taken without a filter because D1 is the only session of this test.
  const auto status = t->sink->named("zir-live-frontier")[0].payload;
  EXPECT_EQ(status["metadata"]["source_bar_kind"], "intraday_observation");
  EXPECT_EQ(status["tickers"], JsonValue::array());
  // The open's reconciliation is past due at 15:00: its edge slice runs
  // over the two finished days the warm-up seeded (not the forming one).
  const auto reconciled = [&]() -> std::optional<JsonValue> {
    for (const auto& e : t->sink->named("zir-live-frontier")) {
      if (e.payload["runId"] == "D1" && e.payload["metadata"]["edge"] == "open_reconcile") return e.payload;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return reconciled().has_value(); }));
  // The 1st and the 2nd count; a 3 here would mean that the forming 5th was taken for a finished
  // day.
  EXPECT_EQ((*reconciled())["alignedFrontierBars"], 2);
  EXPECT_EQ((*reconciled())["metadata"]["source_bar_kind"], "control");
  // A live minute is an observation only: no frontier of its bar.
  ASSERT_TRUE(provider->send("SYM", 1));
  t->ok("live_session_flatten", JsonValue::parse(R"({"runId":"D1"})"));
  ASSERT_TRUE(has_status("D1", "halted"));
  // Scanned only after the session has halted, so a frontier wrongly made from the live minute
  // would have been sent by now.
  for (const auto& e : t->sink->named("zir-live-frontier")) {
    if (e.payload["runId"] == "D1") EXPECT_NE(e.payload["metadata"]["source_bar_kind"], "standard");
  }
  EXPECT_TRUE(live_testing::await_session_end(*t, "D1"));
}

TEST_F(Fixture, TheFirstLiveSliceRepairsTheWarmupSeam) {
  CapturedLog log;
  auto provider = std::make_shared<FakeLiveProvider>();
  // Plays two parts, told apart by the start of the range: the warm-up reaches back a day, the
  // repair begins at the last warm-up bar.
  provider->history = [](const zir::DataRequest& request) {
    if (request.start_date < minute(-10)) {  // the warm-up: its last bar still forming
      return std::vector<Bar>{Bar{10, 10, 10, 10, 1, minute(-2)}, Bar{10, 10, 10, 10, 1, minute(-1)}};
    }
    // The live slice is the bar of minute 1, which closes at minute 2. The repair therefore asks
    // for minutes -1 to 2 and gets the bars -1, 0 and 1.
    EXPECT_EQ(request.start_date, minute(-1)) << "from the seam";
    EXPECT_EQ(request.end_date, minute(2)) << "to the slice's close";
    std::vector<Bar> bars;
    for (int i = -1; i <= 1; ++i) bars.push_back(Bar{11, 12, 10, 11, 50, minute(i)});
    return bars;
  };
  JsonValue cfg = config("SEAM", {"SYM"});
  cfg["warmupDays"] = 1;
  ASSERT_TRUE(start(cfg, provider).first);
  // Minute 0 is skipped on purpose. This leaves a gap between the last warm-up bar and the first
  // live one.
  ASSERT_TRUE(provider->send("SYM", 1));
  ASSERT_TRUE(log.wait_for("history/live seam repaired from provider history", std::chrono::seconds(20)));
  const auto lines = log.containing("history/live seam repaired from provider history");
  // Bar -1 is replaced because it was still forming, bar 0 is added, and bar 1 is left to the
  // slice that carries it: two repaired bars.
  EXPECT_NE(lines[0].find("repaired_bars=2"), std::string::npos) << "the seam bar and the missed minute, not the slice";
  EXPECT_NE(lines[0].find("run_id=SEAM"), std::string::npos) << lines[0];
  ASSERT_TRUE(provider->send("SYM", 2));
  // Waits until the second slice has been worked through; the count of repairs checked next would
  // otherwise say nothing about it.
  ASSERT_TRUE(eventually([&] { return frontiers("SEAM") >= 2; }));
  EXPECT_EQ(log.containing("history/live seam repaired").size(), 1u) << "repaired once";
  t->ok("live_session_flatten", JsonValue::parse(R"({"runId":"SEAM"})"));
  EXPECT_TRUE(live_testing::await_session_end(*t, "SEAM"));
}

TEST_F(Fixture, AFailingThirdSubscriptionRollsTheStartBack) {
  // SYM and NICK are subscribed, LOTF is refused.
  auto provider = std::make_shared<FakeLiveProvider>(2);
  const auto [ok, reply] = start(config("R3", {"SYM", "NICK", "LOTF"}), provider);
  EXPECT_FALSE(ok);
  EXPECT_EQ(reply, "Runtime error: subscription refused");
  {
    std::lock_guard lock(provider->mutex);
    ASSERT_EQ(provider->unsubscribed.size(), 2u);
    EXPECT_EQ(provider->unsubscribed[0].ticker, Ticker::symbol("SYM"));
    EXPECT_EQ(provider->unsubscribed[1].ticker, Ticker::symbol("NICK"));
  }
  // The record was already written when the subscriptions began, so the rollback has to close it.
  // Left as running, it would look like a session that died.
  EXPECT_EQ(run_status("R3"), zir::LiveRunStatus::Completed);
  EXPECT_TRUE(t->sink->named("live-session-status").empty());
  // The failed session must not stay in the registry either, and no status event may have
  // announced it.
  EXPECT_EQ(t->error("live_session_get", JsonValue::parse(R"({"runId":"R3"})")), "no live session with run_id=R3");
}

TEST_F(Fixture, APaperLiveSessionFromStartToDismissal) {
  auto provider = std::make_shared<FakeLiveProvider>();
  const auto [ok, reply] = start(config("P1", {"SYM"}), provider);
  ASSERT_TRUE(ok) << reply.dump();
  EXPECT_EQ(reply, JsonValue::parse(R"({"run_id":"P1"})"));
  // Checked without waiting: the running event is out before the start replies.
  EXPECT_EQ(statuses("P1"), std::vector<std::string>{"running"});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(provider->send("SYM", i));
  ASSERT_TRUE(eventually([&] { return frontiers("P1") >= 3; }));
  EXPECT_FALSE(t->sink->named("live-marks").empty());

  const JsonValue run = JsonValue::parse(R"({"runId":"P1"})");
  const JsonValue list = t->ok("live_session_list");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["status"], "running");
  EXPECT_EQ(list[0]["execution_mode"], "PaperLive");
  const JsonValue got = t->ok("live_session_get", run);
  EXPECT_EQ(got["run_state"]["run_id"], "P1");
  EXPECT_FALSE(got["last_frontier"].is_null());

  t->ok("live_session_pause", run);
  ASSERT_TRUE(has_status("P1", "paused"));
  t->ok("live_session_resume", run);
  // The start already reported "running" once, so only the last status proves that the resume took
  // effect.
  ASSERT_TRUE(eventually([&] { return statuses("P1").back() == "running"; }));

  // Zero capital is refused at the command; the valid amount after it shows that the refusal did
  // no harm to the running session.
  EXPECT_EQ(t->error("live_session_set_allocation", JsonValue::parse(R"({"runId":"P1","allocatedCapital":0})")),
            "allocated capital must be a positive amount");
  EXPECT_TRUE(t->ok("live_session_set_allocation", JsonValue::parse(R"({"runId":"P1","allocatedCapital":1500})"))
                  .is_null());
  EXPECT_EQ(t->error("live_session_tighten_stop", JsonValue::parse(R"({"runId":"P1","symbol":"ZZZ","price":9})")),
            "Runtime error: STOP_NOT_ADJUSTABLE: no current price for ZZZ to check the stop against");
  // Dismissal removes a session from the list only once it has ended. The same command succeeds at
  // the end of this test.
  EXPECT_EQ(t->error("live_session_dismiss", run), "session is still running; disarm it first");

  t->ok("live_session_flatten", run);
  ASSERT_TRUE(has_status("P1", "halted"));
  const auto seen = statuses("P1");
  // The step just before "halted" must be "halting", so a listener can show the wind-down while it
  // is still under way.
  EXPECT_EQ(seen[seen.size() - 2], "halting");
  // Polled, since the record on disk is not bound to be updated by the moment the status event
  // arrives.
  EXPECT_TRUE(eventually([&] { return run_status("P1") == zir::LiveRunStatus::Completed; }));
  {
    std::lock_guard lock(provider->mutex);
    EXPECT_EQ(provider->unsubscribed.size(), 1u) << "the loop's end releases its subscription";
  }
  t->ok("live_session_dismiss", run);
  EXPECT_TRUE(t->ok("live_session_list").empty());
}

// The warm-up reaches back the script's intraday look-back in trading
// days (7 calendar days to 5 trading days, and 3 more), or warmupDays when
// that is longer; each ticker whose history fails is streamed only.
TEST_F(Fixture, TheWarmUpSpanInCalendarDays) {
  const struct {
    const char* script;
    int warmup_days;
    int want_days;
  } cases[] = {
      {"SetOption(\"IntradayLookbackDays\", 10);\nBuy = C > 0; Sell = C < 0;", 2, 17},
      {"SetOption(\"IntradayLookbackDays\", 10);\nBuy = C > 0; Sell = C < 0;", 30, 30},
      {kScript, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto provider = std::make_shared<FakeLiveProvider>();
    // The position in the table gives the ids WU0, WU1 and WU2, so the cases do not resume each
    // other's records.
    const std::string run_id = "WU" + std::to_string(&c - cases);
    JsonValue cfg = config(run_id, {"SYM", "NICK"});
    cfg["warmupDays"] = c.warmup_days;
    // No history function is set, so both fetches throw and the start must still succeed. The
    // requests are recorded before the throw and can be checked all the same.
    ASSERT_TRUE(start(cfg, provider, c.script).first);
    {
      std::lock_guard lock(provider->mutex);
      ASSERT_EQ(provider->history_requests.size(), 2u);
      for (const auto& request : provider->history_requests) {
        EXPECT_EQ(request.end_date, minute(0)) << "the provider's time ends the warm-up";
        // The first case reaches back 10 * 7 / 5 + 3 = 17 days; in the second the 30 requested
        // days are longer and win.
        EXPECT_EQ(request.start_date, minute(0) - std::chrono::hours(24) * c.want_days);
      }
    }
    t->app.runtime().block_on(shutdown_all_live_sessions());  // the next case owns the same tickers
  }
  JsonValue none = config("WU-none", {"SYM"});
  none["warmupDays"] = 0;
  auto provider = std::make_shared<FakeLiveProvider>();
  ASSERT_TRUE(start(none, provider).first);
  // Held to the end of the test body and released before the fixture shuts the session down, whose
  // unsubscribe needs the same mutex.
  std::lock_guard lock(provider->mutex);
  EXPECT_TRUE(provider->history_requests.empty()) << "no warm-up asks for no history";
}

// Working bars between closed ones are marks too: one mark each, and the
// price a stop move is checked against.
TEST_F(Fixture, WorkingBarsAreMarksForTheStopMoves) {
  auto provider = std::make_shared<FakeLiveProvider>();
  ASSERT_TRUE(start(config("M1", {"SYM"}), provider).first);
  const JsonValue move = JsonValue::parse(R"({"runId":"M1","symbol":"SYM","price":90})");
  // No bar of any kind has arrived yet, so there is no price to check the stop against.
  EXPECT_EQ(t->error("live_session_tighten_stop", move),
            "Runtime error: STOP_NOT_ADJUSTABLE: no current price for SYM to check the stop against");
  ASSERT_TRUE(provider->send_working("SYM", 0, 101.5));
  // Compared whole, so the event may carry this one symbol and price and nothing else.
  const JsonValue one_mark = JsonValue::parse(R"({"run_id":"M1","marks":{"SYM":101.5}})");
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : t->sink->named("live-marks")) {
      if (e.payload == one_mark) return true;
    }
    return false;
  }));
  // The move is still refused, as the session holds no position, but no longer for want of a
  // price. That change of reason shows that the working bar was taken as a mark.
  const std::string refused = t->error("live_session_tighten_stop", move);
  EXPECT_EQ(refused.find("no current price"), std::string::npos) << refused;
}

TEST_F(Fixture, TheFeedsEndIsAnErrorAndLeavesTheRunInterrupted) {
  auto provider = std::make_shared<FakeLiveProvider>();
  ASSERT_TRUE(start(config("E1", {"SYM"}), provider).first);
  ASSERT_TRUE(provider->send("SYM", 0));
  // The bar sent before may still be waiting in the feed; the session is not told to stop in any
  // way, so it must treat the end as a fault.
  provider->end_feeds();
  ASSERT_TRUE(has_status("E1", "error"));
  const auto events = t->sink->named("live-session-status");
  EXPECT_EQ(events.back().payload["error"],
            "live broker feed ended unexpectedly; the strategy was not explicitly stopped");
  // Interrupted, not Completed: nobody stopped the strategy, and the record has to say so to
  // whoever resumes the run.
  EXPECT_TRUE(eventually([&] { return run_status("E1") == zir::LiveRunStatus::Interrupted; }));
}

TEST_F(Fixture, ARestartUnderTheSameRunIdResumesTheRecord) {
  auto provider = std::make_shared<FakeLiveProvider>();
  ASSERT_TRUE(start(config("S1", {"SYM"}), provider).first);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(provider->send("SYM", i));
  ASSERT_TRUE(eventually([&] { return frontiers("S1") >= 3; }));
  // The second start replaces the first; the first's end never lands on
  // the record the second resumed.
  auto second = std::make_shared<FakeLiveProvider>();
  ASSERT_TRUE(start(config("S1", {"SYM"}), second).first);
  // Checked twice, right after the replacement and again after a frontier of the new session,
  // because the old loop may end late and write then.
  EXPECT_NE(run_status("S1"), zir::LiveRunStatus::Interrupted);
  ASSERT_TRUE(second->send("SYM", 3));
  // The sink keeps the events of both sessions under one id: three from the first and at least one
  // from the second.
  ASSERT_TRUE(eventually([&] { return frontiers("S1") >= 4; }));
  EXPECT_NE(run_status("S1"), zir::LiveRunStatus::Interrupted);
  EXPECT_EQ(t->ok("live_session_list").size(), 1u);
  const auto run = zir::LiveRunStateStore(zir::LiveRunStateStore::default_path()).read_run("S1");
  ASSERT_TRUE(run.has_value());
  // The checkpoint of the execution state is what a later start under this id restores from.
  EXPECT_TRUE(run->execution_runtime.has_value());
}

// The loop of an armed session run directly, its controls queued first.
struct DirectLoop {
  // The inputs are moved into the loop, so the control sender and the worker's latch are kept
  // beside them; a test can still use both after the loop has returned.
  SupervisedLoopInputs inputs;
  ControlSender controls;
  async::Latch idle;
};

// Builds an armed session without the start command, so that a test can queue controls or change
// limits before the loop runs. Without an execution provider the fake serves both bars and broker.
// With one, orders go there under the broker's own ticker while the bars still come from the fake
// as SYM.
DirectLoop direct_loop(app_testing::TestApp& t, std::shared_ptr<FakeLiveProvider> provider, const std::string& run_id,
                       zir::ExecutionMode mode, bool allow_live, std::optional<zir::RiskLimits> limits = std::nullopt,
                       std::shared_ptr<zir::DataProvider> execution = nullptr, Ticker ticker = Ticker::symbol("SYM")) {
  zir::LiveExecutionConfig config;
  config.run_id = run_id;
  config.execution_mode = mode;
  config.allow_live = allow_live;
  config.account = "DU1";
  if (limits) config.allocated_capital = limits->allocated_capital;
  // The handler must know the ticker as the execution broker names it, which can differ from the
  // SYM of the feed.
  if (execution) config.tickers = {ticker};
  auto armed = std::make_shared<ArmedState>();
  armed->handler =
      std::make_unique<zir::LiveExecutionHandler>(zir::LiveExecutionHandler::create(config, limits.value_or(zir::RiskLimits{})));
  armed->execution_provider = execution ? execution : std::shared_ptr<zir::DataProvider>(provider);
  armed->provider = execution ? "tws" : "fake";
  armed->execution_mode = mode;
  armed->allow_live_orders = allow_live;
  armed->state_path = zir::LiveRunStateStore::default_path();
  auto subscription = provider->subscribe(zir::DataRequest{Ticker::symbol("SYM"), minute(0), minute(0),
                                                           zir::BarSize::minutes(1)});
  auto [tx, rx] = async::make_channel<SessionControl>(kSessionControlCapacity);
  DirectLoop out;
  SupervisedLoopInputs& inputs = out.inputs;
  inputs.armed = armed;
  inputs.tickers = {Ticker::symbol("SYM")};
  inputs.subscription_keys = {subscription.key};
  // Takes the synchronizer out of the shared object, which is left moved-from. From here on the
  // loop's inputs are the only reader of this feed.
  inputs.synchronizers.push_back(std::move(*subscription.synchronizer));
  inputs.app = &t.app;
  inputs.data_provider = provider;
  inputs.run_id = run_id;
  inputs.controls = std::move(rx);
  // The runner must have the bar size of the subscription above and the mode of the handler's
  // configuration.
  inputs.runner = std::make_shared<zir::LiveRunner>(std::vector<Ticker>{Ticker::symbol("SYM")}, std::string(kScript),
                                                    zir::BarSize::minutes(1), mode);
  inputs.shared = std::make_shared<SessionShared>();
  inputs.shared->run_id = run_id;
  inputs.worker = SessionWorker::start();
  // Fetched while the worker is still at hand; after the move into the loop the test has no other
  // way to see whether the worker is done.
  out.idle = inputs.worker->idle();
  out.controls = std::move(tx);
  return out;
}

// The risk gate's decisions: a Halt ends the loop at its frontier, halted
// and without a wind-down of its own; a DailyHalt flattens the day and the
// loop runs on to the feed's end.
TEST_F(Fixture, AHaltEndsTheLoopADailyHaltRunsOn) {
  const struct {
    const char* name;
    double max_loss;
    double max_daily_loss_pct;
    const char* decision;
    LoopOutcome outcome;
    std::size_t frontiers;
  } cases[] = {
      {"halt", 5, 0, "Halt", LiveSessionStatus::Halted, 3},
      {"daily halt", 500, 1, "DailyHalt", LiveSessionStatus::Completed, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = std::make_shared<FakeLiveProvider>();
    const std::string run_id = std::string("H-") + c.decision;
    zir::RiskLimits limits;
    limits.allocated_capital = 1000;
    limits.max_loss = c.max_loss;
    limits.max_daily_loss_pct = c.max_daily_loss_pct;
    DirectLoop loop = direct_loop(*t, provider, run_id, zir::ExecutionMode::PaperLive, false, limits);
    // Makes the end of the feed an ordinary completion. Under a session started by command the
    // same end is reported as an error.
    loop.inputs.normal_end = LiveSessionStatus::Completed;
    auto shared = loop.inputs.shared;
    // Bought at 100 on the second bar, then 10% down.
    const double closes[] = {100, 100, 90, 80, 80};
    // All five bars are queued and the feed is ended before the loop starts, so the frontier at
    // which it stops does not depend on timing.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(provider->send("SYM", i, closes[i]));
    provider->end_feeds();
    const LoopOutcome outcome = t->app.runtime().block_on(run_supervised_loop(std::move(loop.inputs)));
    EXPECT_EQ(outcome, c.outcome);
    // The third bar, at 90, brings the loss. The Halt stops there with two bars unread; the
    // DailyHalt lets the loop go on through all five.
    EXPECT_EQ(frontiers(run_id), c.frontiers);
    std::size_t decided = 0;
    for (const auto& e : t->sink->named("zir-live-frontier")) {
      if (e.payload["runId"] != run_id || !e.payload.contains("execution")) continue;
      const JsonValue& decision = e.payload["execution"]["risk_decision"];
      // A decision that carries data is an object with its name as the key. Exactly one is
      // expected, so a DailyHalt is not declared again on the bars at 80.
      decided += decision.is_object() && decision.contains(c.decision) ? 1 : 0;
    }
    EXPECT_EQ(decided, 1u);
    const std::vector<std::string> seen = statuses(run_id);
    EXPECT_EQ(seen, std::vector<std::string>{"halting"}) << "the loop's own transitions only";
  }
}

// Slices and slice errors in a scripted order: 'e' a failed read, 's' a
// slice of SYM (minute by minute); the script's end is the feed's end.
class ScriptedSlices final : public zir::Synchronizer {
 public:
  explicit ScriptedSlices(std::string script) : script_(std::move(script)) {}
  std::optional<zir::TimeSlice> next_slice() override {
    if (next_ >= script_.size()) return std::nullopt;
    // The index has moved on already, so the number in the text is the position counted from 1.
    // That is how a test can tell which failure ended the session.
    if (script_[next_++] == 'e') throw zir::InterpreterError::runtime("glitch " + std::to_string(next_));
    zir::TimeSlice slice;
    slice.timestamp = minute(minutes_);
    slice.bars.emplace(Ticker::symbol("SYM"), Bar{100, 101, 99, 100, 1000, minute(minutes_)});
    // Only a good slice moves the clock, so failed reads leave no gap between the bars.
    ++minutes_;
    return slice;
  }

 private:
  std::string script_;
  std::size_t next_ = 0;
  int minutes_ = 0;
};

// Failed reads are retried; a good slice resets their count, and the 20th
// in a row ends the session.
TEST_F(Fixture, TwentySliceErrorsInARowEndTheSession) {
  const std::string nineteen(19, 'e');
  // The first script has 38 failures but never more than 19 in a row, so it completes. In the
  // second the fatal read is number 1 + 19 + 1 + 20 = 41, and the slice behind it is never read:
  // two frontiers in both.
  const struct {
    std::string script;
    std::optional<std::string> error;  // none: the feed's end, as a completed run
    std::size_t frontiers;
  } cases[] = {
      {nineteen + "s" + nineteen + "s", std::nullopt, 2},
      {"s" + nineteen + "s" + std::string(20, 'e') + "s", "live feed failed 20x: Runtime error: glitch 41", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto provider = std::make_shared<FakeLiveProvider>();
    const std::string run_id = "F" + std::to_string(&c - cases);
    DirectLoop loop = direct_loop(*t, provider, run_id, zir::ExecutionMode::PaperLive, false);
    // Without the armed state there is no execution, so nothing but the reads can end this loop.
    loop.inputs.armed.reset();
    loop.inputs.slice_source = std::make_shared<ScriptedSlices>(c.script);
    // Keeps the dozens of retries short; the pause has no bearing on the count.
    loop.inputs.slice_error_pause = std::chrono::milliseconds(1);
    loop.inputs.normal_end = LiveSessionStatus::Completed;
    const LoopOutcome outcome = t->app.runtime().block_on(run_supervised_loop(std::move(loop.inputs)));
    if (c.error) {
      EXPECT_EQ(outcome, LoopOutcome(*c.error));
    } else {
      EXPECT_EQ(outcome, LoopOutcome(LiveSessionStatus::Completed));
    }
    EXPECT_EQ(frontiers(run_id), c.frontiers);
  }
}

// A broker call past its limit ends the loop holding the checkpoint; the
// call is not made again.
TEST_F(Fixture, ABrokerCallPastItsLimitEndsTheLoop) {
  // No bar is ever sent: the refresh of the broker's book that hangs here comes before the first
  // slice.
  auto provider = std::make_shared<FakeLiveProvider>();
  provider->hanging = std::make_shared<HangingBroker>();
  DirectLoop loop = direct_loop(*t, provider, "T1", zir::ExecutionMode::Live, true);
  loop.inputs.broker_call_limit = std::chrono::seconds(1);
  const LoopOutcome outcome = t->app.runtime().block_on(run_supervised_loop(std::move(loop.inputs)));
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
  EXPECT_EQ(std::get<std::string>(outcome),
            "broker book refresh timed out after 1 seconds; checkpoint preserved for reconciliation");
  EXPECT_EQ(provider->hanging->execution_calls.load(), 1);
  // The loop has given up waiting, but the thread cannot be interrupted. The latch must not claim
  // it is idle while the call is still inside the broker.
  EXPECT_FALSE(loop.idle.is_set()) << "the worker is still inside the broker call";
  provider->hanging->release();
  ASSERT_TRUE(eventually([&] { return loop.idle.is_set(); }));
  // Checked again after the release, for a retry could only get through now.
  EXPECT_EQ(provider->hanging->execution_calls.load(), 1);
  EXPECT_EQ(provider->hanging->orders.load(), 0);
}

// A Stop's wind-down of the run's own working entry at the broker.
TEST_F(Fixture, WindDownByTheStopsFlags) {
  const struct {
    const char* name;
    zir::ExecutionMode mode;
    bool cancel;
    bool flatten;
    const char* error;  // null: halted
    bool entry_left;
  } cases[] = {
      {"cancel only", zir::ExecutionMode::Live, true, false, nullptr, false},
      {"flatten without cancel", zir::ExecutionMode::Live, false, true,
       "cannot flatten while incompatible run-owned orders are working; cancellation is required", true},
      {"both", zir::ExecutionMode::Live, true, true, nullptr, false},
      {"neither", zir::ExecutionMode::Live, false, false, nullptr, true},
      {"paper-live", zir::ExecutionMode::PaperLive, true, true, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = std::make_shared<FakeLiveProvider>();
    const std::string run_id = "W" + std::to_string(&c - cases);
    // Placed directly at the account, before the loop exists, as an order left over by the run.
    // The run id marks it as the run's own, and it stays open because nothing in the test fills
    // it.
    zir::OrderRequest entry;
    entry.ticker = Ticker::symbol("SYM");
    entry.qty = 5;
    entry.run_id = run_id;
    // Live even in the paper-live case, so that case shows a paper run leaving a real order alone
    // although both flags are set.
    entry.execution_mode = zir::ExecutionMode::Live;
    entry.allow_live = true;
    entry.client_order_id = "e1";
    (void)provider->paper_broker.place_order(entry);
    DirectLoop loop = direct_loop(*t, provider, run_id, c.mode, true);
    SessionControl stop = StopControl{c.cancel, c.flatten};
    // Queued before the loop starts and with no bar sent, so the stop is the first thing the loop
    // has to act on.
    ASSERT_EQ(loop.controls.try_send(stop), ControlSender::TrySend::Sent);
    const LoopOutcome outcome = t->app.runtime().block_on(run_supervised_loop(std::move(loop.inputs)));
    // A flatten that may not cancel is a refusal, not a partial wind-down: the loop ends with the
    // error and the order stays open.
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
      EXPECT_EQ(std::get<std::string>(outcome), c.error);
    } else {
      ASSERT_TRUE(std::holds_alternative<LiveSessionStatus>(outcome));
      EXPECT_EQ(std::get<LiveSessionStatus>(outcome), LiveSessionStatus::Halted);
    }
    // The entry cancelled or left; no close placed for a run without a position.
    EXPECT_EQ(provider->paper_broker.get_open_orders().size(), c.entry_left ? 1u : 0u);
  }
}

// --- A Live wind-down at the fake bridge across a kill of the process ----------
//
// The parent keeps a simulated TWS account (the fake bridge, in process) and
// runs this test program twice as a child, each child a Live run "WD1"
// under the same HOME that a Stop with both flags winds down: the first
// places an entry of its own (filled at 100), sends the close and is
// killed right after it (the crash point); the second resumes the run from
// its checkpoint and must send no second close.

constexpr const char* kWindDownChild = "QUENLOR_WIND_DOWN_CHILD";

// Each caller passes a cache folder of its own, and the account is the DU1 that the bridge scripts
// declare.
std::shared_ptr<zir::TWSDataProvider> bridge_provider(const std::filesystem::path& cache, std::uint16_t pub,
                                                      std::uint16_t cmd) {
  auto tws = std::make_shared<zir::TWSDataProvider>(cache);
  tws->with_connection("127.0.0.1", pub, cmd);
  tws->with_trade_account("DU1");
  return tws;
}

// The fixed client id and the run id tie the order to the run, so a wind-down can recognise it
// among the account's orders.
zir::OrderRequest run_entry(const Ticker& ticker, const std::string& run_id) {
  zir::OrderRequest entry;
  entry.ticker = ticker;
  entry.qty = 5;
  entry.run_id = run_id;
  entry.execution_mode = zir::ExecutionMode::Live;
  entry.allow_live = true;
  entry.client_order_id = "e1";
  entry.account = "DU1";
  return entry;
}

// The bridge's orders of one side.
std::size_t placed(const quenlor::testing::FakeBridge& bridge, const char* action) {
  std::size_t n = 0;
  for (const auto& command : bridge.commands()) {
    const JsonValue text = JsonValue::parse(command.command);
    if (text.is_object() && text.value("type", std::string()) == "PlaceOrder" && text.contains("order") &&
        text["order"].value("action", std::string()) == action) {
      ++n;
    }
  }
  return n;
}

// The Stop's flags at the simulated account, the run's entry resting there
// (the account fills nothing): cancel-only cancels it and halts; a flatten
// that may not cancel refuses while it works.
TEST_F(Fixture, TheStopsFlagsAtTheBridge) {
  const struct {
    const char* run_id;
    bool cancel;
    bool flatten;
    std::optional<std::string> error;  // none: halted
    std::size_t cancels;
  } cases[] = {
      {"SB1", true, false, std::nullopt, 1},
      {"SB2", false, true, "cannot flatten while incompatible run-owned orders are working; cancellation is required", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run_id);
    quenlor::testing::FakeBridge bridge(R"({"bridge":"tws","first_order_id":17,"account":{"id":"DU1"}})");
    // The folder is named after the run, so the two cases share no cached files.
    auto tws = bridge_provider(folder.path() / c.run_id, bridge.pub_port(), bridge.cmd_port());
    // The broker side needs the ticker in the form used for "tws"; the same one goes into the
    // entry and into the loop.
    const Ticker sym = zir::toolserver::resolve_ticker_for_provider("tws", "SYM");
    ASSERT_FALSE(tws->place_order(run_entry(sym, c.run_id)).empty());
    // The feed is a silent fake. Only the stop drives this loop, and orders go to the bridge.
    DirectLoop loop = direct_loop(*t, std::make_shared<FakeLiveProvider>(), c.run_id, zir::ExecutionMode::Live, true,
                                  std::nullopt, tws, sym);
    ASSERT_EQ(loop.controls.try_send(*std::make_unique<SessionControl>(StopControl{c.cancel, c.flatten})),
              ControlSender::TrySend::Sent);
    const LoopOutcome outcome = t->app.runtime().block_on(run_supervised_loop(std::move(loop.inputs)));
    EXPECT_EQ(outcome, c.error ? LoopOutcome(*c.error) : LoopOutcome(LiveSessionStatus::Halted));
    std::size_t cancels = 0;
    for (const auto& command : bridge.commands()) {
      const JsonValue text = JsonValue::parse(command.command);
      cancels += text.is_object() && text.value("type", std::string()) == "CancelOrder" ? 1 : 0;
    }
    EXPECT_EQ(cancels, c.cancels);
    // Asked of the account itself: a sent cancel must also have taken effect, and the refused
    // flatten must have left the entry in place.
    EXPECT_EQ(tws->get_open_orders().size(), c.cancels ? 0u : 1u);
    EXPECT_EQ(placed(bridge, "SELL"), 0u) << "nothing to close";
  }
}

// A close the broker has not confirmed by the end of the wind-down leaves
// the run for reconciliation: the account acknowledges an order only at its
// sixth listing, so the entry is seen filled first and the close is still
// pending when the wind-down looks again.
TEST_F(Fixture, AnUnconfirmedCloseEndsTheWindDownPending) {
  quenlor::testing::FakeBridge bridge(
      R"({"bridge":"tws","first_order_id":17,"account":{"id":"DU1","fill_price":100,"ack_polls":5}})");
  auto tws = bridge_provider(folder.path() / "cache", bridge.pub_port(), bridge.cmd_port());
  const Ticker sym = zir::toolserver::resolve_ticker_for_provider("tws", "SYM");
  ASSERT_FALSE(tws->place_order(run_entry(sym, "UC1")).empty());
  // Each listing brings the entry nearer its acknowledgement and fill.
  for (int listing = 0; listing < 6; ++listing) {
    if (tws->get_open_orders().empty()) break;
  }
  ASSERT_TRUE(tws->get_open_orders().empty()) << "the entry filled";
  zir::RiskLimits limits;
  limits.allocated_capital = 1000;
  limits.max_loss = 500;
  DirectLoop loop = direct_loop(*t, std::make_shared<FakeLiveProvider>(), "UC1", zir::ExecutionMode::Live, true,
                                limits, tws, sym);
  ASSERT_EQ(loop.controls.try_send(*std::make_unique<SessionControl>(StopControl{true, true})),
            ControlSender::TrySend::Sent);
  const LoopOutcome outcome = t->app.runtime().block_on(run_supervised_loop(std::move(loop.inputs)));
  EXPECT_EQ(outcome, LoopOutcome(std::string(
                         "Run-owned wind-down is pending broker confirmation; checkpoint preserved for reconciliation")));
  // The close was sent once and then left pending, not repeated when the first look did not find
  // it confirmed.
  EXPECT_EQ(placed(bridge, "SELL"), 1u);
}

// The body of both child processes. Which half it plays is decided by the checkpoint: without one
// it places the entry, with one it resumes.
TEST_F(Fixture, WindDownChildProcess) {
  const char* ports = std::getenv(kWindDownChild);
  // In an ordinary run of the test program the variable is not set, and this test has nothing to
  // do.
  if (ports == nullptr) GTEST_SKIP() << "run by WindDownAcrossAKillSendsOneClose";
  // The fixture's constructor has already pointed HOME at a folder of its own. The shared folder
  // arrives in a second variable and is put back here, or the restarted child would not find the
  // first one's checkpoint.
  test_support::ScopedEnv shared_home("HOME", std::getenv("QUENLOR_WIND_DOWN_HOME"));
  const std::string text(ports);
  const auto colon = text.find(':');
  auto tws = bridge_provider(folder.path() / "cache", static_cast<std::uint16_t>(std::stoi(text.substr(0, colon))),
                             static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1))));
  const Ticker sym = zir::toolserver::resolve_ticker_for_provider("tws", "SYM");
  auto feed = std::make_shared<FakeLiveProvider>();  // a feed that stays silent
  zir::RiskLimits limits;
  limits.allocated_capital = 1000;
  limits.max_loss = 500;
  DirectLoop loop = direct_loop(*t, feed, "WD1", zir::ExecutionMode::Live, true, limits, tws, sym);
  zir::LiveExecutionHandler& handler = *loop.inputs.armed->handler;
  const std::filesystem::path path = zir::LiveRunStateStore::default_path();
  // Taken before the record is read and held until the test ends, so the run belongs to this
  // process while the loop works on it.
  const zir::LiveRunClaim claim = zir::LiveRunClaim::take(path, "WD1");
  const zir::LiveRunStateStore store(path);
  zir::BrokerAccountSnapshot snapshot;
  snapshot.account = "DU1";
  const zir::LiveRunState state = store.record_start_or_resume(handler.config, snapshot);
  // The checkpoint has to be restored before the loop starts; it is how the second child knows
  // that a close was already sent.
  if (state.execution_runtime) {
    handler.restore_runtime_state(*state.execution_runtime);
  } else {
    ASSERT_FALSE(tws->place_order(run_entry(sym, "WD1")).empty());
  }
  ASSERT_EQ(loop.controls.try_send(*std::make_unique<SessionControl>(StopControl{true, true})),
            ControlSender::TrySend::Sent);
  const LoopOutcome outcome = t->app.runtime().block_on(run_supervised_loop(std::move(loop.inputs)));
  // Only the second child gets this far. The first is killed inside the loop.
  EXPECT_EQ(outcome, LoopOutcome(LiveSessionStatus::Halted));
}

TEST_F(Fixture, WindDownAcrossAKillSendsOneClose) {
  const std::string script = R"({"bridge":"tws","first_order_id":17,"account":{"id":"DU1","fill_price":100}})";
  // Lives in the parent and so survives the kill: the second child meets the same account, with
  // the close of the first one in it.
  quenlor::testing::FakeBridge bridge(script);
  const test_support::TempFolder home;
  std::map<std::string, std::string> env = {
      {kWindDownChild, std::to_string(bridge.pub_port()) + ":" + std::to_string(bridge.cmd_port())},
      {"QUENLOR_WIND_DOWN_HOME", home.path().string()},
      {"HOME", home.path().string()},
      {"QUENLOR_SYMBOL_INDEX_FILE", std::getenv("QUENLOR_SYMBOL_INDEX_FILE")},
      {"QUENLOR_DATA_URL", "http://127.0.0.1:9"}};
  const auto run_child = [&](bool killed_after_close) {
    std::map<std::string, std::string> child_env = env;
    // Only the first child is given the crash point; the second runs the same code to its end.
    if (killed_after_close) child_env["QUENLOR_CRASH_AT"] = "winddown.after_close_sent";
    // On Linux this path is the running program itself, so the child is the same test binary,
    // filtered down to the one test.
    test_support::ChildProcess child("/proc/self/exe", {"--gtest_filter=Fixture.WindDownChildProcess"}, child_env);
    const std::optional<int> code = child.wait_exit(std::chrono::seconds(120));
    std::string out;
    for (std::string line; (line = child.read_line(std::chrono::seconds(1))) != "<eof>" && line != "<timeout>";) {
      out += line + "\n";
    }
    return std::make_tuple(code, child.error_text(), out);
  };

  const auto [first_code, first_err, first_out] = run_child(true);
  // A process ended by a signal has no exit code. The crash point's name in the error text then
  // tells the planned kill from any other missing code.
  EXPECT_FALSE(first_code.has_value()) << "killed, not ended: " << first_out << first_err;
  EXPECT_NE(first_err.find("crash point winddown.after_close_sent"), std::string::npos) << first_out << first_err;
  EXPECT_EQ(placed(bridge, "BUY"), 1u);
  // The order of events is the heart of the test: if the close had not gone out before the kill,
  // the second run would rightly send one and prove nothing.
  ASSERT_EQ(placed(bridge, "SELL"), 1u) << "the close went out before the kill";

  const auto [second_code, second_err, second_out] = run_child(false);
  EXPECT_EQ(second_code, 0) << second_out << second_err;
  // The bridge's count includes the first child's close, so a total still at 1 means that the
  // second child added none.
  EXPECT_EQ(placed(bridge, "SELL"), 1u) << "the restarted run sends no second close";
  EXPECT_EQ(placed(bridge, "BUY"), 1u);
}

}  // namespace live_session_test
}  // namespace quenlor::app
