// The loop runner: runs a loop compiled by compile_loop (loop_program.h)
// with the variables it uses as numbers held in registers, instead of
// walking the tree and building a Value per node.
//
// It must be the evaluator to the letter: the same values, element types,
// variables and work charged, the same errors at the same places. So it
// does only the common case itself and hands everything else back:
//   - a statement it cannot finish (an index out of range, an element of a
//     kind it does not store, an integer overflow, the work budget running
//     out within the statement, an array variable not yet in editable form)
//     is run again by the evaluator from its start; the runner's statements
//     change nothing before they complete, so the evaluator sees the state
//     it would have seen, and reports any error where it would have;
//   - after the evaluator has run a statement, the runner reloads what it
//     holds; where a variable no longer holds what the program expects, the
//     rest of the loop runs in the evaluator (each enclosing block finishes
//     its statements there, each enclosing loop its rounds).
// Before anything runs in the evaluator, the registers a statement changed
// are written back to their variables, and so they are when the loop ends.
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "zir/error/stack_guard.h"
#include "zir/interpreter/interpreter.h"
#include "zir/interpreter/loop_program.h"
#include "zir/interpreter/scalar_access.h"

namespace zir {
namespace {

// Registers are written and copied field by field: a whole-struct copy of a
// Scalar just written field by field stalls on store forwarding, which
// costs more than the operation itself.
[[gnu::always_inline]] inline void copy_to(Scalar& to, const Scalar& from) {
  to.kind = from.kind;
  to.integer = from.integer;
}
[[gnu::always_inline]] inline void set_double(Scalar& to, double value) {
  to.kind = Scalar::Kind::Double;
  to.number = value;
}
[[gnu::always_inline]] inline void set_integer(Scalar& to, std::int64_t value) {
  to.kind = Scalar::Kind::Integer;
  to.integer = value;
}
[[gnu::always_inline]] inline void set_flag(Scalar& to, bool value) {
  to.kind = Scalar::Kind::Boolean;
  to.integer = 0;
  to.flag = value;
}

bool truth_of(const Scalar& scalar) {
  switch (scalar.kind) {
    case Scalar::Kind::Integer: return scalar.integer != 0;
    case Scalar::Kind::Double: return scalar.number != 0.0 && scalar.number == scalar.number;
    case Scalar::Kind::Boolean: return scalar.flag;
  }
  return false;
}

// A binary operator on two numbers as combine_in_place gives it; false where
// that would fail or give anything but a number.
bool general_binary(const Scalar& left, Operator op, const Scalar& right, Scalar& out) {
  if (scalar_binary_op(left, op, right, out)) return true;
  if (left.kind != Scalar::Kind::Boolean && right.kind != Scalar::Kind::Boolean) return false;
  try {
    const Value result = eval_binary_op_on_values(left.to_value(), op, right.to_value());
    return scalar_from(result, out);
  } catch (...) {
    // The evaluator runs the statement again and reports it.
    return false;
  }
}

bool unary(loop::Code code, const Scalar& operand, Scalar& out) {
  if (code == loop::Code::Negate) {
    switch (operand.kind) {
      case Scalar::Kind::Double: out = Scalar::of(-operand.number); return true;
      case Scalar::Kind::Integer:
        if (operand.integer == std::numeric_limits<std::int64_t>::min()) return false;
        out = Scalar::of(-operand.integer);
        return true;
      case Scalar::Kind::Boolean: return false;
    }
    return false;
  }
  switch (operand.kind) {
    case Scalar::Kind::Integer: out = Scalar::of(operand.integer == 0); return true;
    case Scalar::Kind::Double: out = Scalar::of(operand.number == 0.0); return true;
    case Scalar::Kind::Boolean: out = Scalar::of(!operand.flag); return true;
  }
  return false;
}

bool holds_object(const Value* value) { return value != nullptr && value->is(ValueKind::ObjectRef); }

}  // namespace

class LoopRunner {
 public:
  LoopRunner(ZirInterpreter& evaluator, const loop::LoopProgram& program)
      : in_(evaluator), program_(program), base_(evaluator.depth_), work_limit_(evaluator.context_.limits().max_work) {}

