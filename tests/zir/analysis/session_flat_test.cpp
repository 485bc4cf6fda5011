#include "zir/analysis/session_flat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace zir::session_signals {
namespace {

using namespace std::chrono;

TradeSignal signal_at(UtcDateTime time, SignalType type, bool is_long = true) {
  TradeSignal signal;
  signal.date = time;
  signal.signal_type = type;
  signal.is_long = is_long;
  signal.price = 1.0;
  signal.position_score = 7.0;
  signal.position_size = -10.0;
  signal.position_size_method = 2;
  signal.shares = 100;
  signal.status = SignalStatus::Executed;
  return signal;
}

// Two UTC days of three bars each: Monday 2024-01-15 and Tuesday 2024-01-16.
class SessionFlatTest : public ::testing::Test {
 protected:
  const sys_days monday = sys_days{2024y / January / 15};
  const sys_days tuesday = sys_days{2024y / January / 16};
  std::vector<UtcDateTime> times{monday + hours{14}, monday + hours{15}, monday + hours{16},
                                 tuesday + hours{14}, tuesday + hours{15}, tuesday + hours{16}};
  std::vector<double> closes{10, 11, 12, 20, 21, 22};
  LocalDateSet both_days{year_month_day{monday}, year_month_day{tuesday}};
  SignalMap signals;

  TickerBars bars() const { return TickerBars{times, closes}; }
  void run(const LocalDateSet& allowed) { synthesize_session_flat_exits(bars(), allowed, ta::TimeZone{}, signals); }
  const TradeSignal* at(std::size_t bar) const { return signals.find(times[bar]); }
  void add(std::size_t bar, SignalType type, bool is_long = true) {
    signals.insert_or_assign(times[bar], signal_at(times[bar], type, is_long));
  }
};

TEST_F(SessionFlatTest, OpenLongIsSoldAtTheDaysLastBarClose) {
  add(0, SignalType::Buy);
  run(both_days);
  const TradeSignal* exit = at(2);
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->signal_type, SignalType::Sell);
  EXPECT_TRUE(exit->is_long);
  EXPECT_EQ(exit->date, times[2]);
  EXPECT_EQ(exit->price, 12.0);
  EXPECT_EQ(exit->status, SignalStatus::Pending);
  EXPECT_EQ(exit->position_score, 7.0);
  EXPECT_EQ(exit->position_size, -10.0);
  EXPECT_EQ(exit->position_size_method, 2);
  EXPECT_EQ(exit->shares, 0);
  EXPECT_FALSE(exit->from_stop.has_value());
  EXPECT_EQ(signals.size(), 2u);  // nothing added on Tuesday
  // The synthetic exit goes after the script's signals.
  EXPECT_EQ(signals.at_position(1).first, times[2]);
}

TEST_F(SessionFlatTest, OpenShortIsCovered) {
  add(1, SignalType::Short, false);
  run(both_days);
  ASSERT_NE(at(2), nullptr);
  EXPECT_EQ(at(2)->signal_type, SignalType::Cover);
  EXPECT_FALSE(at(2)->is_long);
}

// The exit follows the side of the position, not the code of the last
// entry: adding to a short position is still short.
TEST_F(SessionFlatTest, ScaledInShortIsCovered) {
  add(0, SignalType::Short, false);
  add(1, SignalType::ScaleIn, false);
  run(both_days);
  ASSERT_NE(at(2), nullptr);
  EXPECT_EQ(at(2)->signal_type, SignalType::Cover);
  EXPECT_FALSE(at(2)->is_long);
}

TEST_F(SessionFlatTest, ScaleInKeepsTheSideTheShortWasOpenedWith) {
  add(0, SignalType::Short, false);
  add(1, SignalType::ScaleIn, true);  // a scale-in record that does not carry the side
  run(both_days);
  ASSERT_NE(at(2), nullptr);
  EXPECT_EQ(at(2)->signal_type, SignalType::Cover);
}

