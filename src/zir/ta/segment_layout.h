#pragma once

// Where indicators restart inside an intraday series or inside each row of a
// ticker batch: segment starts at local day changes, long pauses and (when
// enabled) opening price gaps.
//
// Invariants of every list of starts (shared and per row): never empty, first
// entry 0, strictly increasing, every entry but the first below bar_count;
// its flag list has the same length. When per-row lists are present the
// shared lists are exactly [0] / [false]. A layout never changes once built.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zir::ta {

struct SegmentBoundary {
  std::size_t index = 0;
  // True when the bar is the first considered bar of a new local day; false
  // for time and price gaps within a day and for the start at bar 0.
  bool new_day = false;

  bool operator==(const SegmentBoundary&) const = default;
};

// What segmented application needs to cut one row; borrows the layout.
struct SegmentView {
  std::span<const std::size_t> starts;
  std::span<const std::uint8_t> new_day_flags;  // non-zero: new day; missing entries count as 0
  std::uint64_t lookback_days = 0;
};

struct SegmentWindow {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// {0, false} plus the boundaries below bar_count, sorted by index; entries
// with one index merge into one whose flag is true when any of theirs is.
std::pair<std::vector<std::size_t>, std::vector<std::uint8_t>> normalize_boundaries(
    std::vector<SegmentBoundary> boundaries, std::size_t bar_count);

class SegmentLayout {
 public:
  // Normalises the shared list and, when given, every row's list.
  SegmentLayout(std::size_t bar_count, std::vector<SegmentBoundary> boundaries,
                std::optional<std::vector<std::vector<SegmentBoundary>>> rows = std::nullopt);

  std::size_t bar_count() const noexcept { return bar_count_; }
  std::uint64_t lookback_days() const noexcept { return lookback_days_; }
  void set_lookback_days(std::uint64_t days) noexcept { lookback_days_ = days; }

  std::span<const std::size_t> starts() const noexcept { return starts_; }
  std::span<const std::uint8_t> new_day_flags() const noexcept { return new_day_flags_; }
  bool has_row_lists() const noexcept { return rows_given_; }
  // Per-row lists; none when the layout has no row lists.
  std::size_t row_count() const noexcept { return row_starts_.size(); }
  std::span<const std::size_t> row_starts(std::size_t row) const { return row_starts_.at(row); }
  std::span<const std::uint8_t> row_new_day_flags(std::size_t row) const {
    return row_new_day_flags_.at(row);
  }

  // The view that cuts row `row` of an input of `bars` bars (a series when
  // `batch` is false), or none when the row is not segmented: the layout was
  // built for another bar count, or the row has a single segment.
  std::optional<SegmentView> view_for_row(bool batch, std::size_t row, std::size_t bars) const;

 private:
  std::vector<std::size_t> starts_;
  std::vector<std::uint8_t> new_day_flags_;
  std::vector<std::vector<std::size_t>> row_starts_;
  std::vector<std::vector<std::uint8_t>> row_new_day_flags_;
  bool rows_given_ = false;
  std::size_t bar_count_ = 0;
  std::uint64_t lookback_days_ = 0;
};

// Consecutive windows [s_j, s_{j+1}) of the starts over n bars, the last
// ending at n. Nothing is sorted or dropped.
std::vector<SegmentWindow> segment_windows(std::span<const std::size_t> starts, std::size_t n);

}  // namespace zir::ta
