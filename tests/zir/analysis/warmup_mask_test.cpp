/*
 * Checks that trading signals on bars dated before the end of the warm-up are set to zero in
 * place. The mask reads the Date entry of the result map, pairs each signal element with its date
 * by position, and replaces the signal arrays by F64 arrays of the same shape. A date equal to the
 * end is already outside the warm-up. The cases cover how dates and signals pair up when their
 * ranks or lengths differ, and the errors for missing or mistyped dates.
 */
#include "zir/analysis/warmup_mask.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

using namespace std::chrono;

// In seconds, the unit in which the Date arrays below count.
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kT0 = 1'700'000'000;  // any bar time

// Reads through a conversion to double, so the element type has to be checked separately where it
// matters.
std::vector<double> f64_values(const Array& a) { return a.to_f64_vector(); }

TEST(MaskWarmupSignals, MissingDatesIsARuntimeError) {
  NamedArrays results{{"Buy", Array::from_list<double>({1, 1})}};
  try {
    mask_warmup_signals(results, UtcDateTime{seconds{kT0}});
    // Reached only if nothing was thrown; it records the failure and leaves the test.
    FAIL() << "expected an error";
  } catch (const InterpreterError& error) {
    EXPECT_EQ(error.kind(), InterpreterError::Kind::Runtime);
    EXPECT_EQ(error.text(), "Runtime error: Missing signal dates");
  }
}

// Date must hold 64-bit integers. Doubles are refused with an error of another kind than the one
// for a missing entry, although their values would convert.
TEST(MaskWarmupSignals, DatesOfAnotherElementTypeAreATensorError) {
  NamedArrays results{{"Date", Array::from_list<double>({1, 2})}, {"Buy", Array::from_list<double>({1, 1})}};
  try {
    mask_warmup_signals(results, UtcDateTime{seconds{kT0}});
    FAIL() << "expected an error";
  } catch (const InterpreterError& error) {
    EXPECT_EQ(error.kind(), InterpreterError::Kind::TensorError);
  }
}

// The end lies on the third bar, so the first two signals become 0 and the last two stay 1. The
// bytes that went in come out as F64.
TEST(MaskWarmupSignals, OnlyBuyPresentMasksBuyAndLeavesTheRest) {
  const Array close = Array::from_list<double>({10, 11, 12, 13});
  NamedArrays results{
      {"Date", Array::from_list<std::int64_t>({kT0, kT0 + kDay, kT0 + 2 * kDay, kT0 + 3 * kDay})},
      {"Buy", Array::from_list<std::uint8_t>({1, 1, 1, 1})},
      {"Close", close},
  };
  mask_warmup_signals(results, UtcDateTime{seconds{kT0 + 2 * kDay}});
  const Array& buy = results.at("Buy");
  EXPECT_EQ(buy.dtype(), DType::F64);
  EXPECT_EQ(f64_values(buy), (std::vector<double>{0, 0, 1, 1}));  // the bar at the warm-up end keeps its signal
  // Equal addresses show that Close still uses its original buffer and was not rebuilt.
  EXPECT_EQ(results.at("Close").raw_data(), close.raw_data());
  EXPECT_EQ(results.size(), 3u);
  // Signals that are absent must stay absent, not appear as arrays of zeros.
  EXPECT_FALSE(results.contains("Sell"));
}

// Bar times are whole seconds; an end between two of them masks the earlier.
TEST(MaskWarmupSignals, EndBetweenWholeSeconds) {
  NamedArrays results{
      {"Date", Array::from_list<std::int64_t>({kT0, kT0 + 1})},
      {"Buy", Array::from_list<double>({1, 1})},
  };
  // The end is half a second after the first bar. Cutting it to whole seconds would make it equal
  // to that bar's time, and the bar would wrongly keep its signal.
  mask_warmup_signals(results, UtcDateTime{seconds{kT0}} + milliseconds{500});
  EXPECT_EQ(f64_values(results.at("Buy")), (std::vector<double>{0, 1}));
}

