// The trees of typed functions behind a loop's straight rounds, and the
// builder that turns a body's register instructions into them. Each
// function gives exactly what the typed register instruction (and so the
// evaluator) gives: integer arithmetic fails on overflow, an integer meeting
// a double is converted, an index outside its series fails.
#include "zir/interpreter/loop_fast_rounds.h"

#include <array>
#include <limits>
#include <type_traits>

#include "zir/interpreter/scalar_access.h"

namespace zir::loop {
namespace {

// Where an operand is: a register, an element of a series, another node.
enum Form : std::uint8_t { kRegister = 0, kElement = 1, kNode = 2 };

// Adds the operand's constant offset to the index register and maps the sum to a position in the
// series; with 5 in the register and offset -1 the index is 4. A sum that overflows 64 bits fails
// before the length is looked at, and position may be used only after true.
[[gnu::always_inline]] inline bool element_position(const FastOperand& operand, FastFrame& frame,
                                                    std::size_t& position) {
  std::int64_t index = 0;
  const ArraySlot& slot = frame.arrays[operand.array];
  return !__builtin_add_overflow(frame.registers[operand.reg].integer, operand.offset, &index) &&
         integer_position(index, slot.length, position);
}

// A number of the kind T (double or std::int64_t) where the operand is.
template <class T, Form F>
[[gnu::always_inline]] inline T read(const FastOperand& operand, FastFrame& frame) {
  constexpr bool doubles = std::is_same_v<T, double>;
  if constexpr (F == kRegister) {
    const Scalar& reg = frame.registers[operand.reg];
    if constexpr (doubles) {
      return reg.number;
    } else {
      return reg.integer;
    }
  } else if constexpr (F == kElement) {
    std::size_t position = 0;
    if (!element_position(operand, frame, position)) {
      // The tree has no way to stop half-way: the reader sets the flag, hands back 0 and the nodes
      // above go on working with it. The value of a tree is therefore meaningless once
      // frame.failed is set, and nothing in these functions clears the flag.
      frame.failed = true;
      return T{};
    }
    const ArraySlot& slot = frame.arrays[operand.array];
    if constexpr (doubles) {
      return slot.floats[position];
    } else {
      return slot.integers[position];
    }
  } else if constexpr (doubles) {
    return operand.node->as_double(*operand.node, frame);
  } else {
    return operand.node->as_integer(*operand.node, frame);
  }
}

template <Form F>
[[gnu::always_inline]] inline double read_double(const FastOperand& operand, FastFrame& frame) {
  return read<double, F>(operand, frame);
}

template <Form F>
[[gnu::always_inline]] inline std::int64_t read_integer(const FastOperand& operand, FastFrame& frame) {
  return read<std::int64_t, F>(operand, frame);
}

// The double form gives its result outright, while the integer form returns whether the result
// fits: the largest 64-bit integer plus 1 returns false, which integer_binary turns into
// frame.failed.
struct Add {
  static double on(double a, double b) { return a + b; }
  static bool on(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_add_overflow(a, b, &out); }
};
struct Subtract {
  static double on(double a, double b) { return a - b; }
  static bool on(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_sub_overflow(a, b, &out); }
};
struct Multiply {
  static double on(double a, double b) { return a * b; }
  static bool on(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
};
// There is no integer form: two integers are converted first, so 7 / 2 gives 3.5.
// Builder::arithmetic leaves this type out of its integer branch for that reason.
struct Divide {
  static double on(double a, double b) { return a / b; }
};
// As the operators take it (a zero divisor fails; -1 gives 0, where %
// would overflow).
struct Modulo {
  static double on(double a, double b) {
    Scalar out;
    scalar_binary_op(Scalar::of(a), Operator::Modulo, Scalar::of(b), out);
    return out.number;
  }
  static bool on(std::int64_t a, std::int64_t b, std::int64_t& result) {
    Scalar out;
    if (!scalar_binary_op(Scalar::of(a), Operator::Modulo, Scalar::of(b), out)) return false;
    result = out.integer;
    return true;
  }
};
struct Less {
  template <class T>
  static bool on(T a, T b) { return a < b; }
};
struct Greater {
  template <class T>
  static bool on(T a, T b) { return a > b; }
};
struct LessEqual {
  template <class T>
  static bool on(T a, T b) { return a <= b; }
};
struct GreaterEqual {
  template <class T>
  static bool on(T a, T b) { return a >= b; }
};
// Integers compare exactly; doubles as the operators compare them (with
// their tolerance, NaN equal to nothing).
bool tolerant(double a, Operator op, double b) {
  Scalar out;
  scalar_binary_op(Scalar::of(a), op, Scalar::of(b), out);
  return out.flag;
}
struct Equal {
  static bool on(std::int64_t a, std::int64_t b) { return a == b; }
  static bool on(double a, double b) { return tolerant(a, Operator::Equal, b); }
};
struct NotEqual {
  static bool on(std::int64_t a, std::int64_t b) { return a != b; }
  static bool on(double a, double b) { return tolerant(a, Operator::NotEqual, b); }
};

template <class Op, Form L, Form R>
double double_binary(const FastNode& node, FastFrame& frame) {
  const double left = read_double<L>(node.left, frame);
  return Op::on(left, read_double<R>(node.right, frame));
}

template <class Op, Form L, Form R>
std::int64_t integer_binary(const FastNode& node, FastFrame& frame) {
  const std::int64_t left = read_integer<L>(node.left, frame);
  const std::int64_t right = read_integer<R>(node.right, frame);
  std::int64_t out = 0;
  if (Op::on(left, right, out)) return out;
  frame.failed = true;
  return 0;
}

template <class Op, Form L, Form R>
bool double_compare(const FastNode& node, FastFrame& frame) {
  const double left = read_double<L>(node.left, frame);
  return Op::on(left, read_double<R>(node.right, frame));
}

template <class Op, Form L, Form R>
bool integer_compare(const FastNode& node, FastFrame& frame) {
  const std::int64_t left = read_integer<L>(node.left, frame);
  return Op::on(left, read_integer<R>(node.right, frame));
}

std::int64_t byte_element(const FastNode& node, FastFrame& frame) {
  std::size_t position = 0;
  if (!element_position(node.left, frame, position)) {
    frame.failed = true;
    return 0;
  }
  return frame.arrays[node.left.array].bytes[position];
}

template <Form F>
double double_leaf(const FastNode& node, FastFrame& frame) {
  return read_double<F>(node.left, frame);
}

template <Form F>
std::int64_t integer_leaf(const FastNode& node, FastFrame& frame) {
  return read_integer<F>(node.left, frame);
}

template <Form F>
double integer_as_double(const FastNode& node, FastFrame& frame) {
  return static_cast<double>(read_integer<F>(node.left, frame));
}

template <Form F>
double double_negated(const FastNode& node, FastFrame& frame) {
  return -read_double<F>(node.left, frame);
}

template <Form F>
std::int64_t integer_negated(const FastNode& node, FastFrame& frame) {
  const std::int64_t value = read_integer<F>(node.left, frame);
  // The smallest 64-bit integer has no positive counterpart, so negating it would be undefined
  // behaviour; it counts as an overflow instead.
  if (value == std::numeric_limits<std::int64_t>::min()) {
    frame.failed = true;
    return 0;
  }
  return -value;
}

// Truth as the evaluator takes it: NaN is false.
template <Form F>
bool double_truth(const FastNode& node, FastFrame& frame) {
  const double value = read_double<F>(node.left, frame);
  // NaN differs from 0.0, so the first test alone would take it as true; NaN also differs from
  // itself, which the second test catches.
  return value != 0.0 && value == value;
}

template <Form F>
bool integer_truth(const FastNode& node, FastFrame& frame) {
  return read_integer<F>(node.left, frame) != 0;
}

bool boolean_register(const FastNode& node, FastFrame& frame) { return frame.registers[node.left.reg].flag; }

// NOT as the operator takes it: a double is compared with 0 (NOT NaN is
// false).
template <Form F>
bool double_not(const FastNode& node, FastFrame& frame) {
  return read_double<F>(node.left, frame) == 0.0;
}

template <Form F>
bool integer_not(const FastNode& node, FastFrame& frame) {
  return read_integer<F>(node.left, frame) == 0;
}

// Negates another node's truth. It serves booleans alone, since turning round double_truth would
// make NOT NaN true.
bool truth_not(const FastNode& node, FastFrame& frame) { return !node.left.node->as_truth(*node.left.node, frame); }

// AND and OR: both sides are always worked out.
bool truth_and(const FastNode& node, FastFrame& frame) {
  const bool left = node.left.node->as_truth(*node.left.node, frame);
  // Worked out before the && so that an index failing on the right still sets frame.failed when
  // the left is false.
  const bool right = node.right.node->as_truth(*node.right.node, frame);
  return left && right;
}

bool truth_or(const FastNode& node, FastFrame& frame) {
  const bool left = node.left.node->as_truth(*node.left.node, frame);
  const bool right = node.right.node->as_truth(*node.right.node, frame);
  return left || right;
}

// The function for an operand form (or pair of forms): `pick` names the
// instance of the template for the forms, as []<Form F>() { return &f<F>; }.
template <class Pick>
auto by_form(Form form, Pick pick) {
  // Turns a form known when the tree is built into a template argument, so the functions run in
  // the rounds contain no test of the form. The three instances must return the same pointer type,
  // as the return type is deduced.
  switch (form) {
    case kRegister: return pick.template operator()<kRegister>();
    case kElement: return pick.template operator()<kElement>();
    default: return pick.template operator()<kNode>();
  }
}

template <class Pick>
auto by_forms(Form left, Form right, Pick pick) {
  return by_form(left, [&]<Form L>() {
    return by_form(right, [&]<Form R>() { return pick.template operator()<L, R>(); });
  });
}

// A value within an expression being built: where it is and what it holds.
struct Piece {
  // The form says which fields of operand count: reg for a register; reg, array and offset for an
  // element; node for a node.
  Form form = kRegister;
  RegisterKind kind = RegisterKind::Any;
  FastOperand operand;
  bool used = false;
};

// Builds the rounds of one loop and serves for one call of build, since the steps and bound_reads_
// gather without being emptied. A part of the loop that has no tree function makes the method at
// hand return false, and this ends the build; out may then be half filled and must be thrown away.
class Builder {
 public:
  Builder(const LoopProgram& program, const StepLayout& layout, std::span<const RegisterKind> kinds,
          std::span<const ElementKind> arrays, FastRounds& out)
      : program_(program), layout_(layout), kinds_(kinds), arrays_(arrays), out_(out) {}

