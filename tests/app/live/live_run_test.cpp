// The one-shot live run over an in-process feed whose bars are scripted per
// ticker: its settings, the warm-up it fetches, the frontiers it counts and
// sends, what it leaves in the live-run file, the refusals of the Live gate
// before any provider is reached, and the subscriptions released on every
// way out.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "app/app_test_support.h"
#include "app/live/script_runs/live_run.h"
#include "app/live/supervisor/session_registry.h"
#include "app/shell/app_error.h"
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
namespace live_run_test {

using codec::JsonValue;
using zir::Bar;
using zir::Ticker;

// Both the sync time the provider reports and the stamp of the first scripted bar. Warm-up ranges
// therefore end exactly where the live bars begin: bar 0 is at 15:00 UTC, bar 2 at 15:02.
const zir::UtcDateTime kSync = zir::make_utc(2026, 1, 5, 15, 0);
zir::UtcDateTime minute(int i) { return kSync + std::chrono::minutes(i); }

// Every scripted close is positive, so Buy holds on each bar and Sell on none. A position opened
// here is never closed by the script itself, which leaves the risk limits as the reason for a
// halt.
constexpr const char* kScript = "Buy = C > 0; Sell = C < 0;";
constexpr const char* kBaseline =
    R"({"recent_window":"2y","mean_return":0.01,"stddev_return":0.02,"win_rate":0.55,"max_drawdown":0.1,"n_trades":40})";

// A provider whose feed sends each ticker's scripted closes (one bar a
// minute from the sync time) as soon as it is subscribed, then ends, and
// whose broker is a simulated account.
class ScriptedLiveProvider final : public zir::DataProvider, public zir::DataFeed {
 public:
  // Answers a warm-up fetch with a single bar stamped at the start of the requested range, or
  // throws for the tickers listed in failing_history.
  zir::SharedTickerData get_ticker_data(const zir::DataRequest& request) const override {
    std::lock_guard lock(mutex);
    // Recorded before the failure check, so a ticker whose history fails still counts as asked
    // for. The warm-up test relies on this when it expects two requests although SYM throws.
    history_requests.push_back(request);
    if (failing_history.contains(request.ticker.to_string())) {
      throw zir::InterpreterError::runtime("no history for " + request.ticker.to_string());
    }
    std::vector<Bar> bars{Bar{100, 101, 99, 100, 1000, request.start_date}};
    return zir::bars_to_ticker_data(bars, request.bar_size, request.adjust_type);
  }
  std::vector<Ticker> get_index_tickers(const zir::MarketIndex&) const override { return {}; }
  std::vector<Ticker> get_watchlist_tickers(const std::string&) const override { return {}; }
  std::pair<zir::UtcDateTime, zir::UtcDateTime> get_ticker_date_range(const Ticker&) const override { return {}; }
  bool has_ticker_data(const Ticker&, zir::BarSize) const override { return false; }
  std::vector<zir::MarketIndex> get_available_indices() const noexcept override { return {}; }
  std::vector<std::string> get_available_watchlists() const noexcept override { return {}; }
  // The provider is its own feed. The interface is const but hands out a mutable feed, hence the
  // cast; it is valid because the tests create these providers as non-const objects.
  zir::DataFeed* as_live_feed() const noexcept override { return const_cast<ScriptedLiveProvider*>(this); }
  zir::Brokerage* as_brokerage() const noexcept override {
    return const_cast<zir::SimulatedBrokerage*>(&broker);
  }

