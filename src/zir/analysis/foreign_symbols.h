#pragma once
// The other symbols a script reads (Foreign, SetForeign, PlotForeign,
// RelStrength), found without running it so that a run can fetch them all
// up front. Symbols must be string literals, either at the call or passed to
// a user function parameter that reaches the call; computed symbols and
// ordinary variables are not followed.
//
// User functions defined at the top level (or in top-level blocks) are
// walked where they are called, once per call chain. Walking into calls is
// bounded: past a fixed amount of work, or beyond a fixed nesting of calls,
// further calls are not expanded (their symbols are then fetched lazily by
// the run itself), so no script can make the extraction run long or deep.
// So is a walk that would leave the thread too little native stack.
#include <string>
#include <string_view>
#include <vector>

#include "zir/parser/syntax_tree.h"

namespace zir {

// Symbol texts in order of first discovery, without duplicates (compared
// exactly: aapl and AAPL are two symbols) and never empty.
std::vector<std::string> extract_foreign_symbols(const StatementList& statements);

// By script text; a script that does not parse gives an empty list.
std::vector<std::string> script_foreign_symbols(std::string_view script);

}  // namespace zir