  bool build(std::uint32_t at) {
    if (layout_.steps[at].kind == StepKind::Round) return build_conditional(at);
    return build_counted(at);
  }

 private:
  // A loop whose update is a statement (or none, as a while loop has): its
  // round step works out the condition, its update statement and the jump
  // back end the body.
  bool build_conditional(std::uint32_t round) {
    const Step& round_step = layout_.steps[round];
    const Node& loop = program_.nodes[round_step.node];
    if (loop.kind != NodeKind::For || loop.update != UpdateKind::Statement) return false;
    // The jump back is the step just before the round's target: with the round at step 4 and
    // target 9 it is step 8, and it must lead to 4. For target 0 the subtraction wraps round, but
    // the test below stops before using it as an index.
    const std::uint32_t jump = round_step.target - 1;
    if (round_step.target == 0 || layout_.steps[jump].kind != StepKind::Jump || layout_.steps[jump].target != round)
      return false;
    out_.counted = false;
    out_.round = round;
    out_.first = round + round_step.into_body;
    out_.update = jump;
    out_.round_work = loop.round_work + round_step.body_work;
    defined_.assign(program_.registers, -1);
    if (!truth(loop.value, out_.condition)) return false;
    return lay_body();
  }

  bool lay_body() {
    out_.most_work = out_.round_work;
    if (out_.first >= out_.update) return false;
    for (std::uint32_t at = out_.first; at < out_.update; ++at) {
      FastStep step;
      if (!lay(layout_.steps[at], step)) return false;
      if (step.work > std::numeric_limits<std::uint64_t>::max() / 4 - out_.most_work) return false;
      out_.most_work += step.work;
      // One entry is added per layout step, even for jumps and blocks, so step n of the layout is
      // entry n - first here. That is how a target, kept in the layout's numbering, maps to an
      // entry.
      out_.steps.push_back(step);
    }
    return true;
  }

