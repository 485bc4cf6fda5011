// A live chart's own rules: why it still waits for its market, how
// refreshes coalesce and which renders reach the view, the cached series
// and the forming daily bar laid over them, and the preparation failure
// reports.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app_test_support.h"
#include "app/live/forming_bar/forming_bar.h"
#include "app/live/monitor/chart_refresh.h"
#include "app/live/monitor/grafyn_chart.h"
#include "app/live/monitor/monitor_fixtures.h"
#include "app/live/monitor/preparation_failure.h"
#include "app/live/monitor/series_cache.h"
#include "app/live/supervisor/swing_runtime.h"
#include "support/captured_log.h"
#include "support/scoped_env.h"

namespace quenlor::app {
namespace monitor_chart_test {

using codec::JsonValue;
using namespace monitor_testing;

// Only the root varies between the futures made here, so two of them in one case differ by name
// alone.
zir::Ticker future(std::string root) {
  return zir::IbContract{std::move(root), 495512557, "FUT", "CME", "USD", std::nullopt};
}

zir::Ticker stock(std::string symbol) {
  return zir::IbContract{std::move(symbol), 265598, "STK", "NASDAQ", "USD", std::nullopt};
}

// The payload tells which snapshot was rendered: with the default base the last close is 99 plus
// the number of bars, so three bars end at 102.
BarSnapshot snapshot_of(const std::string& label, int bars, double base = 100) {
  return BarSnapshot{{zir::Ticker::symbol(label), minute_bars(zir::make_utc(2026, 1, 5, 14, 30), bars, base)}};
}

// The result holds the events up to this moment. A render that ends later is not in it, so a test
// waits first or calls again.
std::vector<app_testing::Emitted> series_of(app_testing::TestApp& t) { return t.sink->named("grafyn:series"); }

// Waits until `n` series events came (false after 10 s).
bool wait_series(app_testing::TestApp& t, std::size_t n) {
  // The steady clock keeps the limit at ten seconds even when the system time is changed during a
  // run.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (series_of(t).size() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    // Asks for one more event than the sink holds, of whatever name, so the series are counted
    // again on each pass. The 100 ms limit keeps the deadline check alive when nothing comes.
    t.sink->wait_for(t.sink->events().size() + 1, std::chrono::milliseconds(100));
  }
  return true;
}

// --- Market wait reason -------------------------------------------------------

TEST(GrafynMarketWait, TheReasonNamesTheClosedFuturesOrTheQuietFeed) {
  // The reason also gives the reopening in the machine's own zone, so the zone is pinned. New York
  // is on summer time from 8 March 2026: 18:00 there is 22:00 UTC, which is 07:00 on Monday in
  // Tokyo.
  test_support::ScopedEnv zone("TZ", "Asia/Tokyo");
  // Saturday 2026-03-07 and Wednesday 2026-03-04 16:30 Chicago (the Globex
  // break), in UTC.
  const zir::UtcDateTime saturday = zir::make_utc(2026, 3, 7, 15, 0);
  // New York is still on winter time here: 22:30 UTC is 17:30 there, half an hour before the
  // reopening. 18:00 ET is 23:00 UTC, so 08:00 on Thursday in Tokyo.
  const zir::UtcDateTime in_break = zir::make_utc(2026, 3, 4, 22, 30);
  // 10:00 on a Wednesday in New York. Neither futures break nor weekend applies, so a reason at
  // this time can come only from the waiting flag.
  const zir::UtcDateTime open_hours = zir::make_utc(2026, 3, 4, 15, 0);
  struct Case {
    const char* name;
    std::vector<GrafynSymbol> symbols;
    bool waiting;
    // Passed to the chart instead of being read from the clock, so a row gives the same text on
    // whatever day the test runs.
    zir::UtcDateTime now;
    std::optional<std::string> reason;
  };
  // The rows fix which reason wins. A closed future is reported even when the chart is not
  // waiting, and beside a stock it is the one symbol named. The quiet-feed text needs the waiting
  // flag and names the whole list, even an empty one.
  const std::vector<Case> cases = {
      {"two stocks, not waiting", {{stock("ACME"), "ACME"}, {stock("BOLT"), "BOLT"}}, false, open_hours, std::nullopt},
      {"two stocks, waiting",
       {{stock("ACME"), "ACME"}, {stock("BOLT"), "BOLT"}},
       true,
       open_hours,
       "No live market data yet for ACME, BOLT: the market may be closed (holiday or outside trading hours) or the "
       "feed is quiet. Enable live trading once the chart shows its first live bar."},
      {"two futures on a Saturday",
       {{future("ES"), "ES"}, {future("NQ"), "NQ"}},
       false,
       saturday,
       "Market closed: ES, NQ reopens Sun 8 Mar 18:00 ET (Mon 9 Mar 07:00 your time). Enable live trading after the "
       "market opens and the chart shows its first live bar."},
      {"a future in its break beside a stock, waiting",
       {{future("ES"), "ES"}, {stock("ACME"), "ACME"}},
       true,
       in_break,
       "Market closed: ES reopens Wed 4 Mar 18:00 ET (Thu 5 Mar 08:00 your time). Enable live trading after the "
       "market opens and the chart shows its first live bar."},
      {"no symbols, waiting",
       {},
       true,
       open_hours,
       "No live market data yet for : the market may be closed (holiday or outside trading hours) or the feed is "
       "quiet. Enable live trading once the chart shows its first live bar."},
  };
  for (const Case& c : cases) {
    // Each row gets a new chart, so the flag of an earlier row cannot carry over.
    GrafynChart chart(c.symbols, "tws", "", "", GrafynChartScript{}, zir::BarSize::Kind::Minute1, true);
    chart.market_wait.store(c.waiting);
    EXPECT_EQ(chart.market_wait_reason(c.now), c.reason) << c.name;
  }
}

// --- Refresh and emission ------------------------------------------------------

TEST(ChartRefresh, RequestsDuringARunningRefreshRenderTheNewestSnapshotOnce) {
  app_testing::TestApp t;
  auto chart = make_chart({"AAPL"});
  GatedBuilder gate;
  chart->builder = gate.builder();
  // Closed before the first request, so that its render is held inside the builder while the other
  // two requests arrive.
  gate.close();
  spawn_chart_refresh(t.app, "S1", chart, snapshot_of("AAPL", 1));
  // The first render must have entered the builder before more requests come. Otherwise they could
  // be merged into it, and there would be one event instead of two.
  ASSERT_TRUE(gate.wait_calls(1));
  spawn_chart_refresh(t.app, "S1", chart, snapshot_of("AAPL", 2));
  spawn_chart_refresh(t.app, "S1", chart, snapshot_of("AAPL", 3));
  gate.open();
  ASSERT_TRUE(wait_series(t, 2));
  // Two events are already there. The pause gives an unwanted third one time to show up before the
  // list is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto events = series_of(t);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(gate.calls(), 2) << "the second snapshot is never rendered";
  EXPECT_EQ(events[0].payload["price"]["bars"], 1);
  EXPECT_EQ(events[1].payload["price"]["bars"], 3);
  // The third request has generation 3. The published number goes from 1 to 3, because the second
  // snapshot was overtaken before its turn.
  EXPECT_EQ(chart->published_generation.load(), 3u);
  // The running flag is down again once no newer snapshot waits.
  EXPECT_FALSE(chart->refresh_running.load());
  EXPECT_EQ(events[1].payload, JsonValue::parse(R"({"sessionId":"S1","symbol":"AAPL","provider":"tws",
      "timeframe":"1 min","live":true,"price":{"symbol":"AAPL","bars":3,"last":102.0,"data":[]}})"));
}

// A rebuild older than what the view already shows must not be sent, but its renders of the
// symbols that are not shown are still worth keeping, as a later switch to them is served from the
// cache.
TEST(ChartRefresh, AStaleRebuildEmitsNothingButRefillsTheOtherSymbols) {
  app_testing::TestApp t;
  auto chart = make_chart({"AAPL", "MSFT"});
  GatedBuilder gate;
  chart->builder = gate.builder();
  // Pretends that generation 10 is already published, so the rebuild's own lower generation counts
  // as stale.
  chart->published_generation.store(10);
  BarSnapshot both = snapshot_of("AAPL", 2);
  both.merge(snapshot_of("MSFT", 4));
  spawn_chart_rebuild(t.app, "S1", chart, both);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A rebuild that sends nothing leaves no event to wait for, so the cache is polled for the
  // symbol that should be filled.
  while (!chart->cached_payload("MSFT") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(chart->cached_payload("MSFT"));
  EXPECT_EQ((*chart->cached_payload("MSFT"))["bars"], 4);
  EXPECT_FALSE(chart->cached_payload("AAPL")) << "the shown symbol's stale render is dropped, not cached";
  EXPECT_TRUE(series_of(t).empty());
  // Both symbols were rendered, so the stale payload was thrown away after its render and not
  // skipped before it.
  EXPECT_EQ(gate.calls(), 2);
}

// The view can move on while a render runs. The AAPL render is held, the view goes to MSFT, and
// the finished render must then be neither sent nor cached.
TEST(ChartRefresh, ARenderOfASymbolTheViewLeftIsDropped) {
  app_testing::TestApp t;
  auto chart = make_chart({"AAPL", "MSFT"});
  GatedBuilder gate;
  chart->builder = gate.builder();
  BarSnapshot both = snapshot_of("AAPL", 2);
  both.merge(snapshot_of("MSFT", 4));
  gate.close();
  spawn_chart_refresh(t.app, "S1", chart, both);
  ASSERT_TRUE(gate.wait_calls(1));
  chart->set_active_symbol("MSFT");
  gate.open();
  // Nothing announces a dropped render, so the test can only leave it time to appear and then find
  // no event.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(series_of(t).empty());
  EXPECT_FALSE(chart->cached_payload("AAPL"));
  // The same snapshot again, now rendered for the new symbol: the four bars show that its MSFT
  // part was used.
  spawn_chart_refresh(t.app, "S1", chart, both);
  ASSERT_TRUE(wait_series(t, 1));
  EXPECT_EQ(series_of(t)[0].payload["symbol"], "MSFT");
  EXPECT_EQ(series_of(t)[0].payload["price"]["bars"], 4);
}

// The refresh answers false before it reaches the builder in two cases: the snapshot has no bars
// for the shown symbol, or the shown symbol does not belong to the chart.
TEST(ChartRefresh, ASnapshotWithoutTheShownSymbolsBarsRendersNothing) {
  app_testing::TestApp t;
  auto chart = make_chart({"AAPL", "MSFT"});
  GatedBuilder gate;
  chart->builder = gate.builder();
  auto only_msft = std::make_shared<const BarSnapshot>(snapshot_of("MSFT", 3));
  // Unlike spawn_chart_refresh, this call takes its generation from the caller and can be awaited,
  // so the result is checked without polling.
  EXPECT_FALSE(t.app.runtime().block_on(refresh_and_emit_chart(t.app, "S1", chart, only_msft, 1)));
  chart->set_active_symbol("TSLA");  // not a symbol of the chart
  EXPECT_FALSE(t.app.runtime().block_on(refresh_and_emit_chart(t.app, "S1", chart, only_msft, 2)));
  EXPECT_EQ(gate.calls(), 0);
  EXPECT_TRUE(series_of(t).empty());
}

// The provider's name is compared exactly, so other capitals or an empty name are not live. Each
// row then sends the cached payload as well, which is marked as not live even for tws and futu.
TEST(ChartRefresh, OnlyTwsAndFutuChartsAreLive) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"tws", true}, {"futu", true}, {"TWS", false}, {"Futu", false}, {"vesko", false}, {"", false}};
  for (const auto& [provider, live] : cases) {
    // A new app per row starts with an empty sink, which the exact counts below depend on.
    app_testing::TestApp t;
    auto chart = make_chart({"AAPL"}, provider);
    GatedBuilder gate;
    chart->builder = gate.builder();
    spawn_chart_refresh(t.app, "S1", chart, snapshot_of("AAPL", 2));
    ASSERT_TRUE(wait_series(t, 1)) << provider;
    EXPECT_EQ(series_of(t)[0].payload["live"], live) << provider;
    // Sends the payload that the render above left in the cache. The event is in the sink when the
    // call returns, so the count needs no wait.
    emit_cached_active_chart(t.app, "S1", *chart);
    ASSERT_EQ(series_of(t).size(), 2u);
    EXPECT_EQ(series_of(t)[1].payload["live"], false) << "a cached payload is never live";
  }
}