  zir::UtcDateTime sync_time() override { return kSync; }
  // Queues the whole script before the subscription is handed back, so a run never races the test
  // for its bars. Unless keep_open is set, the producer dies when this method returns, and that
  // ends the feed behind the queued bars.
  zir::LiveSubscription subscribe_with_live_source(const zir::DataRequest& request, bool) override {
    std::lock_guard lock(mutex);
    const std::string symbol = request.ticker.to_string();
    // Thrown before the symbol is noted, so a refused ticker shows up in neither subscribed nor,
    // if the run behaves, unsubscribed.
    if (refused_subscription == symbol) throw zir::InterpreterError::runtime("subscription refused");
    subscribed.push_back(symbol);
    auto [producer, synchronizer] = zir::make_live_feed(true);
    producer.set_ready();
    const auto found = closes.find(symbol);
    if (found != closes.end()) {
      // Closes {100, 101, 102} become bars at 15:00, 15:01 and 15:02. The first has open and close
      // 100, high 101 and low 99.
      for (std::size_t i = 0; i < found->second.size(); ++i) {
        const double c = found->second[i];
        zir::TimeSlice slice;
        slice.timestamp = minute(static_cast<int>(i));
        slice.bars.emplace(request.ticker, Bar{c, c + 1, c - 1, c, 1000, slice.timestamp});
        producer.send(std::move(slice));
      }
    }
    // The feed stays open while the test asks for it (a run then ends at
    // its time limit), else ends after its bars.
    if (keep_open) producers.push_back(std::move(producer));
    // The symbol has already been added to the list, so the key ids count from 1 in the order of
    // subscription.
    zir::LiveSubscriptionKey key{request.ticker, static_cast<std::int32_t>(subscribed.size())};
    return {key, std::make_shared<zir::LiveSynchronizer>(std::move(synchronizer)), request.ticker};
  }
  void unsubscribe(const zir::LiveSubscriptionKey& key) override {
    std::lock_guard lock(mutex);
    unsubscribed.push_back(key.ticker.to_string());
  }

  // Closes by ticker symbol. A subscribed ticker with no entry gets a feed without bars.
  std::map<std::string, std::vector<double>> closes;
  std::set<std::string> failing_history;
  std::string refused_subscription;
  bool keep_open = false;
  zir::SimulatedBrokerage broker{std::nullopt, 100000};
  // Guards the recorded requests and both subscription lists. It is mutable, like
  // history_requests, because the const get_ticker_data has to record.
  mutable std::mutex mutex;
  mutable std::vector<zir::DataRequest> history_requests;
  std::vector<std::string> subscribed;
  std::vector<std::string> unsubscribed;
  // Holds the producers of a keep_open run. As long as the provider lives, those feeds do not end.
  std::vector<zir::LiveFeedProducer> producers;
};

// Runs the one-shot live run against a private HOME, so the live-run file at the default path
// starts out empty for each test.
struct LiveRun : ::testing::Test {
  LiveRun() : home("HOME", folder.path().string()) { EXPECT_TRUE(test_support::use_paper_fixture_symbol_index()); }

  // Replaces the run's outside calls: any provider name resolves to the given provider, and
  // corporate actions are always an empty list. The resolver captures the fixture and is a lambda
  // coroutine that reads its captures from the closure, so the seams must outlive the awaitable it
  // returns.
  ZirLiveSeams seams_for(std::shared_ptr<ScriptedLiveProvider> provider) {
    ZirLiveSeams seams;
    seams.resolver = [provider, this](AppState&, std::string, JsonValue, std::optional<std::string>)
        -> boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> {
      // Counted on every resolution, whatever the name, so that a test can prove a refusal came
      // before a provider was asked for.
      ++resolved;
      co_return provider;
    };
    seams.corporate_actions = [](const std::vector<Ticker>&, zir::UtcDateTime, zir::UtcDateTime) {
      return std::vector<zir::CorporateAction>{};
    };
    return seams;
  }

  // The summary, or the refusal's text.
  std::pair<bool, std::string> run(JsonValue cfg, std::shared_ptr<ScriptedLiveProvider> provider,
                                   std::string script = kScript) {
    // Drives the coroutine to its end on the app's runtime, so a test reads as plain sequential
    // code. A provider's InterpreterError arrives here with its "Runtime error: " prefix, while
    // the refusals of the settings and the gate carry their bare text.
    try {
      return {true, t.app.runtime().block_on(
                        run_zir_live(t.app, state, std::move(script), std::move(cfg), seams_for(std::move(provider))))};
    } catch (const std::exception& e) {
      return {false, e.what()};
    }
  }

  // A minute-bar run without warm-up, so no history is fetched unless a test raises warmupDays.
  // The 20 second limit bounds a run whose feed would not end.
  static JsonValue config(const std::string& run_id, const std::vector<std::string>& tickers) {
    JsonValue cfg = JsonValue::object();
    cfg["provider"] = "fake";
    cfg["runId"] = run_id;
    cfg["timeframe"] = "1m";
    cfg["warmupDays"] = 0;
    cfg["timeoutSecs"] = 20;
    cfg["tickers"] = JsonValue::array();
    for (const auto& ticker : tickers) cfg["tickers"].push_back(ticker);
    return cfg;
  }

