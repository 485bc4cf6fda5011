// The live runner: slice kinds, merging, positions, corporate actions,
// reference series, signals read off a real evaluation, the portfolio
// limits, kept columns against fresh conversions, and the set-up from a
// broker.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "zir/broker/brokerage.h"
#include "zir/error/interpreter_error.h"
#include "zir/liverun/live_runner.h"
#include "zir/history/history_test_support.h"
#include "zir/liverun/live_setup.h"

namespace zir::runner_test {

using namespace std::chrono_literals;

// Drives a LiveRunner through on_slice with synthetic daily bars and checks the frontier it
// returns and the state it keeps. A test builds a runner, seeds warm-up bars, broker positions,
// splits or reference series, then feeds slices. Seeding comes before the slice because evaluation
// reads the histories held at that moment. Later slices in a test build on the bars, positions,
// finished sessions and applied splits the earlier ones left behind. The last test fills a
// runner's positions from a stub broker instead.
const Ticker kA = Ticker::symbol("AAA");
const Ticker kB = Ticker::symbol("BBB");
const UtcDateTime kFirst = make_utc(2024, 1, 1, 14, 30);

constexpr const char* kCross = "Buy = Cross(MA(C, 3), MA(C, 8)); Sell = Cross(MA(C, 8), MA(C, 3));";
// Bar prices in these tests stay above zero, so this buys from the first bar and its result does
// not depend on moving averages having enough bars.
constexpr const char* kAlwaysBuy = "Buy = C > 0; Sell = C < 0;";

// Steps are exactly 24 hours, with weekends and holidays included. A warm-up of 30 bars covers
// day(0) to day(29), so day(30), which is 31 January 2024, is the first new bar.
UtcDateTime day(std::size_t i) { return kFirst + std::chrono::hours(24) * static_cast<std::int64_t>(i); }

// Closes on a seeded zig-zag, so that moving averages cross every few bars.
Bar zigzag(std::size_t i, double base, std::uint64_t seed) {
  // The wave repeats after 17 bars, and the seed shifts it by three bars per unit. With seed 0,
  // bar 30 has phase 13 and closes near 46.3 on base 50; with seed 1 it has phase 16 and closes
  // near 78.9 on base 80.
  const double phase = static_cast<double>((i + seed * 3) % 17);
  const double close = base + 4 * std::sin(phase / 17 * 6.283185307179586) + static_cast<double>(i) * 0.01;
  return Bar{close - 0.2, close + 0.5, close - 0.6, close, 1000 + static_cast<std::int64_t>(i), day(i)};
}

std::vector<Bar> history(std::size_t count, double base, std::uint64_t seed) {
  std::vector<Bar> bars;
  for (std::size_t i = 0; i < count; ++i) bars.push_back(zigzag(i, base, seed));
  return bars;
}

// With no metadata given the slice carries no session edge, and the runner treats its bars as
// ordinary ones to merge.
TimeSlice slice_of(UtcDateTime at, std::vector<std::pair<Ticker, Bar>> bars, LiveSliceMetadata metadata = {}) {
  TimeSlice slice;
  slice.timestamp = at;
  slice.metadata = std::move(metadata);
  for (auto& [ticker, bar] : bars) slice.bars.emplace(ticker, bar);
  return slice;
}

// The two histories use different bases and seeds, so a mix-up of instruments shows in the prices,
// and scripts can tell AAA from BBB by price level.
LiveRunner warm_runner(const char* script, std::size_t bars = 30) {
  LiveRunner runner({kA, kB}, std::string(script), BarSize::Kind::Daily, ExecutionMode::PaperLive);
  runner.seed_warmup(kA, history(bars, 50, 0));
  runner.seed_warmup(kB, history(bars, 80, 1));
  return runner;
}

TEST(LiveRunner, ControlSlicesGiveAFrontierOnlyAtAnEdge) {
  LiveRunner runner = warm_runner(kCross);
  // A second seeding replaces the first. Had the 12 bars been merged into the 30 already held, BBB
  // would still count 30 and the shortest history below would not be 12.
  runner.seed_warmup(kB, history(12, 80, 1));
  // No bars and no edge means nothing to report, so the result is empty. The same slice with an
  // edge gives a frontier whose update list is empty.
  EXPECT_EQ(runner.on_slice(slice_of(day(40), {})), std::nullopt);
  LiveSliceMetadata edge;
  edge.edge = SessionEdge::PreCloseDecision;
  const std::optional<LiveFrontier> frontier = runner.on_slice(slice_of(day(40), {}, edge));
  ASSERT_TRUE(frontier);
  EXPECT_TRUE(frontier->updates.empty());
  EXPECT_EQ(frontier->evaluated_bar_count, 12u);  // the shortest history
  EXPECT_EQ(frontier->metadata.edge, SessionEdge::PreCloseDecision);
  EXPECT_EQ(frontier->timestamp, day(40));
}

TEST(LiveRunner, OrdinarySlicesMergeEvaluateAndMovePositions) {
  LiveRunner runner = warm_runner(kAlwaysBuy);
  // BBB is passed in first on purpose: the updates must come out ordered by ticker text, not by
  // the order in which the bars were given.
  const std::optional<LiveFrontier> frontier =
      runner.on_slice(slice_of(day(30), {{kB, zigzag(30, 80, 1)}, {kA, zigzag(30, 50, 0)}}));
  ASSERT_TRUE(frontier);
  ASSERT_EQ(frontier->updates.size(), 2u);
  EXPECT_EQ(frontier->updates[0].ticker, kA);  // by display text
  EXPECT_EQ(frontier->updates[0].action, LiveAction::Buy);
  EXPECT_EQ(frontier->updates[0].position, 1);
  EXPECT_EQ(frontier->updates[0].bar_count, 31u);
  EXPECT_EQ(frontier->updates[0].bar, zigzag(30, 50, 0));
  EXPECT_EQ(frontier->evaluated_bar_count, 31u);
  EXPECT_EQ(runner.positions().at(kB), 1);

  // A bar at a held time replaces it.
  Bar again = zigzag(30, 50, 0);
  // The changed close makes the bar differ from the held one at the same time, so the test can
  // tell a replacement from a bar that was ignored. The count stays at 31 either way.
  again.c += 1;
  const std::optional<LiveFrontier> replaced = runner.on_slice(slice_of(day(30), {{kA, again}}));
  EXPECT_EQ(replaced->updates[0].bar_count, 31u);
  EXPECT_EQ(runner.bars(kA)->back(), again);
  EXPECT_EQ(runner.last_bar_time(kA), day(30));
}

TEST(LiveRunner, APreviewLeavesHistoriesAndPositionsAlone) {
  LiveRunner runner = warm_runner(kAlwaysBuy);
  LiveSliceMetadata preview;
  preview.source_bar_kind = SourceBarKind::PreClosePreviewBar;
  // The preview bar is evaluated on top of the 30 held bars and then dropped. That is why the
  // update says Buy while its position is still 0 and its bar count still 30.
  const std::optional<LiveFrontier> frontier = runner.on_slice(slice_of(day(30), {{kA, zigzag(30, 50, 0)}}, preview));
  ASSERT_TRUE(frontier);
  EXPECT_EQ(frontier->updates[0].action, LiveAction::Buy);
  EXPECT_EQ(frontier->updates[0].position, 0);
  EXPECT_EQ(frontier->updates[0].bar_count, 30u);
  EXPECT_EQ(frontier->evaluated_bar_count, 31u);  // the preview bar was evaluated
  EXPECT_EQ(runner.bars(kA)->size(), 30u);
  EXPECT_EQ(runner.positions().at(kA), 0);

  // The same bar sent as an ordinary one is now merged: the count goes from 30 to 31 and the
  // position from 0 to 1. The preview must leave no mark that would make this bar look already
  // handled.
  const std::optional<LiveFrontier> ordinary = runner.on_slice(slice_of(day(30), {{kA, zigzag(30, 50, 0)}}));
  EXPECT_EQ(ordinary->updates[0].bar_count, 31u);
  EXPECT_EQ(runner.positions().at(kA), 1);
}

TEST(LiveRunner, ACanonicalSessionBarIsEvaluatedOncePerSession) {
  LiveRunner runner = warm_runner(kAlwaysBuy);
  LiveSliceMetadata canonical;
  canonical.source_bar_kind = SourceBarKind::CanonicalSessionBar;
  canonical.edge = SessionEdge::CanonicalClose;
  canonical.session = SessionKey{VenueKey::Nyse, TradingDate{std::chrono::year(2024), std::chrono::month(2), std::chrono::day(1)}};
  ASSERT_TRUE(runner.on_slice(slice_of(day(30), {{kA, zigzag(30, 50, 0)}}, canonical)));
  // The session key decides, not the bar's time. This bar is a day newer than the held one, yet it
  // is dropped because its venue and trading date were already finalized.
  EXPECT_EQ(runner.on_slice(slice_of(day(31), {{kA, zigzag(31, 50, 0)}}, canonical)), std::nullopt);
  EXPECT_EQ(runner.bars(kA)->size(), 31u);  // the repeat merged nothing
  // Changing just the trading date is enough for the bar refused above to be accepted, which takes
  // the history from 31 to 32 bars.
  canonical.session->trading_date = TradingDate{std::chrono::year(2024), std::chrono::month(2), std::chrono::day(2)};
  const std::optional<LiveFrontier> next = runner.on_slice(slice_of(day(31), {{kA, zigzag(31, 50, 0)}}, canonical));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->updates[0].bar_count, 32u);
  EXPECT_EQ(runner.finalized_sessions().size(), 2u);
}

