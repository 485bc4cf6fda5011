// One attempt at a replay child's bundle over scripted provider history and
// a real bundle store: what it reports, where bars land around the window,
// the splits it seals, the refusals before any fetch, the failure two loads
// end with, the data a retry finds cached, at most four tickers in flight,
// and the daily observations of an end-of-day chart.
#include <gtest/gtest.h>

#include "app/live/replay/bundle_acquisition.h"
#include "replay_session_fixtures.h"
#include "support/scoped_env.h"

namespace bundle_acquisition_test {

using namespace replay_session_testing;
using std::chrono::minutes;
using std::chrono::seconds;

const zir::Ticker kSpy = zir::Ticker::symbol("SPY");
// The two edges are treated differently by what is tested below: a bar stamped kW0 is inside the
// window and one stamped kW1 is outside. Many tests count minutes from kW0: 870 minutes is 14:30
// UTC, the New York open on these dates, and 900 is 15:00.
const zir::UtcDateTime kW0 = instant("2024-03-04T00:00:00Z");
const zir::UtcDateTime kW1 = instant("2024-03-06T00:00:00Z");

// The fields are switches that the lambdas from sources() read when they are called. A test sets
// them, runs attempt(), then may change them and run it again over the same store and history.
struct Acquisition : ::testing::Test {
  app_testing::TestApp app;
  test_support::TempFolder store;
  // Shared with the provider handed to the code under test, so a test can script bars and
  // afterwards count the requests made.
  std::shared_ptr<ScriptedHistory> history = std::make_shared<ScriptedHistory>();
  // Empty means no health reading at all, which does not stop an attempt.
  std::optional<TwsHealthSnapshot> health;
  bool provider_connected = true;
  SplitMap splits;
  int split_fetches = 0;
  // Gives each seed its own run id, "acq-1-replay-1" and then "acq-2-replay-1", so that progress
  // records read back by run id belong to one seed.
  int run_number = 0;

  ReplayChildSessionSeed seed_for(std::vector<ReplayTickerContext> contexts, std::string script = "Buy = C > O;\nSell = C < O;\n") {
    // The dataset id is the same for all seeds, while the run id differs. Reuse of a stored bundle
    // can thus be tested across runs.
    ReplayChildSessionSeed seed = replay_seed("ds-acq");
    seed.run_id = "acq-" + std::to_string(++run_number) + "-replay-1";
    seed.ticker_contexts = std::move(contexts);
    seed.chart_script = std::move(script);
    return seed;
  }

  PreparationSources sources() {
    // The lambdas capture this, so they must not be called once the fixture is gone.
    PreparationSources s;
    // The requested provider kind is ignored: one scripted history stands in for TWS and Futu
    // alike, and a null pointer stands for a lost connection.
    s.provider = [this](ReplayProvider) -> boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> {
      co_return provider_connected ? std::shared_ptr<zir::DataProvider>(history) : nullptr;
    };
    s.tws_health = [this] { return health; };
    // The tickers and the time range are ignored too. The whole scripted map comes back, so any
    // narrowing to the window has to be done by the code under test.
    s.splits = [this](const std::vector<zir::Ticker>&, zir::UtcDateTime, zir::UtcDateTime) {
      ++split_fetches;
      return splits;
    };
    return s;
  }