  // Loads the registers and the arrays; false where the program cannot run
  // on what the variables hold (nothing has changed then).
  bool link() {
    const EvaluationLimits& limits = in_.context_.limits();
    if (base_ + program_.deepest > limits.max_statement_nesting) return false;
    if (this_thread_stack_guard().exhausted()) return false;
    registers_.resize(program_.registers);
    dirty_.assign(program_.variables.size(), 0);
    arrays_.resize(program_.arrays.size());
    const std::size_t variables = program_.variables.size();
    for (std::size_t k = 0; k < program_.constants.size(); ++k) registers_[variables + k] = program_.constants[k];
    if (!program_.bar_counts.empty()) {
      for (const auto& shadow : in_.context_.data().price_shadows())
        if (shadow.first == ReservedVariable::BarCount) return false;
      const BarColumns* bars = in_.context_.data().current_data().get();
      if (bars == nullptr) return false;
      for (const loop::Register at : program_.bar_counts)
        registers_[at] = Scalar::of(static_cast<std::int64_t>(bars->bar_count()));
    }
    return reload();
  }

  // Runs the loop's rounds from the start of the next one; `result` is the
  // value of the last body run so far. The loop's value.
  std::optional<Value> run(std::optional<Value> result) {
    Outcome outcome;
    if (result) {
      boxed_ = std::move(result);
      outcome.state = Outcome::State::Boxed;
    }
    rounds(program_.nodes.front(), outcome);
    flush();
    return value_of(outcome);
  }

 private:
  enum class Flow : std::uint8_t { Normal, Abandoned };

  // A statement's value: none, a number, or the value the evaluator last
  // gave (kept in boxed_).
  struct Outcome {
    enum class State : std::uint8_t { None, Number, Boxed };
    State state = State::None;
    Scalar number;
  };

  struct ArraySlot {
    const double* floats = nullptr;
    const std::int64_t* integers = nullptr;
    const Array* other = nullptr;  // a series of another element type, read through Array
    std::size_t length = 0;
    double* editable = nullptr;  // set where x[i] = v may be stored in place
    double* record = nullptr;    // the per-ticker record edited in step
    std::size_t record_length = 0;
  };

  std::optional<Value> value_of(const Outcome& outcome) {
    switch (outcome.state) {
      case Outcome::State::None: return std::nullopt;
      case Outcome::State::Number: return outcome.number.to_value();
      case Outcome::State::Boxed: return boxed_;
    }
    return std::nullopt;
  }

  void keep(std::optional<Value> value, Outcome& outcome) {
    if (value) {
      boxed_ = std::move(value);
      outcome.state = Outcome::State::Boxed;
    } else {
      outcome.state = Outcome::State::None;
    }
  }

  // --- Registers and variables --------------------------------------------------

  bool reload() {
    const bool ticker_current = in_.context_.data().current_ticker_text().has_value();
    for (std::size_t k = 0; k < program_.variables.size(); ++k) {
      const loop::ScalarVariable& variable = program_.variables[k];
      const VariablePlace* place = in_.variable_place(*variable.identifier);
      if (place == nullptr || !scalar_from(*place->read, registers_[k])) return false;
      // Written back as the evaluator writes an existing variable; a new
      // variable, local or per-ticker record is left for it to make.
      if (variable.assigned) {
        if (place->write == nullptr || holds_object(place->write)) return false;
        if (place->global && ticker_current && (place->record == nullptr || holds_object(place->record)))
          return false;
      }
    }
    for (std::size_t k = 0; k < program_.arrays.size(); ++k) describe(program_.arrays[k], arrays_[k], ticker_current);
    specialize();
    return true;
  }

  // --- Instructions typed for the kinds the registers hold ----------------------

  enum class Kind : std::uint8_t { Integer, Double, Boolean, Any };

  static Kind kind_of(const Scalar& scalar) {
    switch (scalar.kind) {
      case Scalar::Kind::Integer: return Kind::Integer;
      case Scalar::Kind::Double: return Kind::Double;
      case Scalar::Kind::Boolean: return Kind::Boolean;
    }
    return Kind::Any;
  }