  bool build_counted(std::uint32_t update) {
    const Step& update_step = layout_.steps[update];
    if (update_step.kind != StepKind::Update) return false;
    const Node& loop = program_.nodes[update_step.node];
    if (loop.kind != NodeKind::For || loop.update != UpdateKind::Step) return false;
    const bool up = loop.op == Operator::PostIncrement || loop.op == Operator::PreIncrement;
    const bool down = loop.op == Operator::PostDecrement || loop.op == Operator::PreDecrement;
    if ((!up && !down) || kinds_[loop.variable] != RegisterKind::Integer) return false;
    // The condition: counter < bound or counter <= bound stepping up,
    // counter > bound or counter >= bound stepping down, the bound an
    // integer worked out from registers other than the counter.
    const std::vector<Instruction>& condition = loop.value.code;
    if (condition.empty()) return false;
    const Instruction& compare = condition.back();
    const bool fits = up ? compare.code == Code::Less || compare.code == Code::LessEqual
                         : compare.code == Code::Greater || compare.code == Code::GreaterEqual;
    // The counter must be the left operand: i < n is taken, while n > i is refused although it
    // means the same.
    if (!fits || compare.a != loop.variable) return false;
    ExpressionCode bound;
    // The comparison is last, so what precedes it works out the bound. For i < n - 1 that is the
    // subtraction, and the bound's result is the register the comparison reads on its right.
    bound.code.assign(condition.begin(), condition.end() - 1);
    bound.result = compare.b;
    for (const Instruction& instruction : bound.code) {
      // An element read in the bound could be changed by a store in the body, and the fixed_bound
      // test below looks at variables alone.
      if (instruction.code == Code::Element) return false;
      bound_reads_.push_back(instruction.a);
      // A unary operator's second operand is no register.
      if (instruction.code != Code::Negate && instruction.code != Code::Not) bound_reads_.push_back(instruction.b);
    }
    // Needed where the bound has no instructions: for i < n it is this register alone that names
    // n. Temporaries get into the list as well, which does no harm because the body steps tested
    // below write variables.
    bound_reads_.push_back(bound.result);
    for (const Register read : bound_reads_)
      if (read == loop.variable) return false;
    defined_.assign(program_.registers, -1);
    // The bound must come out as an integer, so i < n / 2 is refused: division gives a double.
    if (!value(bound, out_.bound) || out_.bound.kind != RegisterKind::Integer) return false;
    const Step& round = layout_.steps[update_step.target];
    out_.first = update_step.target + round.into_body;
    out_.update = update;
    out_.counter = loop.variable;
    out_.descending = down;
    // For i >= 0 with i-- both descending and inclusive are set; the last round is then the one
    // with i at 0.
    out_.inclusive = compare.code == Code::LessEqual || compare.code == Code::GreaterEqual;
    out_.round_work = loop.round_work + round.body_work;
    if (!lay_body()) return false;
    // Holds while no body step writes the counter or a register the bound reads; i < n with n -= 1
    // in the body clears it. Both arms of an if count, whether or not they run.
    out_.fixed_bound = true;
    for (const FastStep& step : out_.steps) {
      const bool writes = step.kind == FastStepKind::Assign || step.kind == FastStepKind::Compound ||
                          step.kind == FastStepKind::Step;
      if (!writes) continue;
      if (step.variable == out_.counter) out_.fixed_bound = false;
      for (const Register read : bound_reads_)
        if (step.variable == read) out_.fixed_bound = false;
    }
    // Marks a body that is one store through a plain register index, such as x[i] = i * 2. It also
    // needs the fixed bound, so the number of rounds is settled before the first one.
    out_.single_store = out_.fixed_bound && out_.steps.size() == 1 && out_.steps.front().kind == FastStepKind::Store &&
                        out_.steps.front().index_in_register;
    return true;
  }

