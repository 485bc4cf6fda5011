// Whole rounds of a loop run as straight code: see loop_straight_rounds.h.
#include "zir/interpreter/loop_straight_rounds.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "zir/interpreter/scalar_access.h"

namespace zir::loop {
namespace {

[[gnu::always_inline]] inline double fast_double(const FastValue& value, FastFrame& frame) {
  return value.kind == RegisterKind::Integer
             ? static_cast<double>(value.node->as_integer(*value.node, frame))
             : value.node->as_double(*value.node, frame);
}

// A number as the statement gives it: the kind its tree gives.
[[gnu::always_inline]] inline void fast_number(const FastValue& value, FastFrame& frame, Scalar& out) {
  switch (value.kind) {
    case RegisterKind::Integer: set_integer(out, value.node->as_integer(*value.node, frame)); break;
    case RegisterKind::Boolean: set_flag(out, value.node->as_truth(*value.node, frame)); break;
    default: set_double(out, value.node->as_double(*value.node, frame)); break;
  }
}

}  // namespace

[[gnu::always_inline]] inline bool StraightRounds::statement(const FastStep& step, FastFrame& frame) {
  switch (step.kind) {
    case FastStepKind::Assign: {
      Scalar value;
      fast_number(step.value, frame, value);
      if (frame.failed) return false;
      copy_to(registers[step.variable], value);
      dirty[step.variable] = 1;
      outcome.give(value, step.gives_value);
      return true;
    }
    case FastStepKind::Compound: {
      Scalar& variable = registers[step.variable];
      if (step.integers) {
        const std::int64_t value = step.value.node->as_integer(*step.value.node, frame);
        std::int64_t out = 0;
        const bool fits = step.op == Operator::Add        ? !__builtin_add_overflow(variable.integer, value, &out)
                          : step.op == Operator::Subtract ? !__builtin_sub_overflow(variable.integer, value, &out)
                                                          : !__builtin_mul_overflow(variable.integer, value, &out);
        if (frame.failed || !fits) return false;
        variable.integer = out;
      } else {
        const double value = fast_double(step.value, frame);
        if (frame.failed) return false;
        switch (step.op) {
          case Operator::Add: variable.number += value; break;
          case Operator::Subtract: variable.number -= value; break;
          case Operator::Multiply: variable.number *= value; break;
          default: variable.number /= value; break;
        }
      }
      dirty[step.variable] = 1;
      outcome.give(variable, step.gives_value);
      return true;
    }
    case FastStepKind::Store: {
      ArraySlot& slot = arrays[step.array];
      Scalar value;
      fast_number(step.value, frame, value);
      const std::int64_t index = step.index_in_register ? registers[step.index_register].integer
                                                        : step.index.node->as_integer(*step.index.node, frame);
      std::size_t position = 0;
      if (frame.failed || slot.editable == nullptr || !integer_position(index, slot.length, position) ||
          (slot.record != nullptr && position >= slot.record_length))
        return false;
      const double number =
          value.kind == Scalar::Kind::Integer ? static_cast<double>(value.integer) : value.number;
      slot.editable[position] = number;
      if (slot.record != nullptr) slot.record[position] = number;
      outcome.give(value, step.gives_value);
      return true;
    }
    case FastStepKind::Step: {
      Scalar& variable = registers[step.variable];
      Scalar before;
      copy_to(before, variable);
      const bool up = step.op == Operator::PreIncrement || step.op == Operator::PostIncrement;
      if (step.integers) {
        std::int64_t out = 0;
        if (up ? __builtin_add_overflow(variable.integer, 1, &out) : __builtin_sub_overflow(variable.integer, 1, &out))
          return false;
        variable.integer = out;
      } else {
        variable.number = up ? variable.number + 1.0 : variable.number - 1.0;
      }
      dirty[step.variable] = 1;
      const bool post = step.op == Operator::PostIncrement || step.op == Operator::PostDecrement;
      outcome.give(post ? before : variable, step.gives_value);
      return true;
    }
    default: return false;
  }
}

// Rounds that may run now without looking: each must be taken (the
// counter stays short of its bound, as far as one can tell before the
// body runs) and fit the work budget whole.
std::uint64_t StraightRounds::rounds_ahead(const FastRounds& fast, std::int64_t counter, FastFrame& frame,
                           std::uint64_t work) const {
  if (counter == (fast.descending ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max()))
    return 0;
  const std::int64_t bound = fast.bound.node->as_integer(*fast.bound.node, frame);
  if (frame.failed) {
    // The update step works it out again, and fails there.
    frame.failed = false;
    return 0;
  }
  const std::int64_t next = fast.descending ? counter - 1 : counter + 1;
  // The rounds to the bound, this one included.
  const std::int64_t from = fast.descending ? bound : next;
  const std::int64_t to = fast.descending ? next : bound;
  if (fast.inclusive ? from > to : from >= to) return 0;
  if (work > work_limit) return 0;
  std::uint64_t rounds = 1;
  if (fast.fixed_bound) {
    // The last round is left to the update step, which ends the loop.
    rounds = static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from) + (fast.inclusive ? 1 : 0);
  }
  if (fast.most_work > 0) rounds = std::min(rounds, (work_limit - work) / fast.most_work);
  return rounds;
}

