/*
 * Checks how get_ith_stop narrows stop settings for many tickers to one ticker and a number of
 * bars. The amount is either one row shared by the tickers or one row per ticker; the result holds
 * a single row cut to the bar count, with the other settings carried over. The names and numeric
 * codes of the stop enums are pinned as well.
 */
#include "zir/records/stop_records.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace zir {
namespace {

// Each element equals its flat index, so a cut shows where it came from: with shape 3 by 10, row 2
// starts at 20.
Array iota(std::size_t count, const Shape& shape) {
  std::vector<double> values(count);
  std::iota(values.begin(), values.end(), 0.0);
  return Array::from_vector(std::move(values), shape);
}

StopSettings stop_with(Array amount) {
  StopSettings stop;
  stop.stop_type = StopType::StopTypeTrailing;
  stop.mode = StopMode::StopModePoint;
  stop.amount = std::move(amount);
  stop.exit_at_stop = ExitAtStop::CheckHLAndExitNextRegularTrade;
  stop.volatile_ = true;
  stop.reentry_delay = 2;
  stop.valid_from = 3;
  stop.valid_to = -1;
  return stop;
}

TEST(GetIthStop, RankOneAmountIsCutToTheBarCountForEveryTicker) {
  const StopSettings stop = stop_with(iota(10, Shape{10}));
  // With a rank one amount the ticker selects nothing, so even index 7 gives the same four values.
  for (const std::size_t ticker : {0u, 1u, 7u}) {
    const StopSettings cut = get_ith_stop(stop, ticker, 4);
    EXPECT_EQ(cut.amount.to_f64_vector(), (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(cut.stop_type, StopType::StopTypeTrailing);
    EXPECT_EQ(cut.mode, StopMode::StopModePoint);
    EXPECT_EQ(cut.exit_at_stop, ExitAtStop::CheckHLAndExitNextRegularTrade);
    EXPECT_TRUE(cut.volatile_);
    EXPECT_EQ(cut.reentry_delay, 2);
    EXPECT_EQ(cut.valid_from, 3);
    EXPECT_EQ(cut.valid_to, -1);
  }
}

TEST(GetIthStop, RankTwoAmountGivesTheTickersRow) {
  const StopSettings stop = stop_with(iota(30, Shape{3, 10}));
  const StopSettings cut = get_ith_stop(stop, 2, 10);
  EXPECT_EQ(cut.amount.shape().rank(), 1u);
  EXPECT_EQ(cut.amount.to_f64_vector(), (std::vector<double>{20, 21, 22, 23, 24, 25, 26, 27, 28, 29}));
  EXPECT_EQ(get_ith_stop(stop, 1, 2).amount.to_f64_vector(), (std::vector<double>{10, 11}));
}

TEST(GetIthStop, CutsOutsideTheAmountFailWithTheArrayError) {
  // Eleven bars exceed the row of ten, and ticker 3 is past rows 0 to 2. In the last case 30
  // elements would hold 11 bars, so the limit must be the row length, not the total.
  EXPECT_THROW(get_ith_stop(stop_with(iota(10, Shape{10})), 0, 11), ArrayError);
  EXPECT_THROW(get_ith_stop(stop_with(iota(30, Shape{3, 10})), 3, 5), ArrayError);
  EXPECT_THROW(get_ith_stop(stop_with(iota(30, Shape{3, 10})), 0, 11), ArrayError);
}

TEST(StopRecords, NamesAndCodes) {
  EXPECT_EQ(to_string(StopType::StopTypeLoss), "StopTypeLoss");
  EXPECT_EQ(to_string(StopMode::StopModeRisk), "StopModeRisk");
  EXPECT_EQ(to_string(ExitAtStop::CheckHLAndExitIntradayTrade), "CheckHLAndExitIntradayTrade");
  EXPECT_EQ(to_string(ExitReason::DailyLossLimit), "DailyLossLimit");
  // The numeric codes are checked apart from the names, because inserting an enumerator would
  // shift them without changing a name.
  EXPECT_EQ(static_cast<int>(ExitReason::RegularExit), 1);
  EXPECT_EQ(static_cast<int>(ExitReason::Ruin), 6);
  EXPECT_EQ(static_cast<int>(StopType::StopTypeNBar), 3);
}

}  // namespace
}  // namespace zir
