#pragma once
// Validation windows cut from the ascending list of a backtest's dates: the
// final holdout and the walk-forward folds. Pure functions; the date lists
// must be ascending with each date once (not checked).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zir/toolserver/robustness/config.h"
#include "zir/toolserver/robustness/run_records.h"

namespace zir::robustness {

// Both windows are absent only for an empty date list.
struct HoldoutSplit {
  std::optional<DateWindow> in_sample;
  std::optional<DateWindow> holdout;

  bool operator==(const HoldoutSplit&) const = default;
};

// A training window followed directly by its test window.
struct Fold {
  Date train_start;
  Date train_end;
  Date test_start;
  Date test_end;

  bool operator==(const Fold&) const = default;
};

// Withholds the last round(min(fraction, 0.9) x n) dates (at least 1, at most
// n - 1) as the holdout. One date, or a fraction of 0 or less (NaN included),
// withholds nothing.
HoldoutSplit carve_holdout(std::span<const Date> dates, double holdout_fraction);

// Splits the dates into folds + 1 segments at floor(k x n / (folds + 1)); the
// test windows are segments 1..folds, the rolling training window the segment
// before each, the anchored one everything before it. Folds with an empty
// window are skipped, so the list may be shorter than `folds`. The work is
// bounded by the number of dates, whatever `folds` is.
std::vector<Fold> generate_walk_forward(std::span<const Date> dates, std::uint64_t folds, WfScheme scheme);

}  // namespace zir::robustness
