#pragma once
// The two passes that parse_statements runs over a finished tree, in order:
//  1. case unification: every user name takes the spelling of its first
//     occurrence (compared after full Unicode lower-casing);
//  2. the outside-function pass: each function definition records the names
//     used outside function bodies before it (outer_names), and inside a
//     function whose parameters are named like reserved variables, the
//     reserved-variable references written with a parameter's name become
//     references to that parameter.
// Case unification never fails; the outside-function pass fails only on a
// script whose definitions would copy far too many outer names. Both recurse
// over the tree, whose depth the parser bounds.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zir/parser/syntax_tree.h"

namespace zir {

// Lower-cased name -> first spelling met; one per parse.
using CaseUnificationMap = std::unordered_map<std::string, std::string>;
// Names in ascending byte order; one per parse.
using OuterNameSet = std::set<std::string>;

void unify_identifier_case(Statement& statement, CaseUnificationMap& map);
void unify_identifier_case(Expression& expression, CaseUnificationMap& map);

// text: the parsed text (after leading byte-order marks), which the node
// positions index into.
void visit_outside_function(Statement& statement, OuterNameSet& names, std::string_view text);
// The pass over all top-level statements of one parse, in order, sharing one
// outer-name set that is dropped afterwards. Each definition keeps a copy of
// the outer names; when those copies together would take far more memory
// than the text explains, the pass stops and gives the location of the
// definition that found the budget spent (the parse then fails there).
std::optional<Location> visit_outside_functions(StatementList& statements, std::string_view text);

// Adds the user names (identifiers and name lists) of an expression.
void collect_identifiers(const Expression& expression, OuterNameSet& names);

}  // namespace zir
