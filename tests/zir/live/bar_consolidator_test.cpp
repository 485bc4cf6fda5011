// Bar consolidation: buckets, ticks, real-time sub-bars with their partial
// first period, scans, late input and saturating volumes.
#include "zir/live/bar_consolidator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "live_fixtures.h"

namespace zir {
namespace {

using namespace live_test;

TEST(BarConsolidator, PeriodLengthsAndBuckets) {
  struct Row {
    BarSize size;
    std::int64_t seconds;
  };
  const Row rows[] = {{BarSize::Kind::Minute1, 60},     {BarSize::Kind::Minute5, 300},
                      {BarSize::Kind::Minute15, 900},   {BarSize::Kind::Minute30, 1800},
                      {BarSize::minutes(0), 60},        {BarSize::minutes(7), 420},
                      {BarSize::Kind::Hour1, 3600},     {BarSize::Kind::Hour4, 14400},
                      {BarSize::hours(0), 3600},        {BarSize::hours(3), 10800},
                      {BarSize::Kind::Daily, 86400},    {BarSize::Kind::Weekly, 604800},
                      {BarSize::Kind::Monthly, 2592000}};
  for (const Row& row : rows) EXPECT_EQ(bar_period_seconds(row.size), row.seconds) << row.size.diagnostic();

  // Weeks start on Thursdays (1970-01-01 was one), 30-day periods count from
  // the epoch, and times before 1970 round toward the past.
  EXPECT_EQ(BarConsolidator(BarSize::Kind::Weekly).boundary_start(make_utc(2024, 3, 15, 12)), make_utc(2024, 3, 14));
  EXPECT_EQ(BarConsolidator(BarSize::Kind::Monthly).boundary_start(make_utc(2024, 3, 15)),
            make_utc(1970, 1, 1) + std::chrono::seconds(19797 / 30 * 2592000));
  EXPECT_EQ(BarConsolidator(BarSize::Kind::Minute5).boundary_start(make_utc(1969, 12, 31, 23, 58, 30)),
            make_utc(1969, 12, 31, 23, 55));
  EXPECT_EQ(BarConsolidator(BarSize::Kind::Minute1).boundary_start(at(10, 0, 59, 999'999'999)), at(10, 0));
}

TEST(BarConsolidator, TicksFoldIntoFiveMinuteBars) {
  BarConsolidator c(BarSize::Kind::Minute5);
  EXPECT_EQ(c.update_tick({10, 5, at(10, 1, 10)}), std::nullopt);
  EXPECT_EQ(c.update_tick({11, 2, at(10, 3, 0)}), std::nullopt);
  EXPECT_EQ(c.update_tick({9, 1, at(10, 5, 0)}), bar(10, 11, 10, 11, 7, at(10, 0)));
  EXPECT_EQ(c.working(), flat(9, 1, at(10, 5)));
}

TEST(BarConsolidator, FiveSecondSubBarsSkipThePartialFirstMinute) {
  BarConsolidator c(BarSize::Kind::Minute1);
  // Joined at 10:00:20: the 10:00 bar would be partial and is never emitted,
  // even when its last sub-bar closes it.
  for (int s = 20; s <= 55; s += 5) {
    EXPECT_EQ(c.update_sub_bar(flat(100 + s, 1, at(10, 0, s)), 5), std::nullopt) << s;
  }
  EXPECT_TRUE(c.is_closed(at(10, 0, 30)));
  EXPECT_EQ(c.working(), std::nullopt);
  // 10:01 is whole: its last sub-bar returns it without waiting for 10:02.
  std::optional<Bar> closed;
  for (int s = 0; s <= 55; s += 5) {
    closed = c.update_sub_bar(bar(50 + s, 60 + s, 40 + s, 55 + s, 2, at(10, 1, s)), 5);
    if (s < 55) {
      EXPECT_EQ(closed, std::nullopt) << s;
    }
  }
  EXPECT_EQ(closed, bar(50, 115, 40, 110, 24, at(10, 1)));
  // A late sub-bar of a closed period changes nothing.
  EXPECT_EQ(c.update_sub_bar(flat(1, 1000, at(10, 1, 30)), 5), std::nullopt);
  EXPECT_EQ(c.working(), std::nullopt);
  EXPECT_TRUE(c.is_closed(at(10, 1, 30)));
  EXPECT_FALSE(c.is_closed(at(10, 2)));
}

TEST(BarConsolidator, ScanClosesAtThePeriodsEnd) {
  BarConsolidator c(BarSize::Kind::Minute1);
  EXPECT_FALSE(c.is_closed(at(9, 0)));  // nothing closed yet
  c.update_tick({10, 1, at(10, 1, 5)});
  EXPECT_EQ(c.scan(at(10, 1, 59, 999'999'999)), std::nullopt);
  EXPECT_EQ(c.scan(at(10, 2)), flat(10, 1, at(10, 1)));
  EXPECT_EQ(c.scan(at(10, 5)), std::nullopt);
  EXPECT_EQ(c.close_working(), std::nullopt);
}

// Input of an earlier period than the forming bar, or of a period already
// closed, is late: it never emits the forming bar early, nor an old period
// twice.
TEST(BarConsolidator, LateTicksAndBarsAreDropped) {
  BarConsolidator c(BarSize::Kind::Minute1);
  c.update_tick({10, 1, at(10, 0, 5)});
  EXPECT_EQ(c.update_tick({11, 1, at(10, 1, 5)}), flat(10, 1, at(10, 0)));
  EXPECT_EQ(c.update_tick({12, 1, at(10, 2, 5)}), flat(11, 1, at(10, 1)));
  // 10:02 forms; ticks of 10:00 and 10:01 arrive late.
  EXPECT_EQ(c.update_tick({99, 5, at(10, 0, 30)}), std::nullopt);
  EXPECT_EQ(c.update_bar(flat(98, 5, at(10, 1, 30))), std::nullopt);
  EXPECT_EQ(c.working(), flat(12, 1, at(10, 2)));
  EXPECT_EQ(c.update_tick({13, 2, at(10, 3, 0)}), flat(12, 1, at(10, 2)));
  // After a scan closed 10:03, its own late tick is dropped too.
  EXPECT_EQ(c.scan(at(10, 4)), flat(13, 2, at(10, 3)));
  EXPECT_EQ(c.update_tick({1, 1, at(10, 3, 59)}), std::nullopt);
  EXPECT_EQ(c.working(), std::nullopt);

  // A quiet minute: 10:01 was never closed, but 10:02 forms, so a 10:01
  // tick is late all the same.
  BarConsolidator gap(BarSize::Kind::Minute1);
  gap.update_tick({10, 1, at(10, 0, 5)});
  EXPECT_EQ(gap.update_tick({12, 1, at(10, 2, 5)}), flat(10, 1, at(10, 0)));
  EXPECT_EQ(gap.update_tick({11, 1, at(10, 1, 30)}), std::nullopt);
  EXPECT_EQ(gap.close_working(), flat(12, 1, at(10, 2)));
}

TEST(BarConsolidator, FoldRules) {
  BarConsolidator c(BarSize::Kind::Minute5);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  c.update_bar(bar(10, nan, nan, 10, std::numeric_limits<std::int64_t>::max() - 1, at(10, 0)));
  c.update_bar(bar(12, 15, 8, 11, 5, at(10, 1)));
  // A NaN side yields the other value; the open stays; volume saturates.
  EXPECT_EQ(c.close_working(), bar(10, 15, 8, 11, std::numeric_limits<std::int64_t>::max(), at(10, 0)));
  BarConsolidator down(BarSize::Kind::Minute1);
  down.update_bar(flat(10, std::numeric_limits<std::int64_t>::min() + 1, at(10, 0)));
  down.update_bar(flat(10, -5, at(10, 0, 30)));
  EXPECT_EQ(down.close_working()->v, std::numeric_limits<std::int64_t>::min());
}

// A source that pushes its forming bar again as it grows (a k-line stream
// resends the minute with its volume so far), or that delivers a bar twice,
// sends new versions of one bar: each replaces the one before, so its volume
// counts once. Ticks at one instant are separate trades and all add.
TEST(BarConsolidator, ANewVersionOfABarReplacesItInsteadOfAdding) {
  // Minute bars pushed as they form, folded into five-minute bars.
  BarConsolidator five(BarSize::Kind::Minute5);
  EXPECT_EQ(five.update_bar(bar(10, 10, 10, 10, 100, at(10, 0))), std::nullopt);
  EXPECT_EQ(five.update_bar(bar(10, 11, 10, 11, 150, at(10, 0))), std::nullopt);  // 10:00 grows
  EXPECT_EQ(five.update_bar(bar(11, 12, 11, 12, 20, at(10, 1))), std::nullopt);
  EXPECT_EQ(five.update_bar(bar(11, 12, 9, 9, 60, at(10, 1))), std::nullopt);  // 10:01 grows
  EXPECT_EQ(five.working(), bar(10, 12, 9, 9, 210, at(10, 0)));
  // A correction of the latest bar may also take back its high.
  EXPECT_EQ(five.update_bar(bar(11, 11.5, 10, 10, 60, at(10, 1))), std::nullopt);
  EXPECT_EQ(five.update_bar(flat(13, 5, at(10, 5))), bar(10, 11.5, 10, 10, 210, at(10, 0)));

  // The same with the bar size of the pushes: the first version opened the
  // period, so its open and values are replaced whole.
  BarConsolidator one(BarSize::Kind::Minute1);
  one.update_bar(bar(10, 10, 10, 10, 100, at(10, 0)));
  one.update_bar(bar(10, 11, 9.5, 10.5, 180, at(10, 0)));
  one.update_bar(bar(10, 11, 9.5, 10.5, 180, at(10, 0)));  // delivered twice
  EXPECT_EQ(one.update_bar(flat(11, 1, at(10, 1))), bar(10, 11, 9.5, 10.5, 180, at(10, 0)));

  // A late bar in between does not make the next version add.
  BarConsolidator late(BarSize::Kind::Minute1);
  late.update_bar(flat(10, 1, at(10, 0)));
  late.update_bar(flat(11, 4, at(10, 1)));
  late.update_bar(flat(99, 50, at(10, 0, 30)));  // late: 10:00 closed
  late.update_bar(flat(12, 6, at(10, 1)));
  EXPECT_EQ(late.close_working(), flat(12, 6, at(10, 1)));

  // Repeated five-second sub-bars count once as well.
  BarConsolidator subs(BarSize::Kind::Minute1);
  for (int s = 0; s < 55; s += 5) {
    subs.update_sub_bar(flat(10, 2, at(10, 0, s)), 5);
    subs.update_sub_bar(flat(10, 2, at(10, 0, s)), 5);
  }
  EXPECT_EQ(subs.update_sub_bar(flat(10, 2, at(10, 0, 55)), 5), flat(10, 24, at(10, 0)));

  // Ticks of one instant are all traded volume.
  BarConsolidator ticks(BarSize::Kind::Minute1);
  ticks.update_tick({10, 3, at(10, 0, 5)});
  ticks.update_tick({10, 4, at(10, 0, 5)});
  EXPECT_EQ(ticks.close_working(), flat(10, 7, at(10, 0)));
}

// A source may send an earlier bar of the forming period again (a
// resubscription pushes its recent k-lines once more, a revision of the
// minute before comes after the next one began) or deliver bars out of
// order. Each bar of the period counts once, in its place in time: its
// volume is not added twice, and the open and close are those of the
// earliest and the latest bar.
TEST(BarConsolidator, EachBarOfThePeriodCountsOnceWhateverItsArrival) {
  BarConsolidator five(BarSize::Kind::Minute5);
  five.update_bar(bar(10, 11, 9, 10.5, 100, at(10, 0)));
  five.update_bar(bar(10.5, 12, 10, 11, 20, at(10, 1)));
  // Resubscribed: both minutes come again, the first one revised.
  five.update_bar(bar(10, 11, 9, 10.8, 150, at(10, 0)));
  five.update_bar(bar(10.5, 12, 10, 11, 20, at(10, 1)));
  EXPECT_EQ(five.working(), bar(10, 12, 9, 11, 170, at(10, 0)));
  // 10:03 overtakes 10:02 on its way.
  five.update_bar(bar(11, 13, 10.5, 12.5, 5, at(10, 3)));
  five.update_bar(bar(11, 11.5, 8, 11.2, 7, at(10, 2)));
  EXPECT_EQ(five.working(), bar(10, 13, 8, 12.5, 182, at(10, 0)));
  // The latest minute still grows in place, and its revision after an
  // earlier one's keeps the others.
  five.update_bar(bar(11, 13.5, 10.5, 13, 9, at(10, 3)));
  EXPECT_EQ(five.update_bar(flat(14, 1, at(10, 5))), bar(10, 13.5, 8, 13, 186, at(10, 0)));
  // An earlier bar that comes first, before the period's opening one.
  BarConsolidator reversed(BarSize::Kind::Minute5);
  reversed.update_bar(bar(20, 21, 19, 20.5, 3, at(10, 6)));
  reversed.update_bar(bar(18, 22, 17, 19, 4, at(10, 5)));
  EXPECT_EQ(reversed.close_working(), bar(18, 22, 17, 20.5, 7, at(10, 5)));
  // A day of minute bars keeps its latest 64 one by one: a repeat of an
  // older one is dropped rather than counted again; one of a kept bar
  // replaces it, the older ones still counting as they were.
  BarConsolidator day(BarSize::Kind::Daily);
  for (int m = 0; m < 100; ++m) day.update_bar(flat(10 + m, 1, at(14, 30) + std::chrono::minutes(m)));
  day.update_bar(flat(500, 50, at(14, 30)));
  day.update_bar(flat(60, 3, at(14, 30) + std::chrono::minutes(50)));
  day.update_bar(flat(109, 2, at(14, 30) + std::chrono::minutes(99)));
  EXPECT_EQ(day.close_working(), bar(10, 109, 10, 109, 103, make_utc(2024, 3, 15)));
}

// Ticks inside the forming bar's period take a shorter path than bars; both
// must close the same bars, NaN prices and the period's last nanosecond
// included.
TEST(BarConsolidator, TicksFoldLikeOnePriceBars) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const TradeTick ticks[] = {
      {nan, 1, at(10, 0)},                       // opens the period with a NaN price
      {10, 2, at(10, 1)},                        // a NaN high and low take the price
      {nan, 3, at(10, 2)},                       // a NaN price leaves them
      {12, std::numeric_limits<std::int64_t>::max(), at(10, 3)},  // volume saturates
      {9, 1, at(10, 4, 59, 999'999'999)},        // last instant of the period
      {11, 1, at(10, 5)},                        // first of the next: closes 10:00
      {8, 1, at(10, 9, 59)},
      {7, 1, at(10, 15)},                        // skips a period: closes 10:05
  };
  BarConsolidator by_tick(BarSize::Kind::Minute5);
  BarConsolidator by_bar(BarSize::Kind::Minute5);
  std::vector<Bar> from_ticks;
  std::vector<Bar> from_bars;
  for (const TradeTick& t : ticks) {
    if (auto closed = by_tick.update_tick(t)) from_ticks.push_back(*closed);
    if (auto closed = by_bar.update_bar(flat(t.price, t.size, t.time))) from_bars.push_back(*closed);
    ASSERT_EQ(by_tick.working().has_value(), by_bar.working().has_value());
  }
  ASSERT_EQ(from_ticks.size(), 2u);
  ASSERT_EQ(from_bars.size(), 2u);
  const auto same = [](const Bar& a, const Bar& b) {
    const auto eq = [](double x, double y) { return (x != x && y != y) || x == y; };
    return eq(a.o, b.o) && eq(a.h, b.h) && eq(a.l, b.l) && eq(a.c, b.c) && a.v == b.v && a.t == b.t;
  };
  for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(same(from_ticks[i], from_bars[i])) << i;
  const Bar& first = from_ticks[0];
  EXPECT_TRUE(std::isnan(first.o));
  EXPECT_EQ(first.h, 12);
  EXPECT_EQ(first.l, 9);
  EXPECT_EQ(first.c, 9);
  EXPECT_EQ(first.v, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(first.t, at(10, 0));
  EXPECT_EQ(from_ticks[1], bar(11, 11, 8, 8, 2, at(10, 5)));
}

// A tick's high and low fold exactly as the prices compare: over negative
// prices, both zeros (a tie takes the later price), infinities and a NaN
// high or low left by a bar, which keeps its own NaN until a price comes.
TEST(BarConsolidator, TickHighAndLowOverEveryKindOfPrice) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    Bar opening;  // of the 10:00 period
    std::vector<double> prices;
    double high, low;
  };
  const Row rows[] = {
      {"negative prices", flat(-5, 1, at(10, 0)), {-2.5, -7, -3}, -2.5, -7},
      {"across zero", flat(-1, 1, at(10, 0)), {0.5, -0.25, 2}, 2, -1},
      {"negative zero after zero", flat(0.0, 1, at(10, 0)), {-0.0}, -0.0, -0.0},
      {"zero after negative zero", flat(-0.0, 1, at(10, 0)), {0.0}, 0.0, 0.0},
      {"infinities", flat(1, 1, at(10, 0)), {inf, -inf, 3}, inf, -inf},
      {"NaN high and low take a price", bar(1, nan, nan, 1, 1, at(10, 0)), {4, 2}, 4, 2},
      {"NaN prices leave them", flat(3, 1, at(10, 0)), {nan, 5, nan}, 5, 3},
  };
  for (const Row& row : rows) {
    BarConsolidator c(BarSize::Kind::Minute5);
    c.update_bar(row.opening);
    for (std::size_t i = 0; i < row.prices.size(); ++i) {
      c.update_tick({row.prices[i], 1, at(10, 1, static_cast<unsigned>(i))});
    }
    const std::optional<Bar> closed = c.close_working();
    ASSERT_TRUE(closed) << row.name;
    EXPECT_EQ(closed->h, row.high) << row.name;
    EXPECT_EQ(std::signbit(closed->h), std::signbit(row.high)) << row.name;
    EXPECT_EQ(closed->l, row.low) << row.name;
    EXPECT_EQ(std::signbit(closed->l), std::signbit(row.low)) << row.name;
  }

