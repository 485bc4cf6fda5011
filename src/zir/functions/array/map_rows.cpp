// map_1d_or_2d: the one pass over bars that HOLD, PERCENTRANK and the
// element tests share, row-parallel over a ticker batch.
#include <utility>

#include "common/parallel/parallel.h"

#include "zir/error/interpreter_error.h"
#include "zir/functions/array/array_handlers.h"

namespace zir::builtins_array {

Array map_1d_or_2d(const Array& values, const RowFunction& row_function) {
  if (values.rank() != 1 && values.rank() != 2) throw InterpreterError::runtime("Data must be 1D or 2D tensor");
  const Array input = values.cast(DType::F64);
  const std::span<const double> in = input.values<double>();
  ArrayBuilder<double> out(input.shape());
  const std::span<double> result = out.values();
  if (values.rank() == 1) {
    row_function(in, result);
  } else {
    const std::size_t rows = values.dim(0);
    const std::size_t bars = values.dim(1);
    // Each row writes only its own slice of the result: no locks.
    quenlor::parallel::for_ranges(0, rows, [&](quenlor::parallel::IndexRange range) {
      for (std::size_t r = range.begin(); r != range.end(); ++r) {
        row_function(in.subspan(r * bars, bars), result.subspan(r * bars, bars));
      }
    });
  }
  return std::move(out).build();
}

}  // namespace zir::builtins_array