  // The kind scalar_binary_op gives, where the instruction has a typed form.
  static Kind binary_kind(Operator op, Kind left, Kind right) {
    const bool numbers = (left == Kind::Integer || left == Kind::Double) &&
                         (right == Kind::Integer || right == Kind::Double);
    if (!numbers) return Kind::Any;
    switch (op) {
      case Operator::Add:
      case Operator::Subtract:
      case Operator::Multiply:
        return left == Kind::Integer && right == Kind::Integer ? Kind::Integer : Kind::Double;
      case Operator::Divide: return Kind::Double;
      case Operator::Less:
      case Operator::Greater:
      case Operator::LessEqual:
      case Operator::GreaterEqual: return Kind::Boolean;
      default: return Kind::Any;
    }
  }

  static loop::Typed typed_binary(loop::Code code, Kind left, Kind right) {
    using loop::Typed;
    if (left == Kind::Double && right == Kind::Double) {
      switch (code) {
        case loop::Code::Add: return Typed::AddDoubles;
        case loop::Code::Subtract: return Typed::SubtractDoubles;
        case loop::Code::Multiply: return Typed::MultiplyDoubles;
        case loop::Code::Divide: return Typed::DivideDoubles;
        case loop::Code::Less: return Typed::LessDoubles;
        case loop::Code::Greater: return Typed::GreaterDoubles;
        case loop::Code::LessEqual: return Typed::LessEqualDoubles;
        case loop::Code::GreaterEqual: return Typed::GreaterEqualDoubles;
        default: return Typed::Checked;
      }
    }
    if (left == Kind::Integer && right == Kind::Integer) {
      switch (code) {
        case loop::Code::Add: return Typed::AddIntegers;
        case loop::Code::Subtract: return Typed::SubtractIntegers;
        case loop::Code::Multiply: return Typed::MultiplyIntegers;
        case loop::Code::Less: return Typed::LessIntegers;
        case loop::Code::Greater: return Typed::GreaterIntegers;
        case loop::Code::LessEqual: return Typed::LessEqualIntegers;
        case loop::Code::GreaterEqual: return Typed::GreaterEqualIntegers;
        default: return Typed::Checked;
      }
    }
    return Typed::Checked;
  }

  // Works out the kind every register holds throughout the loop, given what
  // the variables hold now (a variable a statement may give another kind is
  // Any), and types each instruction for its operands' kinds. An instruction
  // typed for kinds its operands cannot hold would give wrong results, so a
  // kind is only ever assumed where every assignment keeps it.
  void specialize() {
    const std::size_t variables = program_.variables.size();
    kinds_.assign(program_.registers, Kind::Any);
    for (std::size_t k = 0; k < variables; ++k) kinds_[k] = kind_of(registers_[k]);
    for (std::size_t k = 0; k < program_.constants.size(); ++k) kinds_[variables + k] = kind_of(program_.constants[k]);
    for (const loop::Register at : program_.bar_counts) kinds_[at] = Kind::Integer;
    for (bool changed = true; changed;) {
      changed = false;
      for (const loop::Node& node : program_.nodes) {
        infer(node.value);
        infer(node.index);
        const auto widen = [&](Kind assigned) {
          if (assigned != kinds_[node.variable] && kinds_[node.variable] != Kind::Any) {
            kinds_[node.variable] = Kind::Any;
            changed = true;
          }
        };
        switch (node.kind) {
          case loop::NodeKind::AssignVariable: widen(kinds_[node.value.result]); break;
          case loop::NodeKind::CompoundVariable:
            widen(binary_kind(compound_base_operator(node.op), kinds_[node.variable], kinds_[node.value.result]));
            break;
          case loop::NodeKind::Step:
            if (kinds_[node.variable] == Kind::Boolean) widen(Kind::Any);
            break;
          case loop::NodeKind::For:
            if (node.update == loop::UpdateKind::Step && kinds_[node.variable] == Kind::Boolean) widen(Kind::Any);
            break;
          default: break;
        }
      }
    }
    for (const loop::Node& node : program_.nodes) {
      type_instructions(node.value);
      type_instructions(node.index);
    }
  }

