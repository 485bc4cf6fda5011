#pragma once
// A compact text form of syntax trees for table tests:
//   expressions: a, $Close, 2, 2.5d, "s", #true, Null, (Add a b), (Negate x),
//                (call MA $Close 20), (index a 1), (new Foo 1), (method o run 1),
//                (prop o value), (names a b)
//   statements:  (expr E), (Assign T V), {S1 S2}, (if C T E), (for I C U B),
//                (function f (a b) B (outer x)), (Global a b), (return E...),
//                break, continue, (multi (a b) V)
// With locations, every node is followed by @line:column.
#include <cstddef>
#include <string>
#include <string_view>

#include "zir/parser/syntax_tree.h"

namespace zir::test {

// A script and the tree it must parse to, for tables of cases.
struct ScriptCase {
  const char* script;
  const char* tree;
};

// `piece` written n times.
inline std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::string tree_text(const Expression& e, bool with_locations = false);
std::string tree_text(const Statement& s, bool with_locations = false);
std::string tree_text(const StatementList& list, bool with_locations = false);

// The tree of a script that must parse ("" and a test failure otherwise),
// top-level statements separated by blanks.
std::string parse_text(const std::string& script, bool with_locations = false);
// The tree of a lone expression that must parse.
std::string expression_text(const std::string& expression, bool with_locations = false);

}  // namespace zir::test