  // Opens the store anew on each call and reads what the run left on disk. An empty result means
  // that no record was ever written under that id.
  std::optional<zir::LiveRunState> record(const std::string& run_id) {
    return zir::LiveRunStateStore(zir::LiveRunStateStore::default_path()).read_run(run_id);
  }

  // Must stay declared before home: members are built in this order, and home takes its value from
  // the folder's path. On the way out home is destroyed first.
  test_support::TempFolder folder;
  test_support::ScopedEnv home;
  app_testing::TestApp t;
  AppState state;
  std::atomic<int> resolved{0};
};

// Pins how each number is read when it is absent, negative, fractional, too large or of the wrong
// type, then the defaults and the three refusals.
TEST(LiveRunSettings, ReadAsTheRunReadsThem) {
  const struct {
    const char* cfg;
    std::uint64_t warmup_days;
    std::uint64_t timeout_secs;
    std::uint64_t min_bars;
  } cases[] = {
      {"{}", 2, 120, 1},
      {R"({"warmupDays":-3,"timeoutSecs":0,"minFinalizedBars":0})", 0, 1, 0},
      {R"({"warmupDays":5.5,"timeoutSecs":86400})", 2, 86400, 1},
      {R"({"warmupDays":9223372036854775808})", 2, 120, 1},
      {R"({"warmupDays":"7","minFinalizedBars":-1})", 2, 120, 1},
  };
  // The two counts treat a negative differently: warmupDays -3 is raised to 0, while
  // minFinalizedBars -1 falls back to the default 1. A fraction, a text or 9223372036854775808
  // (one past the largest signed 64-bit integer) gives the default, and timeoutSecs 0 is raised to
  // 1.
  for (const auto& c : cases) {
    const ZirLiveSettings s = parse_zir_live_settings(JsonValue::parse(c.cfg));
    EXPECT_EQ(s.warmup_days, c.warmup_days) << c.cfg;
    EXPECT_EQ(s.timeout_secs, c.timeout_secs) << c.cfg;
    EXPECT_EQ(s.min_finalized_bars, c.min_bars) << c.cfg;
  }
  const ZirLiveSettings defaults = parse_zir_live_settings(JsonValue::object());
  EXPECT_EQ(defaults.provider, "futu");
  EXPECT_EQ(defaults.timeframe.to_string(), zir::BarSize(zir::BarSize::Kind::Minute1).to_string());
  EXPECT_TRUE(defaults.run_id.starts_with("zir-live-"));
  EXPECT_FALSE(defaults.live_orders());

  // An account or path made only of spaces counts as not given, so a blank form field cannot pass
  // for an account.
  const ZirLiveSettings blank = parse_zir_live_settings(JsonValue::parse(R"({"account":"  ","liveStatePath":" "})"));
  EXPECT_FALSE(blank.account);
  EXPECT_FALSE(blank.live_state_path);
  // No executionMode is given here, so the permission alone does not switch live orders on.
  const ZirLiveSettings paper = parse_zir_live_settings(JsonValue::parse(R"({"allowLiveOrders":true})"));
  EXPECT_FALSE(paper.live_orders()) << "only Live sends orders";

  const struct {
    const char* cfg;
    const char* error;
  } refused[] = {
      {R"({"timeoutSecs":86401})", "timeoutSecs must be at most 86400"},
      {R"({"allowEstimatedSameDayMoc":true,"timeframe":"1d"})",
       "allowEstimatedSameDayMoc requires a Daily timeframe and honorScriptTradeTiming=true"},
      {R"({"executionMode":"backtest"})", "Invalid live execution mode: backtest"},
  };
  // 86400 passes in the table above and 86401 is the first value refused. The same-day case
  // already has the daily timeframe; what it lacks is honorScriptTradeTiming.
  for (const auto& c : refused) {
    try {
      (void)parse_zir_live_settings(JsonValue::parse(c.cfg));
      ADD_FAILURE() << c.cfg << " was accepted";
    } catch (const AppError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// Regular hours are the default for stocks, and one future among the tickers turns that default
// off for the whole run. An explicit boolean wins either way.
TEST(LiveRunSettings, RegularHoursAndWarmupDays) {
  const std::vector<Ticker> stock{Ticker::symbol("SYM")};
  const std::vector<Ticker> with_future{Ticker::symbol("SYM"), Ticker::symbol("ES=F")};
  const struct {
    const char* cfg;
    const std::vector<Ticker>* tickers;
    bool use_rth;
  } hours[] = {
      {"{}", &stock, true},
      {"{}", &with_future, false},
      {R"({"useRTH":false})", &stock, false},
      {R"({"use_rth":false})", &stock, false},
      {R"({"useRth":true})", &with_future, true},
      // The first key present decides: a text there leaves the default.
      {R"({"useRTH":"no","use_rth":false})", &stock, true},
  };
  for (const auto& c : hours) {
    EXPECT_EQ(zir_live_use_rth(JsonValue::parse(c.cfg), *c.tickers), c.use_rth) << c.cfg;
  }

  // Ten trading days become 10 * 7 / 5 = 14 calendar days, and 3 more make the 17 expected below.
  const std::string lookback = R"(SetOption("IntradayLookbackDays", 10); Buy = C > 0; Sell = 0;)";
  const struct {
    std::uint64_t requested;
    zir::BarSize::Kind bar;
    std::string script;
    std::uint64_t days;
  } warmups[] = {
      {0, zir::BarSize::Kind::Minute1, lookback, 17},
      {20, zir::BarSize::Kind::Minute1, lookback, 20},
      {2, zir::BarSize::Kind::Minute1, kScript, 2},
      {0, zir::BarSize::Kind::Daily, lookback, 0},
  };
  // The longer of the request and the script's look-back wins: 0 against 17 gives 17, 20 against
  // 17 gives 20. On daily bars the intraday option adds nothing, so 0 stays 0.
  for (const auto& c : warmups) {
    EXPECT_EQ(zir_live_warmup_days(c.requested, zir::BarSize(c.bar), c.script), c.days) << c.requested;
  }
}

TEST_F(LiveRun, NoBarsWantedSubscribesAndReleasesEveryTicker) {
  auto provider = std::make_shared<ScriptedLiveProvider>();
  provider->closes = {{"SYM", {100, 101}}, {"NICK", {50, 51}}};
  JsonValue cfg = config("R0", {"SYM", "NICK"});
  // Zero wanted bars means the run is finished as soon as it has subscribed; the bars already
  // queued are not read.
  cfg["minFinalizedBars"] = 0;
  const auto [ok, text] = run(cfg, provider);
  ASSERT_TRUE(ok) << text;
  // Compared as text, so the order of the keys and the absence of liveStatePath are part of what
  // is checked.
  EXPECT_EQ(text, R"({"runId":"R0","provider":"fake","finalizedBars":0,"frontiers":[]})");
  EXPECT_EQ(provider->subscribed, (std::vector<std::string>{"SYM", "NICK"}));
  // Released in the order of subscription, not in reverse.
  EXPECT_EQ(provider->unsubscribed, (std::vector<std::string>{"SYM", "NICK"}));
  EXPECT_TRUE(provider->history_requests.empty()) << "no warm-up days, no fetch";
  EXPECT_TRUE(t.sink->named("zir-live-frontier").empty());
}

// The number of frontiers depends on how the two feeds interleave, as one frontier may hold one
// ticker or both. The test therefore checks bounds and sums instead of an exact list.
TEST_F(LiveRun, FrontiersAreCountedByTickerAndSentAsTheyCome) {
  auto provider = std::make_shared<ScriptedLiveProvider>();
  provider->closes = {{"SYM", {100, 101, 102}}, {"NICK", {50, 51, 52}}};
  JsonValue params = JsonValue::object();
  params["dataSourceConfig"] = config("R1", {"SYM", "NICK"});
  params["dataSourceConfig"]["minFinalizedBars"] = 3;
  // Were this zero read, the run would end without a frontier and the check for a non-empty list
  // would fail.
  params["minFinalizedBars"] = 0;  // beside dataSourceConfig: not read
  const auto [ok, text] = run(params, provider);
  ASSERT_TRUE(ok) << text;
  const JsonValue summary = JsonValue::parse(text);
  EXPECT_EQ(summary["runId"], "R1");
  EXPECT_FALSE(summary.contains("liveStatePath")) << "nothing executed, no state file";
  ASSERT_FALSE(summary["frontiers"].empty());
  std::uint64_t events = 0;
  for (const auto& frontier : summary["frontiers"]) {
    events += frontier["tickers"].size();
    EXPECT_FALSE(frontier.contains("execution"));
  }
  EXPECT_EQ(summary["finalizedBars"], events);
  EXPECT_GE(events, 3u) << "the run goes on until three ticker bars are final";
  // With both tickers in each frontier the count goes 2, then 4, so the wanted 3 is passed after
  // two frontiers.
  EXPECT_LT(summary["frontiers"].size(), 3u) << "a frontier of two tickers counts two";
  const auto sent = t.sink->named("zir-live-frontier");
  ASSERT_EQ(sent.size(), summary["frontiers"].size());
  // Each event carries the same object as the summary, in the same order.
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].payload, summary["frontiers"][i]);
  EXPECT_EQ(provider->unsubscribed.size(), 2u);
}

TEST_F(LiveRun, WarmupFetchesTheDaysTheRunNeeds) {
  const std::string lookback = R"(SetOption("IntradayLookbackDays", 10); Buy = C > 0; Sell = C < 0;)";
  const struct {
    const char* name;
    JsonValue warmup_days;
    std::string script;
    std::optional<int> days;  // none: nothing fetched
  } cases[] = {
      {"negative", -3, kScript, std::nullopt},
      {"fractional", 5.5, kScript, 2},
      {"script look-back", 0, lookback, 17},
      {"larger request", 30, lookback, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = std::make_shared<ScriptedLiveProvider>();
    provider->closes = {{"SYM", {100}}, {"NICK", {50}}};
    // SYM's fetch fails and NICK's succeeds in every case that fetches, which shows that one
    // failure stops neither the other fetch nor the run.
    provider->failing_history = {"SYM"};
    JsonValue cfg = config(std::string("W-") + c.name, {"SYM", "NICK"});
    cfg["warmupDays"] = c.warmup_days;
    cfg["minFinalizedBars"] = 0;
    const auto [ok, text] = run(cfg, provider, c.script);
    ASSERT_TRUE(ok) << text << " (a failed warm-up fetch streams on)";
    if (!c.days) {
      EXPECT_TRUE(provider->history_requests.empty());
      continue;
    }
    ASSERT_EQ(provider->history_requests.size(), 2u);
    for (const auto& request : provider->history_requests) {
      // For the look-back case the start is 17 days before the sync time, 2025-12-19 15:00 UTC.
      EXPECT_EQ(request.start_date, kSync - std::chrono::hours(24) * *c.days);
      EXPECT_EQ(request.end_date, kSync);
      EXPECT_TRUE(request.use_rth);
    }
  }
  // An absurd span is refused outright, unlike a failed fetch, which the run shrugs off. The
  // lambda is called at once and keeps this provider and configuration apart from the loop's.
  const auto [ok, text] = [&] {
    auto provider = std::make_shared<ScriptedLiveProvider>();
    JsonValue cfg = config("W-huge", {"SYM"});
    cfg["warmupDays"] = 40000;
    return run(cfg, provider);
  }();
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "warmupDays is too large");
}

// The mode is left at its default, so the live permission is dropped with one warning and the
// stored record says allow_live false although the configuration said true.
TEST_F(LiveRun, APaperRunWithSignalsKeepsItsRecordAndWarnsOfLiveOrdersOnce) {
  // Must exist before the run starts, since the warning is logged while it runs.
  CapturedLog log(log::Level::warn);
  auto provider = std::make_shared<ScriptedLiveProvider>();
  provider->closes = {{"SYM", {100, 101, 102}}};
  JsonValue cfg = config("P1", {"SYM"});
  cfg["executeSignals"] = true;
  cfg["allowLiveOrders"] = true;
  cfg["confidenceBaseline"] = JsonValue::parse(kBaseline);
  cfg["minFinalizedBars"] = 3;
  const auto [ok, text] = run(cfg, provider);
  ASSERT_TRUE(ok) << text;
  const JsonValue summary = JsonValue::parse(text);
  EXPECT_EQ(summary["liveStatePath"], zir::LiveRunStateStore::default_path().string());
  for (const auto& frontier : summary["frontiers"]) EXPECT_TRUE(frontier.contains("execution"));
  EXPECT_EQ(log.containing("allowLiveOrders ignored because executionMode is not live").size(), 1u);
  const auto stored = record("P1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, zir::LiveRunStatus::Completed);
  EXPECT_EQ(stored->execution_mode, zir::ExecutionMode::PaperLive);
  EXPECT_FALSE(stored->allow_live);
  // One provider serves both the bars and the execution; it is not resolved a second time for
  // orders.
  EXPECT_EQ(resolved.load(), 1);
}

TEST_F(LiveRun, AHaltedRunStaysHalted) {
  auto provider = std::make_shared<ScriptedLiveProvider>();
  // Bought at 100 on the second bar, then 10% down: past a loss limit of 5.
  provider->closes = {{"SYM", {100, 100, 90, 80, 80}}};
  JsonValue cfg = config("H1", {"SYM"});
  cfg["executeSignals"] = true;
  cfg["maxLoss"] = 5;
  cfg["minFinalizedBars"] = 5;
  // A halt is no error to the caller: the summary comes back as usual, and only the stored status
  // tells it from the Completed that the run P1 ends with.
  const auto [ok, text] = run(cfg, provider);
  ASSERT_TRUE(ok) << text;
  const auto stored = record("H1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, zir::LiveRunStatus::Halted);
}

// Each configuration clears the check that stopped the one before it, which fixes the order of the
// gate. The first also lacks a backtestRef, yet it is the missing account that is reported.
TEST_F(LiveRun, ALiveRunWithSignalsStopsAtTheGateBeforeAnyProvider) {
  JsonValue live = config("L1", {"SYM"});
  live["executeSignals"] = true;
  live["executionMode"] = "live";
  live["allowLiveOrders"] = true;
  JsonValue with_account = live;
  with_account["account"] = "DU1";
  JsonValue futu = with_account;
  futu["provider"] = "futu";
  futu["account"] = "281756";
  futu["tickers"] = JsonValue::array({"8801.HK"});
  // This one asks neither for signals nor for Live, so the one-venue rule for daily bars holds for
  // a run that only watches.
  JsonValue daily = config("L2", {"SYM"});
  daily["timeframe"] = "1d";
  daily["tickers"] = JsonValue::array({"SYM", "8801.HK"});
  const struct {
    const char* name;
    JsonValue cfg;
    const char* error;
  } cases[] = {
      {"account", live, "Live requires an explicit executable broker account"},
      {"futu accounting", futu,
       "Futu Live is unavailable: the broker bridge does not yet return execution commission amounts/currencies. Use "
       "PaperLive with modeled ZIR commissions."},
      {"evidence", with_account, "strategy is not live-eligible: Live requires a non-empty backtestRef"},
      {"venues", daily, "daily swing live does not support cross-exchange ticker universes; arm one venue per run"},
  };
  // The provider is new for each case, but the fixture's resolution counter runs on over all four,
  // so the zero after the loop covers them together.
  for (const auto& c : cases) {
    auto provider = std::make_shared<ScriptedLiveProvider>();
    const auto [ok, text] = run(c.cfg, provider);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(text, c.error) << c.name;
    EXPECT_TRUE(provider->subscribed.empty()) << c.name;
  }
  EXPECT_EQ(resolved.load(), 0) << "no provider was reached";
  EXPECT_FALSE(record("L1")) << "nothing written";
  EXPECT_TRUE(t.app.runtime().block_on(list_session_infos()).empty());
}

// SYM is subscribed before NICK is refused. The error must reach the caller unchanged, and only
// after SYM has been released.
TEST_F(LiveRun, AFailedSubscriptionReleasesTheOnesMade) {
  auto provider = std::make_shared<ScriptedLiveProvider>();
  provider->refused_subscription = "NICK";
  const auto [ok, text] = run(config("S1", {"SYM", "NICK"}), provider);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "Runtime error: subscription refused");
  EXPECT_EQ(provider->unsubscribed, std::vector<std::string>{"SYM"});
}

TEST_F(LiveRun, AQuietFeedEndsTheRunAtItsTimeLimit) {
  auto provider = std::make_shared<ScriptedLiveProvider>();
  provider->keep_open = true;
  JsonValue cfg = config("T1", {"SYM"});
  // Raised to the minimum, as the settings test shows. Reaching the limit is a normal end: the run
  // returns a summary with zero bars.
  cfg["timeoutSecs"] = 0;  // one second
  const auto began = std::chrono::steady_clock::now();
  const auto [ok, text] = run(cfg, provider);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(JsonValue::parse(text)["finalizedBars"], 0);
  // The lower bound leaves a little slack under one second. The upper one stays below the 20
  // seconds of the base configuration, so it would catch a run that ignored the override.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(provider->unsubscribed, std::vector<std::string>{"SYM"});
}

}  // namespace live_run_test
}  // namespace quenlor::app