  bool lay(const Step& step, FastStep& out) {
    const Node& node = program_.nodes[step.node];
    out.gives_value = step.gives_value;
    out.work = node.work;
    switch (step.kind) {
      case StepKind::Statement: return statement(node, out);
      case StepKind::IfStart:
        out.kind = FastStepKind::If;
        out.target = step.target;
        out.clears_value = node.second == kNoNode;
        return inside(step.target) && truth(node.value, out.value);
      case StepKind::Jump:
        out.kind = FastStepKind::Jump;
        out.target = step.target;
        // The node's work was put in before the switch; a jump just leads past other steps, so it
        // charges nothing.
        out.work = 0;
        return inside(step.target);
      case StepKind::BlockStart:
        out.kind = FastStepKind::Block;
        out.clears_value = node.count == 0;
        return true;
      // Round and update steps end here too, so a loop whose body holds another loop is refused.
      default: return false;
    }
  }

  // A target equal to update is the end of the body and is allowed; with first 5 and update 8,
  // step 9 lies past the body's end and is refused.
  bool inside(std::uint32_t target) const { return target >= out_.first && target <= out_.update; }

  static bool number(RegisterKind kind) { return kind == RegisterKind::Integer || kind == RegisterKind::Double; }

  bool statement(const Node& node, FastStep& out) {
    Piece index;
    switch (node.kind) {
      case NodeKind::AssignVariable:
        out.kind = FastStepKind::Assign;
        out.variable = node.variable;
        // The last argument allows a truth as the value: x = a > b stores a boolean, whereas
        // compound assignments and stores accept numbers.
        return value(node.value, out.value, true);
      case NodeKind::CompoundVariable: {
        out.kind = FastStepKind::Compound;
        out.variable = node.variable;
        out.op = compound_base_operator(node.op);
        if (!value(node.value, out.value)) return false;
        const RegisterKind variable = kinds_[node.variable];
        // Division is left out because it turns two integers into a double, which would change the
        // variable's kind under the other nodes.
        if (variable == RegisterKind::Integer && out.value.kind == RegisterKind::Integer) {
          out.integers = true;
          return out.op == Operator::Add || out.op == Operator::Subtract || out.op == Operator::Multiply;
        }
        // On doubles the variable must stay a double (else the typing has
        // made it Any).
        return variable == RegisterKind::Double && number(out.value.kind) &&
               (out.op == Operator::Add || out.op == Operator::Subtract || out.op == Operator::Multiply ||
                out.op == Operator::Divide);
      }
      case NodeKind::StoreElement:
        out.kind = FastStepKind::Store;
        out.array = node.array;
        if (!value(node.value, out.value) || !number(out.value.kind)) return false;
        // Between expressions defined_ holds no pieces, so operand gives the register itself here.
        // The plain register is noted in addition to the index tree, which is built below in
        // either case.
        if (node.index.code.empty() && operand(node.index.result, index) && index.kind == RegisterKind::Integer) {
          out.index_in_register = true;
          out.index_register = node.index.result;
        }
        return value(node.index, out.index) && out.index.kind == RegisterKind::Integer;
      case NodeKind::Step:
        // Only integers step: ++ on a double is an error.
        out.kind = FastStepKind::Step;
        out.variable = node.variable;
        out.op = node.op;
        out.integers = true;
        return kinds_[node.variable] == RegisterKind::Integer;
      default: return false;
    }
  }