// One round's body, from its first step; fast.update where it ran to its
// end, else the step to run again.
std::uint32_t StraightRounds::run_body(const FastRounds& fast, FastFrame& frame, std::uint64_t& work) {
  const FastStep* steps = fast.steps.data() - fast.first;
  for (std::uint32_t at = fast.first; at != fast.update;) {
    const FastStep& step = steps[at];
    switch (step.kind) {
      case FastStepKind::If: {
        const bool holds = step.value.node->as_truth(*step.value.node, frame);
        if (frame.failed) return at;
        work += step.work;
        if (holds) {
          ++at;
        } else {
          if (step.gives_value && step.clears_value) outcome.state = StatementValue::State::None;
          at = step.target;
        }
        continue;
      }
      case FastStepKind::Jump: at = step.target; continue;
      case FastStepKind::Block:
        work += step.work;
        if (step.gives_value && step.clears_value) outcome.state = StatementValue::State::None;
        ++at;
        continue;
      default:
        if (!statement(step, frame)) return at;
        work += step.work;
        ++at;
        continue;
    }
  }
  return fast.update;
}

std::uint32_t StraightRounds::run(const FastRounds& fast, std::uint64_t& charged) {
  // Kept in a local: the trees' calls could otherwise touch it, to the
  // compiler's mind, and it would go through memory.
  std::uint64_t work = charged;
  const auto stop = [&](std::uint32_t at) {
    charged = work;
    return at;
  };
  FastFrame frame{registers, arrays, false};
  if (!fast.counted) {
    // Each round: the condition, and the round's work only once it is taken
    // (a condition that is false, or cannot be worked out, is left to the
    // round step, which works it out again).
    for (;;) {
      if (work > work_limit || fast.most_work > work_limit - work) return stop(fast.round);
      const bool go = fast.condition.node->as_truth(*fast.condition.node, frame);
      if (frame.failed || !go) return stop(fast.round);
      ++taken;
      work += fast.round_work;
      if (const std::uint32_t end = run_body(fast, frame, work); end != fast.update) return stop(end);
    }
  }
  Scalar& counter = registers[fast.counter];
  const std::int64_t stride = fast.descending ? -1 : 1;
  if (fast.single_store) return stop(run_store_rounds(fast, frame, work));
  for (;;) {
    std::uint64_t rounds = rounds_ahead(fast, counter.integer, frame, work);
    if (rounds == 0) return stop(fast.update);
    taken += rounds;
    dirty[fast.counter] = 1;
    for (; rounds > 0; --rounds) {
      counter.integer += stride;
      work += fast.round_work;
      if (const std::uint32_t end = run_body(fast, frame, work); end != fast.update) return stop(end);
    }
  }
}

// A body of one element store x[i] = number, i a register: its rounds
// without the steps' dispatch, and its value given once at the end.
std::uint32_t StraightRounds::run_store_rounds(const FastRounds& fast, FastFrame& frame, std::uint64_t& work) {
  const FastStep& step = fast.steps.front();
  Scalar& counter = registers[fast.counter];
  const std::int64_t stride = fast.descending ? -1 : 1;
  const std::int64_t& index = registers[step.index_register].integer;
  const FastNode& value = *step.value.node;
  const bool integer_value = step.value.kind == RegisterKind::Integer;
  const std::uint64_t round_work = fast.round_work + step.work;
  ArraySlot& slot = arrays[step.array];
  Scalar last;
  bool stored = false;
  std::uint32_t resume = fast.update;
  for (;;) {
    std::uint64_t rounds = rounds_ahead(fast, counter.integer, frame, work);
    if (rounds == 0) break;
    taken += rounds;
    dirty[fast.counter] = 1;
    double* const editable = slot.editable;
    double* const record = slot.record;
    const std::size_t length = slot.length;
    const std::size_t record_length = record != nullptr ? slot.record_length : length;
    for (; rounds > 0; --rounds) {
      counter.integer += stride;
      Scalar number;
      if (integer_value) {
        set_integer(number, value.as_integer(value, frame));
      } else {
        set_double(number, value.as_double(value, frame));
      }
      std::size_t position = 0;
      if (frame.failed || editable == nullptr || !integer_position(index, length, position) ||
          position >= record_length) {
        work += fast.round_work;
        resume = fast.first;
        break;
      }
      const double stored_number = integer_value ? static_cast<double>(number.integer) : number.number;
      editable[position] = stored_number;
      if (record != nullptr) record[position] = stored_number;
      work += round_work;
      copy_to(last, number);
      stored = true;
    }
    if (resume != fast.update) break;
  }
  if (stored) outcome.give(last, step.gives_value);
  return resume;
}

}  // namespace zir::loop