  // The attempt for `seed` (registered for its progress) and the cache it used.
  struct Outcome {
    // An attempt fills either bundle or error. Exceptions of other types are not caught and fail
    // the test.
    std::optional<zir::ReplaySealedBundle> bundle;
    std::optional<PreparationError> error;
    std::vector<std::string> phases;
    std::vector<JsonValue> records;
  };
  Outcome attempt(const ReplayChildSessionSeed& seed, std::shared_ptr<PreparationDataCache> cache = nullptr) {
    // The child is registered first because the control needs its receiver, and it stays
    // registered until the function returns, so progress has a session to go to.
    RegisteredChild child(app.app, seed);
    std::optional<PreparationControl> control;
    control.emplace(seed.run_id, child.receiver, &app.app);
    // Without a cache from the caller, each attempt starts with an empty one and nothing loaded
    // earlier carries over. Passing the same cache twice is how a test plays a retry.
    if (!cache) cache = std::make_shared<PreparationDataCache>(control->commands(), control->cancellation());
    Outcome out;
    try {
      // The store path belongs to the fixture, so a bundle sealed by one attempt is there for the
      // next one in the same test.
      out.bundle = app.app.runtime().block_on(
          prepare_grafyn_bundle_attempt(app.app, sources(), seed, store.path(), cache));
    } catch (const PreparationError& e) {
      out.error = e;
    }
    out.phases = phases(*app.sink, seed.run_id);
    out.records = preparations(*app.sink, seed.run_id);
    return out;
  }
};

TEST_F(Acquisition, FetchesSealsAndTheSameRequestReusesTheBundleWithoutAProvider) {
  history->set_bars(kSpy, zir::BarSize::Kind::Minute5,
                    five_minute_bars(instant("2024-03-04T14:30:00Z"), instant("2024-03-04T15:00:00Z")));
  const auto seed = seed_for({{"SPY", kSpy}});
  const Outcome first = attempt(seed);
  ASSERT_TRUE(first.bundle) << first.error->text();
  // "loading_tickers" is reported twice for a single ticker: once at the start and once when SPY
  // is done. That is why the fourth record, index 3, names the last completed ticker.
  EXPECT_EQ(first.phases, (std::vector<std::string>{"checking_cache", "corporate_actions", "loading_tickers",
                                                    "loading_tickers", "building_chart"}));
  EXPECT_EQ(first.records[3]["last_completed_ticker"], "SPY");
  EXPECT_EQ(first.bundle->manifest.dataset_id, "ds-acq");
  // Half an hour from 14:30 to 15:00 in five-minute bars: 30 / 5 = 6.
  EXPECT_EQ(first.bundle->source_bars.size(), 6u);
  EXPECT_EQ(first.bundle->manifest.adjustment_mode, "point_in_time_split_action_sessions_unadjusted_execution_ticks");
  const auto fetched = history->requests().size();

  // The same request with TWS down and no provider: the sealed bundle as it is.
  health = TwsHealthSnapshot{};
  health->state = TwsBridgeState::Reconnecting;
  // A broken historical farm is enough to refuse an attempt in RefusalsBeforeAnyFetch. Success
  // here shows that the stored bundle is used before TWS health or a provider is asked for.
  health->broken_farms["ushmds"] = TwsFarmKind::Historical;
  provider_connected = false;
  ReplayChildSessionSeed again = seed;
  // A different run id with the rest of the request unchanged: the run id must not count when the
  // stored bundle is looked up.
  again.run_id = "acq-again-replay-1";
  const Outcome second = attempt(again);
  ASSERT_TRUE(second.bundle) << second.error->text();
  EXPECT_EQ(second.bundle->manifest.revision_hash, first.bundle->manifest.revision_hash);
  // The corporate action and loading phases are gone, which matches the unchanged request and
  // split counts below.
  EXPECT_EQ(second.phases, (std::vector<std::string>{"checking_cache", "building_chart"}));
  EXPECT_EQ(history->requests().size(), fetched);
  EXPECT_EQ(split_fetches, 1);
}

TEST_F(Acquisition, IntradayBarsAroundTheWindowAndTheSplitsSealed) {
  history->set_bars(kSpy, zir::BarSize::Kind::Minute5,
                    {bar_at(kW0 - seconds(1), 10), bar_at(kW0, 11), bar_at(kW0 + minutes(5), 12), bar_at(kW1, 13)});
  const auto split = [](zir::UtcDateTime at) { return DetectedSplit{kSpy, at, 2.0}; };
  // One split just before the window, one on each edge. The right edge differs from that of the
  // bars: a split at kW1 is kept, a bar at kW1 is not.
  splits[kSpy] = {split(kW0 - seconds(1)), split(kW0), split(kW1)};
  const Outcome out = attempt(seed_for({{"SPY", kSpy}}));
  ASSERT_TRUE(out.bundle) << out.error->text();
  const auto& bundle = *out.bundle;
  ASSERT_EQ(bundle.warmup.size(), 1u);
  // Bars before the window are not thrown away but kept apart as warm-up. One second before kW0 is
  // enough to land there.
  EXPECT_EQ(bundle.warmup[0].bar.t, kW0 - seconds(1));
  ASSERT_EQ(bundle.source_bars.size(), 2u) << "the bar at W1 is dropped";
  // A bar is stamped with its end, so its start is the stamp less five minutes. The first one
  // starts before kW0 and still counts as inside, because the end decides.
  EXPECT_EQ(bundle.source_bars[0].start_time, kW0 - minutes(5));
  EXPECT_EQ(bundle.source_bars[0].bar.t, kW0);
  EXPECT_EQ(bundle.source_bars[0].duration_secs, 300);
  // Ordinals count from zero over the kept bars, so the warm-up bar does not use one up.
  EXPECT_EQ(bundle.source_bars[1].source_ordinal, 1u);
  ASSERT_EQ(bundle.corporate_actions.size(), 2u) << "the splits at W0 and W1, not the one before";
  std::set<zir::UtcDateTime> sealed;
  for (const auto& action : bundle.corporate_actions) sealed.insert(action.effective_at);
  // The expected times go through the same to_zir() conversion as the sealed ones, as that may
  // move the instant. Comparing sets leaves the order of the actions open.
  EXPECT_EQ(sealed, (std::set<zir::UtcDateTime>{split(kW0).to_zir().effective_at, split(kW1).to_zir().effective_at}));
  // Both kept bars belong to one session. The second day of the window has no bar of its own, and
  // no session is resolved for it.
  ASSERT_EQ(bundle.manifest.resolved_sessions.size(), 1u);
  EXPECT_EQ(zir::to_string(bundle.manifest.resolved_sessions[0].trading_date), "2024-03-04");
}

TEST_F(Acquisition, RefusalsBeforeAnyFetch) {
  // Each case changes the fixture or a valid one-ticker seed in one respect and names the exact
  // message. The transient flag tells a failure worth another attempt from one that will not
  // change by itself.
  struct Case {
    const char* name;
    std::function<void(Acquisition&, ReplayChildSessionSeed&)> setup;
    std::string error;
    bool transient;
  };
  const std::vector<Case> cases = {
      {"Futu without a provider",
       [](Acquisition& t, ReplayChildSessionSeed& s) {
         t.provider_connected = false;
         // Provider and source are changed together, so the descriptor stays consistent and the
         // missing connection is what gets reported.
         s.descriptor.replay->provider = "futu";
         s.descriptor.replay->source = "futu_historical_minute_bars";
       },
       "Futu replay preparation requires a connected Futu provider", false},
      {"TWS without a provider", [](Acquisition& t, ReplayChildSessionSeed&) { t.provider_connected = false; },
       "TWS replay preparation requires a connected TWS provider", false},
      {"a US and a Hong Kong listing",
       [](Acquisition&, ReplayChildSessionSeed& s) {
         // Added next to SPY, so the child now spans a US and a Hong Kong venue.
         s.ticker_contexts.push_back({"0700.HK", zir::Ticker::symbol("0700.HK")});
       },
       "replay preparation requires one venue per child session", false},
      {"no ticker", [](Acquisition&, ReplayChildSessionSeed& s) { s.ticker_contexts.clear(); },
       "replay child has no ticker context", false},
      {"no replay metadata", [](Acquisition&, ReplayChildSessionSeed& s) { s.descriptor.replay.reset(); },
       "replay child descriptor is missing replay metadata", false},
      {"TWS historical data down",
       [](Acquisition& t, ReplayChildSessionSeed&) {
         t.health = TwsHealthSnapshot{};
         // The bridge counts as connected, so the refusal comes from the broken historical farm
         // alone. It is the one case here expected to be transient.
         t.health->state = TwsBridgeState::Connected;
         t.health->broken_farms["ushmds"] = TwsFarmKind::Historical;
       },
       "Interactive Brokers historical data is disconnected", true},
  };
  for (const Case& c : cases) {
    // Earlier cases change these two fields on the shared fixture. Without the reset, the missing
    // provider of one case would hide the error expected from the next.
    provider_connected = true;
    health.reset();
    auto seed = seed_for({{"SPY", kSpy}});
    c.setup(*this, seed);
    const Outcome out = attempt(seed);
    ASSERT_TRUE(out.error) << c.name;
    EXPECT_EQ(out.error->text(), c.error) << c.name;
    EXPECT_EQ(out.error->is_transient(), c.transient) << c.name;
    // The corporate action phase comes straight before the loading, so its absence shows how early
    // the attempt stopped.
    EXPECT_TRUE(std::find(out.phases.begin(), out.phases.end(), "corporate_actions") == out.phases.end()) << c.name;
  }
  // Checked once after the loop, which covers all cases together: not one of them may have reached
  // the provider.
  EXPECT_TRUE(history->requests().empty());
  EXPECT_EQ(split_fetches, 0);
}

TEST_F(Acquisition, AReferenceSeriesWithoutBars) {
  // Points the symbol index to a fixture file for the length of this test, and the scoped object
  // restores the variable at its end. The path is joined from string literals at compile time.
  test_support::ScopedEnv index("QUENLOR_SYMBOL_INDEX_FILE", QUENLOR_SOURCE_DIR "/tests/fixtures/replay/symbol_index.json");
  history->set_bars(kSpy, zir::BarSize::Kind::Minute5, five_minute_bars(kW0 + minutes(870), kW0 + minutes(900)));
  // QQQ is not a ticker of the child. It has to be loaded because the script reads it through
  // Foreign(), so the attempt must find it by examining the script.
  const auto seed = seed_for({{"SPY", kSpy}}, "Q = Foreign(\"QQQ\", \"C\");\nBuy = C > Q;\nSell = C < Q;\n");
  const Outcome missing = attempt(seed);
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->text(),
            "provider returned no reference bars for QQQ, which this strategy reads through Foreign()");

