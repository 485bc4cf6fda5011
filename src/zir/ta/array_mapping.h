#pragma once

// Running a series function over arrays: the checks of ranks and shapes, the
// short-series rule, the conversion to f64 and the row-parallel mapping into
// freshly built result arrays.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "zir/array/array.h"
#include "zir/ta/segmented_apply.h"

namespace zir::ta::detail {

// Rows and bars of a rank-1 or rank-2 array; other ranks read as one series
// of its last dimension (0 for rank 0), for the short-series test only.
RowShape row_shape_of(const Array& x);

// All-NaN f64 array of x's shape; "Data must be 1D or 2D tensor" for other ranks.
Array null_series_like(const Array& x);

// True when no row of `first` can produce a value (all_rows_short).
bool is_short(const Array& first, const SegmentLayout* layout, std::uint64_t min_length);

// The mapping with `outputs` results: inputs of one shape ("All input tensors
// must have the same dimensions"), rank 1 or 2 ("Data must be 1D or 2D
// tensor"), the short-series rule (all NaN), then every row.
std::span<Array> map_arrays(std::span<const Array* const> inputs, const SegmentLayout* layout,
                            std::uint64_t min_length, const SeriesFn& fn,
                            std::span<Array> results);

template <std::size_t M>
std::array<Array, M> map_n(std::initializer_list<const Array*> inputs,
                           const SegmentLayout* layout, std::uint64_t min_length,
                           const SeriesFn& fn) {
  std::array<Array, M> results;
  map_arrays({inputs.begin(), inputs.size()}, layout, min_length, fn, results);
  return results;
}

inline Array map_one(std::initializer_list<const Array*> inputs, const SegmentLayout* layout,
                     std::uint64_t min_length, const SeriesFn& fn) {
  return std::move(map_n<1>(inputs, layout, min_length, fn)[0]);
}

}  // namespace zir::ta::detail
