// The daily swing runtime over the built-in exchange hours (the
// trading-hours service is unreachable): resolution and its refusals, the
// watermark, the minute bootstrap and live ingestion, the quality
// aggregate, the swing status event, and the edge cycle driven by moving
// the runtime's monotonic clock.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "app/app_test_support.h"
#include "app/live/scripted_history.h"
#include "app/live/supervisor/swing_runtime.h"
#include "app/shell/runtime.h"
#include "support/captured_log.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/in_memory_providers.h"

namespace quenlor::app {
namespace swing_runtime_test {

using namespace std::chrono_literals;
using zir::Bar;
using zir::Ticker;
using zir::UtcDateTime;

// Monday 2026-03-02 in New York (UTC-5): open 14:30, close 21:00 UTC.
const UtcDateTime kOpen = zir::make_utc(2026, 3, 2, 14, 30);
const UtcDateTime kClose = zir::make_utc(2026, 3, 2, 21, 0);

// The open equals the close, and the high and low sit one either side, so a close of 10 gives 10,
// 11, 9, 10. The fields run open, high, low, close, volume, time.
Bar minute_bar(UtcDateTime t, double close, std::int64_t volume = 100) {
  return Bar{close, close + 1, close - 1, close, volume, t};
}

using live_testing::ScriptedHistory;

// Every minute from the open to `end` (exclusive).
std::vector<Bar> minutes_until(UtcDateTime end, double close = 10) {
  std::vector<Bar> out;
  // `end` itself gets no bar: kOpen + 10min yields ten bars, 14:30 to 14:39. An `end` at or before
  // the open yields none.
  for (UtcDateTime t = kOpen; t < end; t += 1min) out.push_back(minute_bar(t, close));
  return out;
}

// Each case resolves a runtime, usually bootstraps it from scripted history, moves the shared
// clock and runs single ticks by hand. No edge fires on its own, so the order of those calls
// decides what a case sees.
struct SwingFixture : ::testing::Test {
  SwingFixture() : hours("QUENLOR_DATA_URL", "http://127.0.0.1:1") {}