  // With bars every one of them is sealed as warm-up, those inside the window too.
  history->set_bars(zir::Ticker::symbol("QQQ"), zir::BarSize::Kind::Minute5,
                    {bar_at(kW0 - minutes(5), 400), bar_at(kW0 + minutes(875), 401)});
  // The failed attempt left no bundle, so this one loads again, now with QQQ bars in the history.
  const Outcome sealed = attempt(seed_for({{"SPY", kSpy}}, seed.chart_script));
  ASSERT_TRUE(sealed.bundle) << sealed.error->text();
  std::size_t reference_bars = 0;
  // Counted by ticker, since the warm-up list is shared by the traded and the reference symbols.
  for (const auto& bar : sealed.bundle->warmup) reference_bars += bar.ticker.to_string() == "QQQ" ? 1 : 0;
  // One bar lies five minutes before kW0, the other at 14:35 inside the window. For a traded
  // ticker the second would be a source bar; for a reference both are warm-up.
  EXPECT_EQ(reference_bars, 2u);
  ASSERT_EQ(sealed.bundle->manifest.reference_symbols.size(), 1u);
  // Progress counts the reference as well: SPY and QQQ make two.
  EXPECT_EQ(sealed.records.back()["total_tickers"], 2);
}

TEST_F(Acquisition, APermanentFailureWinsAndARetryReusesWhatLoaded) {
  const zir::Ticker aapl = zir::Ticker::symbol("AAPL");
  const zir::Ticker msft = zir::Ticker::symbol("MSFT");
  for (const auto& t : {kSpy, aapl, msft}) {
    history->set_bars(t, zir::BarSize::Kind::Minute5, five_minute_bars(kW0 + minutes(870), kW0 + minutes(900)));
  }
  // MSFT fails transiently, AAPL permanently: the permanent one, though MSFT comes first.
  history->fail_with([&](const zir::DataRequest& r, int) -> std::optional<zir::InterpreterError> {
    if (r.ticker == msft) return transient();
    if (r.ticker == aapl) return zir::InterpreterError::runtime("no permission");
    return std::nullopt;
  });
  // MSFT comes first so that a rule of "first failure wins" would give the transient error and
  // fail this test. A transient result would invite a retry that AAPL's refusal makes pointless.
  const Outcome mixed = attempt(seed_for({{"MSFT", msft}, {"AAPL", aapl}}));
  ASSERT_TRUE(mixed.error);
  EXPECT_EQ(mixed.error->text(), "Runtime error: no permission");

  // SPY loads, MSFT fails transiently; the next attempt of the same start finds SPY cached.
  history->fail_with([&, failures = std::make_shared<int>(0)](const zir::DataRequest& r,
                                                             int) -> std::optional<zir::InterpreterError> {
    // The counter moves for MSFT requests only, as the left side is tested first: the first one
    // fails, later ones pass. It sits behind a shared pointer so that copies of the lambda count
    // together.
    if (r.ticker == msft && (*failures)++ == 0) return transient();
    return std::nullopt;
  });
  const auto seed = seed_for({{"SPY", kSpy}, {"MSFT", msft}});
  // The shared cache needs a control that outlives both attempts, so it gets a child of its own.
  // The run id differs because attempt() registers and drops the seed's own id each time.
  RegisteredChild holder(app.app, [&] {
    auto s = seed;
    s.run_id = "acq-cache-holder";
    return s;
  }());
  PreparationControl control(holder.run_id, holder.receiver, &app.app);
  auto cache = std::make_shared<PreparationDataCache>(control.commands(), control.cancellation());
  // The mixed attempt above already asked for MSFT, so its calls are counted from here. SPY was
  // not part of it and can be checked by its absolute count.
  const int msft_before = history->calls_for("MSFT");
  const Outcome failed = attempt(seed, cache);
  ASSERT_TRUE(failed.error);
  EXPECT_TRUE(failed.error->is_transient());
  // SPY was loaded although its neighbour failed, which is what puts it in the cache for the
  // retry.
  EXPECT_EQ(history->calls_for("SPY"), 1);
  ReplayChildSessionSeed retry = seed;
  const Outcome retried = attempt(retry, cache);
  ASSERT_TRUE(retried.bundle) << retried.error->text();
  EXPECT_EQ(history->calls_for("SPY"), 1) << "the retry takes SPY from the cache";
  // One call that failed and one that succeeded: the failure itself must not be cached.
  EXPECT_EQ(history->calls_for("MSFT"), msft_before + 2);
  // Two tickers with six bars each, so the bars taken from the cache are complete in the bundle.
  EXPECT_EQ(retried.bundle->source_bars.size(), 12u);
}

