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
#include "support/paper_symbol_index.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "zir/broker/simulated_brokerage.h"
#include "zir/error/interpreter_error.h"
#include "zir/live/live_feed.h"
#include "zir/live_state/run_state_store.h"
#include "zir/market/in_memory_providers.h"

namespace quenlor::app {
namespace live_session_test {

using codec::JsonValue;
using zir::Bar;
using zir::Ticker;

const zir::UtcDateTime kFirst = zir::make_utc(2026, 1, 5, 15, 0);
zir::UtcDateTime minute(int i) { return kFirst + std::chrono::minutes(i); }

constexpr const char* kBaseline =
    R"({"recent_window":"2y","mean_return":0.01,"stddev_return":0.02,"win_rate":0.55,"max_drawdown":0.1,"n_trades":40})";
constexpr const char* kScript = "Buy = C > 0; Sell = C < 0;";

// A broker whose executions hang until released (a bridge that stopped
// answering), counting the calls.
class HangingBroker final : public zir::Brokerage {
 public:
  double get_cash_balance() const override { return 1e6; }
  std::vector<zir::BrokerPosition> get_account_holdings() const override { return {}; }
  std::vector<zir::BrokerOrder> get_open_orders() const override { return {}; }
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
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    released_cv.notify_all();
  }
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
  explicit FakeLiveProvider(std::optional<std::size_t> failing_subscription = std::nullopt)
      : failing_(failing_subscription) {}

  zir::SharedTickerData get_ticker_data(const zir::DataRequest& request) const override {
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
  zir::Brokerage* as_brokerage() const noexcept override {
    return hanging ? static_cast<zir::Brokerage*>(hanging.get()) : const_cast<zir::SimulatedBrokerage*>(&paper_broker);
  }

  zir::UtcDateTime sync_time() override { return minute(0); }
  zir::LiveSubscription subscribe_with_live_source(const zir::DataRequest& request, bool) override {
    std::lock_guard lock(mutex);
    if (failing_ && subscriptions_ == *failing_) throw zir::InterpreterError::runtime("subscription refused");
    ++subscriptions_;
    auto [producer, synchronizer] = zir::make_live_feed(true);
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
    zir::TimeSlice slice;
    slice.timestamp = minute(i);
    slice.bars.emplace(Ticker::symbol(symbol), Bar{close, close + 1, close - 1, close, 1000, minute(i)});
    std::lock_guard lock(mutex);
    auto found = producers_.find(symbol);
    if (found == producers_.end()) return false;
    found->second.set_ready();
    return found->second.send(std::move(slice));
  }
  void end_feeds() {
    std::lock_guard lock(mutex);
    producers_.clear();
  }

  std::function<std::vector<Bar>(const zir::DataRequest&)> history;
  zir::SimulatedBrokerage paper_broker{std::nullopt, 100000};
  std::shared_ptr<HangingBroker> hanging;
  mutable std::mutex mutex;
  std::vector<zir::LiveSubscriptionKey> unsubscribed;

 private:
  std::optional<std::size_t> failing_;
  std::size_t subscriptions_ = 0;
  std::map<std::string, zir::LiveFeedProducer> producers_;
};

struct Fixture : ::testing::Test {
  Fixture() : home("HOME", folder.path().string()) {
    EXPECT_TRUE(test_support::use_paper_fixture_symbol_index());
    commands = std::make_shared<CommandRegistry>();
    install_live_session_commands(*commands);
    t.emplace(nullptr, commands);
  }
  ~Fixture() override {
    // Nothing of one test's sessions reaches the next.
    auto& rt = t->app.runtime();
    rt.block_on(shutdown_all_live_sessions());
  }

  LiveProviderResolver resolver_for(std::shared_ptr<FakeLiveProvider> provider) {
    return [provider](AppState&, std::string, JsonValue, std::optional<std::string>)
               -> boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> { co_return provider; };
  }

