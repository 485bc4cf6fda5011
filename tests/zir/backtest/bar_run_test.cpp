// One bar of the portfolio in the regular modes: the bar start (interest,
// borrow fees, corporate actions), entries with their checks and limits,
// scale-ins and scale-outs, exits at the open and at the close, closing
// prices and reasons, the script cursors. Numbers are worked out by hand.
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "backtest_fixtures.h"

namespace zir::testing {
namespace {

TradeSignal shares(SignalType type, std::size_t bar, double price, double units, bool is_long = true,
                   double score = 0) {
  return sized_signal(type, bar, price, kSpsShares, units, is_long, score);
}

TEST(BarRun, BuyThenSellAtTheCloseWithDefaultSettings) {
  struct Case {
    double commission;
    std::uint64_t shares;
    std::vector<double> equity;
  };
  const std::vector<Case> cases = {
      {0, 1000, {100000, 100000, 100000, 110000, 120000, 120000}},
      // 1000 shares and 10 of commission would cost 100010: one share less.
      {10, 999, {100000, 100000, 99990, 109980, 119960, 119960}},
  };
  for (const Case& c : cases) {
    Desk desk(1, 5);
    desk.closes(0, {100, 100, 110, 120, 120});
    desk.option("CommissionAmount", Value(c.commission));
    desk.from_raw(0, desk.raw(0).at("Buy", {1}).at("Sell", {3}));
    Backtester bt = desk.start();
    bt.backtest(desk.context);
    bt.save_backtest_logs(desk.context);

    ASSERT_EQ(trades_of(bt, 0).size(), 1U);
    const Trade& trade = trades_of(bt, 0)[0];
    EXPECT_EQ(trade.entered_shares, c.shares);
    EXPECT_EQ(trade.entry_datetime, day(1));
    EXPECT_EQ(trade.exit_datetime, day(3));
    EXPECT_EQ(trade.exit_price, 120);
    EXPECT_EQ(trade.bars_in_trade, 2U);
    EXPECT_EQ(trade.exit_reason, ExitReason::RegularExit);
    EXPECT_EQ(bt.series.equity_array, c.equity) << c.commission;
    const double n = static_cast<double>(c.shares);
    EXPECT_EQ(stored(desk.context, "~~~Trades"), (std::vector<double>{0, n, 0, -n, 0}));
    EXPECT_EQ(stored(desk.context, "~~~Positions"), (std::vector<double>{0, n, n, 0, 0}));
    EXPECT_TRUE(bt.failed_bars.empty());
  }
}

TEST(BarRun, InterestOnCashMarginLoansAndShortBorrow) {
  // Friday 2024-01-05, then Monday 2024-01-08: three days.
  const std::int64_t friday = unix_seconds(day(4));
  const std::int64_t monday = unix_seconds(day(7));
  {
    Desk desk(1, 2);
    desk.bars.stamps = {friday, monday};
    desk.option("InterestRate", Value(3.65));  // 10 a day on 100000
    Backtester bt = desk.start();
    desk.run(bt, 0, 0);
    EXPECT_EQ(bt.account.cash, 100000);  // the first bar only notes its date
    desk.run(bt, 1, 1);
    EXPECT_NEAR(bt.account.cash, 100030, 1e-9);
  }
  {
    // Two bars on one UTC date accrue nothing.
    Desk desk(1, 2);
    desk.bars.stamps = {friday + 3600, friday + 7200};
    desk.option("InterestRate", Value(3.65));
    Backtester bt = desk.start();
    desk.run(bt, 0, 1);
    EXPECT_EQ(bt.account.cash, 100000);
  }
  {
    // Negative cash earns nothing.
    Desk desk(1, 2);
    desk.option("InterestRate", Value(3.65));
    Backtester bt = desk.start();
    desk.run(bt, 0, 0);
    bt.account.cash = -100;
    desk.run(bt, 1, 1);
    EXPECT_EQ(bt.account.cash, -100);
  }
  {
    // A 10000 loan at 5 % over three days; cash is charged only at the close.
    Desk desk(1, 3);
    desk.bars.stamps = {friday, monday, monday + 86400};
    desk.option("InitialEquity", Value(10000)).option("AccountMargin", Value(50)).option("MarginRate", Value(5));
    TradeSignal buy = shares(SignalType::Buy, 0, 100, 200);
    buy.date = *utc_from_unix_seconds(friday);
    desk.signal(0, buy);
    Backtester bt = desk.start();
    desk.run(bt, 0, 1);
    ASSERT_EQ(trades_of(bt, 0).size(), 1U);
    const Trade& trade = trades_of(bt, 0)[0];
    EXPECT_EQ(trade.margin_loan, 10000);
    EXPECT_NEAR(trade.accrued_margin_interest, 10000 * 0.05 * 3 / 365, 1e-12);
    EXPECT_EQ(bt.account.cash, 0);
    EXPECT_NEAR(bt.account.equity, 20000 - 10000 - 10000 * 0.05 * 3 / 365, 1e-9);
  }
  {
    // A short stock of 100 at 20 pays 0.2 a day at 3.65 %; a short option pays nothing.
    Desk desk(2, 2, 20);
    desk.tickers[1] = Ticker(IbContract{"AAPL 240119C150", 2, "OPT", "SMART", "USD", std::nullopt});
    desk.option("ShortBorrowRate", Value(3.65));
    desk.signal(0, shares(SignalType::Short, 0, 20, 100, false));
    desk.signal(1, shares(SignalType::Short, 0, 20, 100, false));
    Backtester bt = desk.start();
    desk.run(bt, 0, 0);
    // Each short: proceeds 2000 in, 4000 of collateral out.
    EXPECT_EQ(bt.account.cash, 100000 + 2 * (2000 - 4000));
    EXPECT_EQ(bt.account.collateral, 8000);
    desk.run(bt, 1, 1);
    EXPECT_NEAR(trades_of(bt, 0)[0].short_borrow_paid, 0.2, 1e-12);
    EXPECT_EQ(trades_of(bt, 1)[0].short_borrow_paid, 0);
    EXPECT_NEAR(bt.account.cash, 96000 - 0.2, 1e-9);
  }
}

TEST(BarRun, SplitsAdjustPricesPositionsAndFills) {
  struct Case {
    double factor;
    std::uint64_t units;  // of the open trade
    std::uint64_t shares_after;
    bool applied;
  };
  const std::vector<Case> cases = {
      {2, 100, 200, true},
      {0, 100, 100, false},
      {kNaN, 100, 100, false},
      {0.3, 1, 1, true},  // never below one share
      {1e300, 100, 100, false},  // beyond exact whole numbers: refused whole
  };
  for (const Case& c : cases) {
    Desk desk(1, 12, 50);
    desk.signal(0, shares(SignalType::Buy, 3, 50, static_cast<double>(c.units)));
    Backtester bt = desk.start();
    bt.bars.corporate_actions_by_bar.resize(12);
    bt.bars.corporate_actions_by_bar[10].push_back(
        {0, CorporateAction{desk.tickers[0], day(10), c.factor, "test", {}}});
    desk.run(bt, 0, 10);
    const Trade& trade = trades_of(bt, 0)[0];
    EXPECT_EQ(trade.shares, c.shares_after) << c.factor;
    if (c.applied) {
      ASSERT_EQ(bt.applied_corporate_actions.size(), 1U);
      EXPECT_EQ(bt.applied_corporate_actions[0].positions_adjusted, 1U);
      EXPECT_EQ(bt.applied_corporate_actions[0].shares_before, c.units);
      EXPECT_EQ(bt.applied_corporate_actions[0].shares_after, c.shares_after);
    } else {
      EXPECT_TRUE(bt.applied_corporate_actions.empty()) << c.factor;
      EXPECT_EQ(trade.entry_price, 50);
      EXPECT_EQ(bt.bars.price_close[0][9], 50);
    }
  }

  // Factor 2 on bar 10: 100 shares at 50 become 200 at 25, the earlier fill
  // is doubled and the earlier prices halved.
  Desk desk(1, 12, 50);
  desk.signal(0, shares(SignalType::Buy, 3, 50, 100));
  for (std::size_t b = 10; b < 12; ++b) desk.bar(0, b, 25, 25, 25, 25);
  Backtester bt = desk.start();
  bt.bars.corporate_actions_by_bar.resize(12);
  bt.bars.corporate_actions_by_bar[10].push_back({0, CorporateAction{desk.tickers[0], day(10), 2.0, "test", {}}});
  desk.run(bt, 0, 10);
  const Trade& trade = trades_of(bt, 0)[0];
  EXPECT_EQ(trade.entry_price, 25);
  EXPECT_EQ(trade.entered_shares, 200U);
  EXPECT_EQ(trade.trade_details, (std::vector<TradeFill>{{day(3), 200, 25, 0}}));
  EXPECT_EQ(bt.bars.price_close[0][9], 25);
  EXPECT_EQ(bt.bars.price_open[0][0], 25);
  EXPECT_EQ(bt.bars.price_close[0][10], 25);  // the bar itself is already in new units
  EXPECT_EQ(bt.account.equity, 100000);
}

TEST(BarRun, ReentryWaitsTheDelayAfterAnExit) {
  struct Case {
    std::int64_t delay;
    std::size_t reentry_bar;
  };
  for (const Case& c : {Case{2, 13}, Case{0, 11}}) {
    Desk desk(1, 15);
    desk.option("SameSymbolReentryDelayBars", Value(c.delay));
    desk.signal(0, shares(SignalType::Buy, 5, 100, 10));
    desk.signal(0, shares(SignalType::Sell, 10, 100, 10));
    for (std::size_t b : {11, 12, 13}) desk.signal(0, shares(SignalType::Buy, b, 100, 10));
    Backtester bt = desk.start();
    desk.run(bt, 0, 14);
    ASSERT_EQ(trades_of(bt, 0).size(), 2U) << c.delay;
    EXPECT_EQ(trades_of(bt, 0)[1].entry_datetime, day(c.reentry_bar)) << c.delay;
    EXPECT_EQ(bt.book.last_exit_bar_by_ticker[0], 10U);
  }
}

TEST(BarRun, PositionLimits) {
  {
    // Three open of at most three: a new trade is skipped, a scale-in is taken.
    for (const std::int64_t limit : {3, 0}) {
      Desk desk(4, 3);
      desk.option("MaxOpenPositions", Value(limit));
      for (std::size_t t = 0; t < 3; ++t) desk.signal(t, shares(SignalType::Buy, 1, 100, 10));
      desk.signal(3, shares(SignalType::Buy, 2, 100, 10));
      desk.signal(0, shares(SignalType::ScaleIn, 2, 100, 10));
      Backtester bt = desk.start();
      desk.run(bt, 0, 2);
      EXPECT_EQ(trades_of(bt, 0)[0].shares, 20U) << limit;
      EXPECT_EQ(trades_of(bt, 3).size(), limit == 3 ? 0U : 1U) << limit;
    }
  }
  {
    // One long of at most one: a short candidate is skipped too.
    Desk desk(2, 3);
    desk.option("MaxOpenLong", Value(1));
    desk.signal(0, shares(SignalType::Buy, 1, 100, 10));
    desk.signal(1, shares(SignalType::Short, 2, 100, 10, false));
    Backtester bt = desk.start();
    desk.run(bt, 0, 2);
    EXPECT_TRUE(trades_of(bt, 1).empty());
  }
  {
    // A second Buy on a held ticker: skipped in Regular, a second trade in a Multi mode.
    for (const std::int64_t mode : {0, 2}) {
      Desk desk(1, 3);
      desk.option("__backtest_mode", Value(mode));
      desk.signal(0, shares(SignalType::Buy, 1, 100, 10));
      desk.signal(0, shares(SignalType::Buy, 2, 100, 10));
      Backtester bt = desk.start();
      desk.run(bt, 0, 2);
      EXPECT_EQ(trades_of(bt, 0).size(), mode == 0 ? 1U : 2U) << mode;
    }
  }
}

TEST(BarRun, EntriesComeBeforeTheExitsAtTheClose) {
  // RegularRaw keeps the repeated Buy on bar 3, whose exit is taken on the
  // same bar: the entry is skipped while the old trade is open, then the
  // exit closes the old trade.
  Desk desk(1, 5);
  desk.option("__backtest_mode", Value(1));
  desk.signal(0, shares(SignalType::Buy, 1, 100, 10));
  desk.signal(0, shares(SignalType::Buy, 3, 100, 10));
  Backtester bt = [&] {
    Backtester b = desk.start();
    b.ticker_signals[0].same_bar_exits.insert(day(3), shares(SignalType::Sell, 3, 100, 10));
    b.pre_process(desk.context);
    return b;
  }();
  desk.run(bt, 0, 3);
  ASSERT_EQ(trades_of(bt, 0).size(), 1U);
  EXPECT_FALSE(trades_of(bt, 0)[0].is_open);
  EXPECT_EQ(trades_of(bt, 0)[0].exit_datetime, day(3));
}

TEST(BarRun, EntriesFilledAtTheOpenAreTakenFirst) {
  // AAA ranks first, but BBB fills at the open and takes the one slot.
  Desk desk(3, 2);
  desk.option("MaxOpenPositions", Value(1));
  desk.signal(0, shares(SignalType::Buy, 1, 100, 10, true, 9));
  desk.signal(1, shares(SignalType::Buy, 1, 100, 10, true, 5));
  desk.signal(2, shares(SignalType::Buy, 1, 100, 10, true, 3));
  desk.sets[1]->long_entry_at_open = true;
  desk.sets[2]->long_entry_at_open = true;
  Backtester bt = desk.start();
  EXPECT_EQ(list_at(bt.tables.ranked_signals_by_bar, 1), (std::vector<std::size_t>{0, 1, 2}));
  desk.run(bt, 0, 1);
  EXPECT_TRUE(trades_of(bt, 0).empty());
  EXPECT_EQ(trades_of(bt, 1).size(), 1U);  // the better of the two at the open
  EXPECT_TRUE(trades_of(bt, 2).empty());
}

TEST(BarRun, ExitsAtTheCloseTakeTheOldestTradeOutsideMultiModes) {
  for (const BacktestMode mode : {BacktestMode::Regular, BacktestMode::RegularRawMulti}) {
    Desk desk(1, 4);
    desk.option("__backtest_mode", Value(std::int64_t{2}));
    desk.signal(0, shares(SignalType::Buy, 1, 100, 10));
    desk.signal(0, shares(SignalType::Buy, 2, 100, 10));
    desk.signal(0, shares(SignalType::Sell, 3, 100, 10));
    Backtester bt = desk.start();
    desk.run(bt, 0, 2);
    ASSERT_EQ(bt.book.open_trades.size(), 2U);
    bt.settings.mode = mode;
    desk.run(bt, 3, 3);
    EXPECT_FALSE(trades_of(bt, 0)[0].is_open);
    EXPECT_EQ(trades_of(bt, 0)[1].is_open, mode == BacktestMode::Regular);
  }
}

TEST(BarRun, ExitsAtTheOpenCloseEveryTradeOfTheTicker) {
  Desk desk(1, 4);
  desk.closes(0, {100, 100, 100, 90});
  desk.bar(0, 3, 95, 96, 88, 90);
  desk.option("__backtest_mode", Value(std::int64_t{2}));
  desk.signal(0, shares(SignalType::Buy, 1, 100, 10));
  desk.signal(0, shares(SignalType::Buy, 2, 100, 10));
  TradeSignal exit = shares(SignalType::Sell, 3, 95, 10);
  desk.signal(0, exit);
  Backtester bt = desk.start();
  bt.ticker_signals[0].open_exits.insert(day(3));
  desk.run(bt, 0, 3);
  for (const Trade& trade : trades_of(bt, 0)) {
    EXPECT_FALSE(trade.is_open);
    EXPECT_EQ(trade.exit_price, 95);
  }
  // 20 shares bought at 100, sold at the open at 95.
  EXPECT_EQ(bt.account.cash, 100000 - 100);
}

TEST(BarRun, ScaleInAveragesTheEntryAndScaleOutReleasesItsShare) {
  // 2000 of equity, half of it borrowed: 30 shares at 100 borrow 1000 and
  // post 1500; a day at 36.5 % accrues 1 of interest.
  Desk desk(1, 3);
  desk.closes(0, {100, 110, 110});
  desk.option("InitialEquity", Value(2000)).option("AccountMargin", Value(50)).option("MarginRate", Value(36.5));
  desk.signal(0, shares(SignalType::Buy, 0, 100, 30));
  desk.signal(0, shares(SignalType::ScaleOut, 1, 110, 15));
  Backtester bt = desk.start();
  desk.run(bt, 0, 1);
  const Trade& trade = trades_of(bt, 0)[0];
  EXPECT_EQ(trade.shares, 15U);
  EXPECT_EQ(trade.realized_pnl, 150);
  EXPECT_EQ(trade.margin_deposit, 750);
  EXPECT_EQ(trade.margin_loan, 500);
  EXPECT_NEAR(trade.accrued_margin_interest, 0.5, 1e-12);
  EXPECT_NEAR(trade.margin_interest_paid, 0.5, 1e-12);
  EXPECT_EQ(bt.account.margin_loan, 500);
  EXPECT_NEAR(bt.account.cash, 15 * 110 - 500 - 0.5, 1e-9);
  EXPECT_EQ(trade.trade_details.back(), (TradeFill{day(1), -15, 110, 0}));

  // A scale-out without a usable price fills at the bar's close: the cash
  // and the realised profit never take a NaN.
  Desk unpriced(1, 3);
  unpriced.closes(0, {100, 110, 110});
  unpriced.signal(0, shares(SignalType::Buy, 0, 100, 30));
  unpriced.signal(0, shares(SignalType::ScaleOut, 1, kNaN, 10));
  Backtester u = unpriced.start();
  unpriced.run(u, 0, 1);
  const Trade& part = trades_of(u, 0)[0];
  EXPECT_EQ(part.shares, 20U);
  EXPECT_EQ(part.trade_details.back(), (TradeFill{day(1), -10, 110, 0}));
  EXPECT_EQ(part.realized_pnl, 100);
  EXPECT_EQ(u.account.cash, 100000 - 3000 + 1100);

  // A scale-out larger than the trade closes it whole.
  Desk whole(1, 3);
  whole.signal(0, shares(SignalType::Buy, 0, 100, 30));
  whole.signal(0, shares(SignalType::ScaleOut, 1, 100, 40));
  Backtester b = whole.start();
  whole.run(b, 0, 1);
  EXPECT_FALSE(trades_of(b, 0)[0].is_open);
  EXPECT_EQ(trades_of(b, 0)[0].exit_reason, ExitReason::RegularExit);

  // A scale-in adds at the weighted price: 10 at 100 and 30 at 120 average 115.
  Desk more(1, 3);
  more.closes(0, {100, 120, 120});
  more.signal(0, shares(SignalType::Buy, 0, 100, 10));
  more.signal(0, shares(SignalType::ScaleIn, 1, 120, 30));
  Backtester c = more.start();
  more.run(c, 0, 1);
  const Trade& grown = trades_of(c, 0)[0];
  EXPECT_EQ(grown.shares, 40U);
  EXPECT_EQ(grown.entry_price, 115);
  EXPECT_EQ(grown.entered_cost, 1000 + 3600);
  EXPECT_EQ(grown.margin_deposit, 40 * 115);
  EXPECT_EQ(c.account.cash, 100000 - 1000 - 3600);
  EXPECT_EQ(c.account.equity, 100000 + 10 * 20);
}

TEST(BarRun, ScaleOutByPercentInAMultiModeTakesTheOldestTrade) {
  Desk desk(1, 4);
  desk.option("__backtest_mode", Value(std::int64_t{2}));
  desk.signal(0, shares(SignalType::Buy, 0, 100, 30));
  desk.signal(0, shares(SignalType::Buy, 1, 100, 30));
  desk.signal(0, sized_signal(SignalType::ScaleIn, 2, 100, kSpsShares, 5));
  desk.signal(0, sized_signal(SignalType::ScaleOut, 3, 100, kSpsPercentOfPosition, 50));
  Backtester bt = desk.start();
  desk.run(bt, 0, 3);
  // The scale-in went to the oldest trade (35 shares); 50 % of the 65 held
  // is 32 (rounded down), fewer than the oldest holds: it shrinks to 3.
  EXPECT_EQ(trades_of(bt, 0)[0].shares, 3U);
  EXPECT_EQ(trades_of(bt, 0)[1].shares, 30U);

  Desk even(1, 3);
  even.option("__backtest_mode", Value(std::int64_t{2}));
  even.signal(0, shares(SignalType::Buy, 0, 100, 30));
  even.signal(0, shares(SignalType::Buy, 1, 100, 30));
  even.signal(0, sized_signal(SignalType::ScaleOut, 2, 100, kSpsPercentOfPosition, 50));
  Backtester b = even.start();
  even.run(b, 0, 2);
  // 50 % of 60 is 30: the oldest closes whole, the newer one stays.
  EXPECT_FALSE(trades_of(b, 0)[0].is_open);
  EXPECT_TRUE(trades_of(b, 0)[1].is_open);
}

TEST(BarRun, EntryChecksSkipWithoutTrace) {
  struct Case {
    const char* name;
    std::function<void(Desk&)> set_up;
    bool entered;
  };
  const std::vector<Case> cases = {
      {"plain", [](Desk&) {}, true},
      {"no data", [](Desk& d) { d.bars.mask[0][1] = 0; }, false},
      {"NaN price", [](Desk& d) { d.sets[0]->signals.find(day(1))->price = kNaN; }, false},
      {"no units", [](Desk& d) { d.sets[0]->signals.find(day(1))->position_size = 0.5; }, false},
      {"more than the equity allows",
       [](Desk& d) { d.sets[0]->signals.find(day(1))->position_size = 1001; }, false},
      {"a margin account may borrow",
       [](Desk& d) {
         d.option("AccountMargin", Value(50));
         d.sets[0]->signals.find(day(1))->position_size = 2000;
       },
       true},
      {"an exit signal is no entry", [](Desk& d) { d.sets[0]->signals.find(day(1))->signal_type = SignalType::Sell; },
       false},
  };
  for (const Case& c : cases) {
    Desk desk(1, 2);
    desk.signal(0, shares(SignalType::Buy, 1, 100, 1000));
    c.set_up(desk);
    Backtester bt = desk.start();
    // A Sell is no candidate at all; put it back on the ranked list so the
    // entry step itself turns it away.
    if (list_at(bt.tables.ranked_signals_by_bar, 1).empty()) {
      bt.tables.ranked_signals_by_bar.set_counts(1, std::vector<std::size_t>{1});  // bar 1 is the last
      bt.tables.ranked_signals_by_bar.at(1)[0] = 0;
    }
    desk.run(bt, 0, 1);
    EXPECT_EQ(trades_of(bt, 0).size(), c.entered ? 1U : 0U) << c.name;
    EXPECT_TRUE(bt.skipped_fills.empty()) << c.name;
    if (!c.entered) {
      EXPECT_EQ(bt.account.cash, 100000) << c.name;
    }
  }
}

TEST(BarRun, ACandidateTheBookTurnsAwayIsStillSized) {
  // One slot, taken on bar 0 by AAA; BBB's entry on bar 1 cannot be filled
  // whatever its size, yet a count that cannot be filled is recorded and a
  // sizing error fails the bar, as for any candidate.
  struct Case {
    const char* name;
    TradeSignal signal;
    std::size_t skipped;
    std::string error;  // of bar 1
  };
  const std::vector<Case> cases = {
      {"a fillable count", shares(SignalType::Buy, 1, 100, 10), 0, "(no error)"},
      {"an infinite count", shares(SignalType::Buy, 1, 100, std::numeric_limits<double>::infinity()), 1, "(no error)"},
      {"a count beyond 2^53", shares(SignalType::Buy, 1, 100, 1e17), 1, "(no error)"},
      {"a method for scaling only", sized_signal(SignalType::Buy, 1, 100, kSpsPercentOfPosition, 50), 0,
       "Runtime error: spsPercentOfPosition can only be used with scale in/out signals"},
      {"a scale-in without a trade", sized_signal(SignalType::ScaleIn, 1, 100, kSpsShares, kNaN), 1, "(no error)"},
  };
  for (const Case& c : cases) {
    Desk desk(2, 2);
    desk.option("MaxOpenPositions", Value(1));
    desk.signal(0, shares(SignalType::Buy, 0, 100, 10));
    desk.signal(1, c.signal);
    Backtester bt = desk.start();
    desk.run(bt, 0, 0);
    const std::string error = error_text([&] { desk.run(bt, 1, 1); });
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(bt.skipped_fills.size(), c.skipped) << c.name;
    EXPECT_TRUE(trades_of(bt, 1).empty()) << c.name;
    EXPECT_EQ(bt.book.open_trades.size(), 1U) << c.name;
  }
}

TEST(BarRun, FuturesNeedTheirMarginInCash) {
  // ES=F: point value 50, a deposit of 10000 per contract.
  for (const double cash : {25000.0, 15000.0}) {
    Desk desk(1, 3, 4000);
    desk.tickers[0] = Ticker::symbol("ES=F");
    desk.facts->point_values["ES=F"] = 50;
    desk.closes(0, {4000, 4000, 4010});
    desk.option("MarginDeposit", Value(10000)).option("InitialEquity", Value(30000));
    desk.signal(0, shares(SignalType::Buy, 1, 4000, 2));
    Backtester bt = desk.start();
    desk.run(bt, 0, 0);
    bt.account.cash = cash;
    desk.run(bt, 1, 2);
    if (cash == 15000) {
      EXPECT_TRUE(trades_of(bt, 0).empty());
      continue;
    }
    ASSERT_EQ(trades_of(bt, 0).size(), 1U);
    EXPECT_EQ(bt.account.collateral, 20000);
    EXPECT_EQ(bt.account.cash, 5000);
    // A 10-point rise on 2 contracts of 50.
    EXPECT_EQ(bt.account.equity, 25000 + 1000);
  }
}

TEST(BarRun, ClosingPricesAndReasons) {
  struct Case {
    const char* name;
    double given;
    bool bar_has_data;
    double close_of_bar;
    std::optional<StopType> stop;
    std::optional<ExitReason> reason;
    double price;
    ExitReason recorded;
  };
  const std::vector<Case> cases = {
      {"given", 105, true, 104, std::nullopt, std::nullopt, 105, ExitReason::RegularExit},
      {"NaN takes the close", kNaN, true, 104, std::nullopt, std::nullopt, 104, ExitReason::RegularExit},
      {"zero takes the close", 0, true, 104, StopType::StopTypeTrailing, std::nullopt, 104, ExitReason::Trail},
      {"no data takes the last valid close", 105, false, 104, StopType::StopTypeLoss, std::nullopt, 102,
       ExitReason::MaxLoss},
      {"unusable close walks back", kNaN, true, kNaN, StopType::StopTypeProfit, std::nullopt, 102,
       ExitReason::Profit},
      {"explicit reason", 105, true, 104, StopType::StopTypeNBar, ExitReason::DailyLossLimit, 105,
       ExitReason::DailyLossLimit},
      {"n-bar", 105, true, 104, StopType::StopTypeNBar, std::nullopt, 105, ExitReason::NBar},
  };
  for (const Case& c : cases) {
    Desk desk(1, 4);
    desk.closes(0, {100, 101, 102, c.close_of_bar});
    desk.bars.mask[0][3] = c.bar_has_data ? 1 : 0;
    desk.signal(0, shares(SignalType::Buy, 0, 100, 10));
    Backtester bt = desk.start();
    desk.run(bt, 0, 0);
    bt.close_open_trade_for_signal({0, 0}, c.stop, day(3), c.reason, c.given);
    const Trade& trade = trades_of(bt, 0)[0];
    EXPECT_EQ(trade.exit_price, c.price) << c.name;
    EXPECT_EQ(trade.exit_reason, c.recorded) << c.name;
    EXPECT_EQ(bt.account.cash, 100000 - 1000 + 10 * c.price) << c.name;
    EXPECT_TRUE(bt.book.open_trades.empty());
    EXPECT_EQ(bt.book.closed_trades.size(), 1U);
    // Closing again changes nothing.
    bt.close_open_trade_for_signal({0, 0}, std::nullopt, day(3), std::nullopt, 1);
    EXPECT_EQ(trade.trade_details.size(), 2U) << c.name;
  }

  Desk desk(1, 4);
  desk.signal(0, shares(SignalType::Buy, 0, 100, 10));
  Backtester bt = desk.start();
  desk.run(bt, 0, 0);
  EXPECT_EQ(error_text([&] { bt.close_open_trade_for_signal({0, 0}, std::nullopt, day(9), std::nullopt, 1); }),
            "Runtime error: Exit date not found");
  EXPECT_TRUE(trades_of(bt, 0)[0].is_open);
}

TEST(BarRun, PriceLookups) {
  Desk desk(3, 4);
  desk.closes(0, {kNaN, 10, 0, 12});
  desk.bars.mask[0][3] = 0;
  desk.closes(1, {kNaN, kNaN, kNaN, kNaN});
  desk.bar(2, 2, 100, 110, kNaN, 105);  // a usable close at every bar, a low that is none
  Backtester bt = desk.start();
  EXPECT_FALSE(bt.bars.last_valid_closes.worked_out(0));  // nothing looked back for yet
  EXPECT_EQ(bt.price_at_or_last_valid_close(2, 2, PriceField::High), 110);
  EXPECT_FALSE(bt.bars.last_valid_closes.worked_out(2));  // its own bar priced it
  EXPECT_EQ(bt.price_at_or_last_valid_close(2, 2, PriceField::Low), 105);
  EXPECT_TRUE(bt.bars.last_valid_closes.worked_out(2));
  EXPECT_EQ(bt.price_at_or_last_valid_close(0, 1, "C"), 10);
  EXPECT_EQ(bt.price_at_or_last_valid_close(0, 2, "H"), 10);  // 0 is no price
  EXPECT_EQ(bt.price_at_or_last_valid_close(0, 3, PriceField::Low), 10);  // no data on bar 3
  EXPECT_EQ(bt.price_at(0, 3, "C"), 12);
  EXPECT_EQ(error_text([&] { bt.price_at_or_last_valid_close(0, 0, "C"); }),
            "Runtime error: No valid price available for AAA at or before bar 0");
  EXPECT_EQ(error_text([&] { bt.price_at_or_last_valid_close(1, 3, "C"); }),
            "Runtime error: No valid price available for BBB at or before bar 3");
  EXPECT_EQ(error_text([&] { bt.price_at(0, 1, "X"); }), "Type error: Invalid field");
  // Without the index the lookup walks back to the same answer.
  bt.bars.last_valid_closes.clear();
  EXPECT_EQ(bt.price_at_or_last_valid_close(0, 3, PriceField::Low), 10);
  EXPECT_EQ(error_text([&] { bt.price_at_or_last_valid_close(0, 0, "C"); }),
            "Runtime error: No valid price available for AAA at or before bar 0");
}

TEST(BarRun, BarsOutsideTheAxisFailWithoutChanges) {
  Desk desk(1, 3);
  desk.signal(0, shares(SignalType::Buy, 0, 100, 10));
  Backtester bt = desk.start();
  desk.run(bt, 0, 2);
  const double cash = bt.account.cash;
  EXPECT_EQ(error_text([&] { bt.process_trade_signal(desk.context, 3); }),
            "Runtime error: Invalid bar number for interest accrual");
  EXPECT_EQ(bt.account.cash, cash);
  EXPECT_EQ(bt.series.equity_array.size(), 4U);
  EXPECT_EQ(desk.context.current_backtest_bar(), 3U);
  EXPECT_EQ(error_text([&] { bt.handle_account_ruin(7); }),
            "Invalid arguments for function ProcessTradeSignal: Invalid bar number");
  EXPECT_TRUE(trades_of(bt, 0)[0].is_open);
}

// A bar refused for lying beyond the axis is not a bar processed: the bars
// of the axis not yet processed can still be.
TEST(BarRun, ABarBeyondTheAxisLeavesTheNextBarsToCome) {
  Desk desk(1, 5);
  desk.signal(0, shares(SignalType::Buy, 0, 100, 10));
  desk.signal(0, shares(SignalType::Sell, 4, 100, 10));
  Backtester bt = desk.start();
  desk.run(bt, 0, 2);
  EXPECT_EQ(error_text([&] { bt.process_trade_signal(desk.context, 9); }),
            "Runtime error: Invalid bar number for interest accrual");
  EXPECT_EQ(error_text([&] { desk.run(bt, 3, 4); }), "(no error)");
  EXPECT_FALSE(trades_of(bt, 0)[0].is_open);
  EXPECT_EQ(bt.series.equity_array.size(), 6U);
}

TEST(BarRun, ScriptCursors) {
  Desk desk(2, 4);
  desk.signal(0, shares(SignalType::Buy, 0, 100, 10));
  desk.signal(1, shares(SignalType::Buy, 0, 100, 10, true, 5));
  desk.signal(0, shares(SignalType::Sell, 1, 100, 10));
  desk.signal(1, shares(SignalType::Sell, 2, 100, 10));
  Backtester bt = desk.start();
  desk.run(bt, 0, 1);

  bt.cursors.current_open_trade_idx = std::numeric_limits<std::uint64_t>::max();  // "first"
  const std::optional<Trade> open = bt.get_next_open_position();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->symbol, "BBB");
  EXPECT_FALSE(bt.get_next_open_position());