TEST_F(Acquisition, AtMostFourTickersLoadAtOnceAndResultsKeepContextOrder) {
  std::vector<ReplayTickerContext> contexts;
  for (const char* name : {"AAA", "BBB", "CCC", "DDD", "EEE", "FFF"}) {
    const zir::Ticker t = zir::Ticker::symbol(name);
    contexts.push_back({name, t});
    // From 14:30 to 14:40, two bars for each of the six tickers.
    history->set_bars(t, zir::BarSize::Kind::Minute5, five_minute_bars(kW0 + minutes(870), kW0 + minutes(880)));
  }
  // Set before the attempt starts, so fetches pile up at the provider and the number in flight can
  // be seen.
  history->hold_fetches(true);
  // A second thread is needed because attempt() blocks this one until the held fetches are let go.
  std::thread release([&] {
    // EXPECT and not ASSERT: the thread has to go on to the release even if the wait fails, or the
    // attempt would hang.
    EXPECT_TRUE(history->wait_in_flight(4));
    // Gives a fifth fetch time to turn up if the limit were not kept. Without the pause the
    // release could come before it is seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    history->hold_fetches(false);
  });
  const Outcome out = attempt(seed_for(contexts));
  // Joined before the first ASSERT, which may return from the test: destroying a thread that is
  // still joinable ends the process.
  release.join();
  ASSERT_TRUE(out.bundle) << out.error->text();
  // Exactly four tests both sides: no more than the limit, and the loads do run side by side.
  EXPECT_EQ(history->most_in_flight(), 4);
  ASSERT_EQ(out.bundle->manifest.symbols.size(), 6u);
  EXPECT_EQ(out.records.back()["completed_tickers"], 6);
  EXPECT_EQ(out.bundle->manifest.symbols.front().to_string(), "AAA");
}

