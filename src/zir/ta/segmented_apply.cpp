/*
 * Runs a series function over rows stored one after another, restarting it at segment starts.
 * map_rows hands out the rows, in parallel for a batch, and compute_row slices one row and either
 * calls the function once or passes the row to segmented_apply. That computes each window together
 * with its look-back bars and keeps only the window's own values. Windows too short for the
 * function become missing.
 */
#include "zir/ta/segmented_apply.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <vector>

#include "common/parallel/parallel.h"
#include "zir/ta/library_call.h"

namespace zir::ta {
namespace {

// These size the fixed span arrays in compute_row and segmented_apply; a function with more inputs
// or outputs needs them raised first.
constexpr std::size_t kMaxInputs = 4;
constexpr std::size_t kMaxOutputs = 3;

void fill_missing(std::span<const std::span<double>> outputs, std::size_t begin,
                  std::size_t end) {
  for (const auto& out : outputs) std::fill(out.begin() + begin, out.begin() + end, kMissing);
}

void compute_row(std::span<const std::span<const double>> inputs,
                 std::span<const std::span<double>> outputs, const RowShape& shape,
                 std::size_t row, const SegmentLayout* layout, std::uint64_t min_length,
                 const SeriesFn& fn) {
  const std::size_t n = shape.bars;
  // Row 2 of a batch with 5 bars starts at element 10 of every input and output.
  const std::size_t offset = row * n;
  std::array<std::span<const double>, kMaxInputs> in;
  std::array<std::span<double>, kMaxOutputs> out;
  for (std::size_t j = 0; j < inputs.size(); ++j) in[j] = inputs[j].subspan(offset, n);
  for (std::size_t j = 0; j < outputs.size(); ++j) out[j] = outputs[j].subspan(offset, n);
  const std::span<const std::span<const double>> row_in(in.data(), inputs.size());
  const std::span<const std::span<double>> row_out(out.data(), outputs.size());

  const std::optional<SegmentView> view =
      layout ? layout->view_for_row(shape.batch, row, n) : std::nullopt;
  if (view) {
    segmented_apply(row_in, row_out, *view, min_length, fn);
  } else if (n < min_length) {
    fill_missing(row_out, 0, n);
  } else {
    fn(row_in, row_out);
  }
}

}  // namespace

// Walks back from the window until lookback_days new-day flags have been passed or segment 0 is
// reached, and returns the segment just before the last start passed. Starts without the flag are
// crossed without being counted. With flags 0, 1, 0, 1 and a look-back of 1, window 3 yields
// segment 2 and window 2 yields segment 0.
std::size_t span_first_segment(const SegmentView& view, std::size_t window) {
  // Window 0 has nothing before it, and q - 1 below would wrap around.
  if (view.lookback_days == 0 || window == 0) return window;
  std::size_t q = window;
  std::uint64_t remaining = view.lookback_days;
  std::size_t first = window;
  while (true) {
    // The loop ends as soon as remaining is 0, so this never decrements past zero.
    if (q < view.new_day_flags.size() && view.new_day_flags[q] != 0) --remaining;
    first = q - 1;
    if (q == 1 || remaining == 0) break;
    --q;
  }
  return first;
}

void segmented_apply(std::span<const std::span<const double>> inputs,
                     std::span<const std::span<double>> outputs, const SegmentView& view,
                     std::uint64_t min_length, const SeriesFn& fn) {
  assert(inputs.size() <= kMaxInputs && outputs.size() <= kMaxOutputs);
  const std::size_t n = inputs[0].size();
  const std::size_t m = view.starts.size();
  std::array<std::span<const double>, kMaxInputs> in;
  std::array<std::span<double>, kMaxOutputs> out;
  std::vector<double> scratch;
  for (std::size_t j = 0; j < m; ++j) {
    const std::size_t a = view.starts[j];
    // Clamping to n, with the test below, drops windows that begin at or after the end of the
    // inputs.
    const std::size_t b = std::min(j + 1 < m ? view.starts[j + 1] : n, n);
    if (a >= b) continue;
    const std::size_t d = view.starts[span_first_segment(view, j)];
    const std::size_t w = b - d;
    // The look-back bars count towards the minimum: with a minimum of 20, a window of 10 bars is
    // missing on its own but is computed when 100 earlier bars come with it.
    if (w < min_length) {
      fill_missing(outputs, a, b);
      continue;
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) in[i] = inputs[i].subspan(d, w);
    if (d == a) {
      // No look-back: the window's values go straight into the output.
      for (std::size_t i = 0; i < outputs.size(); ++i) out[i] = outputs[i].subspan(a, w);
      fn({in.data(), inputs.size()}, {out.data(), outputs.size()});
      continue;
    }
    // The function also produces values for the look-back bars, which would overwrite those of
    // earlier windows, so it writes here first. The buffer is reused with its old contents, so the
    // function must write every element.
    scratch.resize(w * outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i)
      out[i] = std::span<double>(scratch).subspan(i * w, w);
    fn({in.data(), inputs.size()}, {out.data(), outputs.size()});
    // With d = 60, a = 100 and b = 130, w is 70 and skip is 40, so the last 30 values go to bars
    // 100 to 129.
    const std::size_t skip = a - d;
    for (std::size_t i = 0; i < outputs.size(); ++i)
      std::copy(out[i].begin() + skip, out[i].end(), outputs[i].begin() + a);
  }
}

bool all_rows_short(const RowShape& shape, const SegmentLayout* layout,
                    std::uint64_t min_length) {
  if (shape.bars >= min_length) return false;
  if (!layout) return true;
  // A row with a view does not count as short here; segmented_apply fills its windows with missing
  // values instead.
  for (std::size_t row = 0; row < shape.rows; ++row)
    if (layout->view_for_row(shape.batch, row, shape.bars)) return false;
  return true;
}

void map_rows(std::span<const std::span<const double>> inputs,
              std::span<const std::span<double>> outputs, const RowShape& shape,
              const SegmentLayout* layout, std::uint64_t min_length, const SeriesFn& fn) {
  if (!shape.batch || shape.rows <= 1) {
    for (std::size_t row = 0; row < shape.rows; ++row)
      compute_row(inputs, outputs, shape, row, layout, min_length, fn);
    return;
  }
  // Each row writes only its own slice of the outputs, so the ranges need no locking among
  // themselves. The same fn object may be called from several threads at once and must allow that.
  quenlor::parallel::for_ranges(0, shape.rows, [&](quenlor::parallel::IndexRange range) {
    for (std::size_t row = range.begin(); row != range.end(); ++row)
      compute_row(inputs, outputs, shape, row, layout, min_length, fn);
  });
}

}  // namespace zir::ta