// The inputs mix double, 64-bit integer and float elements, yet every signal array must come out
// as F64 with only the bar at the end left.
TEST(MaskWarmupSignals, AllFourSignalArraysAreMasked) {
  NamedArrays results{
      {"Date", Array::from_list<std::int64_t>({kT0, kT0 + kDay})},
      {"Buy", Array::from_list<double>({1, 1})},
      {"Sell", Array::from_list<double>({1, 1})},
      {"Short", Array::from_list<std::int64_t>({1, 1})},
      {"Cover", Array::from_list<float>({1, 1})},
  };
  mask_warmup_signals(results, UtcDateTime{seconds{kT0 + kDay}});
  for (const char* name : {"Buy", "Sell", "Short", "Cover"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(results.at(name).dtype(), DType::F64);
    EXPECT_EQ(f64_values(results.at(name)), (std::vector<double>{0, 1}));
  }
}

// Dates of 0 mark slots without a bar. Bar i must still be judged by date i:
// dropping the zero dates would shift every later date one bar to the left.
TEST(MaskWarmupSignals, ZeroDatesDoNotShiftDatesAgainstBars) {
  NamedArrays results{
      {"Date", Array::from_list<std::int64_t>({0, 0, kT0, kT0 + kDay, kT0 + 2 * kDay})},
      {"Buy", Array::from_list<double>({1, 1, 1, 1, 1})},
  };
  // The zero dates lie before the end, so their slots are masked too, along with the bar at kT0.
  // Without the zeros, bar 0 would be paired with kT0 and bar 1 with the end, and bar 1 would keep
  // its signal.
  mask_warmup_signals(results, UtcDateTime{seconds{kT0 + kDay}});
  EXPECT_EQ(f64_values(results.at("Buy")), (std::vector<double>{0, 0, 0, 1, 1}));
}

// Tickers x bars: each row is matched with its own row of dates, not with
// the flattened list of all dates.
TEST(MaskWarmupSignals, TwoDimensionalArraysAreMatchedRowByRow) {
  const Shape shape = Shape{2, 3};
  NamedArrays results{
      {"Date", Array::from_vector<std::int64_t>({kT0, kT0 + kDay, kT0 + 2 * kDay,  //
                                                 0, kT0 + kDay, kT0 + 2 * kDay},
                                                shape)},
      {"Sell", Array::from_vector<double>({1, 1, 1, 1, 1, 1}, shape)},
  };
  // In both rows only the first date lies before the end: kT0 in one, 0 in the other. Each row
  // therefore becomes 0, 1, 1, and the shape stays 2 by 3.
  mask_warmup_signals(results, UtcDateTime{seconds{kT0 + kDay}});
  const Array& sell = results.at("Sell");
  EXPECT_EQ(sell.shape(), shape);
  EXPECT_EQ(f64_values(sell), (std::vector<double>{0, 1, 1, 0, 1, 1}));
}

// A flat list of three dates is used again for each ticker. Pairing it with the flattened signals
// would cover the first row only and give 0, 0, 1, 1, 1, 1.
TEST(MaskWarmupSignals, OneDateRowServesEveryRow) {
  const Shape shape = Shape{2, 3};
  NamedArrays results{
      {"Date", Array::from_list<std::int64_t>({kT0, kT0 + kDay, kT0 + 2 * kDay})},
      {"Buy", Array::from_vector<double>({1, 1, 1, 1, 1, 1}, shape)},
  };
  mask_warmup_signals(results, UtcDateTime{seconds{kT0 + 2 * kDay}});
  EXPECT_EQ(f64_values(results.at("Buy")), (std::vector<double>{0, 0, 1, 0, 0, 1}));
}

TEST(MaskWarmupSignals, ElementsWithoutADateAreLeftAsTheyAre) {
  NamedArrays results{
      {"Date", Array::from_list<std::int64_t>({kT0, kT0 + kDay})},
      {"Buy", Array::from_list<double>({1, 1, 1, 1})},
  };
  // The end lies after both dates, so the two dated bars are masked. The other two bars have no
  // date to be judged by and keep their signals.
  mask_warmup_signals(results, UtcDateTime{seconds{kT0 + 5 * kDay}});
  EXPECT_EQ(f64_values(results.at("Buy")), (std::vector<double>{0, 0, 1, 1}));

  // Three rows of signals, two rows of dates: the third row has no dates.
  NamedArrays rows{
      {"Date", Array::from_vector<std::int64_t>({kT0, kT0, kT0, kT0}, Shape{2, 2})},
      {"Buy", Array::from_vector<double>({1, 1, 1, 1, 1, 1}, Shape{3, 2})},
  };
  mask_warmup_signals(rows, UtcDateTime{seconds{kT0 + kDay}});
  EXPECT_EQ(f64_values(rows.at("Buy")), (std::vector<double>{0, 0, 0, 0, 1, 1}));
}

// Two tickers with no bars must pass through without an error and keep the shape 2 by 0, not
// collapse to a flat empty array.
TEST(MaskWarmupSignals, EmptyArraysAreFine) {
  NamedArrays results{
      {"Date", Array::from_vector<std::int64_t>({}, Shape{2, 0})},
      {"Buy", Array::from_vector<double>({}, Shape{2, 0})},
  };
  mask_warmup_signals(results, UtcDateTime{seconds{kT0}});
  EXPECT_EQ(results.at("Buy").shape(), (Shape{2, 0}));
}

}  // namespace
}  // namespace zir
