#pragma once
// The bind step, between parsing and the first evaluation: one walk over a
// script's tree that records in every built-in call node the registry slot
// of the handler its name resolves to (CallBinding), so that the evaluator
// finds the handler without upper-casing and hashing the name on every call.
//
// Binding is a shortcut, never a change of meaning: at run time a user
// function of the call's name still comes first, and a node that is unbound
// or bound against another registry is resolved by name. Names the registry
// does not know stay unbound (and fail as unknown functions when called).
//
// The walk is the place for later binding steps too (variable names to
// slots): they belong in bind_script, over the same one pass.
//
// Errors: none. The tree must not be evaluated by another thread meanwhile.
#include "zir/functions/function_registry.h"
#include "zir/parser/syntax_tree.h"

namespace zir {

void bind_script(StatementList& statements, const FunctionRegistry& registry);

}  // namespace zir