  Kind element_kind(const loop::Instruction& instruction) const {
    const ArraySlot& slot = arrays_[instruction.b];
    if (slot.other != nullptr) return Kind::Any;
    if (slot.floats != nullptr) return Kind::Double;
    if (slot.integers != nullptr) return Kind::Integer;
    return Kind::Any;
  }

  void infer(const loop::ExpressionCode& expression) {
    for (const loop::Instruction& instruction : expression.code) {
      Kind result = Kind::Any;
      switch (instruction.code) {
        case loop::Code::Element: result = element_kind(instruction); break;
        case loop::Code::Negate: {
          const Kind operand = kinds_[instruction.a];
          result = operand == Kind::Double || operand == Kind::Integer ? operand : Kind::Any;
          break;
        }
        case loop::Code::Not: {
          const Kind operand = kinds_[instruction.a];
          result = operand == Kind::Any ? Kind::Any : Kind::Boolean;
          break;
        }
        case loop::Code::Move: result = kinds_[instruction.a]; break;
        default: result = binary_kind(instruction.op, kinds_[instruction.a], kinds_[instruction.b]); break;
      }
      kinds_[instruction.dst] = result;
    }
  }

  void type_instructions(const loop::ExpressionCode& expression) {
    for (loop::Instruction& instruction : expression.code) {
      instruction.typed = loop::Typed::Checked;
      switch (instruction.code) {
        case loop::Code::Element:
          if (kinds_[instruction.a] == Kind::Integer) {
            const Kind element = element_kind(instruction);
            const bool moved = instruction.op != Operator::Assign;
            if (element == Kind::Double)
              instruction.typed = moved ? loop::Typed::FloatElementAtIntegerOffset : loop::Typed::FloatElementAtInteger;
            if (element == Kind::Integer)
              instruction.typed =
                  moved ? loop::Typed::IntegerElementAtIntegerOffset : loop::Typed::IntegerElementAtInteger;
          }
          break;
        case loop::Code::Negate:
        case loop::Code::Not: break;
        case loop::Code::Move: instruction.typed = loop::Typed::Move; break;
        default: instruction.typed = typed_binary(instruction.code, kinds_[instruction.a], kinds_[instruction.b]); break;
      }
    }
  }

  static void describe_series(const Array& array, ArraySlot& slot) {
    if (array.rank() == 0 || array.element_count() != array.shape().last_dim()) return;
    if (array.dtype() == DType::F64) {
      slot.floats = array.values<double>().data();
    } else if (array.dtype() == DType::I64) {
      slot.integers = array.values<std::int64_t>().data();
    } else {
      slot.other = &array;
    }
    slot.length = array.shape().last_dim();
  }

  void describe(const loop::ArrayOperand& operand, ArraySlot& slot, bool ticker_current) {
    slot = ArraySlot{};
    if (operand.identifier == nullptr) {
      if (const Array* column = in_.context_.script_reserved_array(operand.column)) describe_series(*column, slot);
      return;
    }
    VariablePlace* place = in_.variable_place(*operand.identifier);
    if (place == nullptr) return;
    if (const Array* array = place->read->get_if<Array>()) {
      describe_series(*array, slot);
      return;
    }
    const HotArray* hot = place->read->get_if<HotArray>();
    if (hot == nullptr) return;
    if (hot->dtype == DType::I64) {
      slot.integers = hot->values_i.data();
      slot.length = hot->values_i.size();
      return;
    }
    if (hot->dtype != DType::F64) return;
    slot.floats = hot->values_f.data();
    slot.length = hot->values_f.size();
    if (!operand.stored || place->write != place->read) return;
    if (place->global && ticker_current) {
      HotArray* recorded = place->record != nullptr ? place->record->get_if<HotArray>() : nullptr;
      if (recorded == nullptr || recorded->dtype != DType::F64) return;
      slot.record = recorded->values_f.data();
      slot.record_length = recorded->values_f.size();
    }
    slot.editable = place->write->get_if<HotArray>()->values_f.data();
  }