  desk.run(bt, 2, 3);
  bt.cursors.current_closed_trade_idx = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(bt.get_next_trade()->symbol, "AAA");
  EXPECT_EQ(bt.get_next_trade()->symbol, "BBB");
  EXPECT_FALSE(bt.get_next_trade());
  EXPECT_FALSE(bt.get_next_trade());  // and stays past the end

  // Bar 0's list holds the two entries, ranked: BBB (score 5) first.
  bt.cursors.current_signal_idx = std::numeric_limits<std::uint64_t>::max();
  const std::optional<Signal> first = bt.get_next_signal(desk.context, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->symbol, "BBB");
  EXPECT_EQ(first->position_score, 5);
  EXPECT_EQ(bt.get_next_signal(desk.context, 0)->symbol, "AAA");
  EXPECT_FALSE(bt.get_next_signal(desk.context, 0));
  EXPECT_FALSE(bt.get_next_signal(desk.context, 9));

  ZirContext without_bars;
  bt.cursors.current_signal_idx = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(bt.get_next_signal(without_bars, 0));
}

}  // namespace
}  // namespace zir::testing

namespace zir::testing {
namespace {

// Bars between events are moved in one pass each; a run taking every bar in
// a step of its own must give the same account series to the bit. Held
// positions long and short, over bars a held ticker has no data on, a
// missing close, a missing low at the start of a block of bars and a price
// of 0, each of which ends a pass before its bar.
TEST(BarRun, BarsMovedInOnePassAsOneStepEach) {
  const auto make = [] {
    auto desk = std::make_unique<Desk>(3, 300);
    std::uint64_t state = 11;
    auto uniform = [&] {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (std::size_t t = 0; t < 3; ++t) {
      double price = 40 + 15 * static_cast<double>(t);
      for (std::size_t i = 0; i < 300; ++i) {
        price *= 1 + (uniform() - 0.5) * 0.06;
        const double spread = price * 0.01 * uniform();
        desk->bar(t, i, price, price + spread, price - spread, price + spread * (uniform() - 0.5));
      }
    }
    desk->signal(0, sized_signal(SignalType::Buy, 3, desk->bars.close[0][3], kSpsShares, 100));
    desk->signal(0, sized_signal(SignalType::Sell, 150, desk->bars.close[0][150], kSpsShares, 100));
    desk->signal(1, sized_signal(SignalType::Short, 10, desk->bars.close[1][10], kSpsShares, 50, false));
    desk->signal(1, sized_signal(SignalType::Cover, 250, desk->bars.close[1][250], kSpsShares, 50, false));
    desk->signal(2, sized_signal(SignalType::Buy, 20, desk->bars.close[2][20], kSpsShares, 30));
    desk->signal(2, sized_signal(SignalType::Sell, 290, desk->bars.close[2][290], kSpsShares, 30));
    desk->bars.mask[0][40] = 0;
    desk->bars.close[1][77] = kNaN;
    desk->bars.high[1][96] = kNaN;  // a short's worst price
    desk->bars.low[2][128] = kNaN;
    desk->bars.close[2][200] = 0;
    return desk;
  };
  auto stretched = make();
  Backtester bt = stretched->start();
  bt.backtest_pre_processed(stretched->context);
  auto stepped = make();
  Backtester one_by_one = stepped->start();
  one_by_one.run_bars(stepped->context,
                      [&](ZirContext& context, std::size_t bar) { one_by_one.process_trade_signal(context, bar); });
  one_by_one.post_process(stepped->context);

  ASSERT_EQ(bt.book.closed_trades.size(), 3U);
  const auto bits = [](const SeriesValues& values) {
    std::vector<std::uint64_t> out;
    for (const double value : values) out.push_back(std::bit_cast<std::uint64_t>(value));
    return out;
  };
  EXPECT_EQ(bits(bt.series.equity_array), bits(one_by_one.series.equity_array));
  EXPECT_EQ(bits(bt.series.equity_worst_array), bits(one_by_one.series.equity_worst_array));
  EXPECT_EQ(bits(bt.series.cash_array), bits(one_by_one.series.cash_array));
  EXPECT_EQ(bits(bt.series.collateral_array), bits(one_by_one.series.collateral_array));
  EXPECT_EQ(bits(bt.series.borrowing_array), bits(one_by_one.series.borrowing_array));
  EXPECT_EQ(bt.stats, one_by_one.stats);

  // Without the account's other lists, moved and stepped alike: the same
  // equity, worst values and trades, the lists at their start value.
  for (const bool stepped_bars : {false, true}) {
    SCOPED_TRACE(stepped_bars ? "one step each" : "moved in passes");
    auto lean_desk = make();
    BacktestOutputs outputs;
    outputs.account_series = false;
    Backtester lean = lean_desk->start(outputs);
    if (stepped_bars) {
      lean.run_bars(lean_desk->context,
                    [&](ZirContext& context, std::size_t bar) { lean.process_trade_signal(context, bar); });
      lean.post_process(lean_desk->context);
    } else {
      lean.backtest_pre_processed(lean_desk->context);
    }
    EXPECT_EQ(bits(lean.series.equity_array), bits(bt.series.equity_array));
    EXPECT_EQ(bits(lean.series.equity_worst_array), bits(bt.series.equity_worst_array));
    EXPECT_EQ(lean.book.closed_trades, bt.book.closed_trades);
    EXPECT_EQ(lean.stats, bt.stats);
    EXPECT_EQ(lean.series.cash_array, std::vector<double>{bt.series.cash_array.front()});
    EXPECT_EQ(lean.series.collateral_array, std::vector<double>{0.0});
    EXPECT_EQ(lean.series.borrowing_array, std::vector<double>{0.0});
  }
}

}  // namespace
}  // namespace zir::testing

namespace zir::testing {
namespace {

// A pass over held bars takes them in blocks, then in pairs, then one by
// one: a bar it cannot value (no data, no usable low or close) ends the pass
// wherever it falls, and a short that drives the worst equity to 0 ruins the
// account on that bar. Each placement, moved in passes and one step each,
// gives the same series to the bit and the same trades.
TEST(BarRun, APassEndsAtItsFirstUnusableBarWhereverItFalls) {
  enum class Defect { NoData, NoLow, NoClose, ZeroClose, Ruin };
  const auto make = [](Defect defect, std::size_t at) {
    auto desk = std::make_unique<Desk>(2, 60);
    for (std::size_t i = 0; i < 60; ++i) {
      const double price = 50 + static_cast<double>(i % 7);
      desk->bar(0, i, price, price + 1, price - 1, price + 0.25);
      desk->bar(1, i, 80 - static_cast<double>(i % 5), 81, 78, 79.5);
    }
    desk->signal(0, sized_signal(SignalType::Buy, 1, desk->bars.close[0][1], kSpsShares, 100));
    desk->signal(0, sized_signal(SignalType::Sell, 55, desk->bars.close[0][55], kSpsShares, 100));
    desk->signal(1, sized_signal(SignalType::Short, 1, desk->bars.close[1][1], kSpsShares, 40, false));
    desk->signal(1, sized_signal(SignalType::Cover, 57, desk->bars.close[1][57], kSpsShares, 40, false));
    switch (defect) {
      case Defect::NoData: desk->bars.mask[0][at] = 0; break;
      case Defect::NoLow: desk->bars.low[0][at] = kNaN; break;
      case Defect::NoClose: desk->bars.close[1][at] = kNaN; break;
      case Defect::ZeroClose: desk->bars.close[0][at] = 0; break;
      case Defect::Ruin: desk->bars.high[1][at] = 1e6; break;  // the short's worst price
    }
    return desk;
  };
  const auto bits = [](const SeriesValues& values) {
    std::vector<std::uint64_t> out;
    for (const double value : values) out.push_back(std::bit_cast<std::uint64_t>(value));
    return out;
  };
  for (const Defect defect : {Defect::NoData, Defect::NoLow, Defect::NoClose, Defect::ZeroClose, Defect::Ruin}) {
    for (std::size_t at = 2; at < 40; ++at) {
      SCOPED_TRACE("defect " + std::to_string(static_cast<int>(defect)) + " at bar " + std::to_string(at));
      auto moved_desk = make(defect, at);
      Backtester moved = moved_desk->start();
      moved.backtest_pre_processed(moved_desk->context);
      auto stepped_desk = make(defect, at);
      Backtester stepped = stepped_desk->start();
      stepped.run_bars(stepped_desk->context,
                       [&](ZirContext& context, std::size_t bar) { stepped.process_trade_signal(context, bar); });
      stepped.post_process(stepped_desk->context);
      EXPECT_EQ(bits(moved.series.equity_array), bits(stepped.series.equity_array));
      EXPECT_EQ(bits(moved.series.equity_worst_array), bits(stepped.series.equity_worst_array));
      EXPECT_EQ(bits(moved.series.cash_array), bits(stepped.series.cash_array));
      EXPECT_EQ(moved.book.closed_trades, stepped.book.closed_trades);
      // Some statistics are NaN here: compared by their bits.
      const auto stat_bits = [](const Stats& stats) {
        std::map<std::string, std::uint64_t> out;
        for (const auto& [name, value] : stats.values) out[name] = std::bit_cast<std::uint64_t>(value);
        return out;
      };
      EXPECT_EQ(stat_bits(moved.stats), stat_bits(stepped.stats));
      if (defect == Defect::Ruin) {
        EXPECT_EQ(moved.book.trade(moved.book.closed_trades.at_position(0)).exit_reason, ExitReason::Ruin);
      }
    }
  }
}

}  // namespace
}  // namespace zir::testing
