/*
 * Checks how a context turns script variables, stops and options into the RawSignals of one
 * ticker, and how signals computed per ticker are merged into a batch. Bars must be in place
 * first; then variables, stops, delays and price codes are set, and get_raw_signals(id) validates
 * them and returns named columns, with find() giving null for a name that is absent. The merge
 * tests put one-row columns into a batch of three rows, and a refused merge leaves the batch as it
 * was. The batch tests at the end check the ticker id, aligned data and bar counts that leave out
 * padding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "context_fixtures.h"
#include "fake_provider.h"

namespace zir {
namespace {

using testing::error_text;
using testing::f64;
using testing::five_bars;

using testing::kNan;

// What ApplyStop does for a 5% loss stop.
void apply_loss_stop(ZirContext& context) {
  // Bars have to be installed before this call: a context without them is refused with "No current
  // ticker data". The integer 5 is widened to one double per bar.
  context.apply_stop(StopType::StopTypeLoss, StopMode::StopModePercent, Value(5), ExitAtStop::CheckOnlyTradeAndExitRegularTrade,
                     false, 0, 0, -1);
}

class Signals : public ::testing::Test {
 protected:
  void SetUp() override { context_.data().install_current_data(five_bars(), "AAPL"); }
  void set(ReservedVariable variable, Value value) { context_.set_reserved_variable(variable, std::move(value)); }
  ZirContext context_;
};

TEST_F(Signals, BuyWithoutAnyExitIsRefusedUntilAStopIsApplied) {
  set(ReservedVariable::Buy, Value(1));
  EXPECT_EQ(error_text([&] { context_.get_raw_signals(0); }),
            "Runtime error: No sell and stop signal, but buy signal is present");
  // A stop counts as a way out, so the same Buy now passes. No Sell column is made up for it; a
  // reader of the signals has to expect null there.
  apply_loss_stop(context_);
  const RawSignals signals = context_.get_raw_signals(0);
  EXPECT_EQ(signals.find("Sell"), nullptr);
  ASSERT_NE(signals.find("Buy"), nullptr);
  EXPECT_EQ(signals.bar_count, 5u);
  EXPECT_EQ(context_.signals().stop_settings().at(0).amount.to_f64_vector(), (std::vector<double>(5, 5.0)));
}

TEST_F(Signals, RefusalsInOrder) {
  struct Case {
    std::vector<ReservedVariable> set;
    const char* expected;
  };
  // An exit alone is no entry, so Sell by itself gets the same message as nothing at all. Buy with
  // Sell clears the long side, which leaves the missing Cover as the only reason to refuse the
  // third case.
  const Case cases[] = {
      {{}, "Runtime error: No buy or short signals"},
      {{ReservedVariable::Sell}, "Runtime error: No buy or short signals"},
      {{ReservedVariable::Buy, ReservedVariable::Sell, ReservedVariable::Short},
       "Runtime error: No cover and stop signal, but short signal is present"},
      {{ReservedVariable::Short}, "Runtime error: No cover and stop signal, but short signal is present"},
      {{ReservedVariable::Buy, ReservedVariable::Sell, ReservedVariable::Short, ReservedVariable::Cover}, "(no error)"},
  };
  for (const Case& c : cases) {
    // Each case needs its own context, because variables set for one case would still be set in
    // the next.
    ZirContext context;
    context.data().install_current_data(five_bars(), "AAPL");
    for (const ReservedVariable variable : c.set) context.set_reserved_variable(variable, Value(1));
    EXPECT_EQ(error_text([&] { context.get_raw_signals(0); }), c.expected);
  }
}

TEST_F(Signals, RotationalRunsNeedNoSignals) {
  // The mode is compared by type as well as by value: the double 5.0 does not switch the signal
  // check off, the integer 5 does.
  context_.set_option("__backtest_mode", Value(5.0));
  EXPECT_EQ(error_text([&] { context_.get_raw_signals(0); }), "Runtime error: No buy or short signals");
  context_.set_option("__backtest_mode", Value(5));
  EXPECT_EQ(error_text([&] { context_.get_raw_signals(0); }), "(no error)");
  // A new context, since context_ is already in the mode that needs no signals and would pass
  // whatever this option did.
  ZirContext other;
  other.data().install_current_data(five_bars(), "AAPL");
  other.set_option("__rotational_trading", Value(true));
  EXPECT_EQ(error_text([&] { other.get_raw_signals(0); }), "(no error)");
}

TEST_F(Signals, DelayEntriesExceptInAScan) {
  set(ReservedVariable::Buy, Value(1));
  set(ReservedVariable::Sell, Value(0));
  // The order is buy, sell, short, cover, so the last 2 comes back as __CoverDelay. Each delay is
  // a single number of rank 0, not a column.
  context_.signals().set_trade_delays({1, 0, 0, 2});
  RawSignals signals = context_.get_raw_signals(0);
  EXPECT_EQ(signals.find("__BuyDelay")->scalar_i64(), 1);
  EXPECT_EQ(signals.find("__SellDelay")->scalar_i64(), 0);
  EXPECT_EQ(signals.find("__CoverDelay")->scalar_i64(), 2);
  EXPECT_EQ(signals.find("__BuyDelay")->rank(), 0u);
  EXPECT_EQ(signals.find("__CausalTradePayload"), nullptr);
  // With this status the delay entries are left out altogether rather than set to 0, so a reader
  // has to test find() for null. The payload flag is likewise present only once its option is on.
  context_.set_status("action", Value(3));
  context_.set_option("__benchmark_causal_trade_payload", Value(true));
  signals = context_.get_raw_signals(0);
  EXPECT_EQ(signals.find("__BuyDelay"), nullptr);
  EXPECT_EQ(signals.find("__CausalTradePayload")->scalar_i64(), 1);
}

TEST_F(Signals, TradePricesComeFromTheScriptOrFromThePriceCode) {
  set(ReservedVariable::Buy, Value(1));
  set(ReservedVariable::Sell, Value(0));
  // Same order as the delays: buy 1, sell 4, short 0, cover 1. Code 1 gives the prices 10 to 14
  // and raises the AtOpen flag, code 0 gives 11 to 15, and code 4 averages three prices, on the
  // first bar (12 + 9 + 11) / 3 = 10.67.
  context_.signals().set_trade_price_fields({1, 4, 0, 1});
  RawSignals signals = context_.get_raw_signals(0);
  EXPECT_EQ(signals.find("BuyPrice")->to_f64_vector(), (std::vector<double>{10, 11, 12, 13, 14}));
  EXPECT_EQ(signals.find("__BuyAtOpen")->scalar_i64(), 1);
  EXPECT_EQ(signals.find("__CoverAtOpen")->scalar_i64(), 1);
  EXPECT_EQ(signals.find("__SellAtOpen"), nullptr);
  const std::vector<double> sell_price = signals.find("SellPrice")->to_f64_vector();
  EXPECT_DOUBLE_EQ(sell_price[0], (12.0 + 9.0 + 11.0) / 3.0);
  EXPECT_EQ(signals.find("ShortPrice")->to_f64_vector(), (std::vector<double>{11, 12, 13, 14, 15}));

  set(ReservedVariable::BuyPrice, Value(f64({1, 2, 3, 4, 5})));
  signals = context_.get_raw_signals(0);
  EXPECT_EQ(signals.find("BuyPrice")->to_f64_vector(), (std::vector<double>{1, 2, 3, 4, 5}));
  // The price code for buys is still 1, but a BuyPrice set by the script takes its place, and the
  // flag has to go with it or it would contradict the prices.
  EXPECT_EQ(signals.find("__BuyAtOpen"), nullptr);
}

TEST_F(Signals, ScoresAndSizesArePassedOn) {
  set(ReservedVariable::Buy, Value(1));
  set(ReservedVariable::Sell, Value(0));
  RawSignals signals = context_.get_raw_signals(0);
  EXPECT_EQ(signals.find("PositionScore"), nullptr);
  EXPECT_EQ(signals.find("PositionSize"), nullptr);
  set(ReservedVariable::PositionScore, Value(2));
  set(ReservedVariable::PositionSize, Value(-10));
  signals = context_.get_raw_signals(0);
  EXPECT_EQ(signals.find("PositionScore")->to_f64_vector(), (std::vector<double>(5, 2.0)));
  // The size set above is negative, and it shows up in a method column of its own, 2 on each of
  // the five bars.
  EXPECT_EQ(signals.find("PositionSizeMethod")->to_i64_vector(), (std::vector<std::int64_t>(5, 2)));
}

TEST_F(Signals, StopAmountsMustBeNumbersOrArrays) {
  EXPECT_EQ(error_text([&] {
              context_.apply_stop(StopType::StopTypeLoss, StopMode::StopModePercent, Value(true),
                                  ExitAtStop::CheckOnlyTradeAndExitRegularTrade, false, 0, 0, -1);
            }),
            "Type error: Invalid amount type");
  // The boolean is refused before anything is recorded, so a failed call leaves no half-made stop
  // behind.
  EXPECT_TRUE(context_.signals().stop_settings().empty());
  // Two values against five bars: the length is not checked when the stop is applied.
  const Array per_bar = f64({1, 2});
  context_.apply_stop(StopType::StopTypeProfit, StopMode::StopModePoint, Value(per_bar),
                      ExitAtStop::CheckHLAndExitIntradayTrade, true, 2, 1, 4);
  context_.apply_stop(StopType::StopTypeProfit, StopMode::StopModePoint, Value(2.5),
                      ExitAtStop::CheckHLAndExitIntradayTrade, true, 2, 1, 4);
  ASSERT_EQ(context_.signals().stop_settings().size(), 2u);
  // An array amount is kept as it is, sharing its buffer with per_bar instead of being copied. A
  // second stop of the same type is added after the first and does not replace it.
  EXPECT_EQ(context_.signals().stop_settings()[0].amount.raw_data(), per_bar.raw_data());
  EXPECT_TRUE(context_.signals().stop_settings()[0].volatile_);
  ZirContext bare;
  EXPECT_EQ(error_text([&] { apply_loss_stop(bare); }), "Runtime error: No current ticker data");
}

std::shared_ptr<const BarColumns> three_by(std::size_t bars) {
  auto batch = std::make_shared<BarColumns>();
  batch->open = batch->high = batch->low = batch->close = Array::zeros(Shape{3, bars}, DType::F64);
  batch->volume = Array::zeros(Shape{3, bars}, DType::I64);
  // The stamps are 1 because a stamp of 0 marks padding.
  batch->dates = Array::full(Shape{3, bars}, 1.0, DType::I64);
  return batch;
}

TEST(SignalMerge, OnlyTheSecondTickerSetAFilter) {
  ZirContext batch;
  batch.data().install_current_data(three_by(4), std::nullopt);
  auto first = std::make_shared<BarColumns>(*five_bars());
  first->buy = f64({1, 0, 0, 0});
  auto second = std::make_shared<BarColumns>(*five_bars());
  second->filter = Array::from_list<std::uint8_t>({1, 1, 0, 1});
  // The items hold five bars of prices while the batch is four wide. That is no obstacle, since
  // only signal columns are merged and those set here have four values.
  const std::vector<std::shared_ptr<const BarColumns>> items = {first, second, std::make_shared<BarColumns>(*five_bars())};
  batch.data().apply_per_ticker_signal_data(items);

  const BarColumns& merged = *batch.data().current_data();
  EXPECT_EQ(merged.filter->shape(), (Shape{3, 4}));
  // Three rows of four, one after the other: the second ticker's filter lands in elements 4 to 7.
  // A ticker that set no filter gets zeros, not ones, once another ticker has set one. A column
  // that no ticker set, such as sell below, stays absent.
  EXPECT_EQ(merged.filter->to_i64_vector(), (std::vector<std::int64_t>{0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(merged.buy->to_f64_vector(), (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(merged.sell.has_value());
}

TEST(SignalMerge, Refusals) {
  ZirContext batch;
  EXPECT_EQ(error_text([&] { batch.data().apply_per_ticker_signal_data({}); }),
            "Runtime error: No current ticker data available for signal merge");
  batch.data().install_current_data(three_by(4), std::nullopt);
  const auto before = batch.data().current_data();
  auto long_buy = std::make_shared<BarColumns>();
  long_buy->buy = f64({1, 0, 0, 0, 0});
  // Both the count and the length are wrong here, 2 rows for 3 and 5 bars for 4, and the count is
  // the one reported.
  const std::vector<std::shared_ptr<const BarColumns>> two = {long_buy, long_buy};
  EXPECT_EQ(error_text([&] { batch.data().apply_per_ticker_signal_data(two); }),
            "Runtime error: Per-ticker signal count 2 does not match portfolio ticker count 3");
  const std::vector<std::shared_ptr<const BarColumns>> three = {long_buy, long_buy, long_buy};
  EXPECT_EQ(error_text([&] { batch.data().apply_per_ticker_signal_data(three); }),
            "Runtime error: Per-ticker signal length 5 exceeds portfolio length 4");
  // Columns are merged side by side; the first refused in column order is
  // the one reported, whichever ends first.
  auto longer = std::make_shared<BarColumns>();
  longer->buy = f64({1, 0, 0, 0, 0});
  longer->position_score = f64({1, 0, 0, 0, 0, 0, 0});
  longer->position_size = f64({1, 0, 0, 0, 0, 0});
  longer->position_size_method = f64({1, 0, 0, 0, 0, 0});
  const std::vector<std::shared_ptr<const BarColumns>> refused = {longer, longer, longer};
  // Repeated because the order in which the columns finish can differ from run to run, and a
  // single pass could name the right one by luck. The lengths 5, 7 and 6 tell in the message which
  // column was reported.
  for (int round = 0; round < 20; ++round) {
    EXPECT_EQ(error_text([&] { batch.data().apply_per_ticker_signal_data(refused); }),
              "Runtime error: Per-ticker signal length 5 exceeds portfolio length 4");
  }
  // The same pointer after all the refusals: a merge either replaces the columns as a whole or
  // leaves them alone.
  EXPECT_EQ(batch.data().current_data(), before);
}

TEST(RawSignalsOfABatch, EveryTickerOfAlignedDataIsReachable) {
  auto provider = std::make_shared<testing::FakeProvider>();
  provider->add("A", testing::dated_series({1, 2, 4}, 10));
  provider->add("B", testing::dated_series({2, 3}, 20));
  ZirContext context(provider);
  context.data().set_current_tickers({Ticker::symbol("A"), Ticker::symbol("B")}, testing::run_start(), testing::run_end(),
                              BarSize::Kind::Daily);
  RawSignals unaligned = [&] {
    // No Buy is set in this test; this mode lets get_raw_signals run without one.
    context.set_option("__backtest_mode", Value(5));
    return context.get_raw_signals(1);
  }();
  EXPECT_EQ(unaligned.bar_count, 2u);  // padding does not count
  EXPECT_EQ(unaligned.find("Close")->to_f64_vector(), (std::vector<double>{20, 21}));

  context.data().align_tickers_data();
  const RawSignals second = context.get_raw_signals(1);
  EXPECT_EQ(second.bar_count, 4u);
  // Aligned, both tickers share the stamps 1, 2, 3 and 4. B has bars at 2 and 3 only, so its first
  // close, 20, also fills stamp 1, and its last, 21, is carried on to stamp 4.
  EXPECT_EQ(second.find("Close")->to_f64_vector(), (std::vector<double>{20, 20, 21, 21}));
  EXPECT_EQ(error_text([&] { context.get_raw_signals(2); }), "Runtime error: Ticker id is out of bounds");
  ZirContext single;
  single.data().install_current_data(five_bars(), "X");
  // This context has neither an entry nor a mode that does without one, yet the message is about
  // the id: bounds are checked before signals.
  EXPECT_EQ(error_text([&] { single.get_raw_signals(1); }), "Runtime error: Ticker id is out of bounds");
}

// A row's bars are its stamps that are not 0, the padding of a shorter row
// left out, over rows of every length around the counting steps and stamps
// whose low half is 0.
TEST(RawSignalsOfABatch, BarCountsLeaveOutThePadding) {
  std::vector<std::int64_t> long_dates;
  // Shifted by 32, day 1 is 4294967296, whose low 32 bits are all 0. A count that looked at the
  // low half only would take each of these bars for padding.
  for (std::int64_t day = 1; day <= 11; ++day) long_dates.push_back(day << 32);
  for (const std::size_t length : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11}) {
    std::vector<std::int64_t> dates;
    for (std::size_t day = 1; day <= length; ++day) dates.push_back(static_cast<std::int64_t>(day) << 32);
    auto provider = std::make_shared<testing::FakeProvider>();
    provider->add("A", testing::dated_series(long_dates, 10));
    provider->add("B", testing::dated_series(dates, 20));
    ZirContext context(provider);
    context.data().set_current_tickers({Ticker::symbol("A"), Ticker::symbol("B")}, testing::run_start(),
                                       testing::run_end(), BarSize::Kind::Daily);
    context.set_option("__backtest_mode", Value(5));
    // The first ticker has 11 bars and sets the width of the batch. With a length of 3 the second
    // row holds 3 stamps and 8 zeros and must count 3, while the first row counts 11 whatever the
    // other's length.
    EXPECT_EQ(context.get_raw_signals(0).bar_count, 11u) << length;
    EXPECT_EQ(context.get_raw_signals(1).bar_count, length) << length;
  }
}

// A thread keeps the counts of the date arrays it read last: batches read
// in turn, more of them than it keeps, each count its own batch's.
TEST(RawSignalsOfABatch, BarCountsOfBatchesReadInTurn) {
  // All the contexts stay alive until the end, so that 40 date arrays exist at once and none can
  // take over the memory of another.
  std::vector<std::unique_ptr<ZirContext>> contexts;
  std::vector<std::size_t> lengths;
  for (std::size_t k = 0; k < 40; ++k) {
    // Lengths run 1, 2, up to 11 and then start again at 1, so two batches read one after the
    // other differ and a count left over from the one before would show.
    const std::size_t length = 1 + k % 11;
    std::vector<std::int64_t> dates;
    for (std::size_t day = 1; day <= length; ++day) dates.push_back(static_cast<std::int64_t>(day) << 32);
    std::vector<std::int64_t> long_dates;
    for (std::int64_t day = 1; day <= 11; ++day) long_dates.push_back(day << 32);
    auto provider = std::make_shared<testing::FakeProvider>();
    provider->add("A", testing::dated_series(long_dates, 10));
    provider->add("B", testing::dated_series(dates, 20));
    auto context = std::make_unique<ZirContext>(provider);
    context->data().set_current_tickers({Ticker::symbol("A"), Ticker::symbol("B")}, testing::run_start(),
                                        testing::run_end(), BarSize::Kind::Daily);
    context->set_option("__backtest_mode", Value(5));
    contexts.push_back(std::move(context));
    lengths.push_back(length);
  }
  // The first round reads each batch for the first time. The second comes back to it after 39
  // others have been read, when its counts may have been pushed out and have to be made again.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t k = 0; k < contexts.size(); ++k) {
      // The shorter row is read first, then the full one of the same batch, so a count kept for
      // the array must still tell its rows apart.
      EXPECT_EQ(contexts[k]->get_raw_signals(1).bar_count, lengths[k]) << k;
      EXPECT_EQ(contexts[k]->get_raw_signals(0).bar_count, 11u) << k;
    }
  }
}

}  // namespace
}  // namespace zir