  [[gnu::noinline]] void flush() {
    for (std::size_t k = 0; k < dirty_.size(); ++k) {
      if (dirty_[k] == 0) continue;
      dirty_[k] = 0;
      const Expression::Identifier& identifier = *program_.variables[k].identifier;
      const Value value = registers_[k].to_value();
      if (!in_.write_variable_fast(identifier, value)) {
        in_.context_.set_variable(identifier.name, value);
        in_.forget_place(identifier);
      }
    }
  }

  // --- Work and nesting -----------------------------------------------------------

  bool afford(std::uint64_t units) {
    const std::uint64_t limit = work_limit_;
    if (in_.work_ > limit || units > limit - in_.work_) return false;
    in_.work_ += units;
    return true;
  }

  // Keeps the evaluator's nesting depth where a statement of the program at
  // `level` would find it, and puts it back however the call ends.
  struct Depth {
    Depth(ZirInterpreter& evaluator, std::size_t depth) : evaluator(evaluator), saved(evaluator.depth_) {
      evaluator.depth_ = depth;
    }
    ~Depth() { evaluator.depth_ = saved; }
    ZirInterpreter& evaluator;
    std::size_t saved;
  };

  // The statement run by the evaluator from its start.
  [[gnu::noinline, gnu::cold]] Flow hand_back(const loop::Node& node, Outcome& outcome, bool keep_value) {
    flush();
    std::optional<Value> value;
    {
      Depth depth(in_, base_ + node.level - 1);
      value = in_.run_nested(*node.source);
    }
    if (keep_value) keep(std::move(value), outcome);
    return reload() ? Flow::Normal : Flow::Abandoned;
  }

  // The rest of a loop's rounds run by the evaluator.
  [[gnu::noinline, gnu::cold]] Flow finish_rounds(const loop::Node& node, LoopResume resume, Outcome& outcome) {
    flush();
    std::optional<Value> value;
    {
      Depth depth(in_, base_ + node.level);
      value = in_.run_for_rounds(*node.source, resume, value_of(outcome), false);
    }
    keep(std::move(value), outcome);
    return reload() ? Flow::Normal : Flow::Abandoned;
  }

  // --- Expressions --------------------------------------------------------------------

  bool element(const Scalar& index, std::uint16_t array, Scalar& out) {
    const ArraySlot& slot = arrays_[array];
    if (slot.other != nullptr) return series_element(*slot.other, index, out);
    std::size_t position = 0;
    if (!position_of(index, slot.length, position)) return false;
    if (slot.floats != nullptr) {
      set_double(out, slot.floats[position]);
      return true;
    }
    if (slot.integers != nullptr) {
      set_integer(out, slot.integers[position]);
      return true;
    }
    return false;
  }