TEST(LiveRunner, WithoutAScriptOrBarsEverythingHolds) {
  LiveRunner no_script({kA}, std::nullopt, BarSize::Kind::Daily, ExecutionMode::Live);
  // With no script nothing is evaluated, so there are no signals and the evaluated count is 0. The
  // broker's 3 shares become position 1, since positions keep a direction and not a quantity, and
  // Hold leaves it there.
  no_script.seed_broker_position(kA, 3);
  const std::optional<LiveFrontier> held = no_script.on_slice(slice_of(day(0), {{kA, zigzag(0, 50, 0)}}));
  EXPECT_EQ(held->updates[0].action, LiveAction::Hold);
  EXPECT_EQ(held->updates[0].signals, std::nullopt);
  EXPECT_EQ(held->updates[0].position, 1);
  EXPECT_EQ(held->evaluated_bar_count, 0u);

  // The run's own instrument has no bars; a stranger's bar is stored,
  // counted and reported, never evaluated.
  LiveRunner empty({kA}, std::string(kAlwaysBuy), BarSize::Kind::Daily, ExecutionMode::PaperLive);
  const Ticker stranger = Ticker::symbol("ZZZ");
  // AAA has no history, so there is nothing to evaluate. The stranger's bar still gets an update
  // and a flat entry in positions(); without that entry the at() below would throw.
  const std::optional<LiveFrontier> frontier = empty.on_slice(slice_of(day(0), {{stranger, zigzag(0, 50, 0)}}));
  ASSERT_EQ(frontier->updates.size(), 1u);
  EXPECT_EQ(frontier->updates[0].action, LiveAction::Hold);
  EXPECT_EQ(frontier->updates[0].bar_count, 1u);
  EXPECT_EQ(frontier->evaluated_bar_count, 0u);
  EXPECT_EQ(empty.positions().at(stranger), 0);

  // A script that fails to evaluate holds too.
  LiveRunner failing = warm_runner("Buy = ;");
  // The syntax error escapes neither the constructor nor on_slice as an exception. The caller
  // still gets a frontier, with the update set to Hold.
  EXPECT_EQ(failing.on_slice(slice_of(day(30), {{kA, zigzag(30, 50, 0)}}))->updates[0].action, LiveAction::Hold);
}

