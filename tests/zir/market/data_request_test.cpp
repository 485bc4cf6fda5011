/*
 * Checks that a data request works as a key in a hash map: equal requests must find the same
 * entry, and a change in one field must lead to another.
 */
#include <gtest/gtest.h>

#include <unordered_map>

#include "zir/market/data_request.h"

namespace zir {
namespace {

// Returns a fresh baseline by value, so tests can alter one copy and compare it with an untouched
// one.
DataRequest request() {
  return DataRequest{Ticker::symbol("AAPL"),
                     make_utc(2024, 1, 1),
                     make_utc(2024, 6, 30, 23, 59, 59, 999),
                     BarSize::Kind::Minute15,
                     AdjustType::Split,
                     true,
                     "US/Eastern"};
}

TEST(DataRequest, CanonicalBarSizeFindsTheSameEntry) {
  DataRequest other = request();
  other.bar_size = BarSize::minutes(15);
  EXPECT_EQ(request(), other);
  EXPECT_EQ(request().hash(), other.hash());
  std::unordered_map<DataRequest, int> cache;
  cache[request()] = 1;
  EXPECT_EQ(cache.count(other), 1u);
}

TEST(DataRequest, EveryFieldTellsRequestsApart) {
  // One variant per field, each changed alone. The dates move by one nanosecond, and the bar size
  // becomes 16 minutes because 15 would still equal the baseline.
  std::vector<DataRequest> variants(7, request());
  variants[0].ticker = Ticker::custom("AAPL");
  variants[1].start_date += std::chrono::nanoseconds(1);
  variants[2].end_date -= std::chrono::nanoseconds(1);
  variants[3].bar_size = BarSize::minutes(16);
  variants[4].adjust_type = AdjustType::None;
  variants[5].use_rth = false;
  variants[6].timezone.reset();
  std::unordered_map<DataRequest, int> cache;
  cache[request()] = 0;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(variants[i], request());
    cache[variants[i]] = static_cast<int>(i) + 1;
  }
  // Seven variants plus the baseline make eight entries; two equal keys would have merged.
  EXPECT_EQ(cache.size(), variants.size() + 1);
  DataRequest empty_zone = request();
  empty_zone.timezone = "";
  EXPECT_NE(empty_zone, variants[6]);
}

}  // namespace
}  // namespace zir
