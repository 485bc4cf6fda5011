/*
 * Checks the conversion between calendar times and columns of whole Unix seconds, and how
 * TickerData is built and shared. In a date column 0 marks padding, so reading one back can give
 * fewer dates than it has elements. from_lists copies separate columns into arrays and requires
 * equal lengths, while from_tensors keeps the arrays it is given. Finished data is shared by
 * pointer, and a holder goes through make_writable before changing it so that other holders keep
 * their view.
 */
#include <gtest/gtest.h>

#include "zir/error/interpreter_error.h"
#include "zir/market/ticker_data.h"

namespace zir {
namespace {

TEST(DateColumns, ToTensorDropsTheFraction) {
  EXPECT_EQ(utc_dates_to_tensor({}).element_count(), 0u);
  // The second date is half a second before the epoch and must become -1. The fraction is dropped
  // towards the earlier second; rounding towards zero would give 0, which reads back as padding.
  const std::vector<UtcDateTime> dates = {make_utc(2024, 3, 1, 14, 30, 0, 750'000'000),
                                          make_utc(1969, 12, 31, 23, 59, 59, 500'000'000)};
  const Array column = utc_dates_to_tensor(dates);
  EXPECT_EQ(column.dtype(), DType::I64);
  EXPECT_EQ(column.to_i64_vector(), (std::vector<std::int64_t>{1709303400, -1}));
}

TEST(DateColumns, FromTensorSkipsPaddingAndFlattensRows) {
  EXPECT_EQ(tensor_to_utc_dates(Array::from_list<std::int64_t>({0, 1709303400, 0})),
            std::vector<UtcDateTime>{make_utc(2024, 3, 1, 14, 30)});
  // Two rows of three, read row by row: 10, 0, 20 and then 30, 40, 0. The zeros are skipped
  // wherever they stand, which leaves four dates in row order.
  const Array two_rows =
      Array::from_vector<std::int64_t>({10, 0, 20, 30, 40, 0}, Shape{2, 3});
  const std::vector<UtcDateTime> dates = tensor_to_utc_dates(two_rows);
  ASSERT_EQ(dates.size(), 4u);
  EXPECT_EQ(unix_seconds(dates[0]), 10);
  EXPECT_EQ(unix_seconds(dates[1]), 20);
  EXPECT_EQ(unix_seconds(dates[2]), 30);
  EXPECT_EQ(unix_seconds(dates[3]), 40);
}

TEST(DateColumns, FromTensorErrors) {
  // The element type is checked as well: a column of doubles is refused, even though 1.0 is a
  // whole number.
  EXPECT_THROW((void)tensor_to_utc_dates(Array::from_list<double>({1.0})), InterpreterError);
  try {
    (void)tensor_to_utc_dates(Array::from_list<std::int64_t>({std::numeric_limits<std::int64_t>::max()}));
    // Reached only when nothing was thrown; without it the test would pass silently in that case.
    ADD_FAILURE() << "accepted";
  } catch (const InterpreterError& error) {
    EXPECT_EQ(error.text(), "Runtime error: Bar time out of range: 9223372036854775807");
  }
}

TEST(TickerData, FromLists) {
  const SharedTickerData empty = TickerData::from_lists({}, {}, {}, {}, {}, {}, BarSize(), AdjustType::Split);
  EXPECT_EQ(empty->bar_count, 0u);
  EXPECT_EQ(empty->close.element_count(), 0u);

  const std::vector<UtcDateTime> dates = {make_utc(2024, 1, 2), make_utc(2024, 1, 3)};
  const SharedTickerData data = TickerData::from_lists({1, 2}, {3, 4}, {0.5, 1}, {2, 3}, {10, 20}, dates,
                                                       BarSize::minutes(5), AdjustType::SplitAndDividend);
  EXPECT_EQ(data->bar_count, 2u);
  EXPECT_EQ(data->close.to_f64_vector(), (std::vector<double>{2, 3}));
  EXPECT_EQ(data->volume.dtype(), DType::I64);
  EXPECT_EQ(data->dates.to_i64_vector(), (std::vector<std::int64_t>{1704153600, 1704240000}));
  EXPECT_EQ(data->bar_size, BarSize::minutes(5));
  EXPECT_EQ(data->bar_size.kind(), BarSize::Kind::Minutes);  // kept as given
  EXPECT_EQ(data->adjust_type, AdjustType::SplitAndDividend);
  // Values from_lists does not receive start from defaults: a lot size of 1 and no tick size,
  // point value, signals or mask.
  EXPECT_EQ(data->round_lot_size, 1);
  EXPECT_FALSE(data->tick_size.has_value());
  EXPECT_FALSE(data->point_value.has_value());
  EXPECT_FALSE(data->buy.has_value());
  EXPECT_FALSE(data->mask.has_value());
}

// The close column has two values and the dates none, while the others have one.
TEST(TickerData, FromListsRefusesColumnsOfDifferentLengths) {
  try {
    (void)TickerData::from_lists({1}, {1}, {1}, {1, 2}, {1}, {}, BarSize(), AdjustType::None);
    ADD_FAILURE() << "accepted";
  } catch (const InterpreterError& error) {
    EXPECT_EQ(error.text(), "Runtime error: Bar columns differ in length");
  }
}

TEST(TickerData, FromTensorsTakesTheArraysAsTheyAre) {
  // Three rows of 250. The bar count is the length of the last axis, so it is 250 and not 3 or
  // 750.
  const Array prices = Array::zeros(Shape{3, 250}, DType::F64);
  const Array dates = Array::zeros(Shape{3, 250}, DType::I64);
  const SharedTickerData data =
      TickerData::from_tensors(prices, prices, prices, prices, dates, dates, BarSize(), AdjustType::None);
  EXPECT_EQ(data->bar_count, 250u);
  EXPECT_EQ(data->close.raw_data(), prices.raw_data());  // shared, not copied
  // A scalar has no axis to count bars along, so it is refused as a date column.
  EXPECT_THROW((void)TickerData::from_tensors(prices, prices, prices, prices, dates, Array::scalar<std::int64_t>(1),
                                              BarSize(), AdjustType::None),
               InterpreterError);
}

TEST(TickerData, CopyOnWrite) {
  SharedTickerData held = TickerData::from_lists({1}, {1}, {1}, {1}, {1}, std::vector<UtcDateTime>{make_utc(2024, 1, 2)},
                                                 BarSize(), AdjustType::None);
  // The second holder is what forces a copy: with two owners, make_writable has to clone before it
  // hands out a reference.
  const SharedTickerData other = held;  // e.g. a request cache
  // Repoints held at the clone and returns a reference into it, so writing through mine cannot
  // reach the object other still holds.
  TickerData& mine = make_writable(held);
  mine.buy = Array::from_list<double>({1.0});
  EXPECT_NE(held.get(), other.get());
  EXPECT_FALSE(other->buy.has_value());
  EXPECT_TRUE(held->buy.has_value());
  // The clone is shallow: the array handles are copied, but their storage is the same.
  EXPECT_EQ(held->close.raw_data(), other->close.raw_data());  // columns still shared

  const TickerData* before = held.get();
  // After the clone, other owns the old object alone and held owns the new one alone, so this call
  // makes no copy and the address stays the same.
  make_writable(held).sell = Array::from_list<double>({0.0});  // sole holder: changed in place
  EXPECT_EQ(held.get(), before);
}

}  // namespace
}  // namespace zir