  // The reply, or the refusal's text.
  std::pair<bool, JsonValue> start(JsonValue cfg, std::shared_ptr<FakeLiveProvider> provider) {
    try {
      auto reply = t->app.runtime().block_on(
          live_session_start(t->app, state, kScript, std::move(cfg), resolver_for(std::move(provider))));
      return {true, reply};
    } catch (const std::exception& e) {
      return {false, JsonValue(e.what())};
    }
  }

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
      t->sink->wait_for(t->sink->events().size() + 1, std::chrono::milliseconds(50));
    }
    return true;
  }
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
  std::optional<zir::LiveRunStatus> run_status(const std::string& run_id) {
    const auto run = zir::LiveRunStateStore(zir::LiveRunStateStore::default_path()).read_run(run_id);
    if (!run) return std::nullopt;
    return run->status;
  }

  test_support::TempFolder folder;
  test_support::ScopedEnv home;
  std::shared_ptr<CommandRegistry> commands;
  std::optional<app_testing::TestApp> t;
  AppState state;
};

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
      {live,
       "strategy is not live-eligible: Live requires a backend-owned baseline artifact; inline metrics are not "
       "authoritative"},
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
  std::shared_future<void> opened = gate->get_future().share();
  auto entered = std::make_shared<std::atomic<int>>(0);
  provider->history = [opened, entered](const zir::DataRequest&) {
    ++*entered;
    opened.wait();
    return std::vector<Bar>{};
  };
  JsonValue cfg = config("H", {"SYM"});
  cfg["warmupDays"] = 2;
  cfg["brokerTimeoutSeconds"] = 1;
  const auto began = std::chrono::steady_clock::now();
  const auto [ok, reply] = start(cfg, provider);
  const auto waited = std::chrono::steady_clock::now() - began;
  gate->set_value();
  // The warm-up history is optional: past its limit the session streams.
  EXPECT_TRUE(ok) << reply.dump();
  EXPECT_EQ(entered->load(), 1);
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
    std::lock_guard held(seen->mutex);
    ASSERT_EQ(seen->requests.size(), 2u) << "the daily warm-up, then the minute bootstrap";
    EXPECT_EQ(seen->requests[1].bar_size, zir::BarSize::Kind::Minute1);
    EXPECT_EQ(seen->requests[1].end_date, minute(0) - std::chrono::nanoseconds(1));
  }
  // The loop's first word is the swing status, not a frontier of bars.
  ASSERT_TRUE(eventually([&] { return frontiers("D1") >= 1; }));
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
  EXPECT_EQ((*reconciled())["alignedFrontierBars"], 2);
  EXPECT_EQ((*reconciled())["metadata"]["source_bar_kind"], "control");
  // A live minute is an observation only: no frontier of its bar.
  ASSERT_TRUE(provider->send("SYM", 1));
  t->ok("live_session_flatten", JsonValue::parse(R"({"runId":"D1"})"));
  ASSERT_TRUE(has_status("D1", "halted"));
  for (const auto& e : t->sink->named("zir-live-frontier")) {
    if (e.payload["runId"] == "D1") EXPECT_NE(e.payload["metadata"]["source_bar_kind"], "standard");
  }
  EXPECT_TRUE(live_testing::await_session_end(*t, "D1"));
}

