// NULLCOUNT: nulls of a bar array, or of each ticker of a batch: all of
// them (mode 0), the leading run (1, the default), the trailing run (2), or
// both runs (3).
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include "zir/functions/conventions.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/array/array_handlers.h"

namespace zir::builtins_array {
namespace null_count_detail {

// The leading run is measured first because modes 1, 2 and 3 all need it, if only to recognise a
// row of nulls. For the row null, 5, null, 7, null, null the modes 0 to 3 give 4, 1, 2 and 3. An
// empty row gives 0 in every mode.
std::size_t count_nulls(std::span<const double> row, std::int64_t mode) {
  std::size_t leading = 0;
  while (leading < row.size() && std::isnan(row[leading])) ++leading;
  if (mode == 1) return leading;
  if (mode == 0) {
    std::size_t all = 0;
    for (const double x : row) all += std::isnan(x) ? 1 : 0;
    return all;
  }
  // A row of nulls only is one run, counted once.
  if (leading == row.size()) return leading;
  // At least one number is in the row by now, so the two runs cannot overlap and their sum counts
  // no null twice.
  std::size_t trailing = 0;
  while (trailing < row.size() && std::isnan(row[row.size() - 1 - trailing])) ++trailing;
  return mode == 2 ? trailing : leading + trailing;
}

}  // namespace null_count_detail

Value handle_null_count(CallContext&, Arguments arguments) {
  constexpr const char* kExpected = "Expected (Array, [Integer mode])";
  if (arguments.empty() || arguments.size() > 2 || !arguments[0].is(ValueKind::Array)) {
    throw InterpreterError::invalid_args("NULLCOUNT", kExpected);
  }
  std::int64_t mode = 1;
  if (arguments.size() == 2) {
    const std::optional<std::int64_t> given = whole_number_argument(arguments[1], "NULLCOUNT", "mode");
    if (!given) throw InterpreterError::invalid_args("NULLCOUNT", kExpected);
    mode = *given;
  }
  if (mode < 0 || mode > 3) throw InterpreterError::invalid_args("NULLCOUNT", "Mode must be 0, 1, 2, or 3");
  const Array& array = *arguments[0].get_if<Array>();
  if (array.rank() != 1 && array.rank() != 2)
    throw InterpreterError::invalid_args("NULLCOUNT", "Array must be 1D or 2D");
  // The cast lets integer arrays through without a retry; they hold no NaN, so their count is 0.
  const Array values = array.cast(DType::F64);
  const std::span<const double> all = values.values<double>();
  // One row gives an Integer, while a batch gives an F64 array with one count per row, even when
  // the batch has a single row.
  if (array.rank() == 1) {
    return Value(static_cast<std::int64_t>(null_count_detail::count_nulls(all, mode)));
  }
  const std::size_t rows = array.dim(0);
  const std::size_t bars = array.dim(1);
  ArrayBuilder<double> out(Shape::vector(rows));
  for (std::size_t r = 0; r < rows; ++r) {
    // Rows lie one after another in the flat data, so row r starts at r * bars.
    out.data()[r] = static_cast<double>(null_count_detail::count_nulls(all.subspan(r * bars, bars), mode));
  }
  return Value(std::move(out).build());
}

}  // namespace zir::builtins_array