TEST(ReplayDailyObservations, AFormingDayPerSessionAndTheObservationBarSize) {
  const auto t = [](const char* at) { return instant(at); };
  std::vector<zir::Bar> bars = {
      {10, 11, 9, 10.5, 100, t("2024-03-04T15:00:00Z")},
      {10.5, 10, 9.5, 10.2, 50, t("2024-03-04T14:55:00Z")},  // earlier: sorted first
      {10.2, 12, 8, 11, 70, t("2024-03-04T15:05:00Z")},
      {11, 13, 10, 12, 10, t("2024-03-01T15:00:00Z")},  // before the start session
  };
  zir::ReplayMarketSource source;
  source.label = "SPY strategy observations";
  // The arguments are a five-minute bar length, the New York calendar, the sessions from the 4th
  // to the 5th, and 7 as the first ordinal.
  const auto events = build_replay_daily_observations(kSpy, bars, minutes(5), "America/New_York",
                                                      date("2024-03-04"), date("2024-03-05"), source, 7);
  // Four bars go in and three events come out: the one from 1 March is before the start session.
  // The 5th has no bars and adds nothing.
  ASSERT_EQ(events.size(), 3u);
  // The day grows bar by bar in time order. 14:55 gives high 10, low 9.5, volume 50; 15:00 raises
  // them to 11, 9 and 50 + 100 = 150; 15:05 to 12, 8 and 150 + 70 = 220. The close is that of the
  // latest bar.
  const std::vector<double> highs = {10, 11, 12}, lows = {9.5, 9, 8}, closes = {10.2, 10.5, 11};
  const std::vector<std::int64_t> volumes = {50, 150, 220};
  for (std::size_t i = 0; i < 3; ++i) {
    // The open stays that of the 14:55 bar in all three events, although that bar was second in
    // the input. Without the sort it would be 10.
    EXPECT_EQ(events[i].bar.o, 10.5) << i;
    EXPECT_EQ(events[i].bar.h, highs[i]) << i;
    EXPECT_EQ(events[i].bar.l, lows[i]) << i;
    EXPECT_EQ(events[i].bar.c, closes[i]) << i;
    EXPECT_EQ(events[i].bar.v, volumes[i]) << i;
    EXPECT_EQ(events[i].bar.t, events[i].start_time + minutes(5)) << i;
    EXPECT_FALSE(events[i].is_complete);
    EXPECT_EQ(events[i].source_bar_kind, zir::SourceBarKind::IntradayObservation);
    // Ordinals run on from the number passed in: 7, 8, 9. A caller can thus append these events to
    // others without a clash.
    EXPECT_EQ(events[i].source_ordinal, 7 + i);
  }
  // The switch to coarser bars lies between these two ranges: end dates 30 days after the start
  // still give five minutes, 31 days give thirty.
  EXPECT_EQ(replay_daily_observation_bar_size({date("2024-01-01"), date("2024-01-31")}), zir::BarSize(zir::BarSize::Kind::Minute5));
  EXPECT_EQ(replay_daily_observation_bar_size({date("2024-01-01"), date("2024-02-01")}), zir::BarSize(zir::BarSize::Kind::Minute30));
}

