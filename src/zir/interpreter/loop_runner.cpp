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
    if (!linearize()) return false;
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
    keep(std::move(result), outcome_);
    execute(round_pc_);
    flush();
    return value_of(outcome_);
  }

 private:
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

  static std::optional<Scalar::Kind> typed_result(loop::Typed typed) {
    using loop::Typed;
    switch (typed) {
      case Typed::AddDoubles:
      case Typed::SubtractDoubles:
      case Typed::MultiplyDoubles:
      case Typed::DivideDoubles:
      case Typed::FloatElementAtInteger:
      case Typed::FloatElementAtIntegerOffset: return Scalar::Kind::Double;
      case Typed::AddIntegers:
      case Typed::SubtractIntegers:
      case Typed::MultiplyIntegers:
      case Typed::IntegerElementAtInteger:
      case Typed::IntegerElementAtIntegerOffset: return Scalar::Kind::Integer;
      case Typed::LessDoubles:
      case Typed::GreaterDoubles:
      case Typed::LessEqualDoubles:
      case Typed::GreaterEqualDoubles:
      case Typed::LessIntegers:
      case Typed::GreaterIntegers:
      case Typed::LessEqualIntegers:
      case Typed::GreaterEqualIntegers: return Scalar::Kind::Boolean;
      case Typed::Move:
      case Typed::Checked: return std::nullopt;
    }
    return std::nullopt;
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
      type_instruction(instruction);
      if (const std::optional<Scalar::Kind> kind = typed_result(instruction.typed)) {
        registers_[instruction.dst].kind = *kind;
        registers_[instruction.dst].integer = 0;
      }
    }
  }

  void type_instruction(loop::Instruction& instruction) {
    {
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
  [[gnu::noinline, gnu::cold]] void hand_back(std::uint32_t at, bool keep_value) {
    const loop::Node& node = program_.nodes[at];
    flush();
    std::optional<Value> value;
    {
      Depth depth(in_, base_ + node.level - 1);
      value = in_.run_nested(*node.source);
    }
    if (keep_value) keep(std::move(value), outcome_);
  }

  // The rest of a loop's rounds run by the evaluator.
  [[gnu::noinline, gnu::cold]] void finish_rounds(std::uint32_t at, LoopResume resume) {
    const loop::Node& node = program_.nodes[at];
    flush();
    std::optional<Value> value;
    {
      Depth depth(in_, base_ + node.level);
      value = in_.run_for_rounds(*node.source, resume, value_of(outcome_), false);
    }
    keep(std::move(value), outcome_);
  }

  // The remaining statements of a block, after its child `after`, run by the
  // evaluator as execute_block runs them.
  [[gnu::noinline, gnu::cold]] void finish_block(std::uint32_t at, std::uint32_t after) {
    const loop::Node& node = program_.nodes[at];
    flush();
    const auto& statements = node.source->as<Statement::Block>()->statements;
    Depth depth(in_, base_ + node.level);
    for (std::size_t rest = after + 1; rest < statements.size(); ++rest) {
      keep(in_.run_nested(statements[rest]), outcome_);
      if (in_.control_ != ControlSignal::Clear) break;
    }
  }

  // Where to go on once the evaluator has run the statement `at` to its end
  // (or the part of it after the runner's last step): the end of that
  // statement where the runner can take over again, else each enclosing
  // statement is finished by the evaluator in turn. kFinished once the
  // loop itself is done.
  [[gnu::noinline, gnu::cold]] std::uint32_t settle(std::uint32_t at) {
    for (;;) {
      if (in_.control_ == ControlSignal::Clear && reload()) return end_[at];
      if (at == 0) return kFinished;
      const std::uint32_t parent = parent_[at];
      const loop::Node& holder = program_.nodes[parent];
      switch (holder.kind) {
        case loop::NodeKind::Block:
          if (in_.control_ == ControlSignal::Clear) finish_block(parent, at - holder.first);
          break;
        case loop::NodeKind::For:
          if (at == holder.first) {
            outcome_.state = Outcome::State::None;
            finish_rounds(parent, LoopResume::RoundStart);
          } else if (at == holder.second) {
            finish_rounds(parent, LoopResume::AfterBody);
          } else {
            finish_rounds(parent, LoopResume::AfterUpdate);
          }
          break;
        default:
          break;
      }
      at = parent;
    }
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
    // A typed instruction writes only the number: the kind of its register
    // was set when the instructions were typed.
    for (const loop::Instruction& instruction : expression.code) {
      Scalar& out = r[instruction.dst];
      const Scalar& left = r[instruction.a];
      switch (instruction.typed) {
        case loop::Typed::AddDoubles: out.number = left.number + r[instruction.b].number; continue;
        case loop::Typed::SubtractDoubles: out.number = left.number - r[instruction.b].number; continue;
        case loop::Typed::MultiplyDoubles: out.number = left.number * r[instruction.b].number; continue;
        case loop::Typed::DivideDoubles: out.number = left.number / r[instruction.b].number; continue;
        case loop::Typed::LessDoubles: out.integer = (left.number < r[instruction.b].number) ? 1 : 0; continue;
        case loop::Typed::GreaterDoubles: out.integer = (left.number > r[instruction.b].number) ? 1 : 0; continue;
        case loop::Typed::LessEqualDoubles: out.integer = (left.number <= r[instruction.b].number) ? 1 : 0; continue;
        case loop::Typed::GreaterEqualDoubles: out.integer = (left.number >= r[instruction.b].number) ? 1 : 0; continue;
        case loop::Typed::LessIntegers: out.integer = (left.integer < r[instruction.b].integer) ? 1 : 0; continue;
        case loop::Typed::GreaterIntegers: out.integer = (left.integer > r[instruction.b].integer) ? 1 : 0; continue;
        case loop::Typed::LessEqualIntegers: out.integer = (left.integer <= r[instruction.b].integer) ? 1 : 0; continue;
        case loop::Typed::GreaterEqualIntegers: out.integer = (left.integer >= r[instruction.b].integer) ? 1 : 0; continue;
        // An overflow goes to the evaluator, which reports it.
        case loop::Typed::AddIntegers: {
          std::int64_t value = 0;
          if (__builtin_add_overflow(left.integer, r[instruction.b].integer, &value)) return false;
          out.integer = value;
          continue;
        }
        case loop::Typed::SubtractIntegers: {
          std::int64_t value = 0;
          if (__builtin_sub_overflow(left.integer, r[instruction.b].integer, &value)) return false;
          out.integer = value;
          continue;
        }
        case loop::Typed::MultiplyIntegers: {
          std::int64_t value = 0;
          if (__builtin_mul_overflow(left.integer, r[instruction.b].integer, &value)) return false;
          out.integer = value;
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
            out.number = slot.floats[position];
          } else {
            out.integer = slot.integers[position];
          }
          continue;
        }
        case loop::Typed::FloatElementAtInteger:
        case loop::Typed::IntegerElementAtInteger: {
          const ArraySlot& slot = arrays_[instruction.b];
          std::size_t position = 0;
          if (!integer_position(left.integer, slot.length, position)) return false;
          if (instruction.typed == loop::Typed::FloatElementAtInteger) {
            out.number = slot.floats[position];
          } else {
            out.integer = slot.integers[position];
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

  // --- Statements ---------------------------------------------------------------------
  //
  // The tree of the loop is laid out as one list of steps with jumps, run by
  // one loop: a block's, an if's and a loop's statements in order, break
  // and continue as jumps. Each step still charges what its statement
  // charges and gives the value it gives (a statement in a loop's init or
  // update gives none, as the evaluator drops those values).

  enum class StepKind : std::uint8_t {
    Statement,   // a leaf statement: assignment, element store, ++ / --
    BlockStart,  // a block's own step (an empty block's value is none)
    IfStart,     // the condition; on to the else branch or past the if
    Jump,        // from the end of a then branch past the else branch
    ForStart,    // a nested loop's own step, before its init
    Round,       // a loop's round: its step and condition; past the loop when false
    Update,      // the loop's ++ / -- update, then the next round
    Break,
    Continue,
  };

  struct Step {
    StepKind kind;
    bool gives_value = true;
    std::uint32_t node = 0;
    std::uint32_t target = 0;  // IfStart: the else branch or past the if; Jump, Break, Continue: where to
  };

  static constexpr std::uint32_t kFinished = 0xFFFFFFFFu;

  bool linearize() {
    const std::size_t count = program_.nodes.size();
    end_.assign(count, 0);
    parent_.assign(count, 0);
    steps_.clear();
    const loop::Node& root = program_.nodes.front();
    // The root loop's init has run in the evaluator.
    round_pc_ = static_cast<std::uint32_t>(steps_.size());
    return lay_rounds(0, root);
  }

  bool lay_rounds(std::uint32_t at, const loop::Node& loop) {
    const std::uint32_t round = static_cast<std::uint32_t>(steps_.size());
    steps_.push_back(Step{StepKind::Round, false, at, 0});
    pending_breaks_.emplace_back();
    pending_continues_.emplace_back();
    parent_[loop.second] = at;
    if (!lay(loop.second, true)) return false;
    const std::uint32_t update = static_cast<std::uint32_t>(steps_.size());
    if (loop.update == loop::UpdateKind::Step) {
      steps_.push_back(Step{StepKind::Update, false, at, round});
    } else {
      // Only a single assignment or step, or nothing: its value is dropped.
      const loop::Node& statement = program_.nodes[loop.third];
      if (statement.kind != loop::NodeKind::AssignVariable && statement.kind != loop::NodeKind::CompoundVariable &&
          statement.kind != loop::NodeKind::Step && statement.kind != loop::NodeKind::StoreElement &&
          !(statement.kind == loop::NodeKind::Block && statement.count == 0))
        return false;
      parent_[loop.third] = at;
      if (!lay(loop.third, false)) return false;
      steps_.push_back(Step{StepKind::Jump, false, at, round});
    }
    const std::uint32_t past = static_cast<std::uint32_t>(steps_.size());
    steps_[round].target = past;
    for (const std::uint32_t step : pending_breaks_.back()) steps_[step].target = past;
    for (const std::uint32_t step : pending_continues_.back()) steps_[step].target = update;
    pending_breaks_.pop_back();
    pending_continues_.pop_back();
    end_[at] = past;
    return true;
  }

  bool lay(std::uint32_t at, bool gives_value) {
    const loop::Node& node = program_.nodes[at];
    switch (node.kind) {
      case loop::NodeKind::AssignVariable:
      case loop::NodeKind::CompoundVariable:
      case loop::NodeKind::StoreElement:
      case loop::NodeKind::Step:
        steps_.push_back(Step{StepKind::Statement, gives_value, at, 0});
        break;
      case loop::NodeKind::Block:
        steps_.push_back(Step{StepKind::BlockStart, gives_value, at, 0});
        for (std::uint32_t k = 0; k < node.count; ++k) {
          parent_[node.first + k] = at;
          if (!lay(node.first + k, gives_value)) return false;
        }
        break;
      case loop::NodeKind::If: {
        const std::uint32_t start = static_cast<std::uint32_t>(steps_.size());
        steps_.push_back(Step{StepKind::IfStart, gives_value, at, 0});
        parent_[node.first] = at;
        if (!lay(node.first, gives_value)) return false;
        if (node.second != loop::kNoNode) {
          const std::uint32_t jump = static_cast<std::uint32_t>(steps_.size());
          steps_.push_back(Step{StepKind::Jump, gives_value, at, 0});
          steps_[start].target = static_cast<std::uint32_t>(steps_.size());
          parent_[node.second] = at;
          if (!lay(node.second, gives_value)) return false;
          steps_[jump].target = static_cast<std::uint32_t>(steps_.size());
        } else {
          steps_[start].target = static_cast<std::uint32_t>(steps_.size());
        }
        break;
      }
      case loop::NodeKind::For: {
        if (!gives_value) return false;
        steps_.push_back(Step{StepKind::ForStart, true, at, 0});
        const loop::Node& init = program_.nodes[node.first];
        const bool simple_init = init.kind == loop::NodeKind::AssignVariable ||
                                 init.kind == loop::NodeKind::CompoundVariable ||
                                 init.kind == loop::NodeKind::Step || init.kind == loop::NodeKind::StoreElement ||
                                 (init.kind == loop::NodeKind::Block && init.count == 0);
        if (!simple_init) return false;
        parent_[node.first] = at;
        if (!lay(node.first, false)) return false;
        return lay_rounds(at, node);
      }
      case loop::NodeKind::Break:
      case loop::NodeKind::Continue:
        if (pending_breaks_.empty() || !gives_value) return false;
        (node.kind == loop::NodeKind::Break ? pending_breaks_ : pending_continues_)
            .back()
            .push_back(static_cast<std::uint32_t>(steps_.size()));
        steps_.push_back(Step{node.kind == loop::NodeKind::Break ? StepKind::Break : StepKind::Continue, true, at, 0});
        break;
    }
    end_[at] = static_cast<std::uint32_t>(steps_.size());
    return true;
  }

  // A leaf statement; false where the evaluator must run it.
  [[gnu::always_inline]] inline bool statement(const loop::Node& node, bool gives_value) {
    switch (node.kind) {
      case loop::NodeKind::AssignVariable: {
        if (!evaluate(node.value) || !afford(node.work)) return false;
        copy_to(registers_[node.variable], registers_[node.value.result]);
        dirty_[node.variable] = 1;
        if (gives_value) {
          outcome_.state = Outcome::State::Number;
          copy_to(outcome_.number, registers_[node.variable]);
        }
        return true;
      }
      case loop::NodeKind::CompoundVariable: {
        Scalar updated;
        if (!evaluate(node.value) ||
            !general_binary(registers_[node.variable], compound_base_operator(node.op), registers_[node.value.result],
                            updated) ||
            !afford(node.work))
          return false;
        copy_to(registers_[node.variable], updated);
        dirty_[node.variable] = 1;
        if (gives_value) {
          outcome_.state = Outcome::State::Number;
          copy_to(outcome_.number, updated);
        }
        return true;
      }
      case loop::NodeKind::StoreElement: {
        ArraySlot& slot = arrays_[node.array];
        if (!evaluate(node.value) || !evaluate(node.index) || slot.editable == nullptr) return false;
        const Scalar& value = registers_[node.value.result];
        double number = 0.0;
        if (value.kind == Scalar::Kind::Double) {
          number = value.number;
        } else if (value.kind == Scalar::Kind::Integer) {
          number = static_cast<double>(value.integer);
        } else {
          return false;
        }
        std::size_t position = 0;
        const Scalar& index = registers_[node.index.result];
        const bool found = index.kind == Scalar::Kind::Integer ? integer_position(index.integer, slot.length, position)
                                                               : position_of(index, slot.length, position);
        if (!found || (slot.record != nullptr && position >= slot.record_length) || !afford(node.work)) return false;
        slot.editable[position] = number;
        if (slot.record != nullptr) slot.record[position] = number;
        if (gives_value) {
          outcome_.state = Outcome::State::Number;
          copy_to(outcome_.number, value);
        }
        return true;
      }
      case loop::NodeKind::Step: {
        Scalar& variable = registers_[node.variable];
        Scalar before;
        copy_to(before, variable);
        Scalar after;
        if (before.kind == Scalar::Kind::Boolean ||
            !scalar_binary_op(before, node.op, Scalar::of(std::int64_t{1}), after) || !afford(node.work))
          return false;
        copy_to(variable, after);
        dirty_[node.variable] = 1;
        if (gives_value) {
          const bool post = node.op == Operator::PostIncrement || node.op == Operator::PostDecrement;
          outcome_.state = Outcome::State::Number;
          copy_to(outcome_.number, post ? before : after);
        }
        return true;
      }
      default:
        return false;
    }
  }

  // Runs the steps from `pc` until the loop is done.
  void execute(std::uint32_t pc) {
    const Step* steps = steps_.data();
    // The root loop's steps end the list.
    const std::uint32_t done = static_cast<std::uint32_t>(steps_.size());
    for (;;) {
      if (pc >= done) return;
      const Step& step = steps[pc];
      const loop::Node& node = program_.nodes[step.node];
      switch (step.kind) {
        case StepKind::Statement:
          if (statement(node, step.gives_value)) {
            ++pc;
            continue;
          }
          hand_back(step.node, step.gives_value);
          break;
        case StepKind::BlockStart:
          if (afford(node.work)) {
            if (step.gives_value && node.count == 0) outcome_.state = Outcome::State::None;
            ++pc;
            continue;
          }
          hand_back(step.node, step.gives_value);
          break;
        case StepKind::IfStart:
          if (evaluate(node.value) && afford(node.work)) {
            if (truth_of(registers_[node.value.result])) {
              ++pc;
            } else {
              // Without an else branch the if gives no value.
              if (step.gives_value && node.second == loop::kNoNode) outcome_.state = Outcome::State::None;
              pc = step.target;
            }
            continue;
          }
          hand_back(step.node, step.gives_value);
          break;
        case StepKind::Jump:
          pc = step.target;
          continue;
        case StepKind::ForStart:
          if (afford(node.work)) {
            // A loop that goes round no time gives no value.
            outcome_.state = Outcome::State::None;
            ++pc;
            continue;
          }
          hand_back(step.node, true);
          break;
        case StepKind::Round:
          if (evaluate(node.value) && afford(node.round_work)) {
            if (truth_of(registers_[node.value.result])) {
              ++pc;
            } else {
              pc = step.target;
            }
            continue;
          }
          finish_rounds(step.node, LoopResume::RoundStart);
          break;
        case StepKind::Update: {
          Scalar& counter = registers_[node.variable];
          // The common step of an integer counter, as integer_scalar takes it.
          if (counter.kind == Scalar::Kind::Integer && node.op == Operator::PostIncrement &&
              counter.integer != std::numeric_limits<std::int64_t>::max()) {
            ++counter.integer;
          } else {
            Scalar after;
            if (counter.kind == Scalar::Kind::Boolean ||
                !scalar_binary_op(counter, node.op, Scalar::of(std::int64_t{1}), after)) {
              finish_rounds(step.node, LoopResume::AfterBody);
              break;
            }
            copy_to(counter, after);
          }
          dirty_[node.variable] = 1;
          // Straight on with the next round (the step at the target).
          pc = step.target;
          if (evaluate(node.value) && afford(node.round_work)) {
            pc = truth_of(registers_[node.value.result]) ? pc + 1 : steps[pc].target;
            continue;
          }
          finish_rounds(step.node, LoopResume::RoundStart);
          break;
        }
        case StepKind::Break:
        case StepKind::Continue:
          if (afford(node.work)) {
            // The body gives no value; the loop takes up after it.
            outcome_.state = Outcome::State::None;
            pc = step.target;
            continue;
          }
          hand_back(step.node, true);
          break;
      }
      // The evaluator has run the step's statement (or the rest of its loop).
      pc = settle(step.node);
      if (pc == kFinished) return;
    }
  }

  ZirInterpreter& in_;
  const loop::LoopProgram& program_;
  const std::size_t base_;
  const std::uint64_t work_limit_;
  std::vector<Scalar> registers_;
  std::vector<std::uint32_t> dirty_;
  std::vector<ArraySlot> arrays_;
  std::vector<Kind> kinds_;
  std::optional<Value> boxed_;
  Outcome outcome_;
  std::vector<Step> steps_;
  std::uint32_t round_pc_ = 0;
  // Per node: the step after its statement, and the node holding it.
  std::vector<std::uint32_t> end_;
  std::vector<std::uint32_t> parent_;
  std::vector<std::vector<std::uint32_t>> pending_breaks_;
  std::vector<std::vector<std::uint32_t>> pending_continues_;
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
