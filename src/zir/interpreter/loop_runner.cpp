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
//   - live values are measured where the evaluator would measure them (the
//     runner's statements make none, so it measures what the evaluator
//     left); values over the limit are left to the evaluator to report;
//   - after the evaluator has run a statement, the runner reloads what it
//     holds; where a variable no longer holds what the program expects, the
//     rest of the loop runs in the evaluator (each enclosing block finishes
//     its statements there, each enclosing loop its rounds).
// Before anything runs in the evaluator, the registers a statement changed
// are written back to their variables, and so they are when the loop ends.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "zir/context/live_values.h"
#include "zir/error/array_error.h"
#include "zir/error/stack_guard.h"
#include "zir/functions/call_protocol.h"
#include "zir/interpreter/interpreter.h"
#include "zir/interpreter/loop_fast_rounds.h"
#include "zir/interpreter/loop_program.h"
#include "zir/interpreter/loop_registers.h"
#include "zir/interpreter/loop_steps.h"
#include "zir/interpreter/loop_straight_rounds.h"
#include "zir/interpreter/loop_typing.h"
#include "zir/interpreter/scalar_access.h"

namespace zir {
namespace {

using loop::copy_to;
using loop::set_double;
using loop::set_flag;
using loop::set_integer;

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
      : in_(evaluator), program_(program), base_(evaluator.depth_), work_limit_(evaluator.context_.limits().max_work) {
    set_work_bound();
  }

  // Loads the registers and the arrays; false where the program cannot run
  // on what the variables hold (nothing has changed then).
  bool link() {
    std::optional<loop::StepLayout> layout = loop::lay_out_steps(program_);
    if (!layout) return false;
    layout_ = std::move(*layout);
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
    execute(0);
    flush();
    return value_of(outcome_);
  }

 private:
  // A statement's value (a value the evaluator gave is kept in boxed_).
  using Outcome = loop::StatementValue;

  using ArraySlot = loop::ArraySlot;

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

  // Types the instructions for what the registers and the series hold now.
  void specialize() {
    element_kinds_.resize(arrays_.size());
    for (std::size_t k = 0; k < arrays_.size(); ++k) {
      const ArraySlot& slot = arrays_[k];
      element_kinds_[k] = slot.bytes != nullptr      ? loop::ElementKind::Byte
                          : slot.other != nullptr    ? loop::ElementKind::Other
                          : slot.floats != nullptr   ? loop::ElementKind::Float
                          : slot.integers != nullptr ? loop::ElementKind::Integer
                                                     : loop::ElementKind::None;
    }
    std::vector<loop::RegisterKind> kinds = loop::type_program(program_, registers_, element_kinds_);
    // The straight rounds hold only for the kinds they were built for.
    if (kinds != kinds_ || element_kinds_ != built_element_kinds_) {
      kinds_ = std::move(kinds);
      built_element_kinds_ = element_kinds_;
      fast_.clear();
    }
  }

  // The straight rounds of the loop whose update step (counted loops) or
  // round step (others) is `step`, or null where its body does not take
  // them; built when first wanted.
  const loop::FastRounds* fast_rounds(std::uint32_t step) {
    if (fast_.empty()) fast_.resize(layout_.steps.size());
    FastSlot& slot = fast_[step];
    if (!slot.tried) {
      slot.tried = true;
      slot.rounds = loop::build_fast_rounds(program_, layout_, step, kinds_, element_kinds_);
    }
    return slot.rounds ? &*slot.rounds : nullptr;
  }

