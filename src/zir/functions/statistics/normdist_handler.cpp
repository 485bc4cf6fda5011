// NORMDIST(x [, mean [, sigma [, cumulative]]]): the normal distribution's
// cumulative probability or density at one number.
//
// The cumulative form uses the Abramowitz and Stegun approximation 7.1.26 of
// the error function (absolute error below 1.5e-7), so NORMDIST(0) is
// 0.5000000005, not 0.5; scripts and stored results rely on these numbers.
#include <cmath>
#include <optional>

#include "zir/error/interpreter_error.h"
#include "zir/functions/conventions.h"
#include "zir/functions/statistics/statistics_handlers.h"

namespace zir {
namespace normdist_detail {

double normal_cumulative(double z) {
  const double u = z / 1.4142135623730951;
  const double a = std::fabs(u);
  const double t = 1.0 / (1.0 + 0.3275911 * a);
  const double p = 0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)));
  double e = 1.0 - std::exp(-(a * a)) * (t * p);
  if (u < 0) e = -e;
  return (e + 1.0) * 0.5;
}

double normal_density(double z, double sigma) {
  return std::exp(-0.5 * (z * z)) * (1.0 / (sigma * 2.5066282746310002));
}

}  // namespace normdist_detail

Value handle_normdist(CallContext&, std::span<const Value> arguments) {
  constexpr const char* kName = "NORMDIST";
  if (arguments.empty() || arguments.size() > 4)
    throw InterpreterError::invalid_args(kName, "Expected (x, mean = 0, sigma = 1, cumulative = True)");
  const std::optional<double> x = number_argument(arguments[0]);
  if (!x) throw InterpreterError::invalid_args(kName, "x must be a number");
  const double mean = arguments.size() > 1 ? number_argument(arguments[1]).value_or(0.0) : 0.0;
  double sigma = 1.0;
  if (arguments.size() > 2) {
    if (const std::optional<double> given = number_argument(arguments[2])) {
      // NaN is let through: it gives NaN.
      if (*given <= 0) throw InterpreterError::invalid_args(kName, "sigma must be positive");
      sigma = *given;
    }
  }
  const bool cumulative = arguments.size() < 4 || stats::flag_argument(arguments[3]);
  const double z = (*x - mean) / sigma;
  return Value(cumulative ? normdist_detail::normal_cumulative(z) : normdist_detail::normal_density(z, sigma));
}

}  // namespace zir
