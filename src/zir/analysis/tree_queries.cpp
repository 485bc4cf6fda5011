/*
 * Answers two yes-or-no questions by matching the shape of syntax-tree nodes, without evaluating
 * anything or keeping state. Both tests peel off one layer at a time and return false at the first
 * mismatch, so an unexpected node is an ordinary negative answer.
 */
#include "zir/analysis/tree_queries.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "common/ascii_case.h"

namespace zir {
namespace {

using quenlor::ascii_upper;

// The empty result lets is_action_x_check reject other constants before it looks at the
// expression.
std::optional<std::int64_t> action_value(PredefinedConst action) noexcept {
  switch (action) {
    case PredefinedConst::actionIndicator: return 1;
    case PredefinedConst::actionCommentary: return 2;
    case PredefinedConst::actionScan: return 3;
    case PredefinedConst::actionExplore: return 4;
    case PredefinedConst::actionBacktest: return 5;
    case PredefinedConst::actionPortfolio: return 6;
    default: return std::nullopt;
  }
}

}  // namespace

bool is_chart_statement(const Statement& statement) {
  // Entries must be upper case, because the called name is converted to upper case before the
  // comparison; an entry in mixed case would not match.
  static constexpr std::array<std::string_view, 12> kChartCalls = {
      "PLOT",           "TRACE",        "PLOTOHLC",      "PLOTTEXT",      "PLOTSHAPES",   "COLORRGB",
      "COLORHSB",       "_SECTION_BEGIN", "_SECTION_END", "_SECTION_NAME", "_DEFAULT_NAME", "_PARAM_VALUES"};
  const auto* expression_statement = statement.as<Statement::ExpressionStatement>();
  if (expression_statement == nullptr) return false;
  const auto* call = expression_statement->expression.as<Expression::FunctionCall>();
  if (call == nullptr) return false;
  const std::string name = ascii_upper(call->name);
  for (std::string_view chart_call : kChartCalls)
    if (name == chart_call) return true;
  return false;
}

bool is_action_x_check(const Expression& expression, PredefinedConst action) {
  const auto expected = action_value(action);
  if (!expected) return false;
  const auto* equal = expression.as<Expression::Binary>();
  // The operands are pointers, so they are checked for null before being dereferenced below.
  if (equal == nullptr || equal->op != Operator::Equal || !equal->left || !equal->right) return false;
  const auto* call = equal->left->as<Expression::FunctionCall>();
  if (call == nullptr || ascii_upper(call->name) != "STATUS" || call->arguments.size() != 1) return false;
  const auto* argument = call->arguments[0].as<Expression::Literal>();
  if (argument == nullptr) return false;
  const auto* text = std::get_if<std::string>(&argument->value);
  if (text == nullptr || *text != "action") return false;
  const auto* right = equal->right->as<Expression::Literal>();
  if (right == nullptr) return false;
  // Only the integer alternative of the literal counts: for actionBacktest, 5 matches, but a
  // literal stored as a double does not, even with an equal value.
  const auto* value = std::get_if<std::int64_t>(&right->value);
  return value != nullptr && *value == *expected;
}

}  // namespace zir