  static void describe_series(const Array& array, ArraySlot& slot) {
    if (array.rank() == 0 || array.element_count() != array.shape().last_dim()) return;
    if (array.dtype() == DType::F64) {
      slot.floats = array.values<double>().data();
    } else if (array.dtype() == DType::I64) {
      slot.integers = array.values<std::int64_t>().data();
    } else {
      slot.other = &array;
      if (array.dtype() == DType::U8) slot.bytes = array.values<std::uint8_t>().data();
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

  // The work counter is kept in a local of execute() while the steps run
  // (a counter in memory would chain every step to the one before), and
  // written back before the evaluator runs anything. Work up to the bound
  // neither runs out of the budget nor reaches the next measurement of the
  // live values.
  [[gnu::always_inline]] bool afford(std::uint64_t& work, std::uint64_t units) {
    if ((work > work_bound_ || units > work_bound_ - work) && !measure_within(work, units)) [[unlikely]]
      return false;
    work += units;
    return true;
  }

  // The most work that can be done before the budget runs out or the live
  // values are measured (the evaluator measures once a charge reaches
  // memory_check_at_).
  void set_work_bound() {
    const std::uint64_t before_check = in_.memory_check_at_ > 0 ? in_.memory_check_at_ - 1 : 0;
    work_bound_ = std::min(work_limit_, before_check);
  }

  // Whether `units` more work fits the budget and every measurement of the
  // live values due within it finds them within the limit; those
  // measurements are then made, as the evaluator makes them. Where they are
  // over it, nothing changes: the evaluator runs the work again and reports
  // it where it arises.
  [[gnu::noinline, gnu::cold]] bool measure_within(std::uint64_t work, std::uint64_t units) {
    if (work > work_limit_ || units > work_limit_ - work) return false;
    const std::uint64_t limit = in_.context_.limits().max_memory_bytes;
    bool measured = false;
    std::uint64_t check_at = in_.memory_check_at_;
    while (work + units >= check_at) {
      // Every charge within compiled work is one step: the evaluator
      // measures after the first that reaches the mark.
      constexpr std::uint64_t kStep = ZirInterpreter::kStepWork;
      const std::uint64_t steps = check_at > work ? (check_at - work + kStep - 1) / kStep : 1;
      const std::uint64_t reached = work + steps * kStep;
      if (!measured) {
        if (live_value_bytes(in_.context_) > limit) return false;
        measured = true;
      }
      check_at = in_.next_memory_check(reached);
    }
    in_.memory_check_at_ = check_at;
    set_work_bound();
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
      if (in_.control_ == ControlSignal::Clear && reload()) return layout_.end[at];
      if (at == 0) return kFinished;
      const std::uint32_t parent = layout_.parent[at];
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
    const loop::Instruction* code = expression.code.data();
    const std::size_t length = expression.code.size();
    // A typed instruction writes only the number: the kind of its register
    // was set when the instructions were typed.
    for (std::size_t at = 0; at < length; ++at) {
      const loop::Instruction& instruction = code[at];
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
        // A function's guarded returns: the path taken, and its work.
        case loop::Typed::Jump: at = static_cast<std::size_t>(instruction.offset) - 1; continue;
        case loop::Typed::JumpUnless:
          if (!scalar_truth(left)) at = static_cast<std::size_t>(instruction.offset) - 1;
          continue;
        case loop::Typed::Charge: extra_ += static_cast<std::uint64_t>(instruction.offset); continue;
        case loop::Typed::Checked:
          break;
      }
      if (!checked(expression, instruction, out)) return false;
    }
    return true;
  }

  // An element-wise built-in on numbers, as call_builtin_function makes it;
  // false where it fails or gives anything but a number (the evaluator makes
  // the call again: the built-in has no effects).
  bool call(const loop::ExpressionCode& expression, const loop::Instruction& instruction, Scalar& out) {
    // The arguments' vector is kept between calls: a call made per round
    // should not allocate.
    arguments_.clear();
    for (std::size_t k = 0; k < instruction.b; ++k)
      arguments_.push_back(registers_[expression.arguments[instruction.a + k]].to_value());
    const BuiltinHandler handler = expression.handlers[static_cast<std::size_t>(instruction.offset)];
    try {
      CallContext call_context(in_.context_);
      try {
        // call_builtin's first try; its retries, on a failure, start over.
        return scalar_from(handler(call_context, arguments_), out);
      } catch (const InterpreterError&) {
      } catch (const ArrayError&) {
      }
      const Value result = call_builtin(handler, call_context, arguments_, in_.close_reader());
      return scalar_from(result, out);
    } catch (...) {
      return false;
    }
  }

  // An instruction on operands of any kinds.
  [[gnu::noinline]] bool checked(const loop::ExpressionCode& expression, const loop::Instruction& instruction,
                                 Scalar& out) {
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
      case loop::Code::Call: return call(expression, instruction, out);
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

  static constexpr std::uint32_t kFinished = 0xFFFFFFFFu;

  [[gnu::always_inline]] void give(const Scalar& value, bool gives_value) { outcome_.give(value, gives_value); }

  // A variable's new number, written back when the loop ends.
  [[gnu::always_inline]] void assign(loop::Register variable, const Scalar& value) {
    copy_to(registers_[variable], value);
    dirty_[variable] = 1;
  }

  // A leaf statement; false where the evaluator must run it.
  [[gnu::always_inline]] inline bool statement(const loop::Node& node, bool gives_value, std::uint64_t& work) {
    // The work of the value's path through guarded returns.
    extra_ = 0;
    switch (node.kind) {
      case loop::NodeKind::AssignVariable: {
        if (!evaluate(node.value) || !afford(work, node.work + extra_)) return false;
        assign(node.variable, registers_[node.value.result]);
        give(registers_[node.variable], gives_value);
        return true;
      }
      case loop::NodeKind::CompoundVariable: {
        Scalar updated;
        if (!evaluate(node.value) ||
            !general_binary(registers_[node.variable], compound_base_operator(node.op), registers_[node.value.result],
                            updated) ||
            !afford(work, node.work + extra_))
          return false;
        assign(node.variable, updated);
        give(updated, gives_value);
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
        if (!found || (slot.record != nullptr && position >= slot.record_length) || !afford(work, node.work + extra_))
          return false;
        slot.editable[position] = number;
        if (slot.record != nullptr) slot.record[position] = number;
        give(value, gives_value);
        return true;
      }
      case loop::NodeKind::Step: {
        Scalar before;
        copy_to(before, registers_[node.variable]);
        Scalar after;
        if (before.kind == Scalar::Kind::Boolean ||
            !scalar_binary_op(before, node.op, Scalar::of(std::int64_t{1}), after) || !afford(work, node.work))
          return false;
        assign(node.variable, after);
        const bool post = node.op == Operator::PostIncrement || node.op == Operator::PostDecrement;
        give(post ? before : after, gives_value);
        return true;
      }
      default:
        return false;
    }
  }

  // Whole rounds as straight code (loop_straight_rounds.h), from the loop's
  // update step; the step to go on from.
  std::uint32_t run_fast_rounds(const loop::FastRounds& fast, std::uint64_t& work) {
    loop::StraightRounds rounds{registers_.data(), dirty_.data(), arrays_.data(), work_bound_, outcome_};
    const std::uint32_t resume = rounds.run(fast, work);
    in_.straight_rounds_ += rounds.taken;
    return resume;
  }

  // Runs the steps from `pc` until the loop is done.
  void execute(std::uint32_t pc) {
    const loop::Step* steps = layout_.steps.data();
    // The root loop's steps end the list.
    const std::uint32_t done = static_cast<std::uint32_t>(layout_.steps.size());
    std::uint64_t work = in_.work_;
    for (;;) {
      if (pc >= done) {
        in_.work_ = work;
        return;
      }
      const loop::Step& step = steps[pc];
      const loop::Node& node = program_.nodes[step.node];
      switch (step.kind) {
        case loop::StepKind::Statement:
          if (statement(node, step.gives_value, work)) {
            ++pc;
            continue;
          }
          in_.work_ = work;
          hand_back(step.node, step.gives_value);
          break;
        case loop::StepKind::BlockStart:
          if (afford(work, node.work)) {
            if (step.gives_value && node.count == 0) outcome_.state = Outcome::State::None;
            ++pc;
            continue;
          }
          in_.work_ = work;
          hand_back(step.node, step.gives_value);
          break;
        case loop::StepKind::IfStart:
          if (evaluate(node.value) && afford(work, node.work)) {
            if (scalar_truth(registers_[node.value.result])) {
              ++pc;
            } else {
              // Without an else branch the if gives no value.
              if (step.gives_value && node.second == loop::kNoNode) outcome_.state = Outcome::State::None;
              pc = step.target;
            }
            continue;
          }
          in_.work_ = work;
          hand_back(step.node, step.gives_value);
          break;
        case loop::StepKind::Jump:
          pc = step.target;
          continue;
        case loop::StepKind::ForStart:
          if (afford(work, node.work)) {
            // A loop that goes round no time gives no value.
            outcome_.state = Outcome::State::None;
            ++pc;
            continue;
          }
          in_.work_ = work;
          hand_back(step.node, true);
          break;
        case loop::StepKind::Round:
          if (const loop::FastRounds* fast = fast_rounds(pc)) {
            const std::uint32_t resume = run_fast_rounds(*fast, work);
            if (resume != pc) {
              pc = resume;
              continue;
            }
          }
          if (evaluate(node.value) && afford(work, node.round_work)) {
            if (!scalar_truth(registers_[node.value.result])) {
              pc = step.target;
              continue;
            }
            if (afford(work, step.body_work)) {
              pc += step.into_body;
              continue;
            }
            work -= node.round_work;
          }
          in_.work_ = work;
          finish_rounds(step.node, LoopResume::RoundStart);
          break;
        case loop::StepKind::Update: {
          if (const loop::FastRounds* fast = fast_rounds(pc)) {
            const std::uint32_t resume = run_fast_rounds(*fast, work);
            if (resume != pc) {
              pc = resume;
              continue;
            }
          }
          Scalar& counter = registers_[node.variable];
          // The common step of an integer counter, as integer_scalar takes it.
          if (counter.kind == Scalar::Kind::Integer && node.op == Operator::PostIncrement &&
              counter.integer != std::numeric_limits<std::int64_t>::max()) {
            ++counter.integer;
          } else {
            Scalar after;
            if (counter.kind == Scalar::Kind::Boolean ||
                !scalar_binary_op(counter, node.op, Scalar::of(std::int64_t{1}), after)) {
              in_.work_ = work;
          finish_rounds(step.node, LoopResume::AfterBody);
              break;
            }
            copy_to(counter, after);
          }
          dirty_[node.variable] = 1;
          // Straight on with the next round (the step at the target).
          pc = step.target;
          if (const std::vector<loop::Instruction>& condition = node.value.code;
              condition.size() == 1 && condition.front().typed == loop::Typed::LessIntegers &&
              condition.front().a == node.variable) {
            // i < n on integer registers: compared in place (the condition's
            // own register is read by nothing else).
            const loop::Step& round = steps[pc];
            if (counter.integer >= registers_[condition.front().b].integer) {
              if (afford(work, node.round_work)) {
                pc = round.target;
                continue;
              }
            } else if (afford(work, node.round_work + round.body_work)) {
              pc += round.into_body;
              continue;
            }
          } else if (evaluate(node.value)) {
            const loop::Step& round = steps[pc];
            if (!scalar_truth(registers_[node.value.result])) {
              if (afford(work, node.round_work)) {
                pc = round.target;
                continue;
              }
            } else if (afford(work, node.round_work + round.body_work)) {
              pc += round.into_body;
              continue;
            }
          }
          in_.work_ = work;
          finish_rounds(step.node, LoopResume::RoundStart);
          break;
        }
        case loop::StepKind::Break:
        case loop::StepKind::Continue:
          if (afford(work, node.work)) {
            // The body gives no value; the loop takes up after it.
            outcome_.state = Outcome::State::None;
            pc = step.target;
            continue;
          }
          in_.work_ = work;
          hand_back(step.node, true);
          break;
      }
      // The evaluator has run the step's statement (or the rest of its loop).
      pc = settle(step.node);
      work = in_.work_;
      set_work_bound();
      if (pc == kFinished) return;
    }
  }

  ZirInterpreter& in_;
  const loop::LoopProgram& program_;
  const std::size_t base_;
  const std::uint64_t work_limit_;
  std::uint64_t work_bound_ = 0;
  std::vector<Scalar> registers_;
  std::vector<std::uint32_t> dirty_;
  std::vector<ArraySlot> arrays_;
  std::vector<loop::ElementKind> element_kinds_;
  // What the straight rounds were built for, and each loop's (by its update step).
  std::vector<loop::RegisterKind> kinds_;
  std::vector<loop::ElementKind> built_element_kinds_;
  struct FastSlot {
    bool tried = false;
    std::optional<loop::FastRounds> rounds;
  };
  std::vector<FastSlot> fast_;
  std::optional<Value> boxed_;
  std::uint64_t extra_ = 0;
  std::vector<Value> arguments_;
  Outcome outcome_;
  loop::StepLayout layout_;
};

std::optional<std::optional<Value>> ZirInterpreter::run_compiled_loop(const Statement& statement,
                                                                      std::optional<Value>& result) {
  loop::CallResolver resolve;
  resolve.user_function = [this](const Expression::FunctionCall& call) -> const UserFunction* {
    if (!context_.variables().has_functions() || call_depth_ >= context_.limits().max_call_depth) return nullptr;
    const std::shared_ptr<const UserFunction> function = user_function(call);
    // The evaluator keeps what it found per bound name, which keeps the
    // function alive for the loop: it cannot be redefined within it.
    return function.get();
  };
  resolve.element_wise_builtin = [this](const Expression::FunctionCall& call) { return element_wise_builtin(call); };
  const std::optional<loop::LoopProgram> program = loop::compile_loop(statement, resolve);
  if (!program) return std::nullopt;
  LoopRunner runner(*this, *program);
  if (!runner.link()) return std::nullopt;
  ++compiled_loop_runs_;
  return runner.run(std::move(result));
}

}  // namespace zir
