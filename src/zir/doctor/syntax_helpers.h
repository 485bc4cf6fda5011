#pragma once
// Small helpers shared by the doctor's analyzers for reading the syntax tree.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zir/parser/syntax_tree.h"

namespace zir::doctor {

std::string ascii_upper(std::string_view text);

// Equal ignoring ASCII letter case (and so of equal length).
bool equals_ignore_case(std::string_view a, std::string_view b);

// The double-precision machine epsilon: how close a decimal literal must be
// to a whole number to count as one.
inline constexpr double kEpsilon = 2.220446049250313e-16;

// A Double literal's value as an integer when it lies within kEpsilon of its
// truncation (and the truncation fits), otherwise nothing.
std::optional<std::int64_t> integral_value(double value);

// The direct sub-expressions, in order: Binary left, right; Unary operand;
// FunctionCall and ObjectCreation arguments; ArrayAccess array, index;
// MethodCall object, then arguments; PropertyAccess object.
template <class F>
void for_each_child(const Expression& expr, F&& visit) {
  if (const auto* binary = expr.as<Expression::Binary>()) {
    visit(*binary->left);
    visit(*binary->right);
  } else if (const auto* unary = expr.as<Expression::Unary>()) {
    visit(*unary->operand);
  } else if (const auto* call = expr.as<Expression::FunctionCall>()) {
    for (const Expression& argument : call->arguments) visit(argument);
  } else if (const auto* creation = expr.as<Expression::ObjectCreation>()) {
    for (const Expression& argument : creation->arguments) visit(argument);
  } else if (const auto* access = expr.as<Expression::ArrayAccess>()) {
    visit(*access->array);
    visit(*access->index);
  } else if (const auto* method = expr.as<Expression::MethodCall>()) {
    visit(*method->object);
    for (const Expression& argument : method->arguments) visit(argument);
  } else if (const auto* property = expr.as<Expression::PropertyAccess>()) {
    visit(*property->object);
  }
}

// The direct children of a statement that the walks read, in source order:
// ExpressionStatement its expression; Assignment its value statement; Block
// its statements; If condition, then, else; For init, condition, update, body;
// FunctionDefinition body; Return values; MultiAssignment its value. Absent
// parts are skipped. Assignment targets are left to the caller, which decides
// what writing them means.
template <class OnStatement, class OnExpression>
void for_each_child(const Statement& statement, OnStatement&& on_statement, OnExpression&& on_expression) {
  if (const auto* expression = statement.as<Statement::ExpressionStatement>()) {
    on_expression(expression->expression);
  } else if (const auto* assignment = statement.as<Statement::Assignment>()) {
    if (assignment->value) on_statement(*assignment->value);
  } else if (const auto* block = statement.as<Statement::Block>()) {
    for (const Statement& inner : block->statements) on_statement(inner);
  } else if (const auto* branch = statement.as<Statement::If>()) {
    on_expression(branch->condition);
    if (branch->then_branch) on_statement(*branch->then_branch);
    if (branch->else_branch) on_statement(*branch->else_branch);
  } else if (const auto* loop = statement.as<Statement::For>()) {
    if (loop->init) on_statement(*loop->init);
    on_expression(loop->condition);
    if (loop->update) on_statement(*loop->update);
    if (loop->body) on_statement(*loop->body);
  } else if (const auto* definition = statement.as<Statement::FunctionDefinition>()) {
    if (definition->body) on_statement(*definition->body);
  } else if (const auto* ret = statement.as<Statement::Return>()) {
    for (const Expression& value : ret->values) on_expression(value);
  } else if (const auto* multi = statement.as<Statement::MultiAssignment>()) {
    if (multi->value) on_expression(*multi->value);
  }
}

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
  return call != nullptr && equals_ignore_case(call->name, name) ? call : nullptr;
}

}  // namespace zir::doctor