  // --- Expressions ---------------------------------------------------------------

  FastNode& add_node() { return out_.nodes.emplace_back(); }

  // The piece a register holds: one built earlier in this expression (taken
  // once), else the register itself.
  bool operand(Register reg, Piece& piece) {
    if (defined_[reg] >= 0) {
      Piece& built = pieces_[static_cast<std::size_t>(defined_[reg])];
      // A temporary read twice would put one node under two parents and work it out twice, so the
      // loop is refused instead.
      if (built.used) return false;
      built.used = true;
      piece = built;
      return true;
    }
    // A temporary of another expression, or a register of no fixed kind.
    if (reg >= program_.variables.size() + program_.constants.size() && !is_bar_count(reg)) return false;
    if (kinds_[reg] == RegisterKind::Any) return false;
    piece = Piece{kRegister, kinds_[reg], FastOperand{reg, 0, 0, nullptr}, false};
    return true;
  }

  // Registers are numbered with the variables first and the constants next. A bar count lies
  // beyond both, where operand would otherwise take it for a leftover temporary and refuse it.
  bool is_bar_count(Register reg) const {
    for (const Register at : program_.bar_counts)
      if (at == reg) return true;
    return false;
  }

  // The piece as a double operand: an integer one is converted by a node.
  Piece as_double(const Piece& piece) {
    if (piece.kind == RegisterKind::Double) return piece;
    // The piece must be an integer here, because the new node calls its as_integer function and a
    // boolean node has none. The callers see to that: number() is checked on both operands before
    // arithmetic or comparison is reached.
    FastNode& node = add_node();
    node.as_double = by_form(piece.form, []<Form F>() { return &integer_as_double<F>; });
    node.left = piece.operand;
    return node_piece(node, RegisterKind::Double);
  }

