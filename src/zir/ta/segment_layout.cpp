/*
 * Turns raw boundaries into sorted segment starts without duplicates, and decides which list of
 * starts cuts a given row. The constructor normalises every list once, so view_for_row only has to
 * choose between lists and can hand out spans without checking or copying them. Starts and flags
 * are parallel lists and must be changed together.
 */
#include "zir/ta/segment_layout.h"

#include <algorithm>

namespace zir::ta {

std::pair<std::vector<std::size_t>, std::vector<std::uint8_t>> normalize_boundaries(
    std::vector<SegmentBoundary> boundaries, std::size_t bar_count) {
  std::vector<SegmentBoundary> entries;
  entries.reserve(boundaries.size() + 1);
  // Bar 0 is added before anything else, so the lists have an entry even without boundaries or
  // with a bar_count of 0.
  entries.push_back({0, false});
  for (const SegmentBoundary& b : boundaries)
    if (b.index < bar_count) entries.push_back(b);
  // The sort is not stable, but the merge below gives the same result for any order of equal
  // indexes. With 10 bars, {5, false}, {3, true}, {5, true} and {10, true} become starts 0, 3, 5
  // with flags 0, 1, 1; index 10 was dropped above.
  std::sort(entries.begin(), entries.end(),
            [](const SegmentBoundary& a, const SegmentBoundary& b) { return a.index < b.index; });
  std::vector<std::size_t> starts;
  std::vector<std::uint8_t> flags;
  starts.reserve(entries.size());
  flags.reserve(entries.size());
  for (const SegmentBoundary& e : entries) {
    if (!starts.empty() && starts.back() == e.index) {
      if (e.new_day) flags.back() = 1;
      continue;
    }
    starts.push_back(e.index);
    flags.push_back(e.new_day ? 1 : 0);
  }
  return {std::move(starts), std::move(flags)};
}

SegmentLayout::SegmentLayout(std::size_t bar_count, std::vector<SegmentBoundary> boundaries,
                             std::optional<std::vector<std::vector<SegmentBoundary>>> rows)
    : bar_count_(bar_count) {
  auto [starts, flags] = normalize_boundaries(std::move(boundaries), bar_count);
  starts_ = std::move(starts);
  new_day_flags_ = std::move(flags);
  if (rows) {
    rows_given_ = true;
    row_starts_.reserve(rows->size());
    row_new_day_flags_.reserve(rows->size());
    for (auto& row : *rows) {
      auto [row_starts, row_flags] = normalize_boundaries(std::move(row), bar_count);
      row_starts_.push_back(std::move(row_starts));
      row_new_day_flags_.push_back(std::move(row_flags));
    }
  }
}

std::optional<SegmentView> SegmentLayout::view_for_row(bool batch, std::size_t row,
                                                       std::size_t bars) const {
  // The starts are bar positions for bar_count_ bars and would cut a series of another length at
  // the wrong places.
  if (bars != bar_count_) return std::nullopt;
  std::span<const std::size_t> starts = starts_;
  std::span<const std::uint8_t> flags = new_day_flags_;
  // A batch row without a list of its own keeps the shared list.
  if (batch && row < row_starts_.size()) starts = row_starts_[row];
  if (batch && row < row_new_day_flags_.size()) flags = row_new_day_flags_[row];
  if (starts.size() < 2) return std::nullopt;
  return SegmentView{starts, flags, lookback_days_};
}

std::vector<SegmentWindow> segment_windows(std::span<const std::size_t> starts, std::size_t n) {
  std::vector<SegmentWindow> windows;
  windows.reserve(starts.size());
  // Starts 0, 3, 5 over 10 bars give [0, 3), [3, 5) and [5, 10).
  for (std::size_t j = 0; j < starts.size(); ++j) {
    windows.push_back({starts[j], j + 1 < starts.size() ? starts[j + 1] : n});
  }
  return windows;
}

}  // namespace zir::ta
