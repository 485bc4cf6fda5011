// From the raw signals a context hands out to the backtester's per-bar
// tables: the names the context writes are the names the backtester reads.
#include <gtest/gtest.h>

#include "backtest_fixtures.h"
#include "common/borrowed.h"
#include "zir/backtest/ticker_signals.h"

namespace zir::testing {
namespace {

TEST(ContextSignals, RawSignalsOfAContextBecomeCandidatesAndExits) {
  auto bars = std::make_shared<BarColumns>();
  bars->open = f64s({10, 11, 12, 13, 14, 15});
  bars->high = f64s({11, 12, 13, 14, 15, 16});
  bars->low = f64s({9, 10, 11, 12, 13, 14});
  bars->close = f64s({10.5, 11.5, 12.5, 13.5, 14.5, 15.5});
  bars->volume = i64s({1, 1, 1, 1, 1, 1});
  bars->dates = i64s(day_stamps(6));
  bars->buy = f64s({0, 1, 0, 0, 0, 0});
  bars->sell = f64s({0, 0, 0, 1, 0, 0});
  ZirContext context;
  context.data().install_current_data(bars, "AAA");
  context.signals().set_trade_delays({1, 1, 0, 0});  // Buy and Sell act one bar later
  context.signals().set_trade_price_fields({1, 0, 0, 0});  // buy at the open

  RawSignals raw = context.get_raw_signals(0);
  TickerSignals set = TickerSignals::from_raw_signals(Ticker::symbol("AAA"), std::move(raw.arrays), {},
                                                      std::nullopt, BacktestMode::Regular, false);
  EXPECT_EQ(listing(set.signals), (std::vector<std::string>{"Buy@2", "Sell@4"}));
  EXPECT_EQ(set.signals.find(day(2))->price, 12);    // the open of bar 2
  EXPECT_EQ(set.signals.find(day(4))->price, 14.5);  // the close of bar 4
  EXPECT_TRUE(set.long_entry_at_open);
  EXPECT_FALSE(set.long_exit_at_open);

  Backtester backtester(context);
  std::vector<TickerSignals> sets;
  sets.push_back(std::move(set));
  backtester.set_ticker_signals(std::move(sets));
  backtester.pre_process(context);
  EXPECT_EQ(list_at(backtester.tables.ranked_signals_by_bar, 2), (std::vector<std::size_t>{0}));
  EXPECT_EQ(list_at(backtester.tables.exits_signals_by_bar, 4), (std::vector<std::size_t>{0}));
  EXPECT_EQ(backtester.bars.price_close[0][5], 15.5);
  EXPECT_EQ(backtester.bars.mask_cache[0], (std::vector<std::uint8_t>(6, 1)));
}


// What a thread keeps of an array or an axis it was lent (an optimisation's
// combinations are lent the shared bars) holds until the lending ends: a
// later run's array at the same address is a new array. The tests write the
// lent buffer in place to stand for that new array.
TEST(LentBars, ADatedCountKeptOfALentArrayEndsWithItsLending) {
  auto bars = std::make_shared<BarColumns>();
  bars->open = bars->high = bars->low = bars->close = f64s({10, 11, 12, 13, 14, 15});
  bars->volume = i64s({1, 1, 1, 1, 1, 1});
  const Array stamps = i64s(day_stamps(6));
  bars->dates = stamps.borrowed();
  bars->buy = f64s({0, 1, 0, 0, 0, 0});
  bars->sell = f64s({0, 0, 0, 1, 0, 0});
  ZirContext context;
  context.data().install_current_data(bars, "AAA");
  EXPECT_EQ(context.get_raw_signals(0).bar_count, 6U);

  // The last two bars padded: within the lending the count kept stands (the
  // buffer is the one counted); once it has ended, the buffer is counted anew.
  auto* written = const_cast<std::int64_t*>(static_cast<const std::int64_t*>(stamps.raw_data()));
  written[4] = written[5] = 0;
  EXPECT_EQ(context.get_raw_signals(0).bar_count, 6U);
  quenlor::end_lending();
  EXPECT_EQ(context.get_raw_signals(0).bar_count, 4U);
}

TEST(LentBars, AnAxisFoundInOrderIsWalkedAgainOnceItsLendingEnds) {
  auto owner = std::make_shared<std::vector<UtcDateTime>>(std::vector<UtcDateTime>{day(0), day(1), day(2)});
  const std::shared_ptr<const std::vector<UtcDateTime>> lent = quenlor::borrowed(owner);
  EXPECT_NO_THROW(require_increasing_bar_times(lent));
  (*owner)[2] = day(1);  // repeats a bar
  EXPECT_NO_THROW(require_increasing_bar_times(lent));
  EXPECT_TRUE(bar_times_increase(lent));
  quenlor::end_lending();
  EXPECT_FALSE(bar_times_increase(lent));
  EXPECT_THROW(require_increasing_bar_times(lent), InterpreterError);
}

}  // namespace
}  // namespace zir::testing
