#include "zir/analysis/tree_queries.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "zir/analysis/ascii_case.h"

namespace zir {
namespace {

using analysis_detail::ascii_upper;

bool references(const ExpressionPtr& expression, ReservedVariable variable) {
  return expression && expression_references_reserved(*expression, variable);
}

bool any_references(const ExpressionList& expressions, ReservedVariable variable) {
  for (const Expression& e : expressions)
    if (expression_references_reserved(e, variable)) return true;
  return false;
}

void declare(const std::vector<std::string>& names, std::unordered_set<std::string>& into,
             std::unordered_set<std::string>& out_of) {
  for (const std::string& name : names) {
    out_of.erase(name);
    into.insert(name);
  }
}

void collect_optional(const StatementPtr& statement, std::unordered_set<std::string>& global_names,
                      std::unordered_set<std::string>& local_names) {
  if (statement) collect_scope_declarations(*statement, global_names, local_names);
}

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

bool expression_references_reserved(const Expression& expression, ReservedVariable variable) {
  return std::visit(
      [&](const auto& e) -> bool {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Expression::Reserved>) {
          return e.variable == variable;
        } else if constexpr (std::is_same_v<E, Expression::Binary>) {
          return references(e.left, variable) || references(e.right, variable);
        } else if constexpr (std::is_same_v<E, Expression::Unary>) {
          return references(e.operand, variable);
        } else if constexpr (std::is_same_v<E, Expression::FunctionCall> ||
                             std::is_same_v<E, Expression::ObjectCreation>) {
          return any_references(e.arguments, variable);
        } else if constexpr (std::is_same_v<E, Expression::ArrayAccess>) {
          return references(e.array, variable) || references(e.index, variable);
        } else if constexpr (std::is_same_v<E, Expression::MethodCall>) {
          return references(e.object, variable) || any_references(e.arguments, variable);
        } else if constexpr (std::is_same_v<E, Expression::PropertyAccess>) {
          return references(e.object, variable);
        } else {
          return false;  // literals, identifiers, name lists
        }
      },
      expression.kind);
}

void collect_scope_declarations(const Statement& statement, std::unordered_set<std::string>& global_names,
                                std::unordered_set<std::string>& local_names) {
  if (const auto* declaration = statement.as<Statement::VariableDeclaration>()) {
    if (declaration->scope == VariableScope::Global) {
      declare(declaration->names, global_names, local_names);
    } else {
      declare(declaration->names, local_names, global_names);
    }
  } else if (const auto* block = statement.as<Statement::Block>()) {
    for (const Statement& s : block->statements) collect_scope_declarations(s, global_names, local_names);
  } else if (const auto* branch = statement.as<Statement::If>()) {
    collect_optional(branch->then_branch, global_names, local_names);
    collect_optional(branch->else_branch, global_names, local_names);
  } else if (const auto* loop = statement.as<Statement::For>()) {
    // The update of a loop is an expression step; declarations there would
    // be unusual and are not taken.
    collect_optional(loop->init, global_names, local_names);
    collect_optional(loop->body, global_names, local_names);
  }
}

bool is_chart_statement(const Statement& statement) {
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
  if (equal == nullptr || equal->op != Operator::Equal || !equal->left || !equal->right) return false;
  const auto* call = equal->left->as<Expression::FunctionCall>();
  if (call == nullptr || ascii_upper(call->name) != "STATUS" || call->arguments.size() != 1) return false;
  const auto* argument = call->arguments[0].as<Expression::Literal>();
  if (argument == nullptr) return false;
  const auto* text = std::get_if<std::string>(&argument->value);
  if (text == nullptr || *text != "action") return false;
  const auto* right = equal->right->as<Expression::Literal>();
  if (right == nullptr) return false;
  const auto* value = std::get_if<std::int64_t>(&right->value);
  return value != nullptr && *value == *expected;
}

}  // namespace zir