TEST(LiveRunner, Seeding) {
  LiveRunner runner({kA}, std::nullopt, BarSize::Kind::Daily, ExecutionMode::PaperLive);
  const struct {
    double qty;
    std::int64_t direction;
  } quantities[] = {{0.5, 1}, {-3, -1}, {0, 0}, {std::nan(""), 0}};
  for (const auto& q : quantities) {
    // The same runner is reseeded, so each call replaces the direction before it. A fraction such
    // as 0.5 still counts as long, and NaN counts as flat.
    runner.seed_broker_position(kA, q.qty);
    EXPECT_EQ(runner.positions().at(kA), q.direction) << q.qty;
  }
  // Bars for a ticker outside the run are ignored without an error. bars() then gives a null
  // pointer, not an empty history, so callers must check it before dereferencing; repair_bars
  // reports 0 bars taken.
  runner.seed_warmup(kB, history(3, 1, 0));  // not an instrument of the run
  EXPECT_EQ(runner.bars(kB), nullptr);
  EXPECT_EQ(runner.repair_bars(kB, history(3, 1, 0)), 0u);
  runner.seed_warmup(kA, {zigzag(0, 50, 0), zigzag(2, 50, 0)});
  // Day 1 fills the hole between days 0 and 2, and day 2 replaces the held bar with one on base
  // 51. Both count as repaired, and the history ends up in time order.
  EXPECT_EQ(runner.repair_bars(kA, {zigzag(1, 50, 0), zigzag(2, 51, 0)}), 2u);
  EXPECT_EQ(*runner.bars(kA), (std::vector<Bar>{zigzag(0, 50, 0), zigzag(1, 50, 0), zigzag(2, 51, 0)}));

  // Reference series: sorted, never one of the run's own instruments, and
  // cut at the run's latest bar.
  const Ticker ref = Ticker::symbol("REF");
  // AAA belongs to the run, so its own history must win. Were the nine reference bars accepted,
  // its size would no longer be 3.
  runner.seed_reference_series(kA, history(9, 1, 0));
  EXPECT_EQ(runner.bars(kA)->size(), 3u);
  std::vector<Bar> reference = history(6, 10, 0);
  std::reverse(reference.begin(), reference.end());
  runner.seed_reference_series(ref, reference);
  // AAA's latest bar is day 2, so of the six reference bars handed over newest first, the snapshot
  // keeps days 0 to 2 in rising order.
  const auto snapshot = runner.analysis_snapshot();
  EXPECT_EQ(snapshot.at(ref), history(3, 10, 0));
  EXPECT_EQ(snapshot.at(kA).size(), 3u);

  // A bar size of zero units is taken as one unit, giving 60 and 3600 seconds, so the period does
  // not come out as zero.
  EXPECT_EQ(LiveRunner({}, std::nullopt, BarSize::minutes(0), ExecutionMode::Live).bar_period_seconds(), 60);
  EXPECT_EQ(LiveRunner({}, std::nullopt, BarSize::hours(0), ExecutionMode::Live).bar_period_seconds(), 3600);
}

