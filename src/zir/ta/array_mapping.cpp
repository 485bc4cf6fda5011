/*
 * Runs a series function over whole arrays. Shapes are checked first; if no row can give a value,
 * the results become all-NaN arrays without calling the function. Otherwise the inputs are viewed
 * as f64 spans, map_rows fills new builders, and the finished arrays go into the caller's result
 * slots. An ArrayError on the way is rethrown as InterpreterError.
 */
#include "zir/ta/array_mapping.h"

#include <limits>
#include <optional>
#include <vector>

#include "zir/error/interpreter_error.h"

namespace zir::ta::detail {
namespace {

[[noreturn]] void throw_rank_error() {
  throw InterpreterError::runtime("Data must be 1D or 2D tensor");
}

}  // namespace

RowShape row_shape_of(const Array& x) {
  const Shape& shape = x.shape();
  if (shape.rank() == 2) return {true, shape.dims()[0], shape.dims()[1]};
  // Rank 0 must leave here, since the next line would index before the first dimension.
  if (shape.rank() == 0) return {false, 1, 0};
  return {false, 1, shape.dims()[shape.rank() - 1]};
}

Array null_series_like(const Array& x) {
  if (x.rank() != 1 && x.rank() != 2) throw_rank_error();
  try {
    return Array::full(x.shape(), std::numeric_limits<double>::quiet_NaN(), DType::F64);
  } catch (const ArrayError& e) {
    throw InterpreterError(e);
  }
}

bool is_short(const Array& first, const SegmentLayout* layout, std::uint64_t min_length) {
  return all_rows_short(row_shape_of(first), layout, min_length);
}

std::span<Array> map_arrays(std::span<const Array* const> inputs, const SegmentLayout* layout,
                            std::uint64_t min_length, const SeriesFn& fn,
                            std::span<Array> results) {
  // Read unconditionally, so callers must pass at least one input.
  const Array& first = *inputs[0];
  for (const Array* input : inputs.subspan(1)) {
    if (!(input->shape() == first.shape()))
      throw InterpreterError::runtime("All input tensors must have the same dimensions");
  }
  if (first.rank() != 1 && first.rank() != 2) throw_rank_error();
  const RowShape shape = row_shape_of(first);
  if (all_rows_short(shape, layout, min_length)) {
    for (Array& r : results) r = null_series_like(first);
    return results;
  }
  try {
    // Casting an f64 array shares its buffer: no copy for price series.
    std::vector<Array> converted;
    // Holds the cast arrays while the spans in `in` point into their buffers.
    converted.reserve(inputs.size());
    std::vector<std::span<const double>> in;
    in.reserve(inputs.size());
    for (const Array* input : inputs) {
      converted.push_back(input->cast(DType::F64));
      in.push_back(converted.back().values<double>());
    }
    std::vector<ArrayBuilder<double>> builders;
    // Reserving keeps the builders in place while `out` holds spans obtained from them.
    builders.reserve(results.size());
    std::vector<std::span<double>> out;
    out.reserve(results.size());
    for (std::size_t j = 0; j < results.size(); ++j) {
      builders.emplace_back(first.shape());
      out.push_back(builders.back().values());
    }
    map_rows(in, out, shape, layout, min_length, fn);
    // Assigned only after every row is done, so an exception from map_rows leaves the results as
    // they were.
    for (std::size_t j = 0; j < results.size(); ++j) results[j] = std::move(builders[j]).build();
  } catch (const ArrayError& e) {
    throw InterpreterError(e);
  }
  return results;
}

}  // namespace zir::ta::detail
