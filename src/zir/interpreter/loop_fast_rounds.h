#pragma once
// Straight code for the rounds of a compiled loop whose body only works out
// numbers of kinds known when the runner types the program: assignments,
// compound assignments, element stores, ++ / -- and ifs, with the loop's
// counter stepped by ++ (or --) and compared with < or <= (or > or >=) to
// an integer worked out from other registers.
//
// The register instructions of such a body are turned into trees of small
// typed functions, one per operator, whose numbers pass in machine
// registers instead of through the runner's register file; a leaf reads a
// register or a series element in place. The loop runner (loop_runner.cpp)
// runs whole rounds of it, charging each statement's work as the steps do,
// and goes back to its steps for anything these trees cannot finish: they
// change nothing before a statement completes, so the step that runs the
// statement again sees what it would have seen.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "zir/interpreter/loop_program.h"
#include "zir/interpreter/loop_steps.h"
#include "zir/interpreter/loop_typing.h"

namespace zir::loop {

// A series operand as the runner finds it when it (re)loads the variables.
struct ArraySlot {
  const double* floats = nullptr;
  const std::int64_t* integers = nullptr;
  const Array* other = nullptr;  // a series of another element type, read through Array
  const std::uint8_t* bytes = nullptr;  // its elements where they are bytes
  std::size_t length = 0;
  double* editable = nullptr;  // set where x[i] = v may be stored in place
  double* record = nullptr;    // the per-ticker record edited in step
  std::size_t record_length = 0;
};

// What the trees read, and whether one of them could not finish.
struct FastFrame {
  Scalar* registers = nullptr;
  const ArraySlot* arrays = nullptr;
  bool failed = false;
};

struct FastNode;
using DoubleCode = double (*)(const FastNode&, FastFrame&);
using IntegerCode = std::int64_t (*)(const FastNode&, FastFrame&);
using TruthCode = bool (*)(const FastNode&, FastFrame&);

// An operand: a register, an element of a series at a register moved by an
// offset, or another node; the node's code knows which.
struct FastOperand {
  Register reg = 0;
  std::uint16_t array = 0;
  std::int64_t offset = 0;
  const FastNode* node = nullptr;
};

struct FastNode {
  DoubleCode as_double = nullptr;
  IntegerCode as_integer = nullptr;
  TruthCode as_truth = nullptr;
  FastOperand left;
  FastOperand right;
};

// An expression's tree and the kind of number it gives (Integer, Double or
// Boolean).
struct FastValue {
  RegisterKind kind = RegisterKind::Any;
  const FastNode* node = nullptr;
};

enum class FastStepKind : std::uint8_t { Assign, Compound, Store, Step, If, Jump, Block };

struct FastStep {
  FastStepKind kind = FastStepKind::Block;
  bool gives_value = false;
  // If without an else whose condition is false, and an empty block: the
  // statement gives no value.
  bool clears_value = false;
  // Compound and Step: on integers (else on doubles).
  bool integers = false;
  Operator op = Operator::Assign;  // Compound: the base operator; Step: the step operator
  Register variable = 0;
  std::uint16_t array = 0;
  std::uint32_t target = 0;  // If: where a false condition goes; Jump: where to
  std::uint64_t work = 0;
  FastValue value;  // Assign, Compound, Store: the value; If: the condition
  FastValue index;  // Store
  // Store: an index that is an integer register, read without a call.
  bool index_in_register = false;
  Register index_register = 0;
};

struct FastRounds {
  // Counted: a counter stepped by ++ or -- against a bound, entered at the
  // loop's update step. Else entered at its round step: each round works
  // out the condition, and the loop's update statement (if any) runs as
  // the last of the body's steps.
  bool counted = true;
  // The body's steps, numbered as the runner's steps: first .. update - 1
  // (update: the loop's update step, or the jump back to its round step).
  std::uint32_t first = 0;
  std::uint32_t update = 0;
  std::uint32_t round = 0;
  FastValue condition;  // not counted
  Register counter = 0;
  // What the counter is compared with: integer registers and operators.
  FastValue bound;
  bool descending = false;  // stepped by --
  bool inclusive = false;   // counter <= bound (or >= stepping down)
  // No statement of the body writes the counter or the bound, so the
  // rounds left are known before they run.
  bool fixed_bound = false;
  // The body is one element store of a number at an index register.
  bool single_store = false;
  // Work of a round before its body, and the most a whole round can charge.
  std::uint64_t round_work = 0;
  std::uint64_t most_work = 0;
  std::vector<FastStep> steps;
  std::deque<FastNode> nodes;
};

// The straight code of the loop whose update step (counted) or round step
// (other loops) is `step`, for the kinds the registers and series hold;
// nothing where the loop or its body has another shape.
std::optional<FastRounds> build_fast_rounds(const LoopProgram& program, const StepLayout& layout,
                                            std::uint32_t step, std::span<const RegisterKind> kinds,
                                            std::span<const ElementKind> arrays);

}  // namespace zir::loop