TEST(LiveRunner, ACorporateActionIsAppliedOnce) {
  LiveRunner runner = warm_runner(kCross, 10);
  CorporateAction split{kA, day(10), 2.0, "schedule", std::string("split-1")};
  runner.seed_corporate_actions({split});
  LiveSliceMetadata metadata;
  metadata.corporate_actions = {split};  // delivered a second time with the slice
  // This is a copy and must stay one: the split rewrites the held bars, and a reference would then
  // show the adjusted prices instead of the old ones.
  const Bar first = runner.bars(kA)->front();
  // The slice's bar is built on base 25, already at the price level after the split. Adjusting it
  // together with the history would halve it again.
  const std::optional<LiveFrontier> frontier = runner.on_slice(slice_of(day(10), {{kA, zigzag(10, 25, 0)}}, metadata));
  ASSERT_EQ(frontier->corporate_actions.size(), 1u);
  EXPECT_EQ(frontier->metadata.corporate_actions, frontier->corporate_actions);
  // A ratio of 2 halves the prices and doubles the volume of the older bars: AAA's first close
  // goes from 50 to 25 and its volume from 1000 to 2000.
  EXPECT_DOUBLE_EQ(runner.bars(kA)->front().c, first.c / 2);
  EXPECT_EQ(runner.bars(kA)->front().v, first.v * 2);
  EXPECT_EQ(runner.bars(kA)->back(), zigzag(10, 25, 0));  // the slice's own bar is left alone
  EXPECT_DOUBLE_EQ(runner.bars(kB)->front().c, zigzag(0, 80, 1).c);
  // The identity key is what marks an action as done. The schedule and the slice both carry this
  // split under one key, so it is applied and reported a single time.
  EXPECT_TRUE(runner.applied_corporate_actions().contains(split.identity_key()));

  // The same split arrives once more a day later. If the applied keys were lost between slices,
  // the first close would fall from 25 to 12.5.
  const std::optional<LiveFrontier> later = runner.on_slice(slice_of(day(11), {{kA, zigzag(11, 25, 0)}}, metadata));
  EXPECT_TRUE(later->corporate_actions.empty());
  EXPECT_DOUBLE_EQ(runner.bars(kA)->front().c, first.c / 2);
}