  // A bar's NaN high stays that very NaN while no price comes.
  const double payload = std::bit_cast<double>(std::uint64_t{0xFFF8'0000'0000'1234});
  BarConsolidator c(BarSize::Kind::Minute5);
  c.update_bar(bar(1, payload, 1, 1, 1, at(10, 0)));
  c.update_tick({nan, 1, at(10, 1)});
  EXPECT_EQ(std::bit_cast<std::uint64_t>(c.working()->h), 0xFFF8'0000'0000'1234u);
}

// A garbled time near the edge of the span of instants puts its input in a
// period whose start no instant can hold: no bar could be stamped with it.
// Such input is dropped like late input; it must not throw out of the feed's
// worker (which fails the whole feed) nor disturb the forming bar.
TEST(BarConsolidator, InputWhosePeriodStartCannotBeHeldIsDropped) {
  const UtcDateTime earliest = *utc_from_unix_seconds(std::numeric_limits<std::int64_t>::min() / 1'000'000'000);
  ASSERT_FALSE(utc_from_unix_seconds(unix_seconds(earliest) - 60));
  struct Row {
    const char* name;
    std::function<std::optional<Bar>(BarConsolidator&)> feed;
  };
  const Row rows[] = {
      {"tick",
       [&](BarConsolidator& c) {
         return c.update_tick({10, 1, earliest});
       }},
      {"bar", [&](BarConsolidator& c) { return c.update_bar(flat(10, 1, earliest)); }},
      {"sub-bar", [&](BarConsolidator& c) { return c.update_sub_bar(flat(10, 1, earliest), 5); }},
  };
  for (const Row& row : rows) {
    BarConsolidator c(BarSize::Kind::Minute1);
    std::optional<Bar> closed;
    EXPECT_NO_THROW(closed = row.feed(c)) << row.name;
    EXPECT_EQ(closed, std::nullopt) << row.name;
    EXPECT_EQ(c.working(), std::nullopt) << row.name;
    // The feed goes on as if the input had never come.
    c.update_tick({11, 2, at(10, 0, 5)});
    EXPECT_EQ(c.update_tick({12, 1, at(10, 1, 5)}), flat(11, 2, at(10, 0))) << row.name;
  }
}

TEST(BarConsolidator, ZeroMinutesIsOneMinute) {
  BarConsolidator c(BarSize::minutes(0));
  c.update_tick({10, 1, at(10, 0, 59)});
  EXPECT_EQ(c.update_tick({11, 1, at(10, 1, 0)}), flat(10, 1, at(10, 0)));
}

}  // namespace
}  // namespace zir
