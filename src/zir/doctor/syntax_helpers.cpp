/*
 * Reads whole-number constants out of script expressions. const_int follows literals and nested
 * negations, hands real literals to integral_value, and returns nothing for any other expression.
 */
#include "zir/doctor/syntax_helpers.h"

#include <cmath>
#include <variant>

namespace zir::doctor {

std::optional<std::int64_t> integral_value(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double truncated = std::trunc(value);
  // The distance is measured from the truncation, not the nearest integer: 3.0 gives 3, while
  // 2.9999 truncates to 2 and is rejected.
  if (std::fabs(value - truncated) >= kEpsilon) return std::nullopt;
  // Outside this range the conversion would be undefined.
  if (truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(truncated);
}

std::optional<std::int64_t> const_int(const Expression& expr) {
  if (const auto* literal = expr.as<Expression::Literal>()) {
    if (const auto* integer = std::get_if<std::int64_t>(&literal->value)) return *integer;
    if (const auto* real = std::get_if<double>(&literal->value)) return integral_value(*real);
    return std::nullopt;
  }
  if (const auto* unary = expr.as<Expression::Unary>()) {
    if (unary->op != Operator::Negate) return std::nullopt;
    // Recursion lets signs stack, so -(-5) gives 5.
    const auto inner = const_int(*unary->operand);
    if (!inner) return std::nullopt;
    // Two's complement negation without overflow.
    return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(*inner));
  }
  return std::nullopt;
}

}  // namespace zir::doctor
