#pragma once
// The one constant folder of the static analyses and the doctor: the number
// an expression stands for without running the script.
#include <cstdint>
#include <optional>
#include <variant>

#include "zir/parser/syntax_tree.h"

namespace zir {

// Nothing for every node the folder does not know itself.
struct NoConstantLeaf {
  std::optional<double> operator()(const Expression&) const noexcept { return std::nullopt; }
};

// An Integer or Double literal is its value; a negation (unary minus) of a
// constant number is its negative; any other unary operator is no number.
// Every other node, other literals included, is answered by `leaf`, which
// lets a caller add what it knows: Boolean literals, identifiers assigned a
// constant, the default of a Param call. Arithmetic is not folded: 10 * 3
// has no constant number.
template <class Leaf = NoConstantLeaf>
std::optional<double> fold_constant_number(const Expression& expression, Leaf&& leaf = Leaf{}) {
  if (const auto* literal = expression.as<Expression::Literal>()) {
    if (const auto* i = std::get_if<std::int64_t>(&literal->value)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&literal->value)) return *d;
    return leaf(expression);
  }
  if (const auto* unary = expression.as<Expression::Unary>()) {
    if (unary->op != Operator::Negate || !unary->operand) return std::nullopt;
    const std::optional<double> operand = fold_constant_number(*unary->operand, leaf);
    if (!operand) return std::nullopt;
    return -*operand;
  }
  return leaf(expression);
}

}  // namespace zir
