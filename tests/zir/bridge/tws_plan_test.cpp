// How a TWS history request is cut into bridge requests: modes, chunk
// plans, reply time-outs, the end-time text, the pacing of requests.
#include <gtest/gtest.h>

#include "bridge_fixtures.h"
#include "zir/bridge/tws/tws_pacing.h"
#include "zir/bridge/tws/tws_plan.h"

namespace zir::bridge_test {
namespace {

using Unit = TwsHistoricalStep::Unit;

// All windows are counted back from this instant in 24-hour blocks, and UTC has no clock changes,
// so the chunk ends expected below keep the time 20:00:00.
const UtcDateTime kEnd = make_utc(2024, 3, 15, 20, 0);

// Puts a whole plan into one string, so that a single comparison checks the number of chunks,
// their order, steps and ends, and a failure prints the full plan. An empty plan gives an empty
// string.
std::string plan_text(const std::vector<TwsHistoricalChunk>& chunks) {
  std::string out;
  for (const TwsHistoricalChunk& chunk : chunks) {
    if (!out.empty()) out += ", ";
    out += chunk.step.duration_text() + " @" + format_tws_historical_end(chunk.end);
  }
  return out;
}

// Leaves out the ends, for cases where only the count and size of the chunks matter.
std::string steps_text(const std::vector<TwsHistoricalChunk>& chunks) {
  std::string out;
  for (const TwsHistoricalChunk& chunk : chunks) {
    if (!out.empty()) out += ", ";
    out += chunk.step.duration_text();
  }
  return out;
}

// Full steps are laid back from the window's end, so the leftover stands first in the plan and is
// asked for with a day to spare. With 15 mins the 4 M chunks end 112 days apart, 4 times 28, which
// is shorter than any four calendar months, so neighbours overlap instead of leaving a gap. Three
// of them account for 336 of the 365 days, and the 29 left become 30 D; with 1 min, 19 - 18 leaves
// 1 day, which becomes 2 D.
TEST(TwsPlan, SizedIntradayPlans) {
  using std::chrono::hours;
  const auto days = [](int n) { return hours(24 * n); };
  // 1 min over 19 days: 2 D, 9 D, 9 D ending E-18 d, E-9 d, E.
  EXPECT_EQ(plan_text(tws_historical_chunks_for_mode(kEnd - days(19), kEnd, BarSize::Kind::Minute1,
                                                     TwsHistMode::Parallel)),
            "2 D @20240226-20:00:00, 9 D @20240306-20:00:00, 9 D @20240315-20:00:00");
  // 15 mins over 365 days: 30 D, then three 4 M.
  EXPECT_EQ(plan_text(tws_historical_chunks_for_mode(kEnd - days(365), kEnd, BarSize::Kind::Minute15,
                                                     TwsHistMode::Sequential)),
            "30 D @20230414-20:00:00, 4 M @20230804-20:00:00, 4 M @20231124-20:00:00, 4 M @20240315-20:00:00");
  // The initial steps of the sized plan.
  const std::pair<BarSize, std::string> initial[] = {
      {BarSize::Kind::Minute1, "9 D"},  {BarSize::Kind::Minute5, "6 W"},  {BarSize::Kind::Minute15, "4 M"},
      {BarSize::Kind::Minute30, "8 M"}, {BarSize::Kind::Hour1, "12 M"},   {BarSize::Kind::Hour4, "12 M"},
      {BarSize::hours(3), "12 M"},      {BarSize::minutes(2), "16 D"},    {BarSize::minutes(3), "23 D"},
      {BarSize::minutes(4), "30 D"},    {BarSize::minutes(10), "11 W"},   {BarSize::minutes(20), "5 M"},
      {BarSize::minutes(45), "12 M"},
  };
  // 1000 days is longer than the largest step, 12 M, so the newest chunk, at the back, has the
  // full step for its bar size and is not a shortened leftover.
  for (const auto& [size, step] : initial) {
    const auto plan = tws_historical_chunks_for_mode(kEnd - days(1000), kEnd, size, TwsHistMode::Parallel);
    EXPECT_EQ(plan.back().step.duration_text(), step) << size.to_string();
  }
  // A window with no length still asks for one chunk.
  EXPECT_EQ(steps_text(tws_historical_chunks_for_mode(kEnd, kEnd, BarSize::Kind::Minute1, TwsHistMode::Parallel)),
            "1 D");
  // Legacy does not shrink its step for an empty window: the full 1 W is asked for, where the
  // sized plan above goes down to 1 D.
  EXPECT_EQ(steps_text(tws_historical_chunks_for_mode(kEnd, kEnd, BarSize::Kind::Minute5, TwsHistMode::Legacy)),
            "1 W");
}

TEST(TwsPlan, LegacyPlansUseFixedSteps) {
  // 20 days do not divide into weeks, so the count is rounded up: three chunks reach back 21 days,
  // one day past the start of the window.
  const auto plan = tws_historical_chunks_for_mode(kEnd - std::chrono::hours(24 * 20), kEnd, BarSize::Kind::Minute5,
                                                   TwsHistMode::Legacy);
  EXPECT_EQ(steps_text(plan), "1 W, 1 W, 1 W");
  // The oldest chunk starts before the window.
  EXPECT_LT(plan.front().step.request_start(plan.front().end), kEnd - std::chrono::hours(24 * 20));
  // Named kinds and the same length given in minutes must agree, as with the two 1 min rows. The
  // 29 and 30 minute rows pin the boundary where the step goes from 1 W to 1 M.
  const std::pair<BarSize, std::string> legacy[] = {
      {BarSize::Kind::Minute1, "1 D"},   {BarSize::Kind::Minute15, "1 W"}, {BarSize::Kind::Hour4, "1 M"},
      {BarSize::minutes(1), "1 D"},      {BarSize::minutes(2), "2 D"},     {BarSize::minutes(29), "1 W"},
      {BarSize::minutes(30), "1 M"},     {BarSize::hours(2), "1 M"},
  };
  for (const auto& [size, step] : legacy) {
    // One hour fits into any of these steps, so the result shows the fixed step itself, not one
    // cut to the window.
    EXPECT_EQ(tws_historical_chunks_for_mode(kEnd - std::chrono::hours(1), kEnd, size, TwsHistMode::Legacy)
                  .back()
                  .step.duration_text(),
              step)
        << size.to_string();
  }
}

TEST(TwsPlan, DailyPlansAreOneChunkAndCountAStartedDay) {
  // The unit changes with the span, and each count is rounded up: 32 days are 4.57 weeks, so 5 W;
  // 365 days are 52.14 weeks, so 53 W; 366 days are just over one year, so 2 Y. The pairs 31/32
  // and 365/366 sit on either side of a change of unit.
  const std::pair<int, std::string> spans[] = {{31, "31 D"}, {32, "5 W"}, {365, "53 W"}, {366, "2 Y"}, {1, "1 D"}};
  for (const auto& [days, step] : spans) {
    const auto plan = tws_historical_chunks_for_mode(kEnd - std::chrono::hours(24 * days), kEnd,
                                                     BarSize::Kind::Daily, TwsHistMode::Parallel);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].step.duration_text(), step) << days;
    EXPECT_EQ(plan[0].end, kEnd);
  }
  // Monday 00:00 to Friday 23:59 is five started days: Monday is asked for.
  EXPECT_EQ(steps_text(tws_historical_chunks_for_mode(make_utc(2024, 1, 15), make_utc(2024, 1, 19, 23, 59),
                                                      BarSize::Kind::Daily, TwsHistMode::Parallel)),
            "5 D");
  EXPECT_EQ(steps_text(tws_historical_chunks_for_mode(kEnd - std::chrono::minutes(5), kEnd, BarSize::Kind::Weekly,
                                                      TwsHistMode::Parallel)),
            "1 D");
}

