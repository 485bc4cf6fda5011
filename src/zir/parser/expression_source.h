#pragma once

// Writes an expression back as ZIR source text (labels of traced signal
// operands). Parentheses appear only where a binary operand would otherwise
// bind differently: a left operand of lower strength, a right operand of
// lower or equal strength, and every binary operand of NOT or unary minus.
//
// Errors: nothing here throws except std::bad_alloc and what the name-text
// function throws.

#include <functional>
#include <string>

#include "zir/parser/syntax_tree.h"

namespace zir::expression_source {

// Given the call expression and its function name as stored (upper case),
// returns the text to print for the name.
using NameText = std::function<std::string(const Expression& call, const std::string& name)>;

// Appends the source text of `expression` to `out`.
void write(const Expression& expression, std::string& out, const NameText& name_text);

// Appends `value` as a ZIR real literal: its shortest round-trip decimal
// text, never with an exponent, with ".0" after a whole number beyond
// 2^63 - 1, which the parser would otherwise take for a whole number out
// of range and refuse.
void append_real_literal(std::string& out, double value);

}  // namespace zir::expression_source
