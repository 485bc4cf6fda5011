/*
 * Tests how reserved variables are read and assigned on a ZirContext. Reads draw on the installed
 * bars and fall back to defaults for some absent columns, while assigned signals stay in the
 * context and leave the shared bars untouched. Assigned prices are shadows that
 * script_reserved_variable sees and get_reserved_variable does not, and installing other bars
 * drops them. Reads and column writes therefore need bars installed first, whereas price and title
 * assignments do not.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "context_fixtures.h"

namespace zir {
namespace {

using testing::doubles;
using testing::error_text;
using testing::f64;
using testing::five_bars;

// Keeps its own reference to the installed bars, so a test can compare buffers with the context's
// and check that the bars were not changed. Each test gets new bars and a new context.
class ReservedVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    bars_ = five_bars();
    context_.data().install_current_data(bars_, "AAPL");
  }
  std::shared_ptr<BarColumns> bars_;
  ZirContext context_;
};

TEST_F(ReservedVariables, PriceArraysAreTheBarsOwnColumnsShared) {
  const Value close = context_.get_reserved_variable(ReservedVariable::Close);
  // Equal data pointers prove that the column is shared, not copied.
  EXPECT_EQ(close.get_if<Array>()->raw_data(), bars_->close.raw_data());
  // The column's own type comes through as well: volume stays integer and is not widened to F64.
  EXPECT_EQ(context_.get_reserved_variable(ReservedVariable::Volume).get_if<Array>()->dtype(), DType::I64);
  EXPECT_EQ(doubles(context_.get_reserved_variable(ReservedVariable::Open)), (std::vector<double>{10, 11, 12, 13, 14}));
}

TEST_F(ReservedVariables, MissingOptionalColumnsHaveDefaults) {
  EXPECT_EQ(doubles(context_.get_reserved_variable(ReservedVariable::OpenInt)), (std::vector<double>(5, 0.0)));
  const std::vector<double> average = doubles(context_.get_reserved_variable(ReservedVariable::Average));
  // Without an average column, the value is the mean of high, low and close: (12 + 9 + 11) / 3,
  // about 10.667 for the first bar.
  EXPECT_DOUBLE_EQ(average[0], (12.0 + 9.0 + 11.0) * 0.3333333333333333);
  // From here on the values are single scalars, not one per bar.
  EXPECT_EQ(context_.get_reserved_variable(ReservedVariable::BarCount).get_if<std::int64_t>()[0], 5);
  EXPECT_EQ(*context_.get_reserved_variable(ReservedVariable::TickSize).get_if<double>(), 0.0);
  EXPECT_EQ(*context_.get_reserved_variable(ReservedVariable::PointValue).get_if<double>(), 1.0);
  EXPECT_EQ(*context_.get_reserved_variable(ReservedVariable::RoundLotSize).get_if<std::int64_t>(), 1);
  EXPECT_EQ(*context_.get_reserved_variable(ReservedVariable::MarginDeposit).get_if<double>(), 0.0);
}

// An unset Buy can be read as no signal on any bar. The four variables in the table have no such
// neutral value, so reading them before they are assigned is an error that names the variable.
TEST_F(ReservedVariables, UnsetBuyReadsAsZerosButUnsetFilterIsAnError) {
  const Value buy = context_.get_reserved_variable(ReservedVariable::Buy);
  EXPECT_EQ(buy.get_if<Array>()->dtype(), DType::F64);
  EXPECT_EQ(doubles(buy), (std::vector<double>(5, 0.0)));
  struct Case {
    ReservedVariable variable;
    const char* expected;
  };
  for (const Case c : {Case{ReservedVariable::Filter, "Runtime error: Filter not initialized"},
                       Case{ReservedVariable::Exclude, "Runtime error: Exclude not initialized"},
                       Case{ReservedVariable::PositionScore, "Runtime error: Position score not initialized"},
                       Case{ReservedVariable::PositionSize, "Runtime error: Position size not initialized"}}) {
    EXPECT_EQ(error_text([&] { context_.get_reserved_variable(c.variable); }), c.expected);
  }
}

TEST_F(ReservedVariables, ScalarSignalsSpreadOverEveryBar) {
  // Integer, bool and double scalars are all accepted and become an array with one equal element
  // per bar; true turns into 1.0.
  context_.set_reserved_variable(ReservedVariable::Buy, Value(1));
  EXPECT_EQ(doubles(context_.get_reserved_variable(ReservedVariable::Buy)), (std::vector<double>(5, 1.0)));
  context_.set_reserved_variable(ReservedVariable::Sell, Value(true));
  EXPECT_EQ(doubles(context_.get_reserved_variable(ReservedVariable::Sell)), (std::vector<double>(5, 1.0)));
  context_.set_reserved_variable(ReservedVariable::Filter, Value(0.5));
  EXPECT_EQ(doubles(context_.get_reserved_variable(ReservedVariable::Filter)), (std::vector<double>(5, 0.5)));
  // An array is kept as it is, so even a U8 one shares its buffer with the value passed in and is
  // not converted to F64.
  const Array flags = Array::from_list<std::uint8_t>({1, 0, 1, 0, 1});
  context_.set_reserved_variable(ReservedVariable::Short, Value(flags));
  EXPECT_EQ(context_.get_reserved_variable(ReservedVariable::Short).get_if<Array>()->raw_data(), flags.raw_data());
  EXPECT_EQ(error_text([&] { context_.set_reserved_variable(ReservedVariable::Cover, Value("x")); }),
            "Type error: Cover must be an array or scalar");
}

TEST_F(ReservedVariables, SignalsNeverReachOtherHoldersOfTheBars) {
  context_.set_reserved_variable(ReservedVariable::Buy, Value(1));
  // The bars may be held by several contexts at once, so a signal written into them would show up
  // in every one.
  EXPECT_FALSE(bars_->buy.has_value());
  ZirContext other;
  other.data().install_current_data(bars_, "AAPL");
  // The second context uses the very same bars and must still see Buy as unset, that is, as zeros.
  EXPECT_EQ(doubles(other.get_reserved_variable(ReservedVariable::Buy)), (std::vector<double>(5, 0.0)));
}

// Unlike the U8 signal array above, integer scores are converted when they are stored.
TEST_F(ReservedVariables, PositionScoreIsKeptAsF64) {
  context_.set_reserved_variable(ReservedVariable::PositionScore, Value(Array::from_list<std::int64_t>({1, 2, 3, 4, 5})));
  EXPECT_EQ(context_.get_reserved_variable(ReservedVariable::PositionScore).get_if<Array>()->dtype(), DType::F64);
}

// A positive scalar is kept as the size with method 1. Zero and negative scalars are percentages:
// the sign is dropped and the method is 2, so -10.0 gives 10.0 and 2 on all five bars. The lower
// bound -100 is still allowed.
TEST_F(ReservedVariables, PositionSizeFromAScalar) {
  struct Case {
    Value size;
    double expected_size;
    std::uint8_t expected_method;
  };
  const Case cases[] = {{Value(100), 100.0, 1}, {Value(-10.0), 10.0, 2}, {Value(0), 0.0, 2}, {Value(-100), 100.0, 2}};
  for (const Case& c : cases) {
    context_.set_reserved_variable(ReservedVariable::PositionSize, c.size);
    const Value pair = context_.get_reserved_variable(ReservedVariable::PositionSize);
    // The variable reads back as a pair of arrays, sizes first and methods second, even though a
    // single scalar was assigned.
    const std::vector<Array> arrays = pair.to_arrays();
    ASSERT_EQ(arrays.size(), 2u);
    EXPECT_EQ(arrays[0].to_f64_vector(), std::vector<double>(5, c.expected_size));
    EXPECT_EQ(arrays[1].dtype(), DType::U8);
    EXPECT_EQ(arrays[1].to_i64_vector(), std::vector<std::int64_t>(5, c.expected_method));
  }
}

TEST_F(ReservedVariables, PositionSizeRefusals) {
  EXPECT_EQ(error_text([&] { context_.set_reserved_variable(ReservedVariable::PositionSize, Value(-150)); }),
            "Invalid arguments for function PositionSize: Percentage value must be between -100 and 0");
  // NaN compares false with every bound, so a test for values below -100 alone would let it
  // through. It has to end in the same refusal as -150.
  EXPECT_EQ(error_text([&] { context_.set_reserved_variable(ReservedVariable::PositionSize, Value(std::nan(""))); }),
            "Invalid arguments for function PositionSize: Percentage value must be between -100 and 0");
  EXPECT_EQ(error_text([&] {
              // Two items are not enough: the second is a scalar here, and both must be arrays.
              context_.set_reserved_variable(ReservedVariable::PositionSize, Value(Tuple{Value(f64({1})), Value(2)}));
            }),
            "Type error: PositionSize must be a tuple of two arrays (size, method)");
  EXPECT_EQ(error_text([&] { context_.set_reserved_variable(ReservedVariable::PositionSize, Value("x")); }),
            "Type error: PositionSize must be a tuple of two arrays (size, method)");
  const Array sizes = f64({1, 2, 3, 4, 5});
  const Array methods = Array::from_list<std::uint8_t>({1, 1, 2, 2, 1});
  // A proper pair is taken as given, without any percentage rule applied to the sizes, and the U8
  // methods keep their buffer.
  context_.set_reserved_variable(ReservedVariable::PositionSize, Value(Tuple{Value(sizes), Value(methods)}));
  EXPECT_EQ(context_.get_reserved_variable(ReservedVariable::PositionSize).to_arrays()[1].raw_data(),
            methods.raw_data());
}

TEST_F(ReservedVariables, AssigningCloseShadowsItOnlyForTheScript) {
  // The assignment makes a shadow beside the bars. Script reads see the ones, while
  // get_reserved_variable and the bars keep the real closes.
  context_.set_reserved_variable(ReservedVariable::Close, Value(f64({1, 1, 1, 1, 1})));
  EXPECT_EQ(doubles(context_.script_reserved_variable(ReservedVariable::Close)), (std::vector<double>(5, 1.0)));
  EXPECT_EQ(doubles(context_.get_reserved_variable(ReservedVariable::Close)), (std::vector<double>{11, 12, 13, 14, 15}));
  EXPECT_EQ(doubles(bars_->close), (std::vector<double>{11, 12, 13, 14, 15}));
  // With the shadow gone, script reads fall back to the column of the bars.
  context_.data().clear_price_shadows();
  EXPECT_EQ(doubles(context_.script_reserved_variable(ReservedVariable::Close)),
            (std::vector<double>{11, 12, 13, 14, 15}));
}

TEST_F(ReservedVariables, AssigningOpenTwiceKeepsOnePairWithTheSecondValue) {
  context_.set_reserved_variable(ReservedVariable::Open, Value(1));
  context_.set_reserved_variable(ReservedVariable::High, Value(2));
  // The old Open pair is removed and the new one is appended, so the list becomes High, Open.
  // Keeping both pairs would leave two values for one variable.
  context_.set_reserved_variable(ReservedVariable::Open, Value(3));
  ASSERT_EQ(context_.data().price_shadows().size(), 2u);
  EXPECT_EQ(context_.data().price_shadows().back().first, ReservedVariable::Open);
  // A shadow keeps the value as assigned: the scalar stays an integer and is not spread over the
  // bars as a signal would be.
  EXPECT_EQ(*context_.script_reserved_variable(ReservedVariable::Open).get_if<std::int64_t>(), 3);
}

// A shadow belongs to the bars it was assigned under. If it survived, a script running on MSFT
// would read the close set for AAPL.
TEST_F(ReservedVariables, InstallingOtherBarsDropsThePriceShadows) {
  context_.set_reserved_variable(ReservedVariable::Close, Value(1));
  context_.data().install_current_data(five_bars(), "MSFT");
  EXPECT_TRUE(context_.data().price_shadows().empty());
}

TEST_F(ReservedVariables, TitleIsTheTickerUntilTheScriptSetsAString) {
  EXPECT_EQ(*context_.get_reserved_variable(ReservedVariable::Title).get_if<std::string>(), "AAPL");
  EXPECT_EQ(error_text([&] { context_.set_reserved_variable(ReservedVariable::Title, Value(5)); }),
            "Type error: Title must be a string");
  context_.set_reserved_variable(ReservedVariable::Title, Value("My chart"));
  EXPECT_EQ(*context_.get_reserved_variable(ReservedVariable::Title).get_if<std::string>(), "My chart");

  // Bars alone are not enough for the default title: without a ticker there is no name to fall
  // back on.
  ZirContext batch;
  batch.data().install_current_data(five_bars(), std::nullopt);
  EXPECT_EQ(error_text([&] { batch.get_reserved_variable(ReservedVariable::Title); }),
            "Runtime error: No current ticker selected");
}

TEST_F(ReservedVariables, MarginDepositIsStoredAsADoubleOption) {
  // The integer 5 is widened on the way in, so both the option and the variable can be read as a
  // double.
  context_.set_reserved_variable(ReservedVariable::MarginDeposit, Value(5));
  EXPECT_EQ(*context_.get_option("MarginDeposit")->get_if<double>(), 5.0);
  EXPECT_EQ(*context_.get_reserved_variable(ReservedVariable::MarginDeposit).get_if<double>(), 5.0);
  // Text is refused even when it spells a number; nothing is parsed.
  EXPECT_EQ(error_text([&] { context_.set_reserved_variable(ReservedVariable::MarginDeposit, Value("5")); }),
            "Type error: MarginDeposit must be a number (collateral per contract, or minus a percent of notional)");
}

TEST_F(ReservedVariables, InstrumentConstantsComeFromTheBars) {
  // Bars that leave these three fields alone give 0.0, 1.0 and 1, so each value here differs from
  // its default.
  auto bars = five_bars();
  bars->tick_size = 0.25;
  bars->point_value = 50.0;
  bars->round_lot_size = 100;
  context_.data().install_current_data(bars, "ES");
  EXPECT_EQ(*context_.get_reserved_variable(ReservedVariable::TickSize).get_if<double>(), 0.25);
  EXPECT_EQ(*context_.get_reserved_variable(ReservedVariable::PointValue).get_if<double>(), 50.0);
  EXPECT_EQ(*context_.get_reserved_variable(ReservedVariable::RoundLotSize).get_if<std::int64_t>(), 100);
}

TEST_F(ReservedVariables, UnsupportedVariablesFailBothWays) {
  for (const ReservedVariable variable : {ReservedVariable::GraphXSpace, ReservedVariable::GraphZOrder,
                                          ReservedVariable::NumColumns, ReservedVariable::Null}) {
    EXPECT_EQ(error_text([&] { context_.get_reserved_variable(variable); }), "Type error: Unsupported variable type");
    EXPECT_EQ(error_text([&] { context_.set_reserved_variable(variable, Value(1)); }),
              "Type error: Unsupported variable type");
  }
  // These two can be read, as shown above, but they describe the bars and so cannot be assigned.
  for (const ReservedVariable variable : {ReservedVariable::BarCount, ReservedVariable::TickSize}) {
    EXPECT_EQ(error_text([&] { context_.set_reserved_variable(variable, Value(1)); }),
              "Type error: Unsupported variable type");
  }
}

// The message tells the two failures apart: a read reports that no ticker is selected, a column
// write that there is no ticker data. Without bars there is also no length over which to spread a
// scalar.
TEST(ReservedVariablesWithoutBars, ReadsAndColumnWritesFail) {
  ZirContext context;
  EXPECT_EQ(error_text([&] { context.get_reserved_variable(ReservedVariable::Close); }),
            "Runtime error: No current ticker selected");
  EXPECT_EQ(error_text([&] { context.set_reserved_variable(ReservedVariable::Buy, Value(1)); }),
            "Runtime error: No current ticker data");
  EXPECT_EQ(error_text([&] { context.set_reserved_variable(ReservedVariable::PositionSize, Value(10)); }),
            "Runtime error: No current ticker data");
  // Price assignments and the title need no bars.
  context.set_reserved_variable(ReservedVariable::Close, Value(1));
  context.set_reserved_variable(ReservedVariable::Title, Value("t"));
  EXPECT_EQ(*context.title(), "t");
}

TEST_F(ReservedVariables, TradePricesDefaultToTheSelectedPriceField) {
  EXPECT_EQ(doubles(context_.get_reserved_variable(ReservedVariable::BuyPrice)), doubles(Value(bars_->close)));
  // The codes apply to buy, sell, short and cover in that order: 1 picks the open, 2 the high, 3
  // the low and 4 the average. Before this call the close is used.
  context_.signals().set_trade_price_fields({1, 2, 3, 4});
  EXPECT_EQ(doubles(context_.get_reserved_variable(ReservedVariable::BuyPrice)), doubles(Value(bars_->open)));
  EXPECT_EQ(doubles(context_.get_reserved_variable(ReservedVariable::SellPrice)), doubles(Value(bars_->high)));
  EXPECT_EQ(doubles(context_.get_reserved_variable(ReservedVariable::ShortPrice)), doubles(Value(bars_->low)));
  EXPECT_DOUBLE_EQ(doubles(context_.get_reserved_variable(ReservedVariable::CoverPrice))[0], (12.0 + 9.0 + 11.0) / 3.0);
  // An assigned price wins over the selected field and is spread over the bars like a signal.
  context_.set_reserved_variable(ReservedVariable::BuyPrice, Value(99));
  EXPECT_EQ(doubles(context_.get_reserved_variable(ReservedVariable::BuyPrice)), (std::vector<double>(5, 99.0)));
}

TEST(ComputeTradePrice, CodesAndTheAverage) {
  auto bars = five_bars();
  EXPECT_EQ(ZirContext::compute_trade_price(bars.get(), 0).raw_data(), bars->close.raw_data());
  EXPECT_EQ(ZirContext::compute_trade_price(bars.get(), 3).raw_data(), bars->low.raw_data());
  // A code that names no single column gives the average, here (16 + 13 + 15) / 3, about 14.667 on
  // the last bar.
  EXPECT_DOUBLE_EQ(ZirContext::compute_trade_price(bars.get(), 7).to_f64_vector()[4], (16.0 + 13.0 + 15.0) / 3.0);
  bars->average = f64({1, 2, 3, 4, 5});
  // Once the bars carry an average column, that column itself is returned and nothing is computed.
  // The negative code takes the same path as 7.
  EXPECT_EQ(ZirContext::compute_trade_price(bars.get(), -1).raw_data(), bars->average->raw_data());
  // A null pointer is reported as an error before any column is read.
  EXPECT_EQ(testing::error_text([] { ZirContext::compute_trade_price(nullptr, 0); }),
            "Runtime error: No current ticker selected");
}

}  // namespace
}  // namespace zir
