// Trade and Signal records: construction at entry, excursions and prices
// through the context, writing a signal back, their JSON forms.
#include <gtest/gtest.h>

#include "backtest_fixtures.h"
#include "common/codec/record.h"

namespace zir::testing {
namespace {

// Checks how trades and signals are built, kept, measured and written back. Trade::open works out
// the funding at entry, and the Book tests require that a trade made in place equals one made by
// Trade::open. The TradeData fixture puts five bars into a context, from which excursions and
// prices are read for a trade entered on bar 1. The write-back test goes through the global
// "*Backtester" object and finds the stored signal by ticker id and then by time. The stock
// returned here comes from a reference with no tick size or point value set by the test.
Instrument plain_stock() { return Instrument::resolve(Ticker::symbol("AAA"), std::make_shared<FakeReference>()); }

TEST(TradeOpen, EntryFieldsAndTheMarginLoan) {
  auto reference = std::make_shared<FakeReference>();
  reference->ticks["AAA"] = 0.01;
  const Instrument stock = Instrument::resolve(Ticker::symbol("AAA"), reference);
  TradeSignal signal = signal_of(SignalType::Buy, 2, 100, true, 7);

  // Cash 400 against a cost of 1000 and a commission of 5.
  const Trade trade = Trade::open(3, stock, signal, 10, day(2), std::nullopt, 400, 1000, 5);
  // The loan is what cash leaves unpaid: 1000 + 5 - 400 = 605.
  EXPECT_EQ(trade.margin_loan, 605);
  EXPECT_EQ(trade.ticker_id, 3U);
  EXPECT_EQ(trade.symbol, "AAA");
  EXPECT_EQ(trade.trade_details, (std::vector<TradeFill>{{day(2), 10, 100, 5}}));
  EXPECT_EQ(trade.commission, 5);
  EXPECT_EQ(trade.commission_exclude_exit, 5);
  EXPECT_EQ(trade.entered_cost, 1000);
  EXPECT_EQ(trade.shares, 10U);
  EXPECT_EQ(trade.entered_shares, 10U);
  // Until the trade is closed, the exit time equals the entry time and the exit price is 0, so
  // is_open has to be checked before either is read as a real exit.
  EXPECT_EQ(trade.exit_datetime, day(2));
  EXPECT_EQ(trade.exit_price, 0);
  EXPECT_TRUE(trade.is_open);
  EXPECT_EQ(trade.score, 7);
  EXPECT_EQ(trade.margin_deposit, 1000);
  EXPECT_EQ(trade.point_value, 1);
  EXPECT_EQ(trade.tick_size, 0.01);
  EXPECT_FALSE(trade.exit_reason);

  // Cash of 5000 more than covers 1005, and the loan stops at 0 instead of turning negative.
  EXPECT_EQ(Trade::open(0, stock, signal, 10, day(2), std::nullopt, 5000, 1000, 5).margin_loan, 0);
  // A short is funded by its margin deposit, not its cost.
  signal.is_long = false;
  EXPECT_EQ(Trade::open(0, stock, signal, 10, day(2), std::nullopt, 2000, 1500, 5).margin_loan, 0);
  // The deposit of 1500 and the commission of 5 exceed the cash of 1000 by 505. Taking the cost of
  // 10 * 100 instead would give a loan of 5.
  EXPECT_EQ(Trade::open(0, stock, signal, 10, day(2), std::nullopt, 1000, 1500, 5).margin_loan, 505);
}

TEST(TradeOpen, FuturesPointValue) {
  auto reference = std::make_shared<FakeReference>();
  reference->point_values["ES=F"] = 50;
  const TradeSignal signal = signal_of(SignalType::Buy, 0, 4000);
  EXPECT_EQ(Trade::open(0, Instrument::resolve(Ticker::symbol("ES=F"), reference), signal, 1, day(0), std::nullopt, 0,
                        20000, 0)
                .point_value,
            50);
  // The reference was given a point value for ES=F alone, so NQ=F falls back to 1.
  EXPECT_EQ(Trade::open(0, Instrument::resolve(Ticker::symbol("NQ=F"), reference), signal, 1, day(0), std::nullopt, 0,
                        20000, 0)
                .point_value,
            1);
}

TEST(TradeOpen, MadeInPlaceInTheBookOrNotAtAll) {
  const Instrument stock = plain_stock();
  const TradeSignal signal = signal_of(SignalType::Buy, 2, 100, true, 7);
  Book book;
  // A trade already in the book makes the next one the second for ticker 4, which is why the key
  // below is {4, 1}.
  book.add_open_trade(Trade::open(4, stock, signal, 1, day(1), std::nullopt, 1000, 100, 1));
  // The callback fills the Trade it is handed by reference, and the book returns the key of that
  // entry.
  const TradeKey key = book.add_open_trade_made(4, [&](Trade& trade) {
    Trade::open_in_place(trade, 4, stock, signal, 10, day(2), std::nullopt, 400, 1000, 5);
  });
  EXPECT_EQ(key, (TradeKey{4, 1}));
  EXPECT_EQ(book.trade(key), Trade::open(4, stock, signal, 10, day(2), std::nullopt, 400, 1000, 5));
  EXPECT_EQ(book.open_trades.size(), 2U);
  EXPECT_EQ(book.open_trades_by_ticker[4], (std::vector<std::size_t>{0, 1}));

  // A trade whose making fails is neither listed nor open.
  EXPECT_THROW(book.add_open_trade_made(4, [](Trade&) { throw std::runtime_error("no"); }), std::runtime_error);
  // The exception passes through to the caller, and the trade list, the open list and the
  // per-ticker index must be just as they were before the call.
  EXPECT_EQ(book.trades.at(4).size(), 2U);
  EXPECT_EQ(book.open_trades.size(), 2U);
  EXPECT_EQ(book.open_trades_by_ticker[4], (std::vector<std::size_t>{0, 1}));
}

TEST(TradeRecords, JsonRoundTripAndDiagnosticForm) {
  Trade trade =
      Trade::open(1, plain_stock(), signal_of(SignalType::Short, 2, 50, false), 4, day(2), std::nullopt, 0, 300, 1);
  trade.custom_metrics["edge"] = CustomMetric{1.5, 3};
  trade.exit_reason = ExitReason::Trail;
  const std::string json = quenlor::codec::to_json_text(trade);
  // The 50 characters end inside the metric's 1.5, right after the 1. They pin ticker_id and
  // custom_metrics as the first two fields, in that order.
  EXPECT_EQ(json.substr(0, 50), R"({"ticker_id":1,"custom_metrics":{"edge":{"value":1)");
  EXPECT_NE(json.find(R"("exit_reason":"Trail")"), std::string::npos);
  // Units are written as an integer, while price and commission keep a decimal point even for
  // whole values. The time is written in UTC, with day(2) giving January 3.
  EXPECT_NE(json.find(R"("trade_details":[{"time":"2024-01-03T00:00:00Z","units":4,"price":50.0,"commission":1.0}])"),
            std::string::npos);
  // Reading the text back must give an equal Trade, including the custom metric and the exit
  // reason set above.
  EXPECT_EQ(quenlor::codec::read_json_text<Trade>(json), trade);
  EXPECT_EQ(quenlor::codec::debug_text(trade).substr(0, 21), "Trade { ticker_id: 1,");

  const Signal signal = Signal::from_trade_signal(2, plain_stock(), signal_of(SignalType::StopCover, 3, 9, false));
  EXPECT_EQ(quenlor::codec::read_json_text<Signal>(quenlor::codec::to_json_text(signal)), signal);
  EXPECT_NE(quenlor::codec::to_json_text(signal).find(R"("reason":"RegularExit")"), std::string::npos);
  EXPECT_EQ(quenlor::codec::debug_text(signal).substr(0, 8), "Signal {");
}

TEST(TradeOrder, StableByEntryTime) {
  std::vector<std::pair<std::size_t, Trade>> trades;
  auto add = [&](std::size_t ticker, std::size_t entry_day, double price) {
    trades.emplace_back(ticker, Trade::open(ticker, plain_stock(), signal_of(SignalType::Buy, entry_day, price), 1,
                                            day(entry_day), std::nullopt, 0, 0, 0));
  };
  // Prices serve as labels for the order of adding. Trades 2 and 3 share day 2 and must keep that
  // order, so sorting by entry day gives 4, 2, 3, 1.
  add(1, 5, 1);
  add(0, 2, 2);
  add(1, 2, 3);
  add(0, 1, 4);
  order_by_entry(trades);
  std::vector<double> prices;
  for (const auto& [ticker, trade] : trades) prices.push_back(trade.entry_price);
  EXPECT_EQ(prices, (std::vector<double>{4, 2, 3, 1}));
}

class TradeData : public ::testing::Test {
 protected:
  // Opens and closes stay at 100, so excursions can come only from the highs and lows. Bar 4 has
  // by far the widest range, 90 to 110, which makes it show at once when a range runs one bar too
  // far.
  void SetUp() override {
    auto bars = std::make_shared<BarColumns>();
    bars->open = f64s({100, 100, 100, 100, 100});
    bars->high = f64s({101, 102, 103, 104, 110});
    bars->low = f64s({99, 98, 99, 97, 90});
    bars->close = f64s({100, 100, 100, 100, 100});
    bars->volume = i64s({1, 1, 1, 1, 1});
    bars->dates = i64s(day_stamps(5));
    context_.data().install_current_data(bars, "AAA");
  }
  // The trade enters at 100 on bar 1. A closed one gets its state and exit time set directly,
  // ending on bar 2, with no exit price or closing fill.
  Trade trade(bool is_long, bool open) const {
    Trade t =
        Trade::open(0, plain_stock(), signal_of(SignalType::Buy, 1, 100, is_long), 1, day(1), std::nullopt, 0, 0, 0);
    if (!open) {
      t.is_open = false;
      t.exit_datetime = day(2);
    }
    return t;
  }
  ZirContext context_;
};

TEST_F(TradeData, ExcursionsOverTheTradesBars) {
  // Bars 1 and 2: lows 98 and 99, highs 102 and 103.
  EXPECT_DOUBLE_EQ(trade(true, false).get_mae(context_, 4), -2);
  EXPECT_DOUBLE_EQ(trade(true, false).get_mfe(context_, 4), 3);
  EXPECT_DOUBLE_EQ(trade(false, false).get_mae(context_, 4), -3);
  EXPECT_DOUBLE_EQ(trade(false, false).get_mfe(context_, 4), 2);
  // Open: up to the current bar, not the last bar of the data.
  EXPECT_DOUBLE_EQ(trade(true, true).get_mae(context_, 3), -3);
  EXPECT_DOUBLE_EQ(trade(true, true).get_mfe(context_, 3), 4);
  // Entered and left on one bar: that bar alone.
  Trade one_bar = trade(true, false);
  one_bar.exit_datetime = day(1);
  EXPECT_DOUBLE_EQ(one_bar.get_mae(context_, 4), -2);
  EXPECT_DOUBLE_EQ(one_bar.get_mfe(context_, 4), 2);
  // A long whose lows never went under the entry price.
  Trade high_entry = trade(true, false);
  high_entry.entry_price = 90;
  // The lows of 98 and 99 lie above the entry at 90, so the adverse excursion is held at 0 and
  // does not become a positive number.
  EXPECT_EQ(high_entry.get_mae(context_, 4), 0);
}

TEST_F(TradeData, PricesByField) {
  const Trade t = trade(true, true);
  EXPECT_EQ(t.get_price(context_, 4, "H"), 110);
  EXPECT_EQ(t.get_price(context_, 3, "L"), 97);
  // Field names are matched exactly: lower case, full words and the letters for volume and date
  // are refused.
  for (const char* field : {"c", "Close", "V", "D"}) {
    EXPECT_EQ(error_text([&] { t.get_price(context_, 1, field); }), "Type error: Invalid field") << field;
  }
  // Bar 9 lies past the five bars. Some error is required, but its text is left open.
  EXPECT_NE(error_text([&] { t.get_price(context_, 9, "C"); }), "(no error)");
  ZirContext empty;
  EXPECT_EQ(error_text([&] { t.get_price(empty, 1, "C"); }), "Runtime error: No current ticker data");
}

// Any script object that is not a backtester.
class OtherObject final : public ZirObject {
 public:
  std::string debug_string() const override { return "Other"; }
  Value get_property(const std::string&) override { return Value(); }
  void set_property(ZirContext&, const std::string&, Value) override {}
  Value call_method(ZirContext&, const std::string&, std::vector<Value>) override { return Value(); }
  std::string name() const override { return "*Other"; }
};

TEST(SignalWriteBack, ThroughTheBacktesterObject) {
  ZirContext context;
  Signal signal = Signal::from_trade_signal(0, plain_stock(), signal_of(SignalType::Buy, 2, 50));
  EXPECT_EQ(error_text([&] { signal.sync_to_backtester(context); }), "Type error: Backtester object is not found");

  // An object of another class under the expected name must be refused with its own message,
  // distinct from the one for a missing object.
  context.variables().store_global_object(make_shared_object(std::make_unique<OtherObject>()), "*Backtester");
  EXPECT_EQ(error_text([&] { signal.sync_to_backtester(context); }), "Type error: Expected *Backtester object");

  auto backtester = std::make_unique<Backtester>(context);
  std::vector<TickerSignals> sets;
  sets.push_back(empty_set(Ticker::symbol("AAA")));
  // The set is keyed by time, so this day(2) entry is the one the write-back has to find.
  sets[0].signals.insert(day(2), signal_of(SignalType::Buy, 2, 50));
  backtester->set_ticker_signals(std::move(sets));
  // The test keeps this handle and the context stores the same object, so changes made through the
  // context can be read here later.
  const ObjectHandle handle = make_shared_object(std::move(backtester));
  EXPECT_EQ(context.variables().store_global_object(handle, "*Backtester"), "*Backtester");

  // There is one set of signals, at index 0, so ticker id 1 has nothing to refer to.
  signal.ticker_id = 1;
  EXPECT_EQ(error_text([&] { signal.sync_to_backtester(context); }), "Runtime error: Ticker signals not found");
  signal.ticker_id = 0;
  signal.signal_datetime = day(3);
  EXPECT_EQ(error_text([&] { signal.sync_to_backtester(context); }), "Runtime error: Trade signal not found");

  signal.signal_datetime = day(2);
  // These five fields get values unlike the stored signal's, so the checks below show that each
  // was copied.
  signal.price = 51;
  signal.position_score = 3;
  signal.position_size = 25;
  signal.position_size_method = 1;
  signal.status = SignalStatus::Skipped;
  signal.is_long = false;  // not written back
  signal.sync_to_backtester(context);
  // The stored signal is read by reference inside the backtester, so the guard must stay alive
  // until the last check.
  auto guard = handle->lock();
  const TradeSignal& stored = *guard->as_any<Backtester>()->ticker_signals[0].signals.find(day(2));
  EXPECT_EQ(stored.price, 51);
  EXPECT_EQ(stored.position_score, 3);
  EXPECT_EQ(stored.position_size, 25);
  EXPECT_EQ(stored.position_size_method, 1);
  EXPECT_EQ(stored.status, SignalStatus::Skipped);
  EXPECT_TRUE(stored.is_long);
}

}  // namespace
}  // namespace zir::testing
