#pragma once
// Small questions about syntax-tree nodes that the evaluator and the run
// modes ask: does an expression read a reserved variable, which names does a
// function body declare global or local, is a statement a drawing call, is an
// expression the script's test of the running action.
#include <string>
#include <unordered_set>

#include "zir/parser/name_tables.h"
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

// True for a statement that is only a drawing or section call (Plot, Trace,
// PlotOHLC, PlotText, PlotShapes, ColorRGB, ColorHSB, _SECTION_BEGIN,
// _SECTION_END, _SECTION_NAME, _DEFAULT_NAME, _PARAM_VALUES), in any ASCII
// letter case; such a call inside an assignment or an if is not one.
bool is_chart_statement(const Statement& statement);

// True exactly for Status("action") == <the action's value>, written in that
// order with the lower-case string "action" and an integer literal.
// `action` is one of actionIndicator .. actionPortfolio; any other constant
// gives false.
bool is_action_x_check(const Expression& expression, PredefinedConst action);

}  // namespace zir
