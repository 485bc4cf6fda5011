// CORRELATION(a, b, period): the rolling correlation coefficient of two
// arrays of one shape, from simple moving averages E of the indicator engine
// (so its warm-up and its restarts at session segments apply):
//   (E(a b) - E(a) E(b)) / (sqrt(E(a a) - E(a)^2) sqrt(E(b b) - E(b)^2)).
// A window without variance divides by zero (infinite or NaN); a variance a
// hair below zero from rounding gives NaN.
#include <cmath>

#include "zir/context/call_context.h"
#include "zir/context/data_side.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/statistics/statistics_handlers.h"

namespace zir {

Value handle_correlation(CallContext& call, std::span<const Value> arguments) {
  constexpr const char* kName = "CORRELATION";
  if (arguments.size() != 3) throw InterpreterError::invalid_args(kName, "Expected (Array, Array, Integer)");
  const std::uint64_t period = stats::period_argument(arguments[2], kName);
  const Array* first = arguments[0].get_if<Array>();
  const Array* second = arguments[1].get_if<Array>();
  if (first == nullptr || second == nullptr)
    throw InterpreterError::invalid_args(kName, "First two arguments must be arrays");
  if (first->shape() != second->shape()) throw InterpreterError::invalid_args(kName, "Arrays must have same dimensions");

  // Products in double precision, whatever the arrays hold (an i64 product
  // of two volumes could wrap).
  const Array a = first->cast(DType::F64);
  const Array b = second->cast(DType::F64);
  const ta::TaLib& ta = call.data().ta();
  const Array mean_a = ta.sma(a, period);
  const Array mean_b = ta.sma(b, period);
  const Array mean_ab = ta.sma(multiply(a, b), period);
  const Array mean_aa = ta.sma(multiply(a, a), period);
  const Array mean_bb = ta.sma(multiply(b, b), period);

  const std::span<const double> ea = mean_a.values<double>();
  const std::span<const double> eb = mean_b.values<double>();
  const std::span<const double> eab = mean_ab.values<double>();
  const std::span<const double> eaa = mean_aa.values<double>();
  const std::span<const double> ebb = mean_bb.values<double>();
  ArrayBuilder<double> out(a.shape());
  double* r = out.data();
  for (std::size_t i = 0; i < out.size(); ++i) {
    r[i] = (eab[i] - ea[i] * eb[i]) / (std::sqrt(eaa[i] - ea[i] * ea[i]) * std::sqrt(ebb[i] - eb[i] * eb[i]));
  }
  return Value(std::move(out).build());
}

}  // namespace zir
