// Closing bars and runs: the bar records, the run driver with a failing
// bar, the close-out, the stored series, a trade's excursions, the signal
// tables after engine exits, and statistics written back by scripts.
#include <gtest/gtest.h>

#include <limits>

#include "backtest_fixtures.h"

namespace zir::testing {
namespace {

TradeSignal in_shares(SignalType type, std::size_t bar, double price, double units, bool is_long = true) {
  return sized_signal(type, bar, price, kSpsShares, units, is_long);
}

TEST(Finalisation, OneRecordPerBarAfterTheStartValue) {
  Desk desk(2, 3);
  desk.closes(0, {100, 110, 120});
  desk.signal(0, in_shares(SignalType::Buy, 0, 100, 10));
  Backtester bt = desk.start();
  bt.backtest(desk.context);
  bt.save_backtest_logs(desk.context);
  EXPECT_EQ(bt.series.equity_array.size(), 4U);
  EXPECT_EQ(stored(desk.context, "~~~Equity"), (std::vector<double>{100000, 100100, 100200}));
  // The trade still open at the end is closed at the last close.
  EXPECT_EQ(stored(desk.context, "~~~Positions"), (std::vector<double>{10, 10, 0, 0, 0, 0}));
  EXPECT_EQ(stored(desk.context, "~~~Cash"), (std::vector<double>{99000, 99000, 100200}));
  EXPECT_EQ(stored(desk.context, "~~~Borrowing"), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(stored(desk.context, "~~~MarketValue:AAA"), (std::vector<double>{1000, 1100, 0}));
  EXPECT_EQ(stored(desk.context, "~~~AAA"), (std::vector<double>{1000, 1100, 1200}));
  // A ticker that never traded: market values of zeros, no equity series.
  EXPECT_EQ(stored(desk.context, "~~~MarketValue:BBB"), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(desk.context.get_variable("~~~BBB"), nullptr);
  EXPECT_EQ(trades_of(bt, 0)[0].exit_reason, ExitReason::RegularExit);
  EXPECT_EQ(desk.context.current_backtest_bar(), 2U);
}

TEST(Finalisation, TheBarsRecordsFollowTradesMadeAfterItsEquityCheck) {
  // Bar 3 values the book at its worst and at its close before its entries
  // and exits; then BBB is bought at 50 and AAA sold at the close. The
  // records are those of the book after both, though it holds one trade as
  // before; so is bar 4's, where nothing trades. A scale-in at bar 4 keeps
  // the count as well.
  Desk desk(2, 6);
  desk.closes(0, {100, 100, 100, 110, 110, 110});
  desk.closes(1, {50, 50, 50, 55, 60, 62});
  desk.signal(0, in_shares(SignalType::Buy, 1, 100, 10));
  desk.signal(0, in_shares(SignalType::Sell, 3, 110, 10));
  desk.signal(1, in_shares(SignalType::Buy, 3, 50, 10));
  desk.signal(1, in_shares(SignalType::ScaleIn, 5, 60, 5));
  Backtester bt = desk.start();
  desk.run(bt, 0, 5);
  // Cash: 100000 - 1000 (AAA) - 500 (BBB) + 1100 (AAA sold) = 99600, less
  // 300 at bar 5 for the scale-in.
  EXPECT_EQ(bt.series.equity_array, (std::vector<double>{100000, 100000, 100000, 100000, 100150, 100200, 100230}));
  EXPECT_EQ(bt.series.per_ticker_market_value[0], (std::vector<double>{0, 1000, 1000, 0, 0, 0}));
  EXPECT_EQ(bt.series.per_ticker_market_value[1], (std::vector<double>{0, 0, 0, 550, 600, 930}));
  EXPECT_EQ(bt.series.cash_array.back(), 99300);
}

TEST(Finalisation, PerTickerValuesLandOnTheirTickersAmongMany) {
  // Trades on tickers on both sides of the 64s, opened out of ticker order:
  // each ticker's row gets its own trade's value, every other row a 0.
  Desk desk(130, 2);
  for (std::size_t t = 0; t < desk.tickers.size(); ++t) desk.tickers[t] = Ticker::symbol("T" + std::to_string(t));
  const std::vector<std::size_t> traded = {127, 3, 64, 65, 0, 63};
  for (std::size_t i = 0; i < traded.size(); ++i) {
    const std::size_t t = traded[i];
    TradeSignal buy = in_shares(SignalType::Buy, 0, 100, static_cast<double>(t + 1));
    buy.position_score = 10.0 - static_cast<double>(i);  // taken in the listed order
    desk.signal(t, buy);
  }
  Backtester bt = desk.start();
  desk.run(bt, 0, 1);
  ASSERT_EQ(bt.book.open_trades.size(), traded.size());
  for (std::size_t t = 0; t < desk.tickers.size(); ++t) {
    const bool held = std::find(traded.begin(), traded.end(), t) != traded.end();
    const double value = held ? 100.0 * static_cast<double>(t + 1) : 0.0;
    EXPECT_EQ(bt.series.per_ticker_market_value[t], (std::vector<double>{value, value})) << t;
    EXPECT_EQ(bt.series.per_ticker_equity[t], (std::vector<double>{value, value})) << t;
  }
}

TEST(Finalisation, PerTickerValuesByInstrument) {
  // A futures contract (bought first, with cash), a long bought partly on
  // margin and a short.
  Desk desk(3, 2);
  desk.tickers[0] = Ticker::symbol("ES=F");
  desk.facts->point_values["ES=F"] = 50;
  desk.option("AccountMargin", Value(50)).option("InitialEquity", Value(20000)).option("MarginDeposit", Value(1000));
  desk.closes(0, {4000, 4010});
  desk.closes(1, {100, 120});
  desk.closes(2, {100, 90});
  desk.signal(0, in_shares(SignalType::Buy, 0, 4000, 1));
  desk.signal(1, in_shares(SignalType::Buy, 0, 100, 250));
  desk.signal(2, in_shares(SignalType::Short, 0, 100, 10, false));
  Backtester bt = desk.start();
  desk.run(bt, 0, 1);
  // Cash: 20000 - 1000 of deposit = 19000, then 25000 of stock with 6000
  // borrowed, then the short's 2000 of collateral, 1000 of it borrowed.
  EXPECT_EQ(trades_of(bt, 1)[0].margin_loan, 6000);
  EXPECT_EQ(trades_of(bt, 2)[0].margin_loan, 1000);
  EXPECT_EQ(bt.account.cash, 0);
  EXPECT_EQ(bt.account.collateral, 3000);
  EXPECT_EQ(bt.series.per_ticker_market_value[0][1], 500);  // 10 points of 50
  EXPECT_EQ(bt.series.per_ticker_equity[0][1], 500);
  EXPECT_EQ(bt.series.per_ticker_market_value[1][1], 30000);
  EXPECT_EQ(bt.series.per_ticker_equity[1][1], 24000);
  EXPECT_EQ(bt.series.per_ticker_market_value[2][1], -900);
  EXPECT_EQ(bt.series.per_ticker_equity[2][1], -1900);
  EXPECT_EQ(bt.series.equity_array[2], 3000 + 500 + 24000 - 1900);
  EXPECT_EQ(bt.series.borrowing_array[2], 7000);
}

TEST(Finalisation, AFailedBarIsLoggedAndCarriedOver) {
  // Percent-of-position sizing on a plain entry fails its bar.
  Desk desk(1, 4);
  desk.signal(0, in_shares(SignalType::Buy, 0, 100, 10));
  desk.signal(0, sized_signal(SignalType::Buy, 2, 100, kSpsPercentOfPosition, 50));
  Backtester bt = desk.start();
  bt.backtest(desk.context);
  EXPECT_EQ(bt.failed_bars,
            (std::vector<FailedBar>{{2, "Runtime error: spsPercentOfPosition can only be used with scale in/out signals"}}));
  EXPECT_EQ(bt.series.equity_array.size(), 5U);
  EXPECT_EQ(bt.series.per_ticker_equity[0].size(), 4U);
  EXPECT_EQ(bt.series.equity_array.back(), 100000);
  EXPECT_EQ(bt.series.cash_array.back(), 100000);
}

TEST(Finalisation, PostProcessNeedsBars) {
  Desk desk(1, 2);
  Backtester bt = desk.start();
  ZirContext without_bars;
  EXPECT_EQ(error_text([&] { bt.post_process(without_bars); }), "Runtime error: No current ticker selected");
  EXPECT_EQ(error_text([&] { bt.save_backtest_logs(without_bars); }), "Runtime error: No current ticker selected");
  Desk empty(1, 0);
  Backtester none = empty.start();
  EXPECT_EQ(error_text([&] { none.backtest(empty.context); }), "Runtime error: No dates available");
  EXPECT_EQ(none.series.equity_array, (std::vector<double>{100000}));
}

TEST(StoredSeries, TradesAndPositionsOfLongAndShortFills) {
  // In one ticker: 100 long from bar 2 to bar 5, 50 short from bar 3 to bar 4.
  Desk desk(1, 6);
  Backtester bt = desk.start();
  Trade long_trade;
  long_trade.is_long = true;
  long_trade.trade_details = {{day(2), 100, 10, 0}, {day(5), -100, 11, 0}};
  Trade short_trade;
  short_trade.is_long = false;
  short_trade.trade_details = {{day(3), 50, 10, 0}, {day(4), -50, 9, 0}, {day(40), 7, 9, 0}};  // off the axis
  bt.book.trades[0] = {long_trade, short_trade};
  bt.save_backtest_logs(desk.context);
  EXPECT_EQ(stored(desk.context, "~~~Trades"), (std::vector<double>{0, 0, 100, -50, 50, -100}));
  EXPECT_EQ(stored(desk.context, "~~~Positions"), (std::vector<double>{0, 0, 100, 50, 100, 0}));
  const Value* positions = desk.context.get_variable("~~~Positions");
  EXPECT_EQ(positions->get_if<Array>()->shape(), (Shape{1, 6}));
  EXPECT_EQ(positions->get_if<Array>()->dtype(), DType::I64);
}

TEST(StoredSeries, ATickerNamedLikeAReservedSeriesDoesNotHideIt) {
  Desk desk(1, 3);
  desk.tickers[0] = Ticker::symbol("Equity");
  desk.closes(0, {100, 110, 120});
  desk.signal(0, in_shares(SignalType::Buy, 0, 100, 10));
  Backtester bt = desk.start();
  bt.backtest(desk.context);
  bt.save_backtest_logs(desk.context);
  EXPECT_EQ(stored(desk.context, "~~~Equity"), (std::vector<double>{100000, 100100, 100200}));
}

TEST(Excursions, LowAndHighAgainstTheEntry) {
  struct Case {
    const char* name;
    bool is_long;
    std::size_t entry_bar;
    std::size_t exit_bar;
    bool data;
    double mae;
    double mfe;
    double second_high = 104;
  };
  // Bar 1: low 98, high 103; bar 2: low 97, high 104 (or a price missing
  // from the high column). Entries at 100.
  const double missing = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"long within one bar", true, 1, 1, true, -2, 3},
      {"long over two bars", true, 1, 2, true, -3, 4},
      {"short within one bar", false, 1, 1, true, -3, 2},
      {"short over two bars", false, 1, 2, true, -4, 3},
      {"no data", true, 1, 2, false, 0, 0},
      {"a missing high passed over", true, 1, 2, true, -3, 3, missing},
      {"a missing high passed over short", false, 1, 2, true, -3, 3, missing},
  };
  for (const Case& c : cases) {
    Desk desk(1, 4);
    desk.bar(0, 1, 100, 103, 98, 100);
    desk.bar(0, 2, 100, c.second_high, 97, 100);
    if (!c.data) desk.bars.mask[0] = {1, 0, 0, 1};
    Backtester bt = desk.start();
    Trade trade;
    trade.is_long = c.is_long;
    trade.entry_price = 100;
    trade.entry_datetime = day(c.entry_bar);
    trade.exit_datetime = day(c.exit_bar);
    const auto [mae, mfe] = bt.trade_mae_mfe(desk.context, 0, trade);
    EXPECT_DOUBLE_EQ(mae, c.mae) << c.name;
    EXPECT_DOUBLE_EQ(mfe, c.mfe) << c.name;
  }
  Desk desk(1, 4);
  Backtester bt = desk.start();
  Trade trade;
  trade.entry_datetime = day(9);
  EXPECT_EQ(error_text([&] { bt.trade_mae_mfe(desk.context, 0, trade); }), "Runtime error: Entry date not found");
  trade.entry_datetime = day(0);
  trade.exit_datetime = day(9);
  EXPECT_EQ(error_text([&] { bt.trade_mae_mfe(desk.context, 0, trade); }), "Runtime error: Exit date not found");
}

TEST(SignalTables, RebuiltAfterAnEngineExitAsIfBuiltAfresh) {
  Desk desk(2, 7);
  desk.from_raw(0, desk.raw(0).at("Buy", {1, 5}).at("Sell", {4, 6}));
  desk.from_raw(1, desk.raw(1).at("Buy", {3}).at("Sell", {5}));
  Backtester bt = desk.start();
  EXPECT_EQ(list_at(bt.tables.exits_signals_by_bar, 4), (std::vector<std::size_t>{0}));

  // An exit on the last bar changes nothing.
  const SignalTables before = bt.tables;
  bt.reset_ticker_signals_after_engine_exit(0, 6);
  EXPECT_EQ(bt.tables.all_signals(), before.all_signals());
  EXPECT_EQ(bt.tables.exits_signals_by_bar, before.exits_signals_by_bar);

  // Flat from bar 3 on, AAA no longer sells on bar 4, buys again on bar 5
  // and sells on bar 6.
  bt.reset_ticker_signals_after_engine_exit(0, 2);
  EXPECT_EQ(listing(bt.ticker_signals[0].signals), (std::vector<std::string>{"Buy@1", "Buy@5", "Sell@6"}));
  EXPECT_TRUE(list_at(bt.tables.exits_signals_by_bar, 4).empty());
  EXPECT_FALSE(bt.tables.all_signals().contains(day(4)));
  EXPECT_EQ(list_at(bt.tables.all_signals_by_bar, 5), (std::vector<std::size_t>{0, 1}));  // AAA's entry, BBB's exit
  Backtester afresh = bt;
  afresh.pre_process(desk.context);
  EXPECT_EQ(bt.tables.all_signals(), afresh.tables.all_signals());
  EXPECT_EQ(bt.tables.ranked_signals(), afresh.tables.ranked_signals());
  EXPECT_EQ(bt.tables.exits_signals(), afresh.tables.exits_signals());
  EXPECT_EQ(bt.tables.all_signals_by_bar, afresh.tables.all_signals_by_bar);
  EXPECT_EQ(bt.tables.ranked_signals_by_bar, afresh.tables.ranked_signals_by_bar);
  EXPECT_EQ(bt.tables.exits_signals_by_bar, afresh.tables.exits_signals_by_bar);
}

TEST(SignalTables, ARegenerationErrorLeavesTheTables) {
  Desk desk(2, 4);
  desk.from_raw(0, desk.raw(0).at("Buy", {0}).at("Sell", {3}));
  desk.signal(1, in_shares(SignalType::Sell, 3, 100, 1));  // a set without generator
  Backtester bt = desk.start();
  const SignalTables before = bt.tables;
  EXPECT_EQ(error_text([&] { bt.reset_ticker_signals_after_engine_exit(1, 1); }),
            "Runtime error: ticker signals carry no generator inputs; cannot regenerate");
  EXPECT_EQ(bt.tables.exits_signals_by_bar, before.exits_signals_by_bar);
}

TEST(StatisticsWriteBack, OnlyTheAssignedEntry) {
  ZirContext context;
  const Stats stale = Stats::create(1);
  EXPECT_EQ(error_text([&] { stale.sync_entry_to_backtester(context, "NetProfit"); }),
            "Type error: Backtester object is not found");

  const ObjectHandle handle = make_shared_object(std::make_unique<Backtester>(context));
  context.variables().store_global_object(handle, "*Backtester");
  {
    auto guard = handle->lock();
    Backtester* bt = guard->as_any_mut<Backtester>();
    bt->long_stats.values["NetProfit"] = 100;  // a later post-processing
    bt->long_stats.values["WinnersQty"] = 4;
  }
  Stats copy = stale;
  copy.set_value("NetProfit", 42);
  copy.set_value("MyMetric", 7);  // custom: stays on the copy
  copy.sync_entry_to_backtester(context, "NetProfit");
  copy.sync_entry_to_backtester(context, "MyMetric");
  {
    auto guard = handle->lock();
    const Backtester* bt = guard->as_any<Backtester>();
    EXPECT_EQ(bt->long_stats.values.at("NetProfit"), 42);
    EXPECT_EQ(bt->long_stats.values.at("WinnersQty"), 4);
    EXPECT_TRUE(bt->long_stats.custom_metrics.empty());
    EXPECT_EQ(bt->stats.values.at("NetProfit"), 0);
  }
  EXPECT_EQ(copy.get_value("MyMetric"), 7);
  EXPECT_EQ(copy.custom_metrics.at("MyMetric").decimals, 2);
  EXPECT_FALSE(copy.get_value("Nothing"));

  Stats odd = Stats::create(3);
  EXPECT_EQ(error_text([&] { odd.sync_entry_to_backtester(context, "NetProfit"); }),
            "Type error: Invalid stats type");
}

}  // namespace
}  // namespace zir::testing
