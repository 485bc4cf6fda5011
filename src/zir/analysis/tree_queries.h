#pragma once
// Small questions about syntax-tree nodes that the run modes ask: is a
// statement a drawing call, is an expression the script's test of the running
// action. The evaluator's own questions (reserved-variable reads, scope
// declarations) are in zir/parser/tree_queries.h, included here.
#include <string>
#include <unordered_set>

#include "zir/parser/name_tables.h"
#include "zir/parser/syntax_tree.h"
#include "zir/parser/tree_queries.h"

namespace zir {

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