TEST_F(Fixture, TheFirstLiveSliceRepairsTheWarmupSeam) {
  CapturedLog log;
  auto provider = std::make_shared<FakeLiveProvider>();
  provider->history = [](const zir::DataRequest& request) {
    if (request.start_date < minute(-10)) {  // the warm-up: its last bar still forming
      return std::vector<Bar>{Bar{10, 10, 10, 10, 1, minute(-2)}, Bar{10, 10, 10, 10, 1, minute(-1)}};
    }
    EXPECT_EQ(request.start_date, minute(-1)) << "from the seam";
    EXPECT_EQ(request.end_date, minute(2)) << "to the slice's close";
    std::vector<Bar> bars;
    for (int i = -1; i <= 1; ++i) bars.push_back(Bar{11, 12, 10, 11, 50, minute(i)});
    return bars;
  };
  JsonValue cfg = config("SEAM", {"SYM"});
  cfg["warmupDays"] = 1;
  ASSERT_TRUE(start(cfg, provider).first);
  ASSERT_TRUE(provider->send("SYM", 1));
  ASSERT_TRUE(log.wait_for("history/live seam repaired from provider history", std::chrono::seconds(20)));
  const auto lines = log.containing("history/live seam repaired from provider history");
  EXPECT_NE(lines[0].find("repaired_bars=2"), std::string::npos) << "the seam bar and the missed minute, not the slice";
  EXPECT_NE(lines[0].find("run_id=SEAM"), std::string::npos) << lines[0];
  ASSERT_TRUE(provider->send("SYM", 2));
  ASSERT_TRUE(eventually([&] { return frontiers("SEAM") >= 2; }));
  EXPECT_EQ(log.containing("history/live seam repaired").size(), 1u) << "repaired once";
  t->ok("live_session_flatten", JsonValue::parse(R"({"runId":"SEAM"})"));
  EXPECT_TRUE(live_testing::await_session_end(*t, "SEAM"));
}

TEST_F(Fixture, AFailingThirdSubscriptionRollsTheStartBack) {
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
  EXPECT_EQ(run_status("R3"), zir::LiveRunStatus::Completed);
  EXPECT_TRUE(t->sink->named("live-session-status").empty());
  EXPECT_EQ(t->error("live_session_get", JsonValue::parse(R"({"runId":"R3"})")), "no live session with run_id=R3");
}

TEST_F(Fixture, APaperLiveSessionFromStartToDismissal) {
  auto provider = std::make_shared<FakeLiveProvider>();
  const auto [ok, reply] = start(config("P1", {"SYM"}), provider);
  ASSERT_TRUE(ok) << reply.dump();
  EXPECT_EQ(reply, JsonValue::parse(R"({"run_id":"P1"})"));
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
  ASSERT_TRUE(eventually([&] { return statuses("P1").back() == "running"; }));

  EXPECT_EQ(t->error("live_session_set_allocation", JsonValue::parse(R"({"runId":"P1","allocatedCapital":0})")),
            "allocated capital must be a positive amount");
  EXPECT_TRUE(t->ok("live_session_set_allocation", JsonValue::parse(R"({"runId":"P1","allocatedCapital":1500})"))
                  .is_null());
  EXPECT_EQ(t->error("live_session_tighten_stop", JsonValue::parse(R"({"runId":"P1","symbol":"ZZZ","price":9})")),
            "Runtime error: STOP_NOT_ADJUSTABLE: no current price for ZZZ to check the stop against");
  EXPECT_EQ(t->error("live_session_dismiss", run), "session is still running; disarm it first");

  t->ok("live_session_flatten", run);
  ASSERT_TRUE(has_status("P1", "halted"));
  const auto seen = statuses("P1");
  EXPECT_EQ(seen[seen.size() - 2], "halting");
  EXPECT_TRUE(eventually([&] { return run_status("P1") == zir::LiveRunStatus::Completed; }));
  {
    std::lock_guard lock(provider->mutex);
    EXPECT_EQ(provider->unsubscribed.size(), 1u) << "the loop's end releases its subscription";
  }
  t->ok("live_session_dismiss", run);
  EXPECT_TRUE(t->ok("live_session_list").empty());
}

