/*
 * Answers questions about operators from two constant tables and a few tests on the enumerators.
 * The lookups turn the enumerator into an index and check it against the table size first, so a
 * value outside the table gives "?" or 0. Tables and range tests rest on the declaration order of
 * Operator, so a reordering there must be matched here.
 */
#include "zir/parser/operator.h"

#include <array>

namespace zir {
namespace {

// Indexed by enumerator. A forgotten entry would still compile, shifting later names and leaving
// an empty one at the end.
constexpr std::array<std::string_view, kOperatorCount> kOperatorNames = {
    "Add",         "Subtract",      "Multiply",       "Divide",         "Modulo",        "Power",
    "BitAnd",      "BitOr",         "BitXor",         "Less",           "Greater",       "LessEqual",
    "GreaterEqual", "Equal",        "NotEqual",       "And",            "Or",            "Not",
    "Negate",      "PreIncrement",  "PostIncrement",  "PreDecrement",   "PostDecrement", "Assign",
    "AddAssign",   "SubtractAssign", "MultiplyAssign", "DivideAssign",  "ModuloAssign",  "BitAndAssign",
    "BitOrAssign",
};

struct BinaryForm {
  std::string_view spelling;
  int strength;
};

// Covers just the binary operators, in enumerator order: LessEqual is 11 and finds {"<=", 5}.
// Power (5) and BitXor (8) share "^" but differ in strength.
constexpr std::array<BinaryForm, 17> kBinaryForms = {{
    {"+", 6},  {"-", 6},  {"*", 7},  {"/", 7},  {"%", 7},  {"^", 8},   {"&", 3},   {"|", 3},  {"^", 3},
    {"<", 5},  {">", 5},  {"<=", 5}, {">=", 5}, {"==", 4}, {"!=", 4},  {"AND", 2}, {"OR", 1},
}};

}  // namespace

std::string_view operator_name(Operator op) {
  const auto i = static_cast<std::size_t>(op);
  return i < kOperatorNames.size() ? kOperatorNames[i] : std::string_view("?");
}

std::string_view binary_operator_spelling(Operator op) {
  const auto i = static_cast<std::size_t>(op);
  return i < kBinaryForms.size() ? kBinaryForms[i].spelling : std::string_view("?");
}

int binary_operator_strength(Operator op) {
  const auto i = static_cast<std::size_t>(op);
  return i < kBinaryForms.size() ? kBinaryForms[i].strength : 0;
}

// Needs no lower bound, since Add is 0 and the underlying type is unsigned.
bool is_binary_operator(Operator op) { return op <= Operator::Or; }

bool is_assignment_operator(Operator op) { return op >= Operator::Assign && op <= Operator::BitOrAssign; }

bool is_step_operator(Operator op) {
  return op == Operator::PreIncrement || op == Operator::PostIncrement || op == Operator::PreDecrement ||
         op == Operator::PostDecrement;
}

}  // namespace zir
