#pragma once
// Small questions about syntax-tree nodes that the evaluator asks while it
// runs: does an expression read a reserved variable, which names does a
// function body declare global or local.
#include <string>
#include <unordered_set>

#include "zir/parser/syntax_tree.h"

namespace zir {

// True when a Reserved node for `variable` occurs anywhere in the expression.
bool expression_references_reserved(const Expression& expression, ReservedVariable variable);

// Records the `global` and `local` declarations of a function body: a name
// declared global moves to global_names, one declared local to local_names;
// the last declaration in walk order decides. Blocks, both if-branches and a
// loop's init and body are walked; nested function definitions are not.
void collect_scope_declarations(const Statement& statement, std::unordered_set<std::string>& global_names,
                                std::unordered_set<std::string>& local_names);

}  // namespace zir