TEST(LiveRunner, SignalsReadOffTheEvaluation) {
  const std::string script =
      "SetOption(\"CommissionMode\", 3); SetOption(\"CommissionAmount\", 0.01);"
      "MarginDeposit = 5; SetOption(\"PositionSizeMultiplier\", 2);"
      "SetTradeDelays(1, 0, 2, 3); BuyPrice = Open; SellPrice = Close;"
      "Buy = 4; Sell = C < 0; PositionScore = 7;"
      "ApplyStop(stopTypeLoss, stopModePercent, 8); SetPositionSize(300, spsShares);";
  // BBB belongs to the run both times but has bars just in the second pass, so the evaluation
  // covers one instrument and then two. AAA's signals must read the same in both.
  for (const bool two : {false, true}) {
    LiveRunner runner({kA, kB}, script, BarSize::Kind::Daily, ExecutionMode::PaperLive);
    runner.seed_warmup(kA, history(20, 50, 0));
    if (two) runner.seed_warmup(kB, history(20, 80, 1));
    const std::optional<LiveFrontier> frontier = runner.on_slice(slice_of(day(20), {{kA, zigzag(20, 50, 0)}}));
    ASSERT_TRUE(frontier->updates[0].signals) << two;
    const LiveSignals& s = *frontier->updates[0].signals;
    // Buy = 4 is a scale-in code, so the action is ScaleInLong and not Buy, while the plain buy
    // flag is set as well.
    EXPECT_EQ(frontier->updates[0].action, LiveAction::ScaleInLong) << two;
    EXPECT_EQ(s.buy_value, 4);
    EXPECT_TRUE(s.buy);
    EXPECT_FALSE(s.sell);
    EXPECT_EQ(s.close, zigzag(20, 50, 0).c);
    EXPECT_EQ(s.commission, (LiveCommissionModel{3, 0.01}));
    EXPECT_EQ(s.margin_deposit, 5);
    EXPECT_EQ(s.position_size_multiplier, 2);
    EXPECT_EQ(s.position_size, 300);
    EXPECT_EQ(s.position_size_kind, 4);
    EXPECT_EQ(s.stops, (std::vector<StopSpec>{{StopType::StopTypeLoss, StopMode::StopModePercent, 8, false}}));
    // The sides follow the order of SetTradeDelays: buy, sell, short, cover, with delays 1, 0, 2
    // and 3. The script assigns no short or cover price, so for those two just the delay is
    // checked.
    EXPECT_EQ(s.trade.sides[0], (TradeSideSpec{1, kPriceOpen}));
    EXPECT_EQ(s.trade.sides[1], (TradeSideSpec{0, kPriceClose}));
    EXPECT_EQ(s.trade.sides[2].delay, 2);
    EXPECT_EQ(s.trade.sides[3].delay, 3);
  }
}

TEST(LiveRunner, PortfolioLimitsFromTheScriptsOptions) {
  LiveRunner runner = warm_runner(
      "SetOption(\"MaxOpenPositions\", 1); Buy = C > 0; Sell = C < 0; PositionScore = IIf(C > 60, 2, 1);");
  // AAA closes near 46.3, below 60, and scores 1; BBB closes near 78.9 and scores 2. Both want to
  // buy, and the single slot goes to the higher score.
  const std::optional<LiveFrontier> frontier =
      runner.on_slice(slice_of(day(30), {{kA, zigzag(30, 50, 0)}, {kB, zigzag(30, 80, 1)}}));
  EXPECT_EQ(frontier->updates[0].action, LiveAction::Hold);  // AAA scores 1
  EXPECT_EQ(frontier->updates[1].action, LiveAction::Buy);   // BBB scores 2
  EXPECT_EQ(runner.positions().at(kA), 0);
  EXPECT_EQ(runner.positions().at(kB), 1);
}

