#pragma once
// The syntax tree as JSON: every node is {"location": {...}, "kind": ...};
// variants without payload are bare strings ("Break", "Null"), variants
// with a payload are one-member objects named after the variant
// ({"Binary": {"left": ..., "operator": "Add", "right": ...}}), members in
// declaration order. Doubles are written in their shortest round-trip form
// (with ".0" when that form has neither a point nor an exponent; null when
// not finite).
#include <string>

#include "zir/parser/syntax_tree.h"

namespace zir {

enum class JsonLayout { Pretty, Compact };

std::string to_json(const StatementList& statements, JsonLayout layout = JsonLayout::Pretty);
std::string to_json(const Statement& statement, JsonLayout layout = JsonLayout::Pretty);
std::string to_json(const Expression& expression, JsonLayout layout = JsonLayout::Pretty);

}  // namespace zir