  [[gnu::always_inline]] inline bool evaluate(const loop::ExpressionCode& expression) {
    Scalar* r = registers_.data();
    for (const loop::Instruction& instruction : expression.code) {
      Scalar& out = r[instruction.dst];
      const Scalar& left = r[instruction.a];
      switch (instruction.typed) {
        case loop::Typed::AddDoubles: set_double(out, left.number + r[instruction.b].number); continue;
        case loop::Typed::SubtractDoubles: set_double(out, left.number - r[instruction.b].number); continue;
        case loop::Typed::MultiplyDoubles: set_double(out, left.number * r[instruction.b].number); continue;
        case loop::Typed::DivideDoubles: set_double(out, left.number / r[instruction.b].number); continue;
        case loop::Typed::LessDoubles: set_flag(out, left.number < r[instruction.b].number); continue;
        case loop::Typed::GreaterDoubles: set_flag(out, left.number > r[instruction.b].number); continue;
        case loop::Typed::LessEqualDoubles: set_flag(out, left.number <= r[instruction.b].number); continue;
        case loop::Typed::GreaterEqualDoubles: set_flag(out, left.number >= r[instruction.b].number); continue;
        case loop::Typed::LessIntegers: set_flag(out, left.integer < r[instruction.b].integer); continue;
        case loop::Typed::GreaterIntegers: set_flag(out, left.integer > r[instruction.b].integer); continue;
        case loop::Typed::LessEqualIntegers: set_flag(out, left.integer <= r[instruction.b].integer); continue;
        case loop::Typed::GreaterEqualIntegers: set_flag(out, left.integer >= r[instruction.b].integer); continue;
        // An overflow goes to the evaluator, which reports it.
        case loop::Typed::AddIntegers: {
          std::int64_t value = 0;
          if (__builtin_add_overflow(left.integer, r[instruction.b].integer, &value)) return false;
          set_integer(out, value);
          continue;
        }
        case loop::Typed::SubtractIntegers: {
          std::int64_t value = 0;
          if (__builtin_sub_overflow(left.integer, r[instruction.b].integer, &value)) return false;
          set_integer(out, value);
          continue;
        }
        case loop::Typed::MultiplyIntegers: {
          std::int64_t value = 0;
          if (__builtin_mul_overflow(left.integer, r[instruction.b].integer, &value)) return false;
          set_integer(out, value);
          continue;
        }
        case loop::Typed::FloatElementAtIntegerOffset:
        case loop::Typed::IntegerElementAtIntegerOffset: {
          std::int64_t moved = 0;
          const bool overflow = instruction.op == Operator::Add
                                    ? __builtin_add_overflow(left.integer, instruction.offset, &moved)
                                    : __builtin_sub_overflow(left.integer, instruction.offset, &moved);
          const ArraySlot& slot = arrays_[instruction.b];
          std::size_t position = 0;
          if (overflow || !integer_position(moved, slot.length, position)) return false;
          if (instruction.typed == loop::Typed::FloatElementAtIntegerOffset) {
            set_double(out, slot.floats[position]);
          } else {
            set_integer(out, slot.integers[position]);
          }
          continue;
        }
        case loop::Typed::FloatElementAtInteger:
        case loop::Typed::IntegerElementAtInteger: {
          const ArraySlot& slot = arrays_[instruction.b];
          std::size_t position = 0;
          if (!integer_position(left.integer, slot.length, position)) return false;
          if (instruction.typed == loop::Typed::FloatElementAtInteger) {
            set_double(out, slot.floats[position]);
          } else {
            set_integer(out, slot.integers[position]);
          }
          continue;
        }
        case loop::Typed::Move: copy_to(out, left); continue;
        case loop::Typed::Checked:
          break;
      }
      if (!checked(instruction, out)) return false;
    }
    return true;
  }

  // position_of for an Integer index.
  [[gnu::always_inline]] static bool integer_position(std::int64_t raw, std::size_t length, std::size_t& position) {
    if (raw < 0) {
      const std::uint64_t back = static_cast<std::uint64_t>(-(raw + 1)) + 1;
      if (back > length) return false;
      position = length - back;
      return true;
    }
    if (static_cast<std::uint64_t>(raw) >= length) return false;
    position = static_cast<std::size_t>(raw);
    return true;
  }

  // An instruction on operands of any kinds.
  [[gnu::noinline]] bool checked(const loop::Instruction& instruction, Scalar& out) {
    const Scalar* r = registers_.data();
    switch (instruction.code) {
      case loop::Code::Element: {
        if (instruction.op == Operator::Assign) return element(r[instruction.a], instruction.b, out);
        // The moved index, as the operator gives it for any kind of number.
        Scalar index;
        if (!general_binary(r[instruction.a], instruction.op, Scalar::of(instruction.offset), index)) return false;
        return element(index, instruction.b, out);
      }
      case loop::Code::Negate:
      case loop::Code::Not: return unary(instruction.code, r[instruction.a], out);
      case loop::Code::Move: copy_to(out, r[instruction.a]); return true;
      default: break;
    }
    const Scalar& left = r[instruction.a];
    const Scalar& right = r[instruction.b];
    Scalar result;
    if (!general_binary(left, instruction.op, right, result)) return false;
    copy_to(out, result);
    return true;
  }

  // --- Statements -----------------------------------------------------------------------