  static Piece node_piece(const FastNode& node, RegisterKind kind) {
    // The piece keeps the node's address, so the container behind add_node must not move its nodes
    // as it grows.
    return Piece{kNode, kind, FastOperand{0, 0, 0, &node}, false};
  }

  // The piece of a node of two operands.
  static Piece joined(FastNode& node, const Piece& left, const Piece& right, RegisterKind kind) {
    node.left = left.operand;
    node.right = right.operand;
    return node_piece(node, kind);
  }

  // On integers where both operands are (and the operator has an integer
  // form), else on doubles.
  template <class Op>
  void arithmetic(const Piece& left, const Piece& right, Piece& out) {
    FastNode& node = add_node();
    if constexpr (!std::is_same_v<Op, Divide>) {
      if (left.kind == RegisterKind::Integer && right.kind == RegisterKind::Integer) {
        node.as_integer = by_forms(left.form, right.form, []<Form L, Form R>() { return &integer_binary<Op, L, R>; });
        out = joined(node, left, right, RegisterKind::Integer);
        return;
      }
    }
    const Piece l = as_double(left);
    const Piece r = as_double(right);
    // The forms are taken from l and r, not from left and right: for i * 0.5 the integer i has
    // become a conversion node, so its form is now kNode.
    node.as_double = by_forms(l.form, r.form, []<Form L, Form R>() { return &double_binary<Op, L, R>; });
    out = joined(node, l, r, RegisterKind::Double);
  }

  template <class Op>
  void comparison(const Piece& left, const Piece& right, Piece& out) {
    FastNode& node = add_node();
    // Integers are not converted, since beyond 2 to the power 53 different ones can become the
    // same double: 9007199254740993 and 9007199254740992 would compare equal.
    if (left.kind == RegisterKind::Integer && right.kind == RegisterKind::Integer) {
      node.as_truth = by_forms(left.form, right.form, []<Form L, Form R>() { return &integer_compare<Op, L, R>; });
      out = joined(node, left, right, RegisterKind::Boolean);
      return;
    }
    const Piece l = as_double(left);
    const Piece r = as_double(right);
    node.as_truth = by_forms(l.form, r.form, []<Form L, Form R>() { return &double_compare<Op, L, R>; });
    out = joined(node, l, r, RegisterKind::Boolean);
  }

  // The piece's truth as the evaluator takes a condition: NaN is false.
  const FastNode* truth_node(const Piece& piece) {
    if (piece.kind == RegisterKind::Boolean && piece.form == kNode) return piece.operand.node;
    FastNode& node = add_node();
    node.left = piece.operand;
    switch (piece.kind) {
      case RegisterKind::Integer: node.as_truth = by_form(piece.form, []<Form F>() { return &integer_truth<F>; }); break;
      case RegisterKind::Double: node.as_truth = by_form(piece.form, []<Form F>() { return &double_truth<F>; }); break;
      // What is left is a boolean in a register: operand refuses registers of kind Any, and
      // elements come out as numbers.
      default: node.as_truth = &boolean_register; break;
    }
    return &node;
  }

