#pragma once
// The one walk over the direct children of a syntax-tree node, for every
// pass that reads or rewrites the tree (normalisation, analyses, the doctor,
// the binder). Works on const and on mutable nodes alike.
#include <type_traits>

#include "zir/parser/syntax_tree.h"

namespace zir {

// The direct sub-expressions, in order: Binary left, right; Unary operand;
// FunctionCall and ObjectCreation arguments; ArrayAccess array, index;
// MethodCall object, then arguments; PropertyAccess object; absent (null)
// children are skipped. `visit` gets
// `Expression&` or `const Expression&` as `expression` is.
template <class E, class F>
  requires std::is_same_v<std::remove_const_t<E>, Expression>
void for_each_child(E& expression, F&& visit) {
  using X = Expression;
  if (auto* binary = expression.template as<X::Binary>()) {
    if (binary->left) visit(*binary->left);
    if (binary->right) visit(*binary->right);
  } else if (auto* unary = expression.template as<X::Unary>()) {
    if (unary->operand) visit(*unary->operand);
  } else if (auto* call = expression.template as<X::FunctionCall>()) {
    for (auto& argument : call->arguments) visit(argument);
  } else if (auto* creation = expression.template as<X::ObjectCreation>()) {
    for (auto& argument : creation->arguments) visit(argument);
  } else if (auto* access = expression.template as<X::ArrayAccess>()) {
    if (access->array) visit(*access->array);
    if (access->index) visit(*access->index);
  } else if (auto* method = expression.template as<X::MethodCall>()) {
    if (method->object) visit(*method->object);
    for (auto& argument : method->arguments) visit(argument);
  } else if (auto* property = expression.template as<X::PropertyAccess>()) {
    if (property->object) visit(*property->object);
  }
}

// The direct children of a statement that the walks read, in source order:
// ExpressionStatement its expression; Assignment its value statement; Block
// its statements; If condition, then, else; For init, condition, update, body;
// FunctionDefinition body; Return values; MultiAssignment its value. Absent
// parts are skipped. Assignment targets (and MultiAssignment targets) are
// left to the caller, which decides what writing them means.
template <class S, class OnStatement, class OnExpression>
  requires std::is_same_v<std::remove_const_t<S>, Statement>
void for_each_child(S& statement, OnStatement&& on_statement, OnExpression&& on_expression) {
  using T = Statement;
  if (auto* expression = statement.template as<T::ExpressionStatement>()) {
    on_expression(expression->expression);
  } else if (auto* assignment = statement.template as<T::Assignment>()) {
    if (assignment->value) on_statement(*assignment->value);
  } else if (auto* block = statement.template as<T::Block>()) {
    for (auto& inner : block->statements) on_statement(inner);
  } else if (auto* branch = statement.template as<T::If>()) {
    on_expression(branch->condition);
    if (branch->then_branch) on_statement(*branch->then_branch);
    if (branch->else_branch) on_statement(*branch->else_branch);
  } else if (auto* loop = statement.template as<T::For>()) {
    if (loop->init) on_statement(*loop->init);
    on_expression(loop->condition);
    if (loop->update) on_statement(*loop->update);
    if (loop->body) on_statement(*loop->body);
  } else if (auto* definition = statement.template as<T::FunctionDefinition>()) {
    if (definition->body) on_statement(*definition->body);
  } else if (auto* ret = statement.template as<T::Return>()) {
    for (auto& value : ret->values) on_expression(value);
  } else if (auto* multi = statement.template as<T::MultiAssignment>()) {
    if (multi->value) on_expression(*multi->value);
  }
}

}  // namespace zir