  Flow run_node(std::uint32_t at, Outcome& outcome, bool keep_value = true) {
    const loop::Node& node = program_.nodes[at];
    switch (node.kind) {
      case loop::NodeKind::AssignVariable: {
        if (!evaluate(node.value) || !afford(node.work)) return hand_back(node, outcome, keep_value);
        copy_to(registers_[node.variable], registers_[node.value.result]);
        dirty_[node.variable] = 1;
        outcome.state = Outcome::State::Number;
        copy_to(outcome.number, registers_[node.variable]);
        return Flow::Normal;
      }
      case loop::NodeKind::CompoundVariable: {
        Scalar updated;
        if (!evaluate(node.value) ||
            !general_binary(registers_[node.variable], compound_base_operator(node.op), registers_[node.value.result],
                            updated) ||
            !afford(node.work))
          return hand_back(node, outcome, keep_value);
        copy_to(registers_[node.variable], updated);
        dirty_[node.variable] = 1;
        outcome.state = Outcome::State::Number;
        copy_to(outcome.number, updated);
        return Flow::Normal;
      }
      case loop::NodeKind::StoreElement: return store(node, outcome, keep_value);
      case loop::NodeKind::Step: {
        Scalar before;
        copy_to(before, registers_[node.variable]);
        Scalar after;
        if (before.kind == Scalar::Kind::Boolean ||
            !scalar_binary_op(before, node.op, Scalar::of(std::int64_t{1}), after) || !afford(node.work))
          return hand_back(node, outcome, keep_value);
        copy_to(registers_[node.variable], after);
        dirty_[node.variable] = 1;
        const bool post = node.op == Operator::PostIncrement || node.op == Operator::PostDecrement;
        outcome.state = Outcome::State::Number;
        copy_to(outcome.number, post ? before : after);
        return Flow::Normal;
      }
      case loop::NodeKind::If: {
        if (!evaluate(node.value) || !afford(node.work)) return hand_back(node, outcome, keep_value);
        if (truth_of(registers_[node.value.result])) return run_node(node.first, outcome, keep_value);
        if (node.second != loop::kNoNode) return run_node(node.second, outcome, keep_value);
        outcome.state = Outcome::State::None;
        return Flow::Normal;
      }
      case loop::NodeKind::Block: return block(node, outcome, keep_value);
      case loop::NodeKind::For: {
        if (!afford(node.work)) return hand_back(node, outcome, keep_value);
        Outcome ignored;
        if (run_node(node.first, ignored, false) == Flow::Abandoned) {
          Outcome rounds_outcome;
          const Flow flow = finish_rounds(node, LoopResume::RoundStart, rounds_outcome);
          if (keep_value) outcome = rounds_outcome;
          return flow;
        }
        Outcome rounds_outcome;
        const Flow flow = rounds(node, rounds_outcome);
        if (keep_value) outcome = rounds_outcome;
        return flow;
      }
      case loop::NodeKind::Break:
      case loop::NodeKind::Continue:
        if (!afford(node.work)) return hand_back(node, outcome, keep_value);
        in_.control_ = node.kind == loop::NodeKind::Break ? ControlSignal::BreakPending : ControlSignal::ContinuePending;
        outcome.state = Outcome::State::None;
        return Flow::Normal;
    }
    return Flow::Normal;
  }

  Flow store(const loop::Node& node, Outcome& outcome, bool keep_value) {
    ArraySlot& slot = arrays_[node.array];
    if (!evaluate(node.value) || !evaluate(node.index) || slot.editable == nullptr)
      return hand_back(node, outcome, keep_value);
    const Scalar& value = registers_[node.value.result];
    double number = 0.0;
    if (value.kind == Scalar::Kind::Double) {
      number = value.number;
    } else if (value.kind == Scalar::Kind::Integer) {
      number = static_cast<double>(value.integer);
    } else {
      return hand_back(node, outcome, keep_value);
    }
    std::size_t position = 0;
    if (!position_of(registers_[node.index.result], slot.length, position) ||
        (slot.record != nullptr && position >= slot.record_length) || !afford(node.work))
      return hand_back(node, outcome, keep_value);
    slot.editable[position] = number;
    if (slot.record != nullptr) slot.record[position] = number;
    outcome.state = Outcome::State::Number;
    copy_to(outcome.number, value);
    return Flow::Normal;
  }