  bool instruction(const Instruction& instruction, Piece& out) {
    switch (instruction.code) {
      case Code::Add:
      case Code::Subtract:
      case Code::Multiply:
      case Code::Divide:
      case Code::Less:
      case Code::Greater:
      case Code::LessEqual:
      case Code::GreaterEqual:
      case Code::Negate:
      case Code::Not:
      case Code::Element: break;
      case Code::OtherBinary:
        switch (instruction.op) {
          case Operator::And:
          case Operator::Or:
          case Operator::Equal:
          case Operator::NotEqual:
          case Operator::Modulo: break;
          default: return false;
        }
        break;
      default: return false;
    }
    Piece left;
    if (!operand(instruction.a, left)) return false;
    // Must come before operand b is looked up: for an element b numbers an array, not a register,
    // and looking it up would read an unrelated entry.
    if (instruction.code == Code::Element) return element(instruction, left, out);
    if (instruction.code == Code::Not) {
      FastNode& node = add_node();
      switch (left.kind) {
        case RegisterKind::Integer:
          node.as_truth = by_form(left.form, []<Form F>() { return &integer_not<F>; });
          node.left = left.operand;
          break;
        case RegisterKind::Double:
          node.as_truth = by_form(left.form, []<Form F>() { return &double_not<F>; });
          node.left = left.operand;
          break;
        default:
          node.as_truth = &truth_not;
          node.left = FastOperand{0, 0, 0, truth_node(left)};
          break;
      }
      out = node_piece(node, RegisterKind::Boolean);
      return true;
    }
    if (instruction.code == Code::Negate) {
      if (!number(left.kind)) return false;
      FastNode& node = add_node();
      node.left = left.operand;
      if (left.kind == RegisterKind::Integer) {
        node.as_integer = by_form(left.form, []<Form F>() { return &integer_negated<F>; });
      } else {
        node.as_double = by_form(left.form, []<Form F>() { return &double_negated<F>; });
      }
      out = node_piece(node, left.kind);
      return true;
    }
    Piece right;
    if (!operand(instruction.b, right)) return false;
    // Handled before the number check, since And and Or take the truth of either kind: in n And a
    // > 0 the integer n gets an integer_truth node and the comparison is used directly.
    if (instruction.op == Operator::And || instruction.op == Operator::Or) {
      FastNode& node = add_node();
      node.as_truth = instruction.op == Operator::And ? &truth_and : &truth_or;
      node.left = FastOperand{0, 0, 0, truth_node(left)};
      node.right = FastOperand{0, 0, 0, truth_node(right)};
      out = node_piece(node, RegisterKind::Boolean);
      return true;
    }
    // From here on both sides must be numbers, so comparing two booleans for equality is refused.
    if (!number(left.kind) || !number(right.kind)) return false;
    if (instruction.code == Code::OtherBinary) {
      switch (instruction.op) {
        case Operator::Equal: comparison<Equal>(left, right, out); return true;
        case Operator::NotEqual: comparison<NotEqual>(left, right, out); return true;
        default: arithmetic<Modulo>(left, right, out); return true;
      }
    }
    switch (instruction.code) {
      case Code::Add: arithmetic<Add>(left, right, out); return true;
      case Code::Subtract: arithmetic<Subtract>(left, right, out); return true;
      case Code::Multiply: arithmetic<Multiply>(left, right, out); return true;
      case Code::Divide: arithmetic<Divide>(left, right, out); return true;
      case Code::Less: comparison<Less>(left, right, out); return true;
      case Code::Greater: comparison<Greater>(left, right, out); return true;
      case Code::LessEqual: comparison<LessEqual>(left, right, out); return true;
      case Code::GreaterEqual: comparison<GreaterEqual>(left, right, out); return true;
      default: return false;
    }
  }

  // x[i], x[i + k], x[i - k] with i an integer register, read in place; an
  // index worked out by other operators is left to the steps.
  bool element(const Instruction& instruction, const Piece& index, Piece& out) {
    // The index is read straight from a register by element_position, so x[y[i]] is refused: its
    // index is itself an element.
    if (index.form != kRegister || index.kind != RegisterKind::Integer) return false;
    std::int64_t offset = 0;
    if (instruction.op == Operator::Add) {
      offset = instruction.offset;
    } else if (instruction.op == Operator::Subtract) {
      // For x[i - 1] the offset becomes -1, so one addition at run time serves both signs. The
      // smallest integer cannot be negated and is refused.
      if (instruction.offset == std::numeric_limits<std::int64_t>::min()) return false;
      offset = -instruction.offset;
    } else if (instruction.op != Operator::Assign) {
      return false;
    }
    switch (arrays_[instruction.b]) {
      case ElementKind::Float: out.kind = RegisterKind::Double; break;
      case ElementKind::Integer: out.kind = RegisterKind::Integer; break;
      case ElementKind::Byte: {
        // Read by a node of its own (the element forms read doubles and
        // 64-bit integers).
        FastNode& node = add_node();
        node.as_integer = &byte_element;
        node.left = FastOperand{index.operand.reg, instruction.b, offset, nullptr};
        out = node_piece(node, RegisterKind::Integer);
        return true;
      }
      default: return false;
    }
    out.form = kElement;
    out.operand = FastOperand{index.operand.reg, instruction.b, offset, nullptr};
    out.used = false;
    return true;
  }