// AAPL is shown but only MSFT is cached. The cached payload of another symbol is not sent in its
// place.
TEST(ChartRefresh, ACachedEmissionNeedsARenderedShownSymbol) {
  app_testing::TestApp t;
  auto chart = make_chart({"AAPL", "MSFT"});
  chart->payload_cache["MSFT"] = JsonValue::object();
  emit_cached_active_chart(t.app, "S1", *chart);
  EXPECT_TRUE(series_of(t).empty());
}

// The computed payload is used when its label is the shown symbol. Otherwise the cache is asked
// for the shown symbol, and with no entry there the result is empty, so a chart never starts with
// another symbol's series.
TEST(ChartRefresh, TheFirstPayloadIsTheShownSymbols) {
  const std::map<std::string, JsonValue> cache = {{"MSFT", JsonValue("cached msft")}};
  struct Case {
    const char* name;
    std::optional<LabelledPayload> computed;
    std::string active;
    std::optional<LabelledPayload> expected;
  };
  const std::vector<Case> cases = {
      {"computed for the shown symbol", LabelledPayload{"AAPL", "fresh"}, "AAPL", LabelledPayload{"AAPL", "fresh"}},
      {"computed for another symbol", LabelledPayload{"AAPL", "fresh"}, "MSFT", LabelledPayload{"MSFT", "cached msft"}},
      {"nothing computed", std::nullopt, "MSFT", LabelledPayload{"MSFT", "cached msft"}},
      {"nothing cached either", LabelledPayload{"AAPL", "fresh"}, "TSLA", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(initial_chart_payload(c.computed, c.active, cache), c.expected) << c.name;
}

// --- Cached series -------------------------------------------------------------

TEST(ChartSeries, ARebuildRendersEachSymbolWithBarsFromItsFirstBarToADayAfterItsLast) {
  app_testing::TestApp t;
  auto chart = make_chart({"AAPL", "MSFT", "TSLA"});
  GatedBuilder gate;
  chart->builder = gate.builder();
  // An older payload for the symbol without bars, to see that the cache refresh further down
  // leaves it alone.
  chart->payload_cache["TSLA"] = JsonValue("older");
  // The AAPL bars lie on both sides of a leap day. Its window should start at the first bar, 28
  // February 14:30, and end one day after the last, so 1 March 15:59 gives 2 March 15:59.
  BarSnapshot snapshot{{zir::Ticker::symbol("AAPL"),
                        {zir::Bar{1, 1, 1, 1, 1, zir::make_utc(2024, 2, 28, 14, 30)},
                         zir::Bar{2, 2, 2, 2, 1, zir::make_utc(2024, 3, 1, 15, 59)}}},
                       {zir::Ticker::symbol("MSFT"), minute_bars(zir::make_utc(2024, 3, 1, 14, 30), 2)},
                       {zir::Ticker::symbol("TSLA"), {}}};
  auto shared = std::make_shared<const BarSnapshot>(snapshot);
  const auto rebuilt = t.app.runtime().block_on(rebuild_grafyn_series(t.app.runtime().blocking(), chart, shared, "MSFT"));
  ASSERT_TRUE(rebuilt);
  ASSERT_EQ(rebuilt->size(), 1u) << "MSFT is left out, TSLA has no bars";
  EXPECT_EQ((*rebuilt)[0].first, "AAPL");
  ASSERT_EQ(gate.windows().size(), 1u);
  EXPECT_EQ(gate.windows()[0].first, zir::make_utc(2024, 2, 28, 14, 30));
  EXPECT_EQ(gate.windows()[0].second, zir::make_utc(2024, 3, 2, 15, 59));

  // This call renders MSFT too, as it leaves out no symbol with bars, and it stores the payloads
  // without sending an event.
  t.app.runtime().block_on(refresh_grafyn_series_cache(t.app.runtime().blocking(), chart, snapshot));
  EXPECT_EQ((*chart->cached_payload("AAPL"))["bars"], 2);
  EXPECT_EQ((*chart->cached_payload("MSFT"))["bars"], 2);
  EXPECT_EQ(chart->cached_payload("TSLA"), JsonValue("older")) << "a symbol without bars keeps its payload";
  EXPECT_TRUE(series_of(t).empty());
}

// One finished row, dated 20260102. A forming bar with a later date is therefore added as a second
// row and does not replace this one.
JsonValue daily_payload(const std::string& symbol) {
  return JsonValue::parse(R"({"symbol":")" + symbol + R"(","data":[{"Date":"20260102","Open":1,"High":2,"Low":0.5,"Close":1.5,"Volume":10}]})");
}

// The overlay goes over all the cached symbols but returns a payload for the shown one only, since
// that is what the view needs. A payload without rows is logged and does not stop the others.
TEST(ChartSeries, TheMirroredFormingBarChangesRowsInPlaceAndReturnsOnlyTheShownSymbol) {
  auto chart = make_chart({"AAPL", "MSFT", "NODATA"}, "tws", zir::BarSize::Kind::Daily);
  chart->payload_cache["AAPL"] = daily_payload("AAPL");
  chart->payload_cache["MSFT"] = daily_payload("MSFT");
  chart->payload_cache["NODATA"] = JsonValue::parse(R"({"symbol":"NODATA"})");
  const FormingDailyBar today{"20260105", 10, 12, 9, 11, 500};
  // Bars are published under a run and found again by symbol, which is how a chart sees the bar of
  // a session other than its own.
  publish_forming_bar("live-run-1", "AAPL", today);
  publish_forming_bar("live-run-1", "MSFT", today);
  publish_forming_bar("live-run-1", "NODATA", today);
  CapturedLog log(log::Level::warn);
  const auto first = mirror_forming_bar_into_cache(*chart);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, "AAPL");
  EXPECT_EQ(first->second["data"].size(), 2u);
  EXPECT_EQ((*chart->cached_payload("MSFT"))["data"][1]["Forming"], true) << "the other symbol changed in place";
  EXPECT_EQ(log.containing("mirrored forming bar overlay failed").size(), 1u);
  EXPECT_EQ(log.containing("Grafyn payload has no data array").size(), 1u);
  EXPECT_FALSE(mirror_forming_bar_into_cache(*chart)) << "the same bar again changes no row";
  // Published bars live outside the chart and the app, so without this they would still be found
  // by later tests in the same process.
  clear_forming_run("live-run-1");
}

TEST(ChartSeries, TheSwingRuntimesFormingBarIsPublishedEvenWithoutACachedPayload) {
  // Points the data address at the local machine, so the test does not depend on an outside
  // server.
  test_support::ScopedEnv hours("QUENLOR_DATA_URL", "http://127.0.0.1:9");
  const zir::Ticker sym = stock("SYMX");
  SwingLiveRuntime runtime = resolve_swing_runtime_blocking({sym}, 0, zir::make_utc(2026, 3, 2, 15, 0), true);
  auto& accumulator = runtime.accumulators.begin()->second;
  // The two minutes add up to the day's bar: open 50 from the first, high 52, low 49, close 51.5
  // from the last, volume 100 + 200 = 300.
  accumulator.insert_bar(zir::Bar{50, 51, 49, 50.5, 100, zir::make_utc(2026, 3, 2, 14, 30)}, false);
  accumulator.insert_bar(zir::Bar{50.5, 52, 50, 51.5, 200, zir::make_utc(2026, 3, 2, 14, 31)}, false);
  GrafynChart chart({{sym, "SYMX"}}, "tws", "", "SYMX", GrafynChartScript{}, zir::BarSize::Kind::Daily, true);
  // No payload is cached yet, so there is nothing to overlay and the result is empty. The bar must
  // be published all the same, for other charts that show the symbol.
  EXPECT_FALSE(update_forming_daily_chart_cache("swing-run-1", chart, runtime));
  const auto published = lookup_live_forming_bar("SYMX");
  ASSERT_TRUE(published);
  EXPECT_EQ(*published, (FormingDailyBar{"20260302", 50, 52, 49, 51.5, 300}));
  // With a cached payload the same call also returns the overlaid series, its new last row dated
  // 20260302.
  chart.payload_cache["SYMX"] = daily_payload("SYMX");
  const auto overlaid = update_forming_daily_chart_cache("swing-run-1", chart, runtime);
  ASSERT_TRUE(overlaid);
  EXPECT_EQ(overlaid->second["data"].back()["Date"], "20260302");
  clear_forming_run("swing-run-1");
}

// --- Preparation failures --------------------------------------------------------

TEST(ChartPreparationFailure, TheHistoryTextListsEverySymbolWithoutBars) {
  const auto symbols = plain_symbols({"AAPL", "MSFT"});
  const std::vector<zir::Bar> bars = minute_bars(zir::make_utc(2026, 1, 5, 14, 30), 2);
  struct Case {
    const char* name;
    // Each entry is either the bars or the error text, and belongs to the symbol at the same
    // position.
    std::vector<HistoryResult> results;
    std::optional<std::string> text;
  };
  // The rows cover lists of unequal length too: a result beyond the last symbol is ignored, and a
  // symbol without a result is not reported.
  const std::vector<Case> cases = {
      {"an error and an empty list",
       {std::string("timeout"), std::vector<zir::Bar>{}},
       "Grafyn preparation failed (C): AAPL: timeout; MSFT: provider returned no completed history"},
      {"every symbol with bars", {bars, bars}, std::nullopt},
      {"a third result without a symbol", {bars, bars, std::string("ignored")}, std::nullopt},
      {"one result for two symbols", {std::string("down")}, "Grafyn preparation failed (C): AAPL: down"},
  };
  for (const Case& c : cases) EXPECT_EQ(grafyn_history_failure(c.results, symbols, "C"), c.text) << c.name;
}

// One failure has to reach the chart's stored error, the session's status cell, the session list
// and the open chart, so all four are checked after a single call.
TEST(ChartPreparationFailure, TheReportMarksTheSessionAndTellsTheListAndTheChart) {
  app_testing::TestApp t;
  // The shown symbol is not the first one and the bar size is not the default, so the event proves
  // that both are read from the chart.
  auto chart = make_chart({"AAPL", "MSFT"}, "tws", zir::BarSize::Kind::Minute5, "MSFT");
  async::AsyncLocked<LiveSessionStatus> status{LiveSessionStatus::Starting};
  LiveSessionDescriptor descriptor;
  descriptor.session_kind = LiveSessionKind::Monitor;
  t.app.runtime().block_on(fail_grafyn_preparation(t.app, "S1", "it broke", *chart, status, descriptor));
  EXPECT_EQ(chart->preparation_error(), "it broke");
  // The status sits behind an asynchronous lock, so a coroutine has to read it. The cell is a
  // parameter because a coroutine's frame keeps its parameters but not the captures of a lambda.
  const LiveSessionStatus now = t.app.runtime().block_on(
      [](async::AsyncLocked<LiveSessionStatus>& cell) -> boost::asio::awaitable<LiveSessionStatus> {
        auto held = co_await cell.lock();
        co_return *held;
      }(status));
  EXPECT_EQ(now, LiveSessionStatus::Error);
  const auto statuses = t.sink->named("live-session-status");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].payload, JsonValue::parse(R"({"run_id":"S1","status":"error","sessionKind":"monitor",
      "replay":null,"error":"it broke"})"));
  const auto series = series_of(t);
  ASSERT_EQ(series.size(), 1u);
  EXPECT_EQ(series[0].payload, JsonValue::parse(R"({"sessionId":"S1","symbol":"MSFT","provider":"tws",
      "timeframe":"5 mins","live":false,"preparationError":"it broke"})"));
}

}  // namespace monitor_chart_test
}  // namespace quenlor::app
