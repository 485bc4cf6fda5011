#pragma once
// The bind step, between parsing and the first evaluation: one walk over a
// script's tree that records in the nodes what the evaluator would otherwise
// work out from names on every evaluation:
//   - in every built-in call node, the registry slot of the handler its name
//     resolves to (CallBinding);
//   - in every variable and call node, the number of its name among the
//     script's names (NameBinding), under which the evaluator keeps where it
//     last found the variable or the user function;
//   - in every subscript node, whether its index can change a variable.
//
// Binding is a shortcut, never a change of meaning: the evaluator checks on
// every use that what it kept is still where a lookup by name would go (a
// user function of the call's name still comes first, a local still hides a
// global, a name made at run time is still found), and resolves by name
// where the tree is unbound or bound against another registry. Names the
// registry does not know stay unbound (and fail as unknown functions when
// called).
//
// Errors: none. The tree must not be evaluated by another thread meanwhile.
#include "zir/functions/function_registry.h"
#include "zir/parser/syntax_tree.h"

namespace zir {

void bind_script(StatementList& statements, const FunctionRegistry& registry);

// Whether evaluating the expression can change a variable (an assignment, a
// call, which may assign or define, an object, or ++ / --).
bool may_change_variables(const Expression& expression);

}  // namespace zir