TEST_F(SessionFlatTest, ScaleInFromFlatTakesItsOwnSide) {
  add(4, SignalType::ScaleIn, false);
  run(both_days);
  ASSERT_NE(at(5), nullptr);
  EXPECT_EQ(at(5)->signal_type, SignalType::Cover);
}

TEST_F(SessionFlatTest, EntryOnTheLastBarIsReplacedByTheExit) {
  add(2, SignalType::Buy);
  run(both_days);
  ASSERT_NE(at(2), nullptr);
  EXPECT_EQ(at(2)->signal_type, SignalType::Sell);
  EXPECT_EQ(signals.size(), 1u);
}

TEST_F(SessionFlatTest, DayThatIsNotAllowedIsNotLookedAt) {
  add(0, SignalType::Buy);
  add(3, SignalType::Buy);
  run(LocalDateSet{year_month_day{tuesday}});
  EXPECT_EQ(at(2), nullptr);  // no exit on Monday
  ASSERT_NE(at(5), nullptr);
  EXPECT_EQ(at(5)->signal_type, SignalType::Sell);
  EXPECT_EQ(signals.size(), 3u);
}

TEST_F(SessionFlatTest, ExistingClosingExitOnTheLastBarStays) {
  for (SignalType exit_type : {SignalType::Sell, SignalType::Cover, SignalType::StopSell, SignalType::StopCover}) {
    SCOPED_TRACE(static_cast<int>(exit_type));
    signals.clear();
    add(0, SignalType::Buy);
    add(2, exit_type);
    const TradeSignal before = *at(2);
    run(both_days);
    EXPECT_EQ(*at(2), before);
    EXPECT_EQ(signals.size(), 2u);
  }
}

TEST_F(SessionFlatTest, ExitDuringTheDayLeavesNothingToClose) {
  add(0, SignalType::Buy);
  add(1, SignalType::Sell);
  run(both_days);
  EXPECT_EQ(at(2), nullptr);
}

// A scale-out only reduces the position: the rest is still closed at the
// session end, and a scale-out on the last bar becomes the full exit.
TEST_F(SessionFlatTest, ScaleOutLeavesTheRestToBeClosed) {
  add(0, SignalType::Buy);
  add(1, SignalType::ScaleOut);
  run(both_days);
  ASSERT_NE(at(2), nullptr);
  EXPECT_EQ(at(2)->signal_type, SignalType::Sell);

  signals.clear();
  add(3, SignalType::Short, false);
  add(5, SignalType::ScaleOut, false);
  run(both_days);
  EXPECT_EQ(at(5)->signal_type, SignalType::Cover);
}

TEST_F(SessionFlatTest, RotationalSignalDoesNotOpenAPosition) {
  add(0, SignalType::Rotational);
  run(both_days);
  EXPECT_EQ(signals.size(), 1u);
  EXPECT_EQ(at(0)->signal_type, SignalType::Rotational);
}

// The synthetic exit is priced at the last known close when the bar has none
// (the close list is shorter, or the close is NaN), never at NaN.
TEST_F(SessionFlatTest, BarWithoutCloseTakesTheLastKnownClose) {
  closes = {10, 11};  // fewer closes than bars
  add(0, SignalType::Buy);
  add(3, SignalType::Buy);
  run(both_days);
  ASSERT_NE(at(2), nullptr);
  EXPECT_EQ(at(2)->price, 11.0);
  ASSERT_NE(at(5), nullptr);
  EXPECT_EQ(at(5)->price, 11.0);

  signals.clear();
  closes = {10, 11, std::nan(""), 20, 21, 22};
  add(0, SignalType::Buy);
  run(both_days);
  EXPECT_EQ(at(2)->price, 11.0);

  signals.clear();
  closes = {};
  add(0, SignalType::Buy);
  run(both_days);
  EXPECT_TRUE(std::isnan(at(2)->price));  // no close known at all
}