TEST(TwsPlan, ReplyTimeOuts) {
  DataRequest request;
  request.end_date = kEnd;
  // Writes to the one request captured by reference, so each call replaces the bar size and start
  // of the call before, while the end stays at kEnd.
  auto timeout = [&](BarSize size, std::chrono::hours span) {
    request.bar_size = size;
    request.start_date = kEnd - span;
    return historical_timeout_ms(request);
  };
  EXPECT_EQ(timeout(BarSize::Kind::Minute1, std::chrono::hours(24 * 9)), 110000u);
  EXPECT_EQ(timeout(BarSize::Kind::Weekly, std::chrono::hours(24 * 10)), 45500u);
  EXPECT_EQ(timeout(BarSize::Kind::Minute15, std::chrono::hours(24 * 124)), 300000u);
  EXPECT_EQ(timeout(BarSize::Kind::Daily, std::chrono::hours(5)), 30100u);  // at least one day
  // Over the same 24 hours, coarser bars get a shorter wait: 26000 ms for 7 mins, 22000 for 1
  // hour, 21500 for 2 hours.
  EXPECT_EQ(timeout(BarSize::minutes(7), std::chrono::hours(24)), 26000u);
  EXPECT_EQ(timeout(BarSize::hours(1), std::chrono::hours(24)), 22000u);
  EXPECT_EQ(timeout(BarSize::hours(2), std::chrono::hours(24)), 21500u);

  // A usable setting replaces the computed 110000 ms, even above the 300000 that the long 15 mins
  // request gets. Zero and a number with a leading space fall back to the computed value; a plus
  // sign is accepted.
  const std::pair<std::optional<std::string>, std::uint64_t> settings[] = {
      {std::nullopt, 110000}, {"0", 110000}, {" 5000", 110000}, {"5000", 5000}, {"+7000", 7000}, {"400000", 400000},
  };
  for (const auto& [value, expected] : settings) {
    ScopedEnv env("ZIR_TWS_SYNC_TIMEOUT_MS", value);
    EXPECT_EQ(timeout(BarSize::Kind::Minute1, std::chrono::hours(24 * 9)), expected) << value.value_or("unset");
  }
}