  Flow block(const loop::Node& node, Outcome& outcome, bool keep_value) {
    if (!afford(node.work)) return hand_back(node, outcome, keep_value);
    Outcome last;
    for (std::uint32_t k = 0; k < node.count; ++k) {
      if (run_node(node.first + k, last) == Flow::Abandoned) {
        // The rest of the block in the evaluator, as execute_block runs it.
        if (in_.control_ == ControlSignal::Clear) {
          flush();
          const auto& statements = node.source->as<Statement::Block>()->statements;
          Depth depth(in_, base_ + node.level);
          for (std::size_t rest = k + 1; rest < statements.size(); ++rest) {
            keep(in_.run_nested(statements[rest]), last);
            if (in_.control_ != ControlSignal::Clear) break;
          }
        }
        if (keep_value) outcome = last;
        return Flow::Abandoned;
      }
      if (in_.control_ != ControlSignal::Clear) break;
    }
    if (keep_value) outcome = last;
    return Flow::Normal;
  }

  // The rounds of a loop from the start of the next one, as execute_for runs
  // them.
  Flow rounds(const loop::Node& node, Outcome& outcome) {
    for (;;) {
      if (!evaluate(node.value) || !afford(node.round_work))
        return finish_rounds(node, LoopResume::RoundStart, outcome);
      if (!truth_of(registers_[node.value.result])) return Flow::Normal;

      const Flow flow = run_node(node.second, outcome);
      if (flow == Flow::Abandoned) return finish_rounds(node, LoopResume::AfterBody, outcome);
      switch (in_.control_) {
        case ControlSignal::Clear:
          break;
        case ControlSignal::BreakPending:
          in_.control_ = ControlSignal::Clear;
          return Flow::Normal;
        case ControlSignal::ContinuePending:
          in_.control_ = ControlSignal::Clear;
          break;
        case ControlSignal::ReturnPending:
          return Flow::Normal;
      }

      if (node.update == loop::UpdateKind::Step) {
        Scalar& counter = registers_[node.variable];
        // The common step of an integer counter, as integer_scalar takes it.
        if (counter.kind == Scalar::Kind::Integer && node.op == Operator::PostIncrement &&
            counter.integer != std::numeric_limits<std::int64_t>::max()) {
          ++counter.integer;
        } else {
          Scalar after;
          if (counter.kind == Scalar::Kind::Boolean ||
              !scalar_binary_op(counter, node.op, Scalar::of(std::int64_t{1}), after))
            return finish_rounds(node, LoopResume::AfterBody, outcome);
          copy_to(counter, after);
        }
        dirty_[node.variable] = 1;
      } else {
        Outcome ignored;
        if (run_node(node.third, ignored, false) == Flow::Abandoned)
          return finish_rounds(node, LoopResume::AfterUpdate, outcome);
      }
      if (in_.control_ == ControlSignal::BreakPending) {
        in_.control_ = ControlSignal::Clear;
        return Flow::Normal;
      }
    }
  }

  ZirInterpreter& in_;
  const loop::LoopProgram& program_;
  const std::size_t base_;
  const std::uint64_t work_limit_;
  std::vector<Scalar> registers_;
  std::vector<std::uint8_t> dirty_;
  std::vector<ArraySlot> arrays_;
  std::vector<Kind> kinds_;
  std::optional<Value> boxed_;
};

std::optional<std::optional<Value>> ZirInterpreter::run_compiled_loop(const Statement& statement,
                                                                      std::optional<Value>& result) {
  const loop::FunctionResolver resolve = [this](const Expression::FunctionCall& call) -> const UserFunction* {
    if (!context_.variables().has_functions() || call_depth_ >= context_.limits().max_call_depth) return nullptr;
    const std::shared_ptr<const UserFunction> function = user_function(call);
    // The evaluator keeps what it found per bound name, which keeps the
    // function alive for the loop: it cannot be redefined within it.
    return function.get();
  };
  const std::optional<loop::LoopProgram> program = loop::compile_loop(statement, resolve);
  if (!program) return std::nullopt;
  LoopRunner runner(*this, *program);
  if (!runner.link()) return std::nullopt;
  ++compiled_loop_runs_;
  return runner.run(std::move(result));
}

}  // namespace zir