// Sessions are counted in the contract's zone: 15:30 UTC on Monday is
// already Tuesday in Tokyo, so Monday's session there ends at 14:00 UTC.
TEST_F(SessionFlatTest, SessionsAreCountedInTheLocalZone) {
  times = {monday + hours{1}, monday + hours{14}, monday + hours{15} + minutes{30}};
  closes = {1, 2, 3};
  add(0, SignalType::Buy);
  const ta::TimeZone tokyo = session_timezone("Asia/Tokyo");
  ASSERT_NE(tokyo.zone(), nullptr);
  synthesize_session_flat_exits(bars(), both_days, tokyo, signals);
  ASSERT_NE(at(1), nullptr);
  EXPECT_EQ(at(1)->signal_type, SignalType::Sell);
  EXPECT_EQ(at(1)->price, 2.0);
  EXPECT_EQ(at(2), nullptr);

  signals.clear();
  add(0, SignalType::Buy);
  run(both_days);  // in UTC all three bars are Monday's
  EXPECT_EQ(at(1), nullptr);
  ASSERT_NE(at(2), nullptr);
}

TEST(SessionTimezone, UnknownOrMissingZoneIsUtc) {
  EXPECT_EQ(session_timezone(std::nullopt).zone(), nullptr);
  EXPECT_EQ(session_timezone("Not/AZone").zone(), nullptr);
  // In UTC, bars after midnight belong to the next date.
  const UtcDateTime after_midnight = sys_days{2024y / January / 16} + minutes{5};
  EXPECT_EQ(local_date_in(after_midnight, session_timezone(std::nullopt)), 2024y / January / 16);
  EXPECT_EQ(local_date_in(after_midnight, session_timezone("America/New_York")), 2024y / January / 15);
}

TEST(ForceFlatSession, NeedsAnOpenEntryAndALastBar) {
  const UtcDateTime t = sys_days{2024y / January / 15} + hours{16};
  const LocalDateSet allowed{2024y / January / 15};
  SignalMap signals;
  const SessionBar last{2024y / January / 15, t, 5.0};
  force_flat_session(allowed, std::nullopt, last, signals);
  force_flat_session(allowed, signal_at(t, SignalType::Buy), std::nullopt, signals);
  force_flat_session(LocalDateSet{}, signal_at(t, SignalType::Buy), last, signals);
  EXPECT_EQ(signals.size(), 0u);
  force_flat_session(allowed, signal_at(t, SignalType::Short, true), last, signals);
  ASSERT_NE(signals.find(t), nullptr);
  EXPECT_EQ(signals.find(t)->signal_type, SignalType::Cover);  // a Short is short whatever is_long says
  EXPECT_EQ(signals.find(t)->price, 5.0);
}

TEST(TrimTickerSignalsBefore, KeepsTheCutOffAndTheOrder) {
  const UtcDateTime t0 = sys_days{2024y / January / 15};
  TickerSignals ticker;
  // Inserted out of time order: the kept entries keep insertion order.
  for (int h : {5, 1, 3, 2, 4}) {
    const UtcDateTime t = t0 + hours{h};
    ticker.signals.insert_or_assign(t, signal_at(t, SignalType::Buy));
  }
  for (int h : {1, 2}) {
    const UtcDateTime t = t0 + hours{h};
    ticker.same_bar_exits.insert_or_assign(t, signal_at(t, SignalType::Sell));
  }
  trim_ticker_signals_before(ticker, t0 + hours{3});
  std::vector<UtcDateTime> kept;
  for (const auto& entry : ticker.signals) kept.push_back(entry.first);
  EXPECT_EQ(kept, (std::vector<UtcDateTime>{t0 + hours{5}, t0 + hours{3}, t0 + hours{4}}));
  EXPECT_NE(ticker.signals.find(t0 + hours{3}), nullptr);  // lookup by time still works
  EXPECT_EQ(ticker.signals.find(t0 + hours{1}), nullptr);
  EXPECT_EQ(ticker.same_bar_exits.size(), 0u);
}

}  // namespace
}  // namespace zir::session_signals
