// The per-day universe mask: which signals stay, on which local date a
// signal falls, the day's score and side, the exit at each day's end, and
// tickers that leave the run.
#include <gtest/gtest.h>

#include <chrono>

#include "zir/runs/day_universe.h"

namespace zir {
namespace {

using std::chrono::year_month_day;
constexpr year_month_day ymd(int y, unsigned m, unsigned d) {
  return year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// A score of 0 stands for an entry without a score of its own, which the mask may replace with the
// day's. The price is left at its default, so a price found in a result was set by the mask.
TradeSignal signal(SignalType type, UtcDateTime time, bool is_long = true, double score = 0) {
  TradeSignal s;
  s.date = time;
  s.signal_type = type;
  s.is_long = is_long;
  s.position_score = score;
  return s;
}

// Two UTC days of three bars each (14:30, 15:30, 16:30), closes 10 .. 15.
TickerSignals two_days(const Ticker& ticker) {
  // The close is 10 + day * 3 + hour, so each bar has its own value and a price names its bar: 12
  // is the last bar of the 10th (day 0, hour 2) and 13 the first of the 11th.
  TickerSignals set(ticker, 6);
  for (int day = 0; day < 2; ++day) {
    for (int hour = 0; hour < 3; ++hour) {
      set.bar_dates.push_back(make_utc(2024, 1, 10 + day, 14 + hour, 30));
      set.close_prices.push_back(10 + day * 3 + hour);
    }
  }
  return set;
}

// Keeps the order in which the set is walked, so comparing the result also checks where an added
// exit lands. Prices are not part of it and need a check of their own.
std::vector<std::pair<SignalType, UtcDateTime>> kinds(const TickerSignals& set) {
  std::vector<std::pair<SignalType, UtcDateTime>> out;
  for (const auto& [time, s] : set.signals) out.emplace_back(s.signal_type, time);
  return out;
}

TEST(DayUniverseMask, EntriesOnlyOnTheTickersDaysAndFlatAtEachDaysEnd) {
  const Ticker aaa = Ticker::symbol("AAA");
  TickerSignals set = two_days(aaa);
  // The 10th has an entry but no exit, so the mask has to add one. The 11th has both, which shows
  // that dropping an entry does not take its exit along.
  set.signals.insert(make_utc(2024, 1, 10, 14, 30), signal(SignalType::Buy, make_utc(2024, 1, 10, 14, 30)));
  set.signals.insert(make_utc(2024, 1, 11, 14, 30), signal(SignalType::Buy, make_utc(2024, 1, 11, 14, 30)));
  set.signals.insert(make_utc(2024, 1, 11, 16, 30), signal(SignalType::Sell, make_utc(2024, 1, 11, 16, 30)));
  DynamicBacktestPlan plan;
  // GONE is listed in the plan but gets no entry in day_sets: being among the tickers is not
  // enough to stay in the run.
  plan.tickers = {aaa, Ticker::symbol("GONE")};
  plan.day_sets[aaa] = {ymd(2024, 1, 10)};
  std::vector<TickerSignals> list;
  list.push_back(std::move(set));
  list.push_back(two_days(Ticker::symbol("GONE")));

  ZirContext context;
  apply_day_universe_mask(context, list, plan);
  // This must hold before list[0] is read below, since it is what makes that element AAA.
  ASSERT_EQ(list.size(), 1U);  // GONE has no days
  // The 10th's entry stays and is closed at that day's last bar, at its
  // close; the 11th's entry is dropped, its exit kept.
  EXPECT_EQ(kinds(list[0]), (std::vector<std::pair<SignalType, UtcDateTime>>{
                                {SignalType::Buy, make_utc(2024, 1, 10, 14, 30)},
                                {SignalType::Sell, make_utc(2024, 1, 11, 16, 30)},
                                {SignalType::Sell, make_utc(2024, 1, 10, 16, 30)}}));
  // 12 is the close of the 10th's 16:30 bar (10 + 0 * 3 + 2). The added exit is expected last in
  // the list above although it is earlier in time than the 11th's Sell.
  EXPECT_EQ(list[0].signals.find(make_utc(2024, 1, 10, 16, 30))->price, 12);
}

TEST(DayUniverseMask, LocalDateOfTheSessionZone) {
  // 01:00 UTC is still the previous evening in New York.
  const Ticker us = FutuSecurity{FutuMarket::US, "AAPL", std::nullopt};
  // 01:00 UTC on the 10th is 20:00 on the 9th in New York, so the same entry is kept when the day
  // set holds the 9th and dropped when it holds the 10th. Going by the UTC date would give the
  // reverse.
  for (const auto& [day, kept] : {std::pair{ymd(2024, 1, 9), true}, std::pair{ymd(2024, 1, 10), false}}) {
    // No bars are filled in, and the kept entry is expected to stay the only signal: no exit is
    // added here.
    TickerSignals set(us, 1);
    set.signals.insert(make_utc(2024, 1, 10, 1, 0), signal(SignalType::Buy, make_utc(2024, 1, 10, 1, 0)));
    DynamicBacktestPlan plan;
    plan.tickers = {us};
    plan.day_sets[us] = {day};
    std::vector<TickerSignals> list;
    list.push_back(std::move(set));
    ZirContext context;
    apply_day_universe_mask(context, list, plan);
    // The ticker stays in the list even when its only entry is dropped, because it does have a day
    // in the plan.
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].signals.size(), kept ? 1U : 0U);
  }
}

TEST(DayUniverseMask, TheDaysScoreAndSide) {
  const Ticker aaa = Ticker::symbol("AAA");
  const UtcDateTime t0 = make_utc(2024, 1, 10, 14, 30);
  const UtcDateTime t1 = make_utc(2024, 1, 10, 15, 30);
  const UtcDateTime t2 = make_utc(2024, 1, 10, 16, 30);
  struct Case {
    const char* name;
    DynamicInplayMeta meta;
    bool force_direction;
    TradeSignal entry;
    bool kept;
    double score;
  };
  // The last three rows share a Short day and differ in the option and the entry's side: a long is
  // dropped only while the option is on. The score of a dropped entry is not compared.
  const Case cases[] = {
      {"zero score takes the day's", {3.5, InplayDirection::None}, false, signal(SignalType::Buy, t0), true, 3.5},
      {"own score stays", {3.5, InplayDirection::None}, false, signal(SignalType::Buy, t0, true, 1.0), true, 1.0},
      {"no day score", {std::nullopt, InplayDirection::None}, false, signal(SignalType::Buy, t0), true, 0},
      {"short day drops a long", {std::nullopt, InplayDirection::Short}, true, signal(SignalType::Buy, t0), false, 0},
      {"short day keeps a short", {std::nullopt, InplayDirection::Short}, true,
       signal(SignalType::Short, t0, false), true, 0},
      {"side ignored without the option", {std::nullopt, InplayDirection::Short}, false, signal(SignalType::Buy, t0),
       true, 0},
  };
  for (const Case& c : cases) {
    TickerSignals set(aaa, 3);
    set.bar_dates = {t0, t1, t2};
    set.close_prices = {10, 11, 12};
    set.signals.insert(t0, c.entry);
    // The exit matches the entry's side and falls on t1, before the day's last bar t2, so the
    // position is already closed within the day.
    set.signals.insert(t1, signal(c.entry.is_long ? SignalType::Sell : SignalType::Cover, t1, c.entry.is_long));
    DynamicBacktestPlan plan;
    plan.tickers = {aaa};
    plan.day_sets[aaa] = {ymd(2024, 1, 10)};
    plan.inplay_meta[aaa][ymd(2024, 1, 10)] = c.meta;
    ZirContext context;
    // Set only for the rows that ask for it, so the others run with the option untouched.
    if (c.force_direction) context.set_option("IntradayForceDirection", Value(true));
    std::vector<TickerSignals> list;
    list.push_back(std::move(set));
    apply_day_universe_mask(context, list, plan);
    ASSERT_EQ(list.size(), 1U);
    const TradeSignal* entry = list[0].signals.find(t0);
    EXPECT_EQ(entry != nullptr, c.kept) << c.name;
    // A dropped entry is a null pointer here, so its score can't be read.
    if (entry != nullptr) {
      EXPECT_EQ(entry->position_score, c.score) << c.name;
    }
    EXPECT_NE(list[0].signals.find(t1), nullptr) << c.name << ": the exit always stays";
  }
}

}  // namespace
}  // namespace zir