bool logged(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(LiveRunner, FailedEvaluationsAndSplitLikeGapsAreWarnedOf) {
  // The capture lives for the whole test and its lines pile up. Later checks that must not see
  // earlier warnings therefore note the line count first and search from there.
  const history_testing::LogCapture log;
  LiveRunner empty({kA}, std::string(kAlwaysBuy), BarSize::Kind::Daily, ExecutionMode::PaperLive);
  (void)empty.on_slice(slice_of(day(0), {{Ticker::symbol("ZZZ"), zigzag(0, 50, 0)}}));
  EXPECT_TRUE(logged(log.lines(), "live portfolio eval failed: Runtime error: No accumulated bars for live eval"));

  LiveRunner failing = warm_runner("Buy = Nonesuch(C); Sell = C < 0;");
  EXPECT_EQ(failing.on_slice(slice_of(day(30), {{kA, zigzag(30, 50, 0)}}))->updates[0].action, LiveAction::Hold);
  // The expected text stops before the cause, so the check does not depend on how the unknown
  // function is worded in the message.
  EXPECT_TRUE(logged(log.lines(), "live portfolio eval failed: Runtime error: eval_signals failed: "));

  // AAA opens at half the last close: a gap like a two-for-one split, but
  // nothing is scheduled, so the history stays as it was.
  const std::string gap = "daily price gap resembles a split but no corporate action is scheduled";
  LiveRunner runner = warm_runner(kCross, 10);
  const std::vector<Bar> before = *runner.bars(kA);
  Bar halved = zigzag(10, 50, 0);
  // The four prices are halved and the volume is left alone. The bar now opens near 23.9 after a
  // last close near 49.4, a ratio of about 0.48.
  for (double* price : {&halved.o, &halved.h, &halved.l, &halved.c}) *price /= 2;
  const std::size_t lines_before = log.lines().size();
  (void)runner.on_slice(slice_of(day(10), {{kA, halved}, {kB, zigzag(10, 80, 1)}}));
  const std::vector<std::string> lines = log.lines();
  const auto gaps = std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end(),
                                  [&](const std::string& line) { return line.find(gap) != std::string::npos; });
  EXPECT_EQ(gaps, 1);  // AAA only
  EXPECT_TRUE(logged(lines, "AAA"));
  // The history now has 11 bars against the 10 saved, so this form of std::equal compares the
  // first ten and ignores the new one.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), runner.bars(kA)->begin()));
  EXPECT_TRUE(runner.corporate_actions().empty());

  // The same gap with the split scheduled is no warning: the split applies.
  LiveRunner scheduled = warm_runner(kCross, 10);
  scheduled.seed_corporate_actions({CorporateAction{kA, day(10), 2.0, "schedule", std::string("split-2")}});
  // The warning from the unscheduled gap is still in the capture, so the search must start after
  // it or the check below would find the old line.
  const std::size_t lines_scheduled = log.lines().size();
  (void)scheduled.on_slice(slice_of(day(10), {{kA, halved}}));
  const std::vector<std::string> after = log.lines();
  EXPECT_FALSE(logged(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(lines_scheduled), after.end()),
                      gap));
  EXPECT_DOUBLE_EQ(scheduled.bars(kA)->front().c, before.front().c / 2);
}

// A reference series reaches the script through cross-symbol access, cut at
// the latest bar of the run's own instruments.
TEST(LiveRunner, TheScriptReadsReferenceSeriesUpToTheLatestBar) {
  const char* script = "Buy = Foreign(\"REF\", \"C\") > 500; Sell = C < 0;";
  const Ticker ref = Ticker::symbol("REF");
  // These closes stay near 1000, far above the script's 500. Buy is therefore true wherever a
  // reference value exists, and Hold means the script saw none.
  std::vector<Bar> reference = history(40, 1000, 2);
  const struct {
    const char* name;
    std::size_t first;  // the reference's first bar
    LiveAction action;
  } cases[] = {
      {"covering the history", 0, LiveAction::Buy},
      {"from the slice's own bar", 30, LiveAction::Buy},
      {"only after the latest bar", 31, LiveAction::Hold},
  };
  for (const auto& c : cases) {
    LiveRunner runner({kA}, std::string(script), BarSize::Kind::Daily, ExecutionMode::PaperLive);
    runner.seed_warmup(kA, history(30, 50, 0));
    // The reference runs to day 39 in all three cases, beyond the slice at day 30. A series
    // starting at day 30 leaves one usable bar, while one starting at day 31 is cut away
    // completely, so the script cannot look ahead.
    runner.seed_reference_series(ref, std::vector<Bar>(reference.begin() + static_cast<std::ptrdiff_t>(c.first), reference.end()));
    const std::optional<LiveFrontier> frontier = runner.on_slice(slice_of(day(30), {{kA, zigzag(30, 50, 0)}}));
    EXPECT_EQ(frontier->updates[0].action, c.action) << c.name;
    EXPECT_EQ(frontier->updates.size(), 1u) << c.name;  // a reference is read, never evaluated
  }
}