  // The piece an expression's instructions leave as its value.
  bool root(const ExpressionCode& expression, Piece& out) {
    if (expression.varying) return false;
    pieces_.clear();
    for (const Instruction& instruction : expression.code) {
      // Trees write no registers, so an instruction whose destination is a variable or constant
      // would lose its write.
      if (instruction.dst < program_.variables.size() + program_.constants.size()) return false;
      Piece piece;
      if (!this->instruction(instruction, piece)) return false;
      // For i + 2 * n the product is piece 0 and the sum piece 1, which takes piece 0 by way of
      // its register. The operands are looked up before this line, so an instruction may read the
      // register it then redefines.
      defined_[instruction.dst] = static_cast<std::int32_t>(pieces_.size());
      pieces_.push_back(piece);
    }
    const bool found = operand(expression.result, out);
    // Resets just the registers touched. The early returns above skip this, which does no harm
    // because a failed expression ends the whole build.
    for (const Instruction& instruction : expression.code) defined_[instruction.dst] = -1;
    return found;
  }

  // A number expression's tree; its root is a node even where it is one
  // register or element.
  bool value(const ExpressionCode& expression, FastValue& out, bool truths = false) {
    Piece piece;
    if (!root(expression, piece)) return false;
    if (piece.kind == RegisterKind::Boolean && truths) {
      out.kind = piece.kind;
      out.node = truth_node(piece);
      return true;
    }
    if (!number(piece.kind)) return false;
    out.kind = piece.kind;
    if (piece.form == kNode) {
      out.node = piece.operand.node;
      return true;
    }
    FastNode& node = add_node();
    node.left = piece.operand;
    if (piece.kind == RegisterKind::Integer) {
      node.as_integer = by_form(piece.form, []<Form F>() { return &integer_leaf<F>; });
    } else {
      node.as_double = by_form(piece.form, []<Form F>() { return &double_leaf<F>; });
    }
    out.node = &node;
    return true;
  }

  // A condition's tree, as a truth.
  bool truth(const ExpressionCode& expression, FastValue& out) {
    Piece piece;
    if (!root(expression, piece)) return false;
    out.kind = RegisterKind::Boolean;
    out.node = truth_node(piece);
    return true;
  }

  const LoopProgram& program_;
  const StepLayout& layout_;
  std::span<const RegisterKind> kinds_;
  std::span<const ElementKind> arrays_;
  FastRounds& out_;
  // By register: the index in pieces_ of the piece that holds its value, or -1 where the register
  // itself is to be read.
  std::vector<std::int32_t> defined_;
  std::vector<Piece> pieces_;
  // The registers the bound is worked out from.
  std::vector<Register> bound_reads_;
};

}  // namespace

// Gives nothing when some part of the loop has no tree. The kinds are looked up by register and
// the arrays by array number; the result holds just for these, as its functions read registers and
// series without checking their kind.
std::optional<FastRounds> build_fast_rounds(const LoopProgram& program, const StepLayout& layout,
                                            std::uint32_t step, std::span<const RegisterKind> kinds,
                                            std::span<const ElementKind> arrays) {
  FastRounds rounds;
  if (!Builder(program, layout, kinds, arrays, rounds).build(step)) return std::nullopt;
  // The steps hold pointers to nodes owned by rounds, so it has to be moved into the result: the
  // pointers of a copy would still lead to the nodes of this local.
  return rounds;
}

}  // namespace zir::loop
