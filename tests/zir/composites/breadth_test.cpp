// Breadth: the counting over a run's tickers and its pre-computation with
// bounded concurrent fetches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "zir/composites/composite_store.h"
#include "zir/context/fake_provider.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

using testing::FakeProvider;

constexpr double kNoClose = std::numeric_limits<double>::quiet_NaN();

SharedTickerData closes(std::vector<std::int64_t> dates, std::vector<double> close, std::vector<double> volume) {
  // The count is taken before `dates` is moved into the ticker data. Open, high and low are filled
  // with that many ones, so a test controls the outcome through dates, closes and volumes alone.
  const std::size_t n = dates.size();
  return TickerData::from_tensors(Array::from_vector(std::vector<double>(n, 1.0)),
                                  Array::from_vector(std::vector<double>(n, 1.0)),
                                  Array::from_vector(std::vector<double>(n, 1.0)), Array::from_vector(std::move(close)),
                                  Array::from_vector(std::move(volume)), Array::from_vector(std::move(dates)),
                                  BarSize::Kind::Daily, AdjustType::Split);
}

// Trace of the bar on 3: the first ticker falls from 11 to 10 and adds 3 to the declining volume.
// The second rises from 5 on date 1 to 6 and adds 20 to the advancing volume. The third has a null
// before it and adds nothing. On 4 the first two tickers are unchanged, giving two issues and 4 +
// 30 = 34 of volume.
TEST(Breadth, CountsEachTickersMoveOnTheFirstTickersAxis) {
  const std::vector<SharedTickerData> series = {
      // The axis: 1..4. Up, down, unchanged.
      closes({1, 2, 3, 4}, {10, 11, 10, 10}, {1, 2, 3, 4}),
      // No bar on 2: its bar on 3 compares with 1. A bar on 9 is off the axis.
      closes({1, 3, 4, 9}, {5, 6, 6, 1}, {10, 20, 30, 40}),
      // A null close counts on neither bar it touches.
      closes({1, 2, 3, 4}, {1, kNoClose, 3, 2}, {100, 200, 300, 400}),
  };
  const BreadthData breadth = compute_breadth(series);
  EXPECT_EQ(breadth.dates, (std::vector<std::int64_t>{1, 2, 3, 4}));
  // The first bar of every ticker never counts.
  EXPECT_EQ(breadth.adv_issues, (std::vector<double>{0, 1, 1, 0}));
  EXPECT_EQ(breadth.dec_issues, (std::vector<double>{0, 0, 1, 1}));
  EXPECT_EQ(breadth.unc_issues, (std::vector<double>{0, 0, 0, 2}));
  EXPECT_EQ(breadth.adv_volume, (std::vector<double>{0, 2, 20, 0}));
  EXPECT_EQ(breadth.dec_volume, (std::vector<double>{0, 0, 3, 400}));
  EXPECT_EQ(breadth.unc_volume, (std::vector<double>{0, 0, 0, 34}));
}

// Dates out of order or repeated: a bar's previous bar is the last bar
// carrying the previous bar's date.
TEST(Breadth, RepeatedDatesCompareWithTheLastBarOfThePreviousDate) {
  // The first ticker is flat with no volume, so it adds one unchanged issue on 2 and one on 3. In
  // the second, the first bar on 2 rises from 10 to 11 (volume 2). The next bar's previous date is
  // also 2, whose last bar is that bar itself, so 12 meets 12 and counts as unchanged (volume 3).
  // The bar on 3 then compares 13 with 12.
  const std::vector<SharedTickerData> series = {closes({1, 2, 3}, {1, 1, 1}, {0, 0, 0}),
                                                closes({1, 2, 2, 3}, {10, 11, 12, 13}, {1, 2, 3, 4})};
  const BreadthData breadth = compute_breadth(series);
  EXPECT_EQ(breadth.adv_issues, (std::vector<double>{0, 1, 1}));
  EXPECT_EQ(breadth.unc_issues, (std::vector<double>{0, 2, 1}));
  EXPECT_EQ(breadth.adv_volume, (std::vector<double>{0, 2, 4}));
  EXPECT_EQ(breadth.unc_volume, (std::vector<double>{0, 3, 0}));
}

// The axis comes from the first ticker alone, so the bars of the second have no slot to be counted
// in and every series checked has length zero.
TEST(Breadth, AFirstTickerWithoutBarsGivesEmptySeries) {
  const std::vector<SharedTickerData> series = {closes({}, {}, {}), closes({1, 2}, {1, 2}, {1, 1})};
  const BreadthData breadth = compute_breadth(series);
  EXPECT_TRUE(breadth.dates.empty());
  EXPECT_TRUE(breadth.adv_issues.empty());
  EXPECT_TRUE(breadth.unc_volume.empty());
}

