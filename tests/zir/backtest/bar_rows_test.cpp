// Per-ticker bar rows read in place from shared arrays: a write must never
// reach the array, and copies must not read each other's rows.
#include <gtest/gtest.h>

#include <vector>

#include "zir/backtest/bar_rows.h"

namespace zir {
namespace {

TEST(BarRows, ASharedRowIsCopiedBeforeItsFirstWrite) {
  const Array prices = Array::from_vector(std::vector<double>{1, 2, 3, 4, 5, 6}, Shape{2, 3});
  BarRows<double> rows(2);
  const Array second = prices.row(1);
  rows.share(1, second, second.values<double>());
  rows.own(0, {7, 8});
  EXPECT_EQ(rows[1].data(), second.values<double>().data());  // read in place
  EXPECT_EQ(rows[1], (std::vector<double>{4, 5, 6}));

  rows.writable(1)[0] = 40;
  rows.writable(0)[1] = 80;
  EXPECT_EQ(rows[1], (std::vector<double>{40, 5, 6}));
  EXPECT_EQ(rows[0], (std::vector<double>{7, 80}));
  EXPECT_EQ(prices.to_f64_vector(), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_THROW(static_cast<void>(rows[0].at(2)), std::out_of_range);
  EXPECT_THROW(static_cast<void>(rows.at(2)), std::out_of_range);
}

TEST(BarRows, CopiesReadTheirOwnRows) {
  BarRows<std::uint8_t> rows(1);
  rows.own(0, {1, 0, 1});
  BarRows<std::uint8_t> copy(rows);
  copy.writable(0)[1] = 1;
  EXPECT_EQ(rows[0], (std::vector<std::uint8_t>{1, 0, 1}));
  EXPECT_EQ(copy[0], (std::vector<std::uint8_t>{1, 1, 1}));
  rows = copy;
  copy.writable(0)[0] = 0;
  EXPECT_EQ(rows[0], (std::vector<std::uint8_t>{1, 1, 1}));
}

}  // namespace
}  // namespace zir