TEST(TwsPlan, ModeAndRequestsOutstandingFromTheEnvironment) {
  // Surrounding spaces are ignored but case counts, so " seq " is understood and "SEQ" is not.
  // Unknown words give Parallel, the same as an unset variable.
  const std::pair<std::optional<std::string>, TwsHistMode> modes[] = {
      {std::nullopt, TwsHistMode::Parallel},    {" seq ", TwsHistMode::Sequential}, {"sequential", TwsHistMode::Sequential},
      {"SEQ", TwsHistMode::Parallel},           {"Sequential", TwsHistMode::Parallel}, {"legacy", TwsHistMode::Legacy},
      {"correlated", TwsHistMode::Parallel},
  };
  for (const auto& [value, mode] : modes) {
    ScopedEnv env("ZIR_TWS_HIST_MODE", value);
    EXPECT_EQ(tws_hist_mode(), mode) << value.value_or("unset");
  }
  // Values above 45 are cut to 45, the number of outstanding requests at which HistPacing refuses
  // in the test below. Zero, negative numbers and text give the default of 2. Unlike the time-out
  // setting, spaces around the number are allowed.
  const std::pair<std::optional<std::string>, std::size_t> inflight[] = {
      {std::nullopt, 2}, {"0", 2}, {"+7", 7}, {" 9 ", 9}, {"100", 45}, {"-1", 2}, {"x", 2},
  };
  for (const auto& [value, count] : inflight) {
    ScopedEnv env("ZIR_TWS_HIST_MAX_INFLIGHT", value);
    EXPECT_EQ(tws_hist_max_inflight(TwsHistMode::Parallel), count) << value.value_or("unset");
    // The other two modes stay at one request at a time, whatever the variable says.
    EXPECT_EQ(tws_hist_max_inflight(TwsHistMode::Sequential), 1u);
    EXPECT_EQ(tws_hist_max_inflight(TwsHistMode::Legacy), 1u);
  }
}

TEST(TwsPlan, RequestStartsGoBackByCalendarMonths) {
  const TwsHistoricalStep months{Unit::Months, 1};
  // The day is clamped to the length of the target month: 31 March less one month would be 31
  // February, so it becomes the 29th in a leap year. The time of day is kept.
  EXPECT_EQ(months.request_start(make_utc(2024, 3, 31, 12)), make_utc(2024, 2, 29, 12));
  EXPECT_EQ((TwsHistoricalStep{Unit::Years, 1}.request_start(make_utc(2024, 2, 29))), make_utc(2023, 2, 28));
  EXPECT_EQ((TwsHistoricalStep{Unit::Weeks, 2}.request_start(kEnd)), kEnd - std::chrono::hours(24 * 14));
  // Single digits are padded with zeros, and the half second is dropped, not rounded up to :08.
  EXPECT_EQ(format_tws_historical_end(make_utc(2024, 1, 5, 9, 3, 7, 500)), "20240105-09:03:07");
}