TEST_F(Acquisition, DailyBarsAreTimedByTheirSessionsObservations) {
  const zir::Ticker spy = kSpy;
  // Daily bars carry a midnight stamp, which says nothing of when the session opened or closed.
  // Those times have to come from the intraday bars set below.
  history->set_bars(spy, zir::BarSize::Kind::Daily,
                    {bar_at(instant("2024-03-01T00:00:00Z"), 50), bar_at(instant("2024-03-04T00:00:00Z"), 51),
                     bar_at(instant("2024-03-05T00:00:00Z"), 52)});
  // Observations of the 4th only: the 5th is timed from the typical session clock.
  history->set_bars(spy, zir::BarSize::Kind::Minute5,
                    five_minute_bars(instant("2024-03-04T14:30:00Z"), instant("2024-03-04T21:00:00Z")));
  auto seed = seed_for({{"SPY", spy}});
  seed.bar_size = zir::BarSize::Kind::Daily;
  seed.chart_script = "Buy = C > O;\nSell = C < O;\n";
  const Outcome out = attempt(seed);
  ASSERT_TRUE(out.bundle) << out.error->text();
  const auto& bundle = *out.bundle;
  EXPECT_EQ(bundle.manifest.session_kind, zir::ReplaySessionKind::EodSwing);
  // The bar of 1 March lies before the window and is not counted, which leaves the 4th and the
  // 5th.
  EXPECT_EQ(bundle.canonical_session_bars.size(), 2u);
  std::vector<const zir::SourceBarEvent*> daily;
  // The source bars hold the intraday observations too, so the daily ones are picked out by kind.
  // The pointers stay good because out lives to the end of the test.
  for (const auto& e : bundle.source_bars) {
    if (e.source_bar_kind == zir::SourceBarKind::CanonicalSessionBar) daily.push_back(&e);
  }
  ASSERT_EQ(daily.size(), 2u);
  // Midnight is replaced by the span of the observations: from the start of the first bar at 14:30
  // to the end of the last at 21:00, the regular New York day in UTC.
  EXPECT_EQ(daily[0]->start_time, instant("2024-03-04T14:30:00Z"));
  EXPECT_EQ(daily[0]->bar.t, instant("2024-03-04T21:00:00Z"));
  // The 5th has no intraday bars, so it takes over the clock seen on the 4th, 14:30 to 21:00. One
  // observed session is enough to time the others.
  EXPECT_EQ(daily[1]->start_time, instant("2024-03-05T14:30:00Z")) << "from the typical clock";
  EXPECT_EQ(daily[1]->bar.t, instant("2024-03-05T21:00:00Z"));

}

TEST_F(Acquisition, DailyBarsWithoutAnyObservationFail) {
  // No intraday bars are scripted, so unlike in the test above there is no session from which a
  // typical clock could be taken.
  history->set_bars(kSpy, zir::BarSize::Kind::Daily, {bar_at(instant("2024-03-04T00:00:00Z"), 51)});
  auto seed = seed_for({{"SPY", kSpy}});
  seed.bar_size = zir::BarSize::Kind::Daily;
  const Outcome out = attempt(seed);
  ASSERT_TRUE(out.error);
  // The attempt fails and names the ticker and the session instead of sealing a daily bar with an
  // assumed open and close.
  EXPECT_EQ(out.error->text(), "provider returned no sub-daily replay observations for SPY session 2024-03-04");
}

}  // namespace bundle_acquisition_test