TEST_F(Fixture, TheFeedsEndIsAnErrorAndLeavesTheRunInterrupted) {
  auto provider = std::make_shared<FakeLiveProvider>();
  ASSERT_TRUE(start(config("E1", {"SYM"}), provider).first);
  ASSERT_TRUE(provider->send("SYM", 0));
  provider->end_feeds();
  ASSERT_TRUE(has_status("E1", "error"));
  const auto events = t->sink->named("live-session-status");
  EXPECT_EQ(events.back().payload["error"],
            "live broker feed ended unexpectedly; the strategy was not explicitly stopped");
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
  EXPECT_NE(run_status("S1"), zir::LiveRunStatus::Interrupted);
  ASSERT_TRUE(second->send("SYM", 3));
  ASSERT_TRUE(eventually([&] { return frontiers("S1") >= 4; }));
  EXPECT_NE(run_status("S1"), zir::LiveRunStatus::Interrupted);
  EXPECT_EQ(t->ok("live_session_list").size(), 1u);
  const auto run = zir::LiveRunStateStore(zir::LiveRunStateStore::default_path()).read_run("S1");
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->execution_runtime.has_value());
}

// The loop of an armed session run directly, its controls queued first.
struct DirectLoop {
  SupervisedLoopInputs inputs;
  ControlSender controls;
  async::Latch idle;
};

DirectLoop direct_loop(app_testing::TestApp& t, std::shared_ptr<FakeLiveProvider> provider, const std::string& run_id,
                       zir::ExecutionMode mode, bool allow_live) {
  zir::LiveExecutionConfig config;
  config.run_id = run_id;
  config.execution_mode = mode;
  config.allow_live = allow_live;
  config.account = "DU1";
  auto armed = std::make_shared<ArmedState>();
  armed->handler = std::make_unique<zir::LiveExecutionHandler>(zir::LiveExecutionHandler::create(config, {}));
  armed->execution_provider = provider;
  armed->provider = "fake";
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
  inputs.synchronizers.push_back(std::move(*subscription.synchronizer));
  inputs.app = &t.app;
  inputs.data_provider = provider;
  inputs.run_id = run_id;
  inputs.controls = std::move(rx);
  inputs.runner = std::make_shared<zir::LiveRunner>(std::vector<Ticker>{Ticker::symbol("SYM")}, std::string(kScript),
                                                    zir::BarSize::minutes(1), mode);
  inputs.shared = std::make_shared<SessionShared>();
  inputs.shared->run_id = run_id;
  inputs.worker = SessionWorker::start();
  out.idle = inputs.worker->idle();
  out.controls = std::move(tx);
  return out;
}

// A broker call past its limit ends the loop holding the checkpoint; the
// call is not made again.
TEST_F(Fixture, ABrokerCallPastItsLimitEndsTheLoop) {
  auto provider = std::make_shared<FakeLiveProvider>();
  provider->hanging = std::make_shared<HangingBroker>();
  DirectLoop loop = direct_loop(*t, provider, "T1", zir::ExecutionMode::Live, true);
  loop.inputs.broker_call_limit = std::chrono::seconds(1);
  const LoopOutcome outcome = t->app.runtime().block_on(run_supervised_loop(std::move(loop.inputs)));
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
  EXPECT_EQ(std::get<std::string>(outcome),
            "broker book refresh timed out after 1 seconds; checkpoint preserved for reconciliation");
  EXPECT_EQ(provider->hanging->execution_calls.load(), 1);
  EXPECT_FALSE(loop.idle.is_set()) << "the worker is still inside the broker call";
  provider->hanging->release();
  ASSERT_TRUE(eventually([&] { return loop.idle.is_set(); }));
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
    zir::OrderRequest entry;
    entry.ticker = Ticker::symbol("SYM");
    entry.qty = 5;
    entry.run_id = run_id;
    entry.execution_mode = zir::ExecutionMode::Live;
    entry.allow_live = true;
    entry.client_order_id = "e1";
    (void)provider->paper_broker.place_order(entry);
    DirectLoop loop = direct_loop(*t, provider, run_id, c.mode, true);
    SessionControl stop = StopControl{c.cancel, c.flatten};
    ASSERT_EQ(loop.controls.try_send(stop), ControlSender::TrySend::Sent);
    const LoopOutcome outcome = t->app.runtime().block_on(run_supervised_loop(std::move(loop.inputs)));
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

}  // namespace live_session_test
}  // namespace quenlor::app