TEST(TwsPacing, WindowsContractsAndRequestsOutstanding) {
  using namespace std::chrono;
  // Time is passed in by hand, so windows of up to ten minutes are tested without waiting.
  const HistPacing::Instant t0{hours(10)};
  HistPacing pacing;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(pacing.try_acquire("AAPL", t0 + milliseconds(100 * i))) << i;
  EXPECT_FALSE(pacing.try_acquire("AAPL", t0 + milliseconds(900)));  // the sixth within 1 s
  EXPECT_TRUE(pacing.try_acquire("MSFT", t0 + milliseconds(900)));   // another contract
  // At 1999 ms the request made at 0 still counts, so five are in the window. At 2000 ms it has
  // left and four remain, which also shows that the refused tries at 900 and 1999 ms were not
  // recorded.
  EXPECT_FALSE(pacing.try_acquire("AAPL", t0 + milliseconds(1999)));
  EXPECT_TRUE(pacing.try_acquire("AAPL", t0 + seconds(2)));  // 2 s after the first

  HistPacing window;
  // A new contract name each time keeps the limit per contract out of play, and the release in
  // each round keeps the limit of 45 outstanding from stopping the loop early. Only the count of
  // 55 requests in 600 s is left to refuse the next one.
  for (int i = 0; i < 55; ++i) {
    ASSERT_TRUE(window.try_acquire("C" + std::to_string(i), t0 + seconds(i)));
    window.release();
  }
  EXPECT_FALSE(window.try_acquire("C99", t0 + seconds(599)));  // released, still counted
  EXPECT_TRUE(window.try_acquire("C99", t0 + seconds(600)));   // the oldest aged out

  HistPacing outstanding;
  // 45 requests are below the 55 allowed in ten minutes, so the refusal that follows can only come
  // from the requests still outstanding. The same contract at the same instant passes once one is
  // released.
  for (int i = 0; i < 45; ++i) ASSERT_TRUE(outstanding.try_acquire("K" + std::to_string(i), t0 + seconds(3 * i)));
  EXPECT_FALSE(outstanding.try_acquire("fresh", t0 + seconds(200)));
  outstanding.release();
  EXPECT_TRUE(outstanding.try_acquire("fresh", t0 + seconds(200)));

  HistPacing idle;
  // A release with nothing outstanding must leave the count at zero; an unsigned count taken below
  // that would wrap to a huge number and block later requests.
  idle.release();
  EXPECT_EQ(idle.in_flight(), 0u);
}

TEST(TwsPacing, GrantsAreGivenBackOnceOnEveryPath) {
  const auto pacing = SharedHistPacing::create();
  {
    std::optional<PacingGrant> grant = pacing->try_acquire("A");
    ASSERT_TRUE(grant.has_value());
    // Ownership of the slot passes to the new object. One request is still outstanding here, so a
    // second give-back by the old grant would show as 0 instead of 1.
    PacingGrant moved = std::move(*grant);
    grant.reset();  // the moved-from grant gives nothing back
    EXPECT_EQ(pacing->in_flight(), 1u);
    moved.release();
    moved.release();
    EXPECT_EQ(pacing->in_flight(), 0u);
  }
  try {
    std::optional<PacingGrant> first = pacing->try_acquire("B");
    std::optional<PacingGrant> second = pacing->try_acquire("B");
    // Confirms that both slots are held before the throw, so that the zero checked at the end
    // proves they were given back.
    ASSERT_EQ(pacing->in_flight(), 2u);
    // Unwinding destroys both grants before the handler runs; no explicit release is made on this
    // path.
    throw std::runtime_error("the request failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(pacing->in_flight(), 0u);
}

}  // namespace
}  // namespace zir::bridge_test
