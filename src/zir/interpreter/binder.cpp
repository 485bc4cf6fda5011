#include "zir/interpreter/binder.h"

#include <optional>

#include "zir/parser/tree_walk.h"

namespace zir {
namespace {

class Binder {
 public:
  explicit Binder(const FunctionRegistry& registry) : registry_(registry) {}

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
    if (auto* call = node.as<Expression::FunctionCall>()) {
      if (const std::optional<std::uint32_t> slot = registry_.slot_of(call->name)) {
        call->binding = CallBinding{registry_.id(), *slot};
      } else {
        call->binding = CallBinding{};
      }
    }
    for_each_child(node, [this](Expression& child) { expression(child); });
  }

 private:
  const FunctionRegistry& registry_;
};

}  // namespace

void bind_script(StatementList& statements, const FunctionRegistry& registry) {
  Binder binder(registry);
  for (Statement& statement : statements) binder.statement(statement);
}

}  // namespace zir
