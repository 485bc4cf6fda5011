// The money rules of a bar: maintenance margin and its margin call, worst
// equity, ruin, the daily loss limit and its sessions, entry margin.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "backtest_fixtures.h"
#include "zir/instruments/session_day.h"

namespace zir::testing {
namespace {

TradeSignal units_of(SignalType type, std::size_t bar, double price, double units, bool is_long = true) {
  return sized_signal(type, bar, price, kSpsShares, units, is_long);
}

// spsShares on every bar.
Array methods(std::size_t n) { return u8s(std::vector<std::uint8_t>(n, kSpsShares)); }

// Raw signals sized in shares on every bar.
RawBars sized_in_shares(RawBars raw, double units) {
  std::vector<std::size_t> all(raw.close.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  return raw.at("PositionSize", all, units).column("PositionSizeMethod", methods(raw.close.size()));
}

TEST(Maintenance, OffWhenBothRatesAreZero) {
  Desk desk(1, 2);
  desk.option("InitialEquity", Value(5000)).option("AccountMargin", Value(50));
  desk.signal(0, units_of(SignalType::Buy, 0, 100, 100));
  desk.bar(0, 1, 10, 10, 10, 10);
  Backtester bt = desk.start();
  desk.run(bt, 0, 0);
  EXPECT_FALSE(bt.enforce_maintenance_margin(1, day(1)));
  EXPECT_TRUE(trades_of(bt, 0)[0].is_open);
}

TEST(Maintenance, RequirementAtTheBarsWorstPrice) {
  struct Case {
    bool is_long;
    double extreme;  // the bar's low for a long, high for a short
    bool call;
  };
  // Long: 100 shares at 100, 5000 borrowed; 25 % of 100 x low against
  // 100 x low - 5000. Short: 100 shares at 100 under 130 %: 30 % of 100 x
  // high against 20000 of collateral - 100 x high.
  const std::vector<Case> cases = {
      {true, 67, false}, {true, 66, true}, {false, 153, false}, {false, 154, true}};
  for (const Case& c : cases) {
    Desk desk(1, 2);
    if (c.is_long) {
      desk.option("InitialEquity", Value(5000)).option("AccountMargin", Value(50));
      desk.option("LongMaintenanceMargin", Value(25));
      desk.bar(0, 1, 90, 95, c.extreme, 90);
    } else {
      desk.option("InitialEquity", Value(10000)).option("ShortMaintenanceMargin", Value(130));
      desk.bar(0, 1, 110, c.extreme, 105, 110);
    }
    desk.signal(0, units_of(c.is_long ? SignalType::Buy : SignalType::Short, 0, 100, 100, c.is_long));
    Backtester bt = desk.start();
    desk.run(bt, 0, 1);
    const Trade& trade = trades_of(bt, 0)[0];
    EXPECT_EQ(!trade.is_open, c.call) << c.is_long << " " << c.extreme;
    if (c.call) {
      EXPECT_EQ(trade.exit_reason, ExitReason::MarginCall);
      EXPECT_EQ(trade.exit_price, c.extreme);
      const double equity = c.is_long ? 100 * c.extreme - 5000 : 20000 - 100 * c.extreme;
      EXPECT_EQ(bt.series.equity_worst_array[2], equity);
      EXPECT_EQ(bt.account.equity, equity);
      EXPECT_EQ(bt.series.equity_array.size(), 3U);  // the bar was finalised
    }
  }
}

TEST(Maintenance, MarginCallClosesTheBookInOpeningOrderAndResetsSignals) {
  Desk desk(3, 5);
  desk.option("InitialEquity", Value(15000)).option("AccountMargin", Value(50));
  desk.option("LongMaintenanceMargin", Value(25));
  const double lows[] = {60, 50, 70};
  for (std::size_t t = 0; t < 3; ++t) {
    desk.bar(t, 1, 90, 95, lows[t], 90);
    desk.from_raw(t, sized_in_shares(desk.raw(t), 100).at("Buy", {0}).at("Sell", {3}));
  }
  Backtester bt = desk.start();
  EXPECT_EQ(list_at(bt.tables.exits_signals_by_bar, 3), (std::vector<std::size_t>{0, 1, 2}));
  desk.run(bt, 0, 0);
  // Loans: 0, 5000 and 10000 (the cash runs out after the first).
  EXPECT_EQ(bt.account.margin_loan, 15000);
  desk.run(bt, 1, 1);
  // 100 x (60 + 50 + 70) - 15000 = 3000 against 25 % of 18000 = 4500.
  for (std::size_t t = 0; t < 3; ++t) {
    const Trade& trade = trades_of(bt, t)[0];
    EXPECT_EQ(trade.exit_reason, ExitReason::MarginCall) << t;
    EXPECT_EQ(trade.exit_price, lows[t]) << t;
  }
  std::vector<TradeKey> closed(bt.book.closed_trades.begin(), bt.book.closed_trades.end());
  EXPECT_EQ(closed, (std::vector<TradeKey>{{0, 0}, {1, 0}, {2, 0}}));
  EXPECT_EQ(bt.account.cash, 3000);
  EXPECT_EQ(bt.account.margin_loan, 0);
  EXPECT_EQ(bt.series.equity_worst_array[2], 3000);
  // Flat from bar 2 on, the regenerated signals no longer sell on bar 3.
  EXPECT_TRUE(list_at(bt.tables.exits_signals_by_bar, 3).empty());
  EXPECT_FALSE(bt.tables.exits_signals().contains(day(3)));
  EXPECT_EQ(bt.book.last_exit_bar_by_ticker[1], 1U);
}

TEST(Maintenance, OnlyStocksCountButACallClosesEverything) {
  // An option bought with borrowed money: no requirement, no call.
  IbContract call_option{"AAPL 240119C150", 2, "OPT", "SMART", "USD", std::nullopt};
  {
    Desk desk(1, 2);
    desk.tickers[0] = Ticker(call_option);
    desk.option("InitialEquity", Value(5000)).option("AccountMargin", Value(50));
    desk.option("LongMaintenanceMargin", Value(25));
    desk.signal(0, units_of(SignalType::Buy, 0, 100, 100));
    desk.bar(0, 1, 60, 60, 55, 60);
    Backtester bt = desk.start();
    desk.run(bt, 0, 1);
    EXPECT_TRUE(trades_of(bt, 0)[0].is_open);
  }
  {
    // The stock's fall calls the margin; the option goes too, at its low.
    // The option is bought first with the cash, the stock with 10000 borrowed.
    Desk desk(2, 2);
    desk.tickers[0] = Ticker(call_option);
    desk.option("InitialEquity", Value(10000)).option("AccountMargin", Value(50));
    desk.option("LongMaintenanceMargin", Value(25));
    desk.signal(0, units_of(SignalType::Buy, 0, 100, 100));
    desk.signal(1, units_of(SignalType::Buy, 0, 100, 100));
    desk.bar(0, 1, 60, 60, 50, 60);
    desk.bar(1, 1, 60, 60, 55, 60);
    Backtester bt = desk.start();
    desk.run(bt, 0, 1);
    // 100 x 50 + 100 x 55 - 10000 = 500 against 25 % of 5500.
    EXPECT_EQ(trades_of(bt, 0)[0].exit_reason, ExitReason::MarginCall);
    EXPECT_EQ(trades_of(bt, 0)[0].exit_price, 50);
    EXPECT_EQ(trades_of(bt, 1)[0].exit_reason, ExitReason::MarginCall);
    EXPECT_EQ(bt.account.cash, 500);
  }
}

TEST(Maintenance, AnEntryAtTheCloseValuesTheBookAtTheClose) {
  for (const bool entry_at_open : {false, true}) {
    Desk desk(2, 2);
    desk.bar(0, 1, 100, 110, 80, 105);
    desk.signal(0, units_of(SignalType::Buy, 0, 100, 10));
    desk.signal(1, units_of(SignalType::Buy, 1, 100, 10));
    desk.sets[1]->long_entry_at_open = entry_at_open;
    Backtester bt = desk.start();
    desk.run(bt, 0, 1);
    EXPECT_EQ(bt.maintenance_price({0, 0}, 1, day(1)), entry_at_open ? 80 : 105) << entry_at_open;
    EXPECT_EQ(bt.margin_equity(1, day(1)), 100000 - 2000 + 10 * (entry_at_open ? 80 : 105) + 10 * 100);
  }
}

TEST(Ruin, WhoCanBeRuined) {
  struct Case {
    const char* name;
    double worst;
    double loan;
    bool with_short;
    bool ruined;
  };
  const std::vector<Case> cases = {
      {"unlevered longs", 0, 0, false, false},
      {"with a loan", 0, 1, false, true},
      {"with a short", -5, 0, true, true},
      {"above zero", 1, 1, true, false},
      {"NaN", kNaN, 1, true, false},
  };
  for (const Case& c : cases) {
    Desk desk(2, 2);
    desk.signal(0, units_of(SignalType::Buy, 0, 100, 10));
    if (c.with_short) desk.signal(1, units_of(SignalType::Short, 0, 100, 10, false));
    Backtester bt = desk.start();
    desk.run(bt, 0, 0);
    bt.account.margin_loan = c.loan;
    EXPECT_EQ(bt.is_ruined(c.worst), c.ruined) << c.name;
  }
}

TEST(Ruin, ClosesAtTheWorstPriceAndZeroesTheAccount) {
  struct Case {
    double low;
    double close;
    double exit;
  };
  // The bar's low; a NaN or 0 low takes the last valid low (bar 0's 100).
  for (const Case& c : {Case{40, 60, 40}, Case{kNaN, 45, 100}, Case{0, 45, 100}}) {
    Desk desk(2, 3);
    desk.option("InitialEquity", Value(10000)).option("AccountMargin", Value(50));
    desk.option("CommissionAmount", Value(5));
    desk.signal(0, units_of(SignalType::Buy, 0, 100, 199));
    desk.bar(0, 1, 100, 100, c.low, c.close);
    Backtester bt = desk.start();
    desk.run(bt, 0, 2);
    const Trade& trade = trades_of(bt, 0)[0];
    EXPECT_EQ(trade.exit_reason, ExitReason::Ruin);
    EXPECT_EQ(trade.exit_price, c.exit);
    EXPECT_EQ(trade.trade_details.back(), (TradeFill{day(1), -199, c.exit, 0}));
    EXPECT_EQ(trade.commission, 5);  // the entry's only
    EXPECT_EQ(bt.account.cash, 0);
    EXPECT_EQ(bt.account.collateral, 0);
    EXPECT_EQ(bt.account.equity, 0);
    EXPECT_EQ(bt.account.margin_loan, 0);
    EXPECT_EQ(bt.series.equity_array, (std::vector<double>{10000, 9995, 0, 0}));
    EXPECT_EQ(bt.series.cash_array[2], 0);
    EXPECT_EQ(bt.series.borrowing_array[2], 0);
    EXPECT_EQ(bt.series.per_ticker_market_value[0], (std::vector<double>{19900, 0, 0}));
    EXPECT_EQ(bt.series.per_ticker_equity[1], (std::vector<double>{0, 0, 0}));
    EXPECT_LE(bt.series.equity_worst_array[2], 0);
    EXPECT_TRUE(bt.failed_bars.empty());
  }
}

TEST(Worst, TheBarKeepsItsMinimum) {
  Desk desk(1, 3);
  Backtester bt = desk.start();
  bt.record_worst_equity(0, 50);
  bt.record_worst_equity(0, 70);
  bt.record_worst_equity(0, kNaN);
  EXPECT_EQ(bt.series.equity_worst_array, (std::vector<double>{100000, 50}));
  bt.record_worst_equity(1, kNaN);
  bt.record_worst_equity(1, 30);
  EXPECT_EQ(bt.series.equity_worst_array, (std::vector<double>{100000, 50, 30}));
}

TEST(Worst, RecordedBeforeAnUnpricedCloseFailsTheBar) {
  // AAA never has a usable close; its lows are usable. The trade bought on
  // bar 0 fails that bar's records; on bar 1 the worst equity (at the low)
  // is recorded and the ruin check made before the close fails the bar.
  Desk desk(1, 2);
  desk.bar(0, 0, 100, 100, 100, kNaN).bar(0, 1, 100, 100, 90, kNaN);
  desk.signal(0, units_of(SignalType::Buy, 0, 100, 10));
  Backtester bt = desk.start();
  const std::string no_close = "Runtime error: No valid price available for AAA at or before bar ";
  EXPECT_EQ(error_text([&] { bt.process_trade_signal(desk.context, 0); }), no_close + "0");
  EXPECT_EQ(error_text([&] { bt.process_trade_signal(desk.context, 1); }), no_close + "1");
  EXPECT_EQ(bt.series.equity_worst_array, (std::vector<double>{100000, 100000, 99900}));
  EXPECT_EQ(bt.account.equity, 100000);  // the close never came
}

TEST(DailyLoss, BreachFlattensAndHaltsTheSession) {
  struct Case {
    double low;
    double close;
    bool breach;
  };
  // 500 shares bought at 100 beside 50000 of cash; 5 % of a 100000 session
  // is 95000: a close of 90 is exactly that, a low of 89.998 is 94999.
  const std::vector<Case> cases = {{90, 90, true}, {89.998, 96, true}, {90.002, 96, false}};
  for (const Case& c : cases) {
    Desk desk(2, 2);
    desk.option("MaxDailyLossPercent", Value(5));
    desk.signal(0, units_of(SignalType::Buy, 0, 100, 500));
    desk.bar(0, 1, 100, 100, c.low, c.close);
    desk.signal(1, units_of(SignalType::Buy, 1, 100, 10));
    Backtester bt = desk.start();
    desk.run(bt, 0, 1);
    const Trade& trade = trades_of(bt, 0)[0];
    EXPECT_EQ(!trade.is_open, c.breach) << c.low;
    EXPECT_EQ(bt.account.daily_loss_halted, c.breach);
    EXPECT_EQ(trades_of(bt, 1).size(), c.breach ? 0U : 1U) << "entries wait for the next session";
    if (c.breach) {
      EXPECT_EQ(trade.exit_reason, ExitReason::DailyLossLimit);
      EXPECT_EQ(trade.exit_price, c.close);
      EXPECT_EQ(bt.account.equity, 50000 + 500 * c.close);
    }
    EXPECT_EQ(bt.account.daily_loss_tz, "US/Eastern");
  }
}

TEST(DailyLoss, TheNextSessionStartsAfreshAndTakesEntries) {
  // 10:00, 11:00 and 12:00 in New York on 2 January, then 10:00 on 3 January.
  const std::int64_t ten = unix_seconds(make_utc(2024, 1, 2, 15));
  Desk desk(2, 4);
  desk.bars.stamps = {ten, ten + 3600, ten + 7200, ten + 86400};
  for (std::size_t b = 1; b < 4; ++b) desk.bar(0, b, 94, 94, 94, 94);
  desk.option("MaxDailyLossPercent", Value(5));
  RawBars first = desk.raw(0).at("Buy", {0, 3}).at("PositionSize", {0}, 1000).at("PositionSize", {3}, 10);
  desk.from_raw(0, first.column("PositionSizeMethod", methods(4)));
  desk.from_raw(1, sized_in_shares(desk.raw(1), 10).at("Buy", {2}));
  Backtester bt = desk.start();
  desk.run(bt, 0, 2);
  EXPECT_TRUE(bt.account.daily_loss_halted);
  EXPECT_EQ(trades_of(bt, 0)[0].exit_reason, ExitReason::DailyLossLimit);
  EXPECT_TRUE(trades_of(bt, 1).empty());
  desk.run(bt, 3, 3);
  EXPECT_FALSE(bt.account.daily_loss_halted);
  EXPECT_EQ(bt.account.daily_loss_session_equity, 94000);
  ASSERT_EQ(trades_of(bt, 0).size(), 2U);
  EXPECT_EQ(trades_of(bt, 0)[1].entered_shares, 10U);
  EXPECT_TRUE(bt.failed_bars.empty());
}

TEST(DailyLoss, SessionDays) {
  struct Case {
    const char* zone;
    bool futures;
    UtcDateTime a;
    UtcDateTime b;
    bool same_day;
  };
  // 16:59 and 17:00 in New York in January are 21:59 and 22:00 UTC.
  const std::vector<Case> cases = {
      {"US/Eastern", true, make_utc(2024, 1, 2, 21, 59), make_utc(2024, 1, 2, 22, 0), false},
      {"US/Eastern", false, make_utc(2024, 1, 2, 21, 59), make_utc(2024, 1, 2, 22, 0), true},
      {"US/Eastern", true, make_utc(2024, 1, 2, 22, 0), make_utc(2024, 1, 3, 21, 59), true},
      {"US/Eastern", false, make_utc(2024, 1, 3, 4, 59), make_utc(2024, 1, 3, 5, 0), false},  // midnight
      {"UTC", false, make_utc(2024, 1, 2, 0, 0), make_utc(2024, 1, 2, 23, 59), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session_day_key_with(c.zone, c.futures, c.a) == session_day_key_with(c.zone, c.futures, c.b),
              c.same_day)
        << c.zone << " " << c.futures;
  }
  EXPECT_EQ(session_day_key_with("UTC", false, make_utc(1970, 1, 2, 12)), 719164);  // 0001-01-01 is day 1
  EXPECT_EQ(session_day_key_with("Not/AZone", false, make_utc(2024, 1, 2)), std::nullopt);
}

TEST(EntryMargin, AShortTiesUpItsCollateralLessItsProceeds) {
  Desk desk(1, 1, 20);
  desk.option("ShortMargin", Value(150));
  Backtester bt = desk.start();
  EXPECT_EQ(bt.equity_margin(0, false, 10, 20), 100);
  EXPECT_EQ(bt.calc_required_margin(0, false, 10, 20), 300);
}

TEST(EntryMargin, EachEntryOfABarTiesUpCollateralTheNextMustFitBeside) {
  // Three entries of one bar, each tying up half its 10000 of value: the
  // first two fit in the 10000 of equity, the third finds it all tied up.
  Desk desk(3, 1, 100);
  desk.option("InitialEquity", Value(10000)).option("AccountMargin", Value(50));
  for (std::size_t t = 0; t < 3; ++t) desk.signal(t, units_of(SignalType::Buy, 0, 100, 100));
  Backtester bt = desk.start();
  desk.run(bt, 0, 0);
  EXPECT_EQ(trades_of(bt, 0).size(), 1U);
  EXPECT_EQ(trades_of(bt, 1).size(), 1U);
  EXPECT_TRUE(trades_of(bt, 2).empty());
  EXPECT_EQ(bt.calc_margin_used(), 10000);
}

}  // namespace
}  // namespace zir::testing