  // block_on wants a value it can make empty.
  static boost::asio::awaitable<std::optional<SwingLiveRuntime>> resolved(async::BlockingPool& pool,
                                                                         std::vector<Ticker> tickers, UtcDateTime now,
                                                                         bool merge,
                                                                         std::shared_ptr<zir::ManualClock> clock) {
    // A coroutine taking its arguments by value, so the tickers and the clock live in its frame.
    // The pool is only referenced and must outlive the call.
    co_return co_await resolve_swing_runtime(pool, std::move(tickers), 0, now, merge, std::move(clock));
  }
  // Hands the fixture's own clock to the runtime, which is why advancing `clock` moves the time of
  // a runtime that is already resolved. A refusal comes out of block_on as an exception.
  SwingLiveRuntime resolve(std::vector<Ticker> tickers, UtcDateTime now, bool merge = false) {
    return std::move(*t.app.runtime().block_on(resolved(t.app.runtime().blocking(), std::move(tickers), now, merge, clock)));
  }
  // Returns the text of the exception, or "resolved" when none was thrown, so an unexpected
  // success shows up as a plain string mismatch.
  std::string refusal(std::vector<Ticker> tickers, UtcDateTime now) {
    try {
      (void)resolve(std::move(tickers), now);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "resolved";
  }
  // Fills the runtime's accumulators with minutes up to the watermark, for the runtime's own
  // tickers, and returns the resulting quality. A case that needs only some tickers loaded calls
  // bootstrap_swing_runtime directly.
  zir::BarQualityMetadata bootstrap(SwingLiveRuntime& runtime, std::shared_ptr<ScriptedHistory> provider,
                                    UtcDateTime watermark) {
    return t.app.runtime().block_on(bootstrap_swing_runtime(t.app.runtime().blocking(), runtime.tickers, provider,
                                                            runtime, watermark, true));
  }
  // Runs exactly one edge tick. The slices it drives are appended to `driven`, which is not
  // cleared between ticks, so size checks count from the start of the case.
  SwingEdgeTick tick(SwingLiveRuntime& runtime, std::shared_ptr<ScriptedHistory> provider) {
    SwingEdgeInputs in;
    in.app = &t.app;
    in.pool = &t.app.runtime().blocking();
    in.run_id = "R";
    in.provider = provider;
    in.tickers = runtime.tickers;
    const SwingSliceDriver drive = [this](std::shared_ptr<zir::TimeSlice> slice) -> boost::asio::awaitable<bool> {
      // A copy is kept, so later checks do not depend on what becomes of the shared slice after
      // the tick.
      driven.push_back(*slice);
      co_return false;
    };
    return t.app.runtime().block_on(run_swing_edge_tick(in, runtime, drive));
  }
  // Moves the runtime's time to `at` (never back).
  void move_to(const SwingLiveRuntime& runtime, UtcDateTime at) { clock->advance(at - runtime.clock.now()); }

  // Declared before the app: members are built in order and destroyed in reverse, so the
  // unreachable address is in force for the app's whole life.
  test_support::ScopedEnv hours;
  std::shared_ptr<zir::ManualClock> clock = std::make_shared<zir::ManualClock>();
  app_testing::TestApp t;
  std::vector<zir::TimeSlice> driven;
};

const Ticker kA = Ticker::symbol("AAA");
const Ticker kB = Ticker::symbol("BBB");
const Ticker kIb = zir::IbContract{"AAPL", 265598, "STK", "NASDAQ", "USD", std::nullopt};
const Ticker kFutuHk = zir::FutuSecurity{zir::FutuMarket::HK, "00700", std::nullopt};
// The same symbol as kIb but another kind of ticker, which shows that a shared symbol does not
// make one venue.
const Ticker kFutuUs = zir::FutuSecurity{zir::FutuMarket::US, "AAPL", std::nullopt};

TEST_F(SwingFixture, ResolutionRefusesMixedUniversesAndDerivesTheRealization) {
  constexpr const char* kCross =
      "daily swing live does not support cross-exchange/session ticker universes; arm one venue per run";
  EXPECT_EQ(refusal({}, kOpen), "daily swing live requires at least one ticker");
  EXPECT_EQ(refusal({kIb, kFutuHk}, kOpen), kCross);
  EXPECT_EQ(refusal({kIb, kFutuUs}, kOpen), kCross);

  // One universe for each realization: plain symbols have no closing auction to use, the IB
  // contract gets the native close order, and the Hong Kong security gets the exchange's auction.
  const struct {
    std::vector<Ticker> tickers;
    zir::AuctionRealization realization;
  } cases[] = {
      {{kA, kB}, zir::AuctionRealization::Disabled},
      {{kIb}, zir::AuctionRealization::NativeMoc},
      {{kFutuHk}, zir::AuctionRealization::HkAuction},
  };
  for (const auto& c : cases) {
    const SwingLiveRuntime runtime = resolve(c.tickers, kOpen);
    EXPECT_EQ(runtime.realization, c.realization) << c.tickers[0].to_string();
    EXPECT_EQ(runtime.accumulators.size(), c.tickers.size());
  }
  // A ticker listed twice keeps one accumulator.
  EXPECT_EQ(resolve({kA, kA}, kOpen).accumulators.size(), 1u);
}

TEST_F(SwingFixture, TheSessionAfterAFridayIsTheMonday) {
  // 15:00 UTC is 10:00 in New York, inside Friday's session, so the current session is the 6th and
  // the next one skips the weekend to the 9th.
  const SwingLiveRuntime friday = resolve({kA}, zir::make_utc(2026, 3, 6, 15, 0));
  EXPECT_EQ(friday.session.trading_date, zir::TradingDate(std::chrono::year(2026), std::chrono::March, std::chrono::day(6)));
  ASSERT_TRUE(friday.next_session.has_value());
  EXPECT_EQ(friday.next_session->trading_date,
            zir::TradingDate(std::chrono::year(2026), std::chrono::March, std::chrono::day(9)));
}

TEST(SwingWatermark, RoundsDownToThePeriodAndStepsOneNanosecondBack) {
  // The 400 ms show that the fraction of a second is dropped before the nanosecond is taken off.
  const UtcDateTime t = zir::make_utc(2026, 3, 2, 10, 7, 23) + 400ms;
  const UtcDateTime previous_second = zir::make_utc(2026, 3, 2, 10, 7, 23) - 1ns;
  // With a period of 60, 10:07:23.4 rounds down to 10:07:00 and ends at 10:06:59.999999999, the
  // last instant of the last full minute. With 5 it rounds to 10:07:20. A period of 0 gives the
  // same result as 1, the whole second.
  const struct {
    std::uint64_t period;
    UtcDateTime expected;
  } cases[] = {
      {60, zir::make_utc(2026, 3, 2, 10, 7) - 1ns},
      {5, zir::make_utc(2026, 3, 2, 10, 7, 20) - 1ns},
      {0, previous_second},
      {1, previous_second},
  };
  for (const auto& c : cases) EXPECT_EQ(native_subdaily_watermark(t, c.period), c.expected) << c.period;
}

TEST_F(SwingFixture, AWatermarkBeforeTheOpenRequestsNothing) {
  SwingLiveRuntime runtime = resolve({kA, kB}, kOpen - 1h);
  auto provider = std::make_shared<ScriptedHistory>([](const zir::DataRequest&) { return std::vector<Bar>{}; });
  // One nanosecond before the open no session minute has finished, so there is no range to ask
  // for. Both tickers count as missing, but the state is Backfilling rather than DataGap.
  const auto quality = bootstrap(runtime, provider, kOpen - 1ns);
  EXPECT_TRUE(provider->requests().empty());
  EXPECT_EQ(quality.state, zir::DataQualityState::Backfilling);
  EXPECT_EQ(quality.missing_tickers, (std::vector<Ticker>{kA, kB}));
}

TEST_F(SwingFixture, OneFailingBootstrapFetchIsLoggedAndTheOtherTickerStands) {
  CapturedLog log(quenlor::log::Level::warn);
  // The last nanosecond of the tenth minute, so the bars of 14:30 to 14:39 are all due and the one
  // of 14:40 is not.
  const UtcDateTime watermark = kOpen + 10min - 1ns;
  SwingLiveRuntime runtime = resolve({kA, kB}, kOpen + 10min);
  auto provider = std::make_shared<ScriptedHistory>([&](const zir::DataRequest& request) {
    if (request.ticker == kB) throw zir::InterpreterError::runtime("no minutes");
    return minutes_until(kOpen + 10min);
  });
  const auto quality = bootstrap(runtime, provider, watermark);
  // Both tickers ask for the same bar size and range, so the checks on the first request hold
  // whichever ticker it belongs to.
  ASSERT_EQ(provider->requests().size(), 2u);
  EXPECT_EQ(provider->requests()[0].bar_size, zir::BarSize::Kind::Minute1);
  EXPECT_EQ(provider->requests()[0].start_date, kOpen);
  EXPECT_EQ(provider->requests()[0].end_date, watermark);
  EXPECT_EQ(log.containing("swing Minute1 bootstrap failed; edge orders remain ineligible").size(), 1u);
  // The failure is contained: bootstrap returns instead of throwing, and only the ticker whose
  // fetch failed is listed as missing.
  EXPECT_EQ(quality.state, zir::DataQualityState::DataGap);
  EXPECT_EQ(quality.missing_tickers, std::vector<Ticker>{kB});
}

TEST_F(SwingFixture, LiveBarsMergeOrReplaceTheirMinuteAndStrangersAreRefused) {
  const UtcDateTime watermark = kOpen + 2min - 1ns;
  for (const bool merge : {true, false}) {
    SCOPED_TRACE(merge ? "merge" : "replace");
    SwingLiveRuntime runtime = resolve({kA, kB}, kOpen + 2min, merge);
    auto provider = std::make_shared<ScriptedHistory>([](const zir::DataRequest&) { return minutes_until(kOpen + 2min); });
    (void)bootstrap(runtime, provider, watermark);
    // The first minute after the two bootstrapped ones, so what is held there comes from the live
    // bars alone.
    const UtcDateTime third = kOpen + 2min;
    zir::TimeSlice first;
    first.bars.emplace(kA, Bar{10, 12, 9, 11, 100, third});
    zir::TimeSlice second;
    // Five seconds later but in the same minute, so it must land in the entry that the first bar
    // opened.
    second.bars.emplace(kA, Bar{11, 13, 8, 10.5, 50, third + 5s});
    (void)ingest_swing_observations(runtime, first);
    (void)ingest_swing_observations(runtime, second);
    const Bar held = runtime.accumulators.at(kA).minutes().at(third);
    if (merge) {
      // The first open stays at 10, the high is max(12, 13) = 13, the low is min(9, 8) = 8, the
      // close is the latest, 10.5, and the volumes add up to 150. The time is compared with
      // itself, so it plays no part.
      EXPECT_EQ(held, (Bar{10, 13, 8, 10.5, 150, held.t}));
    } else {
      EXPECT_EQ(held.c, 10.5);
      // The volume tells the modes apart: 50 is the second bar alone, where merging gives 150. The
      // high is 13 in both modes.
      EXPECT_EQ(held.v, 50);
      EXPECT_EQ(held.h, 13);
    }
    zir::TimeSlice stranger;
    stranger.bars.emplace(kA, Bar{10, 11, 9, 10, 1, third});
    // A known ticker travels in the same slice, so its presence does not excuse the unknown one.
    stranger.bars.emplace(Ticker::symbol("ZZZ"), Bar{10, 11, 9, 10, 1, third});
    try {
      (void)ingest_swing_observations(runtime, stranger);
      ADD_FAILURE() << "a ticker outside the runtime was taken";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "daily swing feed produced unexpected ticker ZZZ");
    }
  }
}

TEST_F(SwingFixture, OneBackfillingTickerMakesTheSessionBackfilling) {
  SwingLiveRuntime runtime = resolve({kA, kB}, kOpen + 10min);
  auto provider = std::make_shared<ScriptedHistory>([](const zir::DataRequest&) {
    // Dropping index 3 removes the 14:33 bar. The opening bar stays, so kA has a gap but has seen
    // its open.
    auto bars = minutes_until(kOpen + 10min);
    bars.erase(bars.begin() + 3);  // a gap
    return bars;
  });
  (void)t.app.runtime().block_on(
      bootstrap_swing_runtime(t.app.runtime().blocking(), {kA}, provider, runtime, kOpen + 10min - 1ns, true));
  const auto quality = aggregate_swing_quality(runtime, kOpen + 10min);
  // kB was left out of the bootstrap above. Its unfinished backfill decides the state of the whole
  // session, even though kA already has a known gap.
  EXPECT_EQ(quality.state, zir::DataQualityState::Backfilling) << "BBB never bootstrapped";
  EXPECT_FALSE(quality.opening_bar_seen);
  EXPECT_EQ(quality.missing_tickers, (std::vector<Ticker>{kA, kB}));
  // A missing interval is named by the start of its minute, here 14:33.
  EXPECT_EQ(quality.missing_intervals, std::vector<UtcDateTime>{kOpen + 3min});
}

TEST_F(SwingFixture, TheSwingStatusCarriesNoTickersAndNoExecution) {
  // Resolved but not bootstrapped, which is why the quality reported below is still backfilling.
  const SwingLiveRuntime runtime = resolve({kIb}, kOpen + 1min);
  emit_swing_status(t.app, "R1", runtime, aggregate_swing_quality(runtime, kOpen), runtime.realization);
  const auto events = t.sink->named("zir-live-frontier");
  ASSERT_EQ(events.size(), 1u);
  const auto& payload = events[0].payload;
  EXPECT_EQ(payload["runId"], "R1");
  EXPECT_EQ(payload["tickers"], codec::JsonValue::array());
  EXPECT_EQ(payload["alignedFrontierBars"], 0);
  EXPECT_FALSE(payload.contains("execution"));
  const auto& metadata = payload["metadata"];
  // The status names no next session, unlike the slice of a canonical close, which carries it.
  EXPECT_TRUE(metadata["next_session"].is_null());
  EXPECT_EQ(metadata["source_bar_kind"], "intraday_observation");
  EXPECT_EQ(metadata["realization"], "native_moc");
  EXPECT_EQ(metadata["quality"]["state"], "backfilling");
  EXPECT_FALSE(metadata["ack_deadline"].is_null()) << "the native close's submit deadline";
}

TEST_F(SwingFixture, APreCloseDecisionWithOneFailingPreviewStillFires) {
  CapturedLog log(quenlor::log::Level::warn);
  SwingLiveRuntime runtime = resolve({kA, kB}, kOpen + 10min);
  auto provider = std::make_shared<ScriptedHistory>([](const zir::DataRequest& request) {
    auto bars = minutes_until(kClose);
    // Only kB loses a minute, 14:35, so one preview can be built and the other cannot.
    if (request.ticker == kB) bars.erase(bars.begin() + 5);
    return bars;
  });
  // Read from the resolved schedule instead of written out, so the case follows the schedule's own
  // rule for the decision time.
  const UtcDateTime pre_close = runtime.schedule.pre_close_decision_at;
  (void)bootstrap(runtime, provider, pre_close - 1ns);
  // The open's edge is also due by this time. Marking it as handled leaves the pre-close decision
  // for the single tick below.
  runtime.fired_edges = {zir::SessionEdge::OpenReconcile};
  move_to(runtime, pre_close + 1s);
  const SwingEdgeTick outcome = tick(runtime, provider);
  ASSERT_TRUE(outcome.edge.has_value());
  EXPECT_EQ(outcome.edge->edge, zir::SessionEdge::PreCloseDecision);
  EXPECT_FALSE(outcome.error.has_value());
  ASSERT_EQ(driven.size(), 1u);
  const zir::TimeSlice& slice = driven[0];
  // The ticker without an eligible preview is left out of the bars and named in the quality's
  // missing tickers, while the edge still counts as fired.
  EXPECT_EQ(slice.bars.size(), 1u);
  EXPECT_TRUE(slice.bars.contains(kA));
  EXPECT_EQ(slice.metadata.source_bar_kind, zir::SourceBarKind::PreClosePreviewBar);
  ASSERT_TRUE(slice.metadata.quality.has_value());
  EXPECT_EQ(slice.metadata.quality->state, zir::DataQualityState::DataGap);
  EXPECT_TRUE(slice.metadata.quality->is_estimate);
  EXPECT_EQ(slice.metadata.quality->missing_tickers, std::vector<Ticker>{kB});
  EXPECT_TRUE(runtime.fired_edges.contains(zir::SessionEdge::PreCloseDecision));
  EXPECT_TRUE(log.has("pre-close preview is ineligible"));
}

TEST_F(SwingFixture, ACanonicalCloseWaitsForPublishedBarsThenRollsToTheNextSession) {
  SwingLiveRuntime runtime = resolve({kA}, kOpen + 10min);
  // Atomic because the history callback may run on a pool thread while the test's own thread sets
  // the flag.
  std::atomic<bool> published{false};
  auto provider = std::make_shared<ScriptedHistory>([&](const zir::DataRequest& request) {
    if (request.bar_size == zir::BarSize::Kind::Daily) {
      if (!published) return std::vector<Bar>{};
      // Agrees with the minutes: 14:30 to 21:00 is 390 minutes of 100 shares, or 39000, with the
      // same open, high, low and close. The time is the one the accumulator expects for its daily
      // bar.
      return std::vector<Bar>{Bar{10, 11, 9, 10, 39000, runtime.accumulators.at(kA).resolved().canonical_daily_timestamp}};
    }
    return minutes_until(kClose);
  });
  (void)bootstrap(runtime, provider, kClose - 1ns);
  // Every earlier edge is handled.
  runtime.fired_edges = {zir::SessionEdge::OpenReconcile, zir::SessionEdge::PreCloseDecision};
  move_to(runtime, runtime.schedule.canonical_close_at);
  // Both keys are copied before the ticks, because a completed close rolls the runtime and
  // overwrites its session fields.
  const zir::SessionKey today = runtime.session;
  const std::optional<zir::SessionKey> tomorrow = runtime.next_session;

  // The edge is reported although nothing was driven. It must stay out of fired_edges, or the
  // later attempt would never happen.
  SwingEdgeTick first = tick(runtime, provider);
  ASSERT_TRUE(first.edge.has_value());
  EXPECT_EQ(first.edge->edge, zir::SessionEdge::CanonicalClose);
  EXPECT_TRUE(driven.empty()) << "a close that did not reconcile is not evaluated";
  EXPECT_FALSE(runtime.fired_edges.contains(zir::SessionEdge::CanonicalClose));
  // 4 s after the failed attempt is too early; the further second below makes 5 s, when the close
  // is tried again and finds the published bar.
  clock->advance(4s);
  EXPECT_FALSE(tick(runtime, provider).edge.has_value()) << "retried no sooner than 5 s";
  published = true;
  clock->advance(1s);
  const SwingEdgeTick second = tick(runtime, provider);
  ASSERT_TRUE(second.edge.has_value());
  ASSERT_EQ(driven.size(), 1u);
  EXPECT_EQ(driven[0].metadata.source_bar_kind, zir::SourceBarKind::CanonicalSessionBar);
  EXPECT_EQ(driven[0].metadata.quality->state, zir::DataQualityState::CanonicalFinal);
  EXPECT_EQ(driven[0].metadata.next_session, tomorrow);
  EXPECT_NE(runtime.session, today) << "rolled";
  EXPECT_EQ(std::optional<zir::SessionKey>(runtime.session), tomorrow);
  // The handled edges belong to the finished session. Keeping them would stop the same edges from
  // firing in the new one.
  EXPECT_TRUE(runtime.fired_edges.empty());
  const auto status = t.sink->named("zir-live-frontier");
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.back().payload["metadata"]["quality"]["state"], "backfilling");
}

TEST_F(SwingFixture, ARollThatFindsTheSameSessionKeepsTheRuntime) {
  // The trading-hours service moves today's close past the canonical close:
  // the session in effect then is still today's.
  quenlor::testing::FakeHttpServer service;
  // Read at each request, so flipping it changes the answer of later lookups without touching a
  // schedule already resolved.
  std::atomic<bool> late{false};
  service.route("GET", "/api/v1/markets/trading-hours", [&](const quenlor::testing::RecordedRequest&) {
    const std::string close = late ? "2026-03-02T23:30:00Z" : "2026-03-02T21:00:00Z";
    return quenlor::testing::FakeReply{
        .status = 200,
        .body = R"({"success":true,"data":{"markets":[{"calendar":"XNYS","sessions":[{"session_date":"2026-03-02",)"
                R"("open_utc":"2026-03-02T14:30:00Z","break_start_utc":null,"break_end_utc":null,"close_utc":")" +
                close + R"("}]}]}})",
        .content_type = "application/json"};
  });
  // Overrides the fixture's unreachable address for this case. It is declared after the service,
  // so it is undone before the service goes away.
  test_support::ScopedEnv data("QUENLOR_DATA_URL", service.base_url());
  CapturedLog log(quenlor::log::Level::warn);
  SwingLiveRuntime runtime = resolve({kA}, kOpen + 10min);
  auto provider = std::make_shared<ScriptedHistory>([&](const zir::DataRequest& request) {
    if (request.bar_size == zir::BarSize::Kind::Daily) return std::vector<Bar>{Bar{10, 11, 9, 10, 1, zir::make_utc(2026, 3, 2)}};
    return minutes_until(kClose);
  });
  (void)bootstrap(runtime, provider, kClose - 1ns);
  runtime.fired_edges = {zir::SessionEdge::OpenReconcile, zir::SessionEdge::PreCloseDecision};
  move_to(runtime, runtime.schedule.canonical_close_at);
  // Set only after the runtime was resolved with the 21:00 close. The roll's lookup then sees
  // 23:30 and finds today's session still in effect.
  late = true;
  const zir::SessionKey today = runtime.session;
  const SwingEdgeTick closed = tick(runtime, provider);
  ASSERT_TRUE(closed.edge.has_value());
  // The close is evaluated before the roll is attempted, so a roll that fails does not lose its
  // slice.
  EXPECT_EQ(driven.size(), 1u);
  EXPECT_TRUE(log.has("canonical close completed but the next exchange session is not yet resolvable"));
  EXPECT_EQ(runtime.session, today) << "the finished session's runtime stays";
  EXPECT_TRUE(runtime.fired_edges.contains(zir::SessionEdge::CanonicalClose));
  // Longer than the 5 s retry delay, so the silence comes from the edge being handled and not from
  // waiting.
  clock->advance(10s);
  EXPECT_FALSE(tick(runtime, provider).edge.has_value()) << "its canonical close stays handled";
}

