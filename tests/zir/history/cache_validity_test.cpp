// The built-in rule of how long stored bars stay current (the built-in
// calendar, never the trading-hours service).
#include <gtest/gtest.h>

#include "zir/history/cache_validity.h"

namespace zir {
namespace {

// New York in March 2024 (after the change on the 10th) is UTC-4; before it UTC-5.
TEST(BuiltinCacheValidity, DailyBarsLastUntilTheNextWeekdayClose) {
  const Ticker us = Ticker::symbol("AAPL");
  struct Case {
    UtcDateTime last_bar;
    UtcDateTime valid_until;
  };
  const std::vector<Case> cases = {
      {make_utc(2024, 3, 18, 13), make_utc(2024, 3, 19, 20)},  // Monday -> Tuesday 16:00
      {make_utc(2024, 3, 22, 13), make_utc(2024, 3, 25, 20)},  // Friday -> Monday
      {make_utc(2024, 3, 23, 13), make_utc(2024, 3, 25, 20)},  // Saturday -> Monday
      {make_utc(2024, 3, 19, 0), make_utc(2024, 3, 19, 20)},   // Tuesday 00:00 UTC is Monday evening in New York
      {make_utc(2024, 3, 8, 13), make_utc(2024, 3, 11, 20)},   // across the clock change
  };
  for (const Case& c : cases) {
    for (const BarSize size : {BarSize(BarSize::Kind::Daily), BarSize(BarSize::Kind::Weekly)}) {
      EXPECT_EQ(builtin_cache_valid_until(us, std::nullopt, c.last_bar, size), c.valid_until) << format_rfc3339_utc(c.last_bar);
    }
  }
  // Hong Kong closes at 16:00 local (UTC+8).
  EXPECT_EQ(builtin_cache_valid_until(Ticker::symbol("0700.HK"), std::nullopt, make_utc(2024, 3, 18, 5), BarSize::Kind::Daily),
            make_utc(2024, 3, 19, 8));
}

TEST(BuiltinCacheValidity, IntradayBarsLastOneBarInsideTheSession) {
  const Ticker us = Ticker::symbol("AAPL");
  struct Case {
    UtcDateTime last_bar;
    BarSize size;
    UtcDateTime valid_until;
  };
  const std::vector<Case> cases = {
      {make_utc(2024, 3, 19, 14), BarSize::Kind::Minute5, make_utc(2024, 3, 19, 14, 5)},       // 10:00 -> 10:05
      {make_utc(2024, 3, 19, 19, 58), BarSize::Kind::Minute5, make_utc(2024, 3, 19, 20)},      // 15:58 -> 16:00
      {make_utc(2024, 3, 19, 12), BarSize::Kind::Minute5, make_utc(2024, 3, 19, 13, 30)},      // 08:00 -> 09:30
      {make_utc(2024, 3, 23, 15), BarSize::Kind::Minute1, make_utc(2024, 3, 25, 13, 30)},      // Saturday -> Monday 09:30
      {make_utc(2024, 3, 22, 21), BarSize::hours(2), make_utc(2024, 3, 25, 13, 30)},           // Friday 17:00 -> Monday
      {make_utc(2024, 3, 19, 14), BarSize::minutes(7), make_utc(2024, 3, 19, 14, 7)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(builtin_cache_valid_until(us, std::nullopt, c.last_bar, c.size), c.valid_until) << format_rfc3339_utc(c.last_bar);
  }
}

}  // namespace
}  // namespace zir
