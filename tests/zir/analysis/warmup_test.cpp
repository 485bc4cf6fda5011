/*
 * Checks how much history a script needs before its indicators have values, judged from the source
 * alone. Expressions are first reduced to constants where possible, and the longest indicator
 * period in bars is taken from them. That period then becomes calendar days for daily bars or a
 * capped number of trading days for intraday bars, and a separate step moves a start time back
 * over weekdays. Most cases pin the limits: caps, unknown values, and instants near the earliest
 * one that can be represented.
 */
#include "zir/analysis/warmup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "parse_support.h"

namespace zir {
namespace {

using namespace std::chrono;
using testing::parse_expression;
using testing::parse_ok;

// Each script gets a fresh table, so constants from one case cannot leak into the next.
double period_of(const std::string& script) {
  ConstantTable table;
  return collect_max_indicator_period_bars(parse_ok(script), table);
}

constexpr BarSize kDaily{BarSize::Kind::Daily};
constexpr BarSize kMinute5{BarSize::Kind::Minute5};
constexpr BarSize kMinute15{BarSize::Kind::Minute15};

struct StaticNumberCase {
  const char* expression;
  std::optional<double> expected;
};

// Resolves literals, negated literals, names found in the table, and the default of Param, its
// second argument, which may itself be a known name. Arithmetic is not folded, so 10 * 3 has no
// static value. Strings, Null and price series have none either.
TEST(ExpressionStaticNumber, Table) {
  ConstantTable table;
  table.set("x", 30.0);
  const StaticNumberCase cases[] = {
      {"20", 20.0},
      {"2.5", 2.5},
      {"-7", -7.0},
      {"-(4)", -4.0},
      {"x", 30.0},
      {"X2", std::nullopt},
      {"\"20\"", std::nullopt},
      {"Null", std::nullopt},
      {"Param(\"n\", 14, 1, 50, 1)", 14.0},
      {"param(\"n\", x)", 30.0},
      {"Param(\"n\")", std::nullopt},
      {"Params(\"n\", 14)", std::nullopt},
      {"10 * 3", std::nullopt},
      {"Close", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(expression_static_number(parse_expression(c.expression), table), c.expected);
  }
}

struct PeriodCase {
  const char* script;
  double expected;
};

// The longest period in the script counts, not the sum: nested averages of 10 and 40 give 40. EMA
// counts three times its period, so 50 gives 150. An unknown, zero or negative period adds
// nothing, and Ref counts only when it looks back. A constant set inside a branch or loop holds
// there alone: after the while, n is 8 again.
TEST(IndicatorPeriod, Table) {
  const PeriodCase cases[] = {
      {"x = MA(Close, 20);", 20},
      {"x = EMA(Close, 50);", 150},
      {"x = Close > Open;", 0},
      {"x = 30; y = MA(Close, x);", 30},
      {"x = Param(\"len\", 30, 5, 100, 1); y = MA(Close, x);", 30},
      {"if (Close > Open) { x = 30; } y = MA(Close, x);", 0},
      {"if (Close > Open) { x = 30; } else { y = MA(Close, x); }", 0},
      {"if (Close > Open) { x = 30; y = MA(Close, x); }", 30},
      {"x = 10 * 3; y = MA(Close, x);", 0},
      {"x = 10; x += 20; y = MA(Close, x);", 10},  // compound assignment keeps the earlier constant
      {"x = MACD();", 105},
      {"x = MACD(12, 26);", 78},
      {"x = Signal(12, 26, 9);", 78},
      {"x = Ref(Close, -5);", 5},
      {"x = Ref(Close, 5);", 0},
      {"x = ma(close, 20);", 20},
      {"x = Cross(MA(Close, 10), MA(Close, 40));", 40},
      {"x = ATR(14);", 14},
      {"x = ATR(0);", 0},
      {"x = MA(Close, -3);", 0},
      {"x = MA(Close);", 0},
      {"x = RSI(Close, 14) + HHV(High, 60)[1];", 60},
      {"function f(p) { return WMA(Close, 45); }", 45},
      {"for (i = 0; i < 3; i++) { y = LLV(Low, 12); }", 12},
      {"n = 8; while (Close > n) { n = 40; } y = MA(Close, n);", 8},
      {"a, b = f(MA(Close, 9));", 9},
      {"x = o.m(MA(Close, 11)).p;", 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(period_of(c.script), c.expected);
  }
}

TEST(IndicatorPeriod, PriceIndicatorsCountTheBarsTheirOwnPeriodsNeed) {
  // The indicators of the current ticker's prices take their periods as
  // their first arguments; the warm-up must cover at least the bars each
  // needs before its first value (its minimum length).
  struct Case {
    const char* script;
    double needed;
  };
  const Case cases[] = {
      {"x = MFI(60);", 60},
      {"x = TRIX(20);", 60},          // three averages of 20 bars
      {"x = RMI(40, 10);", 50},       // the period plus the momentum
      {"x = STOCHK(30, 5, 4);", 39},  // %K, its slowing and %D
      {"x = STOCHD(30, 5, 4);", 39},
      {"x = ULTIMATE(7, 14, 56);", 56},  // the longest of the three
      {"x = ULTIMATE(56, 14, 7);", 56},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // A lower bound, because a longer estimate only loads more history, while a shorter one would
    // leave the first bars without a value.
    EXPECT_GE(period_of(c.script), c.needed);
  }
}

// Bars become calendar days at 2.8 per bar, rounded up, plus 14: 20 bars give 56 + 14 = 70. EMA 50
// counts as 150 bars, giving 420 + 14 = 434. The cap applies to the result, since 10000 bars would
// otherwise ask for over 28000 days.
TEST(DailyWarmupStart, CalendarDaysFromTheLongestPeriod) {
  const UtcDateTime start = sys_days{2024y / January / 15} + hours{9} + minutes{30};
  struct Case {
    const char* script;
    int days;
  };
  const Case cases[] = {
      {"x = MA(Close, 20);", 70},      // ceil(56) + 14
      {"x = EMA(Close, 50);", 434},    // 420 + 14
      {"x = Close;", 17},              // period 1: ceil(2.8) + 14
      {"x = MA(Close, 10000);", 7305},  // capped at about 20 years
      {"x = EMA(Close, 1e300);", 7305},  // 3 x the period is no longer finite
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(daily_warmup_start(parse_ok(c.script), start), start - days{c.days});
  }
  // Going back 17 days from three days after the earliest instant would underflow, so the result
  // stops at that instant.
  EXPECT_EQ(daily_warmup_start(parse_ok("x = Close;"), UtcDateTime::min() + days{3}), UtcDateTime::min());
}

// Period times bar minutes, divided by 390 and rounded up, capped at 10 days. With 5-minute bars,
// 78 bars are exactly 390 minutes and give 1 day, while 79 bars are 395 minutes and give 2. MA
// 1000 on 15-minute bars would need 39 days and is cut to 10. Daily bars and scripts without an
// indicator give 0.
TEST(IntradayWarmupEstimate, Table) {
  struct Case {
    const char* script;
    BarSize bar_size;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"x = MA(Close, 200);", kMinute5, 3},      // ceil(1000 / 390)
      {"x = MA(Close, 1000);", kMinute15, 10},   // capped
      {"x = MA(Close, 200);", kDaily, 0},
      {"x = Close;", kMinute5, 0},
      {"x = MA(Close, 78);", kMinute5, 1},
      {"x = MA(Close, 79);", kMinute5, 2},
      {"x = MA(Close, 30);", BarSize::hours(2), 10},  // 3600 minutes
      {"x = MA(Close, 30);", BarSize::minutes(13), 1},
      {"x = EMA(Close, 1e300);", BarSize::minutes(0), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(estimate_intraday_warmup_days(parse_ok(c.script), c.bar_size), c.expected);
  }
}

// The count is in weekdays: one day back from Monday 15 January 2024 is Friday the 12th. From
// Sunday it is also that Friday, as Saturday is passed over. Daily and weekly bars leave the start
// alone.
TEST(ShiftStartForIntradayLookback, SkipsWeekendsAndKeepsTheTimeOfDay) {
  const UtcDateTime monday = sys_days{2024y / January / 15} + hours{10};
  EXPECT_EQ(shift_start_for_intraday_lookback(monday, kMinute5, 1), sys_days{2024y / January / 12} + hours{10});
  EXPECT_EQ(shift_start_for_intraday_lookback(monday, kMinute5, 0), monday);
  EXPECT_EQ(shift_start_for_intraday_lookback(monday, kDaily, 3), monday);
  EXPECT_EQ(shift_start_for_intraday_lookback(monday, BarSize(BarSize::Kind::Weekly), 3), monday);
  const UtcDateTime sunday = sys_days{2024y / January / 14} + hours{23} + minutes{59} + seconds{59};
  EXPECT_EQ(shift_start_for_intraday_lookback(sunday, kMinute5, 1),
            sys_days{2024y / January / 12} + hours{23} + minutes{59} + seconds{59});
  // Nanoseconds of the time of day are kept.
  EXPECT_EQ(shift_start_for_intraday_lookback(monday + nanoseconds{123}, kMinute5, 1),
            sys_days{2024y / January / 12} + hours{10} + nanoseconds{123});
  // A shift past the earliest instant saturates instead of wrapping.
  EXPECT_EQ(shift_start_for_intraday_lookback(UtcDateTime::min() + hours{30}, kMinute5, 5), UtcDateTime::min());
  EXPECT_EQ(shift_start_for_intraday_lookback(UtcDateTime::min(), kMinute5, 1), UtcDateTime::min());
  // Before 1970 the time of day must still be the same.
  const UtcDateTime old = sys_days{1969y / December / 31} + hours{6};
  // This instant lies 18 hours before the epoch, so its count is negative. One weekday back from
  // that Wednesday is Tuesday the 30th, still at 06:00.
  EXPECT_EQ(shift_start_for_intraday_lookback(old, kMinute5, 1), sys_days{1969y / December / 30} + hours{6});
}

// The shortcut for long shifts must agree with stepping day by day.
TEST(ShiftStartForIntradayLookback, AgreesWithDayByDayStepping) {
  // The plain reference: go back a day, then on past any weekend. With n of 0 the day is returned
  // unchanged, even on a Saturday or Sunday.
  auto step_by_step = [](sys_days day, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      day -= days{1};
      while (weekday{day} == Saturday || weekday{day} == Sunday) day -= days{1};
    }
    return day;
  };
  for (int offset = 0; offset < 7; ++offset) {
    // 4 March 2024 is a Monday, so the seven offsets start from each day of the week. Counts up to
    // 39 cover whole weeks and every remainder of a five-day week.
    const sys_days day = sys_days{2024y / March / 4} + days{offset};
    for (unsigned n = 0; n < 40; ++n) {
      SCOPED_TRACE(::testing::Message() << "offset " << offset << " n " << n);
      EXPECT_EQ(shift_start_for_intraday_lookback(day + hours{15}, kMinute5, n), step_by_step(day, n) + hours{15});
    }
  }
  // A huge count takes no time.
  const UtcDateTime far = shift_start_for_intraday_lookback(sys_days{2024y / March / 4}, kMinute5, 4'000'000'000u);
  // A count that overflowed could land later than the start, which this comparison would catch.
  EXPECT_LT(far, sys_days{2024y / March / 4});
}

}  // namespace
}  // namespace zir