// A live bar stamped before the first bar of the history (a garbled stamp
// the consolidator passed on) is no bar of the run: it is left out of the
// history and its instrument holds, while the slice's other bars go on (and
// take the one open position that the held instrument does not contend for).
TEST(LiveRunner, ALiveBarBeforeTheHistoryIsRefused) {
  const char* script = "SetOption(\"MaxOpenPositions\", 1); Buy = C > 0; Sell = C < 0;";
  const Bar garbled{50, 51, 49, 50.5, 10, make_utc(1970, 1, 1, 0, 0, 5)};
  const struct {
    const char* name;
    SourceBarKind kind;
  } cases[] = {
      {"ordinary", SourceBarKind::Standard},
      {"preview", SourceBarKind::PreClosePreviewBar},
      {"canonical", SourceBarKind::CanonicalSessionBar},
  };
  for (const auto& c : cases) {
    const history_testing::LogCapture log;
    LiveRunner runner = warm_runner(script);
    const std::vector<Bar> before = *runner.bars(kA);
    LiveSliceMetadata metadata;
    // The canonical case sets no session key, and the slice is still evaluated. The refusal of the
    // garbled bar must hold for all three kinds of bar.
    metadata.source_bar_kind = c.kind;
    const std::optional<LiveFrontier> frontier =
        runner.on_slice(slice_of(day(30), {{kA, garbled}, {kB, zigzag(30, 80, 1)}}, metadata));
    ASSERT_TRUE(frontier) << c.name;
    ASSERT_EQ(frontier->updates.size(), 2u) << c.name;
    EXPECT_EQ(frontier->updates[0].ticker, kA) << c.name;
    EXPECT_EQ(frontier->updates[0].action, LiveAction::Hold) << c.name;
    EXPECT_FALSE(frontier->updates[0].signals) << c.name;
    EXPECT_EQ(frontier->updates[0].position, 0) << c.name;
    EXPECT_EQ(frontier->updates[0].bar_count, 30u) << c.name;
    EXPECT_EQ(frontier->updates[1].action, LiveAction::Buy) << c.name;
    EXPECT_EQ(frontier->evaluated_bar_count, 31u) << c.name;  // the axis of the bars held, not 1970's
    // With both end iterators given, the lengths are compared too, so an extra bar in AAA's
    // history would fail here even if the first 30 matched.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), runner.bars(kA)->begin(), runner.bars(kA)->end())) << c.name;
    EXPECT_TRUE(logged(log.lines(), "before the first bar of its history")) << c.name;

    // The next bar of the instrument is merged and evaluated as usual.
    const std::optional<LiveFrontier> next = runner.on_slice(slice_of(day(31), {{kA, zigzag(31, 50, 0)}}));
    ASSERT_TRUE(next) << c.name;
    EXPECT_TRUE(next->updates[0].signals) << c.name;
    EXPECT_EQ(next->updates[0].bar_count, 31u) << c.name;
  }

  // BBB's bar corrects its last one, so both rows end on a bar of their own
  // and AAA's last signals would contend for the one open position.
  LiveRunner contended = warm_runner(script);
  // The script sets no PositionScore and ties go by ticker text, so AAA would win the slot if its
  // old signals took part. BBB's Buy shows that the refused instrument stays out of the ranking.
  const std::optional<LiveFrontier> frontier =
      contended.on_slice(slice_of(day(29), {{kA, garbled}, {kB, zigzag(29, 80, 1)}}));
  ASSERT_TRUE(frontier);
  EXPECT_EQ(frontier->updates[0].action, LiveAction::Hold);
  EXPECT_EQ(frontier->updates[1].action, LiveAction::Buy);
  EXPECT_EQ(contended.positions().at(kB), 1);
}