// The tickers' closes rise by one from bar to bar, which makes the expected counts simple: after
// the first bar, each ticker in the list is one advancing issue.
class BreadthRun : public ::testing::Test {
 protected:
  BreadthRun() : provider_(std::make_shared<FakeProvider>()) {
    for (int i = 0; i < 12; ++i) provider_->add(testing::numbered("T", i), testing::series(5, 100, 1, 10.0 + i));
  }
  std::vector<Ticker> tickers(int count) const {
    std::vector<Ticker> out;
    for (int i = 0; i < count; ++i) out.push_back(Ticker::symbol(testing::numbered("T", i)));
    return out;
  }
  void precompute(std::uint64_t run, std::span<const Ticker> list, std::size_t bound = 4) {
    precompute_breadth(store_, run, *provider_, list, start_, end_, BarSize::Kind::Daily, bound);
  }
  // Looks up with the same bar size and range that `precompute` passes, turned into seconds.
  // Changing one of the two helpers alone would make each lookup miss.
  std::optional<BreadthData> stored(std::uint64_t run) const {
    return store_.get_breadth(run, BarSize::Kind::Daily, unix_seconds(start_), unix_seconds(end_));
  }

  std::shared_ptr<FakeProvider> provider_;
  CompositeStore store_;
  UtcDateTime start_ = make_utc(2024, 1, 1);
  UtcDateTime end_ = make_utc(2024, 12, 31);
};

TEST_F(BreadthRun, StoresTheRunsSeriesUnderItsRunBarSizeAndRange) {
  const std::vector<Ticker> list = tickers(3);
  precompute(7, list);
  const std::optional<BreadthData> breadth = stored(7);
  ASSERT_TRUE(breadth);
  EXPECT_EQ(breadth->adv_issues, (std::vector<double>{0, 3, 3, 3, 3}));
  // The same range under another run, or under another bar size, finds nothing, so runs cannot
  // pick up each other's counts.
  EXPECT_FALSE(store_.get_breadth(8, BarSize::Kind::Daily, unix_seconds(start_), unix_seconds(end_)));
  EXPECT_FALSE(store_.get_breadth(7, BarSize::Kind::Weekly, unix_seconds(start_), unix_seconds(end_)));
  // Requests: regular hours for daily bars, split adjustment.
  for (const DataRequest& request : provider_->requests()) {
    EXPECT_TRUE(request.use_rth);
    EXPECT_EQ(request.adjust_type, AdjustType::Split);
  }
}

TEST_F(BreadthRun, NoTickersStoreNothing) {
  // Without a first ticker there is no axis. The call returns without an error, stores no empty
  // series and does not ask the provider.
  precompute(7, {});
  EXPECT_FALSE(stored(7));
  EXPECT_EQ(provider_->calls(), 0u);
}

TEST_F(BreadthRun, FetchesAreBoundedByTheFetchSetting) {
  // The delay makes fetches overlap. Without it each could end before the next begins, and the
  // bound below would hold even if nothing enforced it.
  for (int i = 0; i < 12; ++i) provider_->delay(testing::numbered("T", i), std::chrono::milliseconds(15));
  const std::vector<Ticker> list = tickers(12);
  precompute(7, list, 3);
  // This is an upper limit only: a slow machine may never reach three at once, so the test does
  // not require it.
  EXPECT_LE(provider_->max_in_flight(), 3);
  EXPECT_EQ(provider_->calls(), 12u);  // each ticker fetched once, the first included
  EXPECT_TRUE(stored(7));
}

TEST_F(BreadthRun, AFailedFetchStoresNothingAndKeepsEarlierSeries) {
  const std::vector<Ticker> list = tickers(4);
  precompute(7, list);
  // Two tickers fail and may do so in either order, as they are fetched concurrently. The error
  // that comes out must still be that of T2, the earlier one in the list.
  provider_->fail("T2", "boom 2");
  provider_->fail("T3", "boom 3");
  try {
    precompute(7, list);
    // `FAIL` returns from the test instead of throwing, so the handler below cannot swallow it.
    FAIL() << "expected the first failure in ticker order";
  } catch (const InterpreterError& error) {
    EXPECT_EQ(error.text(), "Runtime error: boom 2");
  }
  EXPECT_TRUE(stored(7));
  // T0 supplies the axis, so its failure is a case of its own. Run 9 has no earlier series, which
  // shows that a failed run leaves no partial one behind.
  provider_->fail("T0", "first");
  EXPECT_THROW(precompute(9, list), InterpreterError);
  EXPECT_FALSE(stored(9));
}

}  // namespace
}  // namespace zir
