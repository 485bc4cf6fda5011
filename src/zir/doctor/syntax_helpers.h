#pragma once
// Small helpers shared by the doctor's analyzers for reading the syntax tree.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/ascii_case.h"
#include "zir/parser/syntax_tree.h"
#include "zir/parser/tree_walk.h"

namespace zir::doctor {

using quenlor::ascii_upper;
using quenlor::ascii_iequals;

// The double-precision machine epsilon: how close a decimal literal must be
// to a whole number to count as one.
inline constexpr double kEpsilon = 2.220446049250313e-16;

// A Double literal's value as an integer when it lies within kEpsilon of its
// truncation (and the truncation fits), otherwise nothing.
std::optional<std::int64_t> integral_value(double value);

// An Integer literal, a Double literal within kEpsilon of a whole number, or
// the negation of such; nothing otherwise.
std::optional<std::int64_t> const_int(const Expression& expr);

// True when the expression is the reserved variable `variable`.
inline bool is_reserved(const Expression& expr, ReservedVariable variable) {
  const auto* reserved = expr.as<Expression::Reserved>();
  return reserved != nullptr && reserved->variable == variable;
}

// The name of a call expression when it is a FunctionCall, else nullptr.
inline const Expression::FunctionCall* as_call_named(const Expression& expr, std::string_view name) {
  const auto* call = expr.as<Expression::FunctionCall>();
  return call != nullptr && ascii_iequals(call->name, name) ? call : nullptr;
}

}  // namespace zir::doctor
