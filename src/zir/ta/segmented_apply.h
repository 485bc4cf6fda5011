#pragma once

// Computing an indicator segment by segment and stitching the pieces into one
// full-length row, and the row-parallel mapping over a series or a batch.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "zir/ta/segment_layout.h"

namespace zir::ta {

// One indicator over one series: every input span holds the same n values;
// the function writes n values into every output span.
using SeriesFn = std::function<void(std::span<const std::span<const double>> inputs,
                                    std::span<const std::span<double>> outputs)>;

// Runs `fn` on every window of the view and writes the window's values into
// the outputs (each of the first input's length). A window whose span (the
// window, or the longer stretch a look-back gives it) is shorter than
// `min_length` stays missing, as does an empty window. With a look-back the
// span's earlier bars only warm the indicator up; only the window is written.
void segmented_apply(std::span<const std::span<const double>> inputs,
                     std::span<const std::span<double>> outputs, const SegmentView& view,
                     std::uint64_t min_length, const SeriesFn& fn);

// The first segment of window j's span under the view's look-back.
std::size_t span_first_segment(const SegmentView& view, std::size_t window);

// Shape of the data a mapping runs over: one series (batch false, rows 1) or
// rows x bars, row-major.
struct RowShape {
  bool batch = false;
  std::size_t rows = 1;
  std::size_t bars = 0;
};

// True when no row can produce a value: the rows are shorter than
// `min_length` and no row is split into segments by the layout. A row that
// is split goes ahead even when short, window by window.
bool all_rows_short(const RowShape& shape, const SegmentLayout* layout, std::uint64_t min_length);

// Computes every row into the outputs (rows x bars each, row-major): rows of
// a batch in parallel on the shared worker pool, each written straight into
// its place. Per row: segmented when the layout splits it, else missing when
// shorter than `min_length`, else `fn` over the whole row. Safe to call from
// a worker of the pool (nested parallelism, no blocking wait).
void map_rows(std::span<const std::span<const double>> inputs,
              std::span<const std::span<double>> outputs, const RowShape& shape,
              const SegmentLayout* layout, std::uint64_t min_length, const SeriesFn& fn);

}  // namespace zir::ta