TEST_F(SwingFixture, TheOpeningAuctionIsSubmittedOnceAndItsSliceHasNoBars) {
  // Hong Kong, Monday 2026-03-02: open 01:30 UTC, opening auction input
  // from 01:00 UTC.
  const UtcDateTime hk_open = zir::make_utc(2026, 3, 2, 1, 30);
  // 00:50 UTC, ten minutes before the auction starts taking input, so the runtime exists before
  // the opening submission is due.
  SwingLiveRuntime runtime = resolve({kFutuHk}, hk_open - 40min);
  ASSERT_TRUE(runtime.schedule.opening_auction.has_value());
  auto provider = std::make_shared<ScriptedHistory>([](const zir::DataRequest&) { return std::vector<Bar>{}; });
  const UtcDateTime input_start = runtime.schedule.opening_auction->input_start;
  // 4 s into the input period nothing is offered; the submission comes at 5 s, after the next
  // advance.
  move_to(runtime, input_start + 4s);
  EXPECT_FALSE(tick(runtime, provider).edge.has_value());
  clock->advance(1s);
  const SwingEdgeTick opening = tick(runtime, provider);
  ASSERT_TRUE(opening.edge.has_value());
  EXPECT_EQ(opening.edge->edge, zir::SessionEdge::AuctionSubmit);
  ASSERT_EQ(driven.size(), 1u);
  EXPECT_TRUE(driven[0].bars.empty());
  EXPECT_EQ(driven[0].metadata.auction_phase, zir::AuctionPhase::Opening);
  EXPECT_EQ(driven[0].metadata.source_bar_kind, zir::SourceBarKind::Control);
  EXPECT_EQ(driven[0].metadata.quality->state, zir::DataQualityState::LiveCompleteSoFar);
  // The opening has a flag of its own, because the closing submission uses the same AuctionSubmit
  // edge and must still be able to fire later.
  EXPECT_TRUE(runtime.opening_submitted);
  EXPECT_FALSE(tick(runtime, provider).edge.has_value()) << "offered once per runtime";

  // The closing auction's submission comes after the close.
  runtime.fired_edges = {zir::SessionEdge::OpenReconcile, zir::SessionEdge::PreCloseDecision};
  move_to(runtime, *runtime.schedule.auction_submit_at);
  const SwingEdgeTick closing = tick(runtime, provider);
  ASSERT_TRUE(closing.edge.has_value());
  EXPECT_EQ(closing.edge->edge, zir::SessionEdge::AuctionSubmit);
  // Only the phase tells this submission from the opening one. `driven` still holds the earlier
  // slice, hence back().
  EXPECT_EQ(driven.back().metadata.auction_phase, zir::AuctionPhase::Closing);
  EXPECT_TRUE(driven.back().bars.empty());
}

}  // namespace swing_runtime_test
}  // namespace quenlor::app
