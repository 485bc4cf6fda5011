#pragma once
// A loop of the script turned into a flat program for the evaluator's loop
// runner (loop_runner.cpp): the statement tree kept as numbered nodes, and
// each expression as a short list of register instructions over numbers.
//
// Only what reads and writes numbers compiles: assignments of number
// expressions to variables (plain and compound), element stores x[i] = v
// into array variables, ++ / -- statements, if / else, blocks, nested for
// loops, break and continue; in expressions literals, variables, BarCount,
// the operators and subscripts of array variables and price columns. Any
// other statement anywhere in the loop (a call, a return, an object, an
// assignment to a reserved variable) leaves the loop to the evaluator.
//
// The program is built for one run of the loop and points into its tree,
// which must outlive it. Nothing here depends on the values the variables
// hold: the runner checks those when it starts and after every statement it
// hands back to the evaluator.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zir/context/user_function.h"
#include "zir/functions/catalogue.h"
#include "zir/parser/syntax_tree.h"
#include "zir/value/operators.h"

namespace zir::loop {

using Register = std::uint16_t;
inline constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

enum class Code : std::uint8_t {
  Add,
  Subtract,
  Multiply,
  Divide,
  Less,
  Greater,
  LessEqual,
  GreaterEqual,
  OtherBinary,  // any other operator, through the general rules
  Negate,
  Not,
  Element,  // dst = arrays[b][regs[a]]
  Move,     // dst = regs[a]: an argument or a local of a user function taken in
  Call,     // dst = an element-wise built-in of the registers arguments[a .. a + b)
  // Only in the value of an assignment that calls a user function with
  // guarded returns (if (c) return v;): on to the instruction numbered
  // offset, always or where regs[a] is false, and work charged as the path
  // goes (offset units), as the function's statements charge it.
  Jump,
  JumpUnless,
  Charge,
};

// The instruction for the kinds of number its operands hold, chosen by the
// runner from what the variables hold when it starts (Checked: any kinds,
// checked as it runs).
enum class Typed : std::uint8_t {
  Checked,
  AddDoubles,
  SubtractDoubles,
  MultiplyDoubles,
  DivideDoubles,
  LessDoubles,
  GreaterDoubles,
  LessEqualDoubles,
  GreaterEqualDoubles,
  AddIntegers,
  SubtractIntegers,
  MultiplyIntegers,
  LessIntegers,
  GreaterIntegers,
  LessEqualIntegers,
  GreaterEqualIntegers,
  FloatElementAtInteger,    // a float series at an integer index
  IntegerElementAtInteger,  // an integer series at an integer index
  FloatElementAtIntegerOffset,    // the same at a moved index
  IntegerElementAtIntegerOffset,
  Move,
  Jump,
  JumpUnless,
  Charge,
};

struct Instruction {
  Code code;
  Operator op;
  Register dst;
  Register a;
  Register b;  // the right operand, or the array's number for Element
  Typed typed = Typed::Checked;
  // Element: x[i + k] and x[i - k] for an integer literal k are one
  // instruction; op is then Add or Subtract (else Assign) and offset is k.
  std::int64_t offset = 0;
};

struct ExpressionCode {
  // Typed by the runner, which works on its own copy of the program.
  mutable std::vector<Instruction> code;
  // The argument registers of the Call instructions, and their handlers (by
  // the instruction's offset).
  std::vector<Register> arguments;
  std::vector<BuiltinHandler> handlers;
  Register result = 0;
  // Nodes of the expression: the evaluator charges one step for each.
  std::uint32_t nodes = 0;
  // Charge instructions add to the work of nodes (the path through a
  // function's guarded returns decides it).
  bool varying = false;
};

enum class NodeKind : std::uint8_t {
  AssignVariable,    // variable = value
  CompoundVariable,  // variable op= value
  StoreElement,      // array[index] = value
  Step,              // variable++ and the like, as a statement
  If,
  Block,
  For,
  Break,
  Continue,
};

enum class UpdateKind : std::uint8_t { Step, Statement };

struct Node {
  NodeKind kind;
  Operator op = Operator::Assign;  // compound and step operators
  const Statement* source = nullptr;
  // Levels below the compiled loop's own statement (its body is at 1).
  std::uint32_t level = 0;
  // Work the evaluator charges for the statement before its child
  // statements run: its own step and those of its expressions.
  std::uint64_t work = 0;
  Register variable = 0;       // AssignVariable, CompoundVariable, Step, For's stepped update
  std::uint16_t array = 0;     // StoreElement
  ExpressionCode value;        // assigned value, if or loop condition
  ExpressionCode index;        // StoreElement
  std::uint32_t first = kNoNode;   // If: then; Block: first child; For: init
  std::uint32_t second = kNoNode;  // If: else; For: body
  std::uint32_t third = kNoNode;   // For: the update statement
  std::uint32_t count = 0;         // Block: children (numbered first .. first + count - 1)
  UpdateKind update = UpdateKind::Step;
  // For: work of one round before the body (the round's step and the condition).
  std::uint64_t round_work = 0;
};

// A variable the program reads or writes as a whole number.
struct ScalarVariable {
  const Expression::Identifier* identifier = nullptr;
  bool assigned = false;
};

// A variable or price column the program subscripts.
struct ArrayOperand {
  const Expression::Identifier* identifier = nullptr;  // null for a price column
  ReservedVariable column{};
  bool stored = false;
};

struct LoopProgram {
  // Registers: the scalar variables first, then the constants, then the
  // temporaries.
  std::vector<ScalarVariable> variables;
  std::vector<Scalar> constants;
  // Registers loaded with BarCount when the program starts.
  std::vector<Register> bar_counts;
  std::size_t registers = 0;
  std::vector<ArrayOperand> arrays;
  // Node 0 is the loop itself.
  std::vector<Node> nodes;
  // Deepest level of any statement the evaluator would nest, relative to
  // the loop's own statement.
  std::uint32_t deepest = 0;
};

// What a call names now. A call of a user function whose body only works
// out numbers (assignments to its own locals, then one return of a number)
// is taken into the program: its arguments and locals become registers.
// Within the value of an assignment, the body may also return early from
// ifs without else (if (c) return v;), whose paths become jumps. A
// call of an element-wise built-in (BuiltinSpec::element_wise) is made from
// the program, the arguments numbers.
struct CallResolver {
  // The user function a call names, or null where it names none.
  std::function<const UserFunction*(const Expression::FunctionCall&)> user_function;
  // The handler of the element-wise built-in a call names, or null.
  std::function<BuiltinHandler(const Expression::FunctionCall&)> element_wise_builtin;
};

// The program of the loop, or nothing where any part of it does not compile.
std::optional<LoopProgram> compile_loop(const Statement& loop, const CallResolver& resolve = {});

}  // namespace zir::loop
