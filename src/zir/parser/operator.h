#pragma once
// Operator: the operators of ZIR, shared by the syntax tree and the value
// operators (which need no other part of the tree).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zir {

// Operator: binary (0..16), prefix/postfix (17..22), assignment (23..30).
enum class Operator : std::uint8_t {
  Add,
  Subtract,
  Multiply,
  Divide,
  Modulo,
  Power,
  BitAnd,
  BitOr,
  BitXor,  // has a spelling and a strength, but no grammar rule produces it
  Less,
  Greater,
  LessEqual,
  GreaterEqual,
  Equal,
  NotEqual,
  And,
  Or,
  Not,
  Negate,
  PreIncrement,
  PostIncrement,
  PreDecrement,
  PostDecrement,
  Assign,
  AddAssign,
  SubtractAssign,
  MultiplyAssign,
  DivideAssign,
  ModuloAssign,
  BitAndAssign,
  BitOrAssign,
};

inline constexpr std::size_t kOperatorCount = 31;

// The variant name, e.g. "Add", "PostIncrement" (JSON and diagnostics).
std::string_view operator_name(Operator op);
// How a binary operator is written back as source: "+", "<=", "AND"...;
// "?" for an operator that is not binary.
std::string_view binary_operator_spelling(Operator op);
// Binding strength of a binary operator (higher binds tighter): Or 1, And 2,
// BitAnd/BitOr/BitXor 3, Equal/NotEqual 4, comparisons 5, Add/Subtract 6,
// Multiply/Divide/Modulo 7, Power 8; 0 for an operator that is not binary.
int binary_operator_strength(Operator op);
bool is_binary_operator(Operator op);      // Add .. Or
bool is_assignment_operator(Operator op);  // Assign .. BitOrAssign
bool is_step_operator(Operator op);        // ++ and --, prefix or postfix

}  // namespace zir
