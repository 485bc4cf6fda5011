#pragma once
// The handlers of the statistics family and the argument readers they share.
//
// Every handler checks its arguments before it computes anything and throws
// InterpreterError: InvalidFunctionArguments with the function's name and
// the texts below, Runtime "No current ticker data" (RANDOM without bars),
// and the array library's errors (TensorError) where an array cannot be
// read (an element type the regression kernels have no form for: u8, u32).
// Arrays follow zir/functions/conventions.h: bars along the last dimension,
// every leading position one row.
//
// Messages, by handler:
//   STDEV        "Expected (Array, Integer, [Boolean])"
//   MEDIAN       "Expected (Array, Integer)"
//   PERCENTILE   "Expected (Array, Integer, Number)", "Rank must be a number
//                between 0 and 100", "Rank must be between 0 and 100"
//   LINEARREG, LINREGSLOPE, LINREGINTERCEPT, TSF, STDERR
//                "Expected (Array, Integer)"
//   all of these "Period must be a positive integer", "First argument must
//                be an array"; STDEV, MEDIAN, PERCENTILE and STDERR also
//                "Unsupported data type: U8" (the printed element type)
//   STDEV of rank 3 (label "process_window_stdev") "Expected 1D or 2D array"
//   CORRELATION  "Expected (Array, Array, Integer)", "Period must be a
//                positive integer", "First two arguments must be arrays",
//                "Arrays must have same dimensions"
//   RANDOM       "Expected (seed = Null)", "Seed must be an integer or Null"
//                (label "RANDOM" under either name)
//   NORMDIST     "Expected (x, mean = 0, sigma = 1, cumulative = True)",
//                "x must be a number", "sigma must be positive"
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zir/array/array.h"
#include "zir/value/value.h"

namespace zir {

class CallContext;

Value handle_stdev(CallContext& call, std::span<const Value> arguments);
Value handle_median(CallContext& call, std::span<const Value> arguments);
Value handle_percentile(CallContext& call, std::span<const Value> arguments);
Value handle_random(CallContext& call, std::span<const Value> arguments);
Value handle_normdist(CallContext& call, std::span<const Value> arguments);
Value handle_linearreg(CallContext& call, std::span<const Value> arguments);
Value handle_linregslope(CallContext& call, std::span<const Value> arguments);
Value handle_linregintercept(CallContext& call, std::span<const Value> arguments);
Value handle_tsf(CallContext& call, std::span<const Value> arguments);
Value handle_stderr(CallContext& call, std::span<const Value> arguments);
Value handle_correlation(CallContext& call, std::span<const Value> arguments);

namespace stats {

// The period: an Integer of at least 1, else "Period must be a positive
// integer" under `function`.
std::uint64_t period_argument(const Value& value, std::string_view function);
// The array, else "First argument must be an array".
const Array& first_array(const Value& value, std::string_view function);
// i64, f32 and f64 pass; any other element type: "Unsupported data type: "
// with its printed name ("U8").
void require_statistic_dtype(const Array& array, std::string_view function);
// A true/false flag: Integer or Double non-zero, a Boolean's own value; any
// other kind (a string, an array, Null) reads as true.
bool flag_argument(const Value& value);

}  // namespace stats
}  // namespace zir