// The kept columns against a runner that converts the whole history anew
// at every step: bars appended, a bar landing inside the history, repairs.
TEST(LiveRunner, KeptColumnsEvaluateAsAFreshConversion) {
  LiveRunner kept = warm_runner(kCross, 20);
  for (std::size_t i = 20; i < 45; ++i) {
    std::vector<std::pair<Ticker, Bar>> bars = {{kA, zigzag(i, 50, 0)}, {kB, zigzag(i, 80, 1)}};
    // This bar overwrites day 25 while the history already reaches day 29, so columns that were
    // just extended at the end would keep the old values. AAA gets no day 30 bar in this step.
    if (i == 30) bars[0].second = Bar{60, 61, 59, 60.5, 7, day(25)};  // inside the history
    // The repair must come before the fresh runner is built, because that runner copies its bars
    // from this one and has to start from the corrected history.
    if (i == 35) kept.repair_bars(kB, {Bar{70, 71, 69, 70.5, 7, day(34)}});
    LiveRunner fresh({kA, kB}, std::string(kCross), BarSize::Kind::Daily, ExecutionMode::PaperLive);
    for (const Ticker& ticker : {kA, kB}) {
      fresh.seed_warmup(ticker, *kept.bars(ticker));
      // Positions are carried over as well as bars. After an earlier cross the kept runner may be
      // long on a Hold bar, and a fresh runner starting flat would report a different position.
      fresh.seed_broker_position(ticker, static_cast<double>(kept.positions().at(ticker)));
    }
    const TimeSlice slice = slice_of(day(i), bars);
    const std::optional<LiveFrontier> a = kept.on_slice(slice);
    const std::optional<LiveFrontier> b = fresh.on_slice(slice);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b) << "step " << i;
  }
}

// A stub broker with fixed holdings: long 10 AAA, short 2 BBB and 1 of X, which is no instrument
// of the runs below. The failure flag affects account_snapshot alone; get_account_holdings answers
// regardless.
class HoldingBroker final : public Brokerage {
 public:
  explicit HoldingBroker(bool fail) : fail_(fail) {}
  double get_cash_balance() const override { return 0; }
  std::vector<BrokerPosition> get_account_holdings() const override { return snapshot().positions; }
  std::vector<BrokerOrder> get_open_orders() const override { return {}; }
  std::string place_order(const OrderRequest&) const override { return "1"; }
  void cancel_order(const std::string&) const override {}
  std::string amend_order(const std::string& id, const OrderRequest&) const override { return id; }
  BrokerAccountSnapshot account_snapshot() const override {
    if (fail_) throw InterpreterError::runtime("broker unreachable");
    return snapshot();
  }

 private:
  static BrokerAccountSnapshot snapshot() {
    BrokerAccountSnapshot out;
    for (const auto& [ticker, qty] : {std::pair{kA, 10.0}, std::pair{kB, -2.0}, std::pair{Ticker::symbol("X"), 1.0}}) {
      BrokerPosition position;
      position.ticker = ticker;
      position.qty = qty;
      out.positions.push_back(position);
    }
    return out;
  }
  bool fail_;
};

TEST(LiveSetup, TheRunnerTakesEveryBrokerPosition) {
  LiveRunner runner({kA, kB}, std::nullopt, BarSize::Kind::Daily, ExecutionMode::Live);
  const BrokerAccountSnapshot snapshot = initialize_live_runner(runner, HoldingBroker(false));
  EXPECT_EQ(snapshot.positions.size(), 3u);
  EXPECT_EQ(runner.positions().at(kA), 1);
  EXPECT_EQ(runner.positions().at(kB), -1);
  // Positions are taken even for a ticker outside the run, unlike warm-up bars, which are ignored
  // for such tickers.
  EXPECT_EQ(runner.positions().at(Ticker::symbol("X")), 1);

  LiveRunner untouched({kA}, std::nullopt, BarSize::Kind::Daily, ExecutionMode::Live);
  // The broker's error reaches the caller, and the runner keeps what it had: one entry for its own
  // instrument, still flat.
  EXPECT_THROW(initialize_live_runner(untouched, HoldingBroker(true)), InterpreterError);
  EXPECT_EQ(untouched.positions().size(), 1u);
  EXPECT_EQ(untouched.positions().at(kA), 0);
}

}  // namespace zir::runner_test
