// Validation windows: the final holdout and the walk-forward folds.

#include <gtest/gtest.h>

#include <limits>

#include "table_support.h"
#include "scripted_runner.h"
#include "zir/toolserver/robustness/windows.h"

namespace {

using namespace robustness_test;

// Checks how a run of dates is cut into training and test windows. The holdout table names windows
// by position in kTen, and the test turns positions into dates before comparing them with
// carve_holdout. The walk-forward tests compare generate_walk_forward with folds written out by
// hand, then with a literal loop over the definition, and last with fold counts far too large for
// that loop. Both date lists are constants shared by the tests.
const std::vector<Date> kTen = daily_dates(make_date(2024, 1, 1), 10);
const std::vector<Date> kTwelve = daily_dates(make_date(2024, 1, 1), 12);

struct HoldoutRow {
  const char* name;
  std::size_t dates;
  double fraction;
  // Both ends are inclusive, so {0, 6} covers seven dates; nullopt means that no such window
  // exists.
  std::optional<std::pair<int, int>> in_sample;  // positions
  std::optional<std::pair<int, int>> holdout;
};

// The holdout size is the fraction times the number of dates, rounded, then kept to at least one
// date: 0.05 of 10 is 0.5 and rounds to 1, while 0.04 gives 0.4, rounds to 0 and is raised to 1.
// The fraction is capped at 0.9, so 0.95 of 10 withholds nine dates and leaves one in sample.
const HoldoutRow kHoldoutRows[] = {
    {"point three of ten", 10, 0.3, std::pair{0, 6}, std::pair{7, 9}},
    {"half a date rounds up", 10, 0.05, std::pair{0, 8}, std::pair{9, 9}},
    {"below half is raised to one", 10, 0.04, std::pair{0, 8}, std::pair{9, 9}},
    {"above point nine acts as point nine", 10, 0.95, std::pair{0, 0}, std::pair{1, 9}},
    {"a fraction of one", 10, 1.0, std::pair{0, 0}, std::pair{1, 9}},
    {"two dates any fraction", 2, 0.01, std::pair{0, 0}, std::pair{1, 1}},
    {"zero withholds nothing", 10, 0.0, std::pair{0, 9}, std::nullopt},
    {"negative withholds nothing", 10, -0.5, std::pair{0, 9}, std::nullopt},
    {"NaN withholds nothing", 10, std::numeric_limits<double>::quiet_NaN(), std::pair{0, 9}, std::nullopt},
    {"infinity acts as point nine", 10, std::numeric_limits<double>::infinity(), std::pair{0, 0}, std::pair{1, 9}},
    {"one date", 1, 0.5, std::pair{0, 0}, std::nullopt},
    {"no dates", 0, 0.5, std::nullopt, std::nullopt},
};

class CarveHoldout : public ::testing::TestWithParam<HoldoutRow> {};

TEST_P(CarveHoldout, SplitsAsTheRowSays) {
  const HoldoutRow& row = GetParam();
  // A view of the first row.dates entries without a copy; a row may not ask for more than the ten
  // that kTen holds.
  const std::span<const Date> dates(kTen.data(), row.dates);
  const HoldoutSplit split = carve_holdout(dates, row.fraction);
  const auto window = [&](std::optional<std::pair<int, int>> at) -> std::optional<DateWindow> {
    if (!at) return std::nullopt;
    return DateWindow{kTen[at->first], kTen[at->second]};
  };
  EXPECT_EQ(split.in_sample, window(row.in_sample));
  EXPECT_EQ(split.holdout, window(row.holdout));
}

INSTANTIATE_TEST_SUITE_P(Rows, CarveHoldout, ::testing::ValuesIn(kHoldoutRows), row_name);

// Positions a to b are the training window and c to e the test window, all inclusive and not
// range-checked.
Fold fold_at(const std::vector<Date>& d, int a, int b, int c, int e) { return Fold{d[a], d[b], d[c], d[e]}; }

TEST(WalkForward, TwelveDatesInThreeFolds) {
  // Three folds need four pieces, bounded at 0, 3, 6, 9 and 12. Rolling trains on the piece just
  // before the test piece.
  EXPECT_EQ(
      generate_walk_forward(kTwelve, 3, WfScheme::Rolling),
      (std::vector<Fold>{fold_at(kTwelve, 0, 2, 3, 5), fold_at(kTwelve, 3, 5, 6, 8), fold_at(kTwelve, 6, 8, 9, 11)}));
  // Anchored tests the same pieces but starts each training window at date 0, so training grows
  // from 3 to 6 to 9 dates.
  EXPECT_EQ(
      generate_walk_forward(kTwelve, 3, WfScheme::Anchored),
      (std::vector<Fold>{fold_at(kTwelve, 0, 2, 3, 5), fold_at(kTwelve, 0, 5, 6, 8), fold_at(kTwelve, 0, 8, 9, 11)}));
}

TEST(WalkForward, FiveDatesFiveFoldsSkipTheEmptyFirstTraining) {
  const std::vector<Date> five(kTen.begin(), kTen.begin() + 5);
  // c = 6: boundaries 0,0,1,2,3,4,5; fold 0 has an empty training window.
  EXPECT_EQ(generate_walk_forward(five, 5, WfScheme::Rolling),
            (std::vector<Fold>{fold_at(five, 0, 0, 1, 1), fold_at(five, 1, 1, 2, 2), fold_at(five, 2, 2, 3, 3),
                               fold_at(five, 3, 3, 4, 4)}));
  EXPECT_EQ(generate_walk_forward(five, 5, WfScheme::Anchored),
            (std::vector<Fold>{fold_at(five, 0, 0, 1, 1), fold_at(five, 0, 1, 2, 2), fold_at(five, 0, 2, 3, 3),
                               fold_at(five, 0, 3, 4, 4)}));
}

// A fold needs at least one date to train on and a later one to test on, so a single date yields
// none.
TEST(WalkForward, NothingToCut) {
  EXPECT_TRUE(generate_walk_forward(kTwelve, 0, WfScheme::Rolling).empty());
  EXPECT_TRUE(generate_walk_forward({}, 3, WfScheme::Anchored).empty());
  EXPECT_TRUE(generate_walk_forward(std::span<const Date>(kTen.data(), 1), 3, WfScheme::Rolling).empty());
}

// The definition itself: every k from 0 to folds - 1.
std::vector<Fold> literal_walk_forward(std::span<const Date> dates, std::uint64_t folds, WfScheme scheme) {
  std::vector<Fold> out;
  const std::size_t n = dates.size();
  if (folds == 0 || n <= 1) return out;
  // Meant for modest fold counts: the largest 64-bit value would wrap this to 0, the divisor
  // below.
  const std::uint64_t c = folds + 1;
  for (std::uint64_t k = 0; k < folds; ++k) {
    // Multiplying before the integer division spreads the remainder over the pieces; dividing
    // first would give 0 whenever there are fewer dates than pieces.
    const std::size_t t = (k + 1) * n / c;
    const std::size_t u = (k + 2) * n / c;
    const std::size_t r = k * n / c;
    if (scheme == WfScheme::Rolling && r < t && t < u)
      out.push_back(Fold{dates[r], dates[t - 1], dates[t], dates[u - 1]});
    // The check t >= 1 keeps t - 1 from wrapping below zero when the training window is empty.
    if (scheme == WfScheme::Anchored && t >= 1 && t < u)
      out.push_back(Fold{dates[0], dates[t - 1], dates[t], dates[u - 1]});
  }
  return out;
}

TEST(WalkForward, MoreFoldsThanDatesMatchesTheDefinition) {
  const std::vector<Date> dates = daily_dates(make_date(2023, 3, 1), 40);
  for (std::size_t n = 0; n <= dates.size(); n += 3) {
    // The counts lie below, around and far above the number of dates, so many folds have empty
    // windows that must be skipped.
    for (std::uint64_t folds : {1u, 2u, 7u, 13u, 39u, 40u, 41u, 97u, 400u, 1001u}) {
      for (WfScheme scheme : {WfScheme::Rolling, WfScheme::Anchored}) {
        const std::span<const Date> some(dates.data(), n);
        EXPECT_EQ(generate_walk_forward(some, folds, scheme), literal_walk_forward(some, folds, scheme))
            << n << " dates, " << folds << " folds";
      }
    }
  }
}

TEST(WalkForward, HugeFoldCountsStayBoundedByTheDates) {
  const std::vector<Date> dates = daily_dates(make_date(2023, 3, 1), 6);
  // Every date but the first is a one-date test window.
  EXPECT_EQ(generate_walk_forward(dates, std::numeric_limits<std::uint64_t>::max(), WfScheme::Anchored).size(), 5u);
  // Boundaries now rise by one date at a time with long flat stretches between, so no fold has
  // both a filled training piece and a filled test piece.
  EXPECT_EQ(generate_walk_forward(dates, std::numeric_limits<std::uint64_t>::max(), WfScheme::Rolling).size(), 0u);
}

}  // namespace
