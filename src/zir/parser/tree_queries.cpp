/*
 * Answers questions about a tree by plain recursion, keeping no state between calls. The
 * expression search returns a flag, while the declaration collector adds to two sets owned by the
 * caller, so results can build up over several calls. Recursion follows the nesting of the tree.
 */
#include "zir/parser/tree_queries.h"

#include "zir/parser/tree_walk.h"

namespace zir {
namespace {

// Erasing from the other set keeps a name out of both at once: after global x and then local x, x
// is left in the local set alone.
void declare_names(const std::vector<std::string>& names, std::unordered_set<std::string>& into,
                   std::unordered_set<std::string>& out_of) {
  for (const std::string& name : names) {
    out_of.erase(name);
    into.insert(name);
  }
}

void collect_declarations_of(const StatementPtr& statement, std::unordered_set<std::string>& global_names,
                             std::unordered_set<std::string>& local_names) {
  if (statement) collect_scope_declarations(*statement, global_names, local_names);
}

}  // namespace

bool expression_references_reserved(const Expression& expression, ReservedVariable variable) {
  // A reserved node has no children, so its own comparison settles the answer.
  if (const auto* reserved = expression.as<Expression::Reserved>()) return reserved->variable == variable;
  bool found = false;
  for_each_child(expression, [&](const Expression& child) {
    // for_each_child cannot be stopped early; the flag makes the remaining children cost nothing
    // once a match is found.
    if (!found) found = expression_references_reserved(child, variable);
  });
  return found;
}

void collect_scope_declarations(const Statement& statement, std::unordered_set<std::string>& global_names,
                                std::unordered_set<std::string>& local_names) {
  if (const auto* declaration = statement.as<Statement::VariableDeclaration>()) {
    if (declaration->scope == VariableScope::Global) {
      declare_names(declaration->names, global_names, local_names);
    } else {
      declare_names(declaration->names, local_names, global_names);
    }
  } else if (const auto* block = statement.as<Statement::Block>()) {
    for (const Statement& s : block->statements) collect_scope_declarations(s, global_names, local_names);
  } else if (const auto* branch = statement.as<Statement::If>()) {
    // Both branches are read whatever the condition, then before else: a name declared global in
    // the first and local in the second ends up local.
    collect_declarations_of(branch->then_branch, global_names, local_names);
    collect_declarations_of(branch->else_branch, global_names, local_names);
  } else if (const auto* loop = statement.as<Statement::For>()) {
    // The update of a loop is an expression step; declarations there would
    // be unusual and are not taken.
    collect_declarations_of(loop->init, global_names, local_names);
    collect_declarations_of(loop->body, global_names, local_names);
  }
}

}  // namespace zir
