/*
 * Walks a script's statements and expressions once, depth first, and writes bindings into the
 * nodes in place. Each walk draws a fresh pass number and stamps it beside the name numbers it
 * gives out, because those restart at 0 in each walk and mean nothing without their pass.
 * Variables and functions are numbered separately, so equal numbers in the two kinds are
 * unrelated.
 */
#include "zir/interpreter/binder.h"

#include <atomic>
#include <optional>
#include <string>

#include "common/ascii_case.h"
#include "zir/context/name_hash.h"
#include "zir/parser/tree_walk.h"

namespace zir {
namespace {

std::uint32_t next_pass() {
  static std::atomic<std::uint32_t> counter{1};
  // Relaxed order is enough, as callers need distinct numbers and no ordering of other memory.
  // After 4294967295 the counter wraps, the next fetch gives 0, and the loop takes 1 instead.
  std::uint32_t pass = counter.fetch_add(1, std::memory_order_relaxed);
  // 0 means unbound; after a wrap the count starts again at 1.
  while (pass == 0) pass = counter.fetch_add(1, std::memory_order_relaxed);
  return pass;
}

class Binder {
 public:
  explicit Binder(const FunctionRegistry& registry) : registry_(registry), pass_(next_pass()) {}

  void statement(Statement& node) {
    // Targets are expressions too (x[f(i)] = ...), which the child walk
    // leaves to its caller.
    if (auto* assignment = node.as<Statement::Assignment>()) {
      expression(assignment->target);
    } else if (auto* multi = node.as<Statement::MultiAssignment>()) {
      for (Expression& target : multi->targets) expression(target);
    }
    for_each_child(
        node, [this](Statement& child) { statement(child); }, [this](Expression& child) { expression(child); });
  }

  void expression(Expression& node) {
    if (auto* identifier = node.as<Expression::Identifier>()) {
      identifier->binding = NameBinding{pass_, number(variables_, identifier->name)};
    } else if (auto* call = node.as<Expression::FunctionCall>()) {
      if (const std::optional<std::uint32_t> slot = registry_.slot_of(call->name)) {
        call->binding = CallBinding{registry_.id(), *slot};
      } else {
        // Overwrites a slot left by an earlier bind, so a rebound tree does not keep a handler of
        // another registry.
        call->binding = CallBinding{};
      }
      // User functions are found by the upper-cased name.
      call->user = NameBinding{pass_, number(functions_, quenlor::ascii_upper(call->name))};
    } else if (auto* access = node.as<Expression::ArrayAccess>()) {
      // The null test comes first because a subscript may have no index; it then counts as None.
      access->index_effects =
          access->index && may_change_variables(*access->index) ? IndexEffects::May : IndexEffects::None;
    }
    for_each_child(node, [this](Expression& child) { expression(child); });
  }

 private:
  static std::uint32_t number(NameMap<std::uint32_t>& names, const std::string& name) {
    // The size is read before the insertion, so new names get 0, 1, 2 and a repeated name keeps
    // its first number: a, b, a gives 0, 1, 0.
    auto [entry, added] = names.try_emplace(name, static_cast<std::uint32_t>(names.size()));
    return entry->second;
  }

  const FunctionRegistry& registry_;
  std::uint32_t pass_;
  NameMap<std::uint32_t> variables_;
  NameMap<std::uint32_t> functions_;
};

}  // namespace

void bind_script(StatementList& statements, const FunctionRegistry& registry) {
  Binder binder(registry);
  for (Statement& statement : statements) binder.statement(statement);
}

// Errs towards true: only listed node types whose operands all pass give false, so a new
// expression type counts as changing variables until it is added here.
bool may_change_variables(const Expression& expression) {
  switch (expression.type()) {
    case ExpressionType::Literal:
    case ExpressionType::Identifier:
    case ExpressionType::Reserved:
      return false;
    case ExpressionType::Binary: {
      const auto& binary = *expression.as<Expression::Binary>();
      return may_change_variables(*binary.left) || may_change_variables(*binary.right);
    }
    case ExpressionType::Unary: {
      const auto& unary = *expression.as<Expression::Unary>();
      if (unary.op != Operator::Not && unary.op != Operator::Negate) return true;
      return may_change_variables(*unary.operand);
    }
    case ExpressionType::ArrayAccess: {
      const auto& access = *expression.as<Expression::ArrayAccess>();
      return may_change_variables(*access.array) || may_change_variables(*access.index);
    }
    default:
      return true;
  }
}

}  // namespace zir
