#pragma once
// What the loop runner (loop_runner.cpp) and its straight rounds
// (loop_straight_rounds.cpp) share: numbers written into registers, and
// the value the last statement gave.
#include <cstdint>

#include "zir/value/operators.h"

namespace zir::loop {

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

// A statement's value: none, a number, or the value the evaluator last gave
// (which the runner keeps).
struct StatementValue {
  enum class State : std::uint8_t { None, Number, Boxed };
  State state = State::None;
  Scalar number;

  // The statement's number as its value, where it gives one.
  [[gnu::always_inline]] void give(const Scalar& value, bool gives_value) {
    if (!gives_value) return;
    state = State::Number;
    copy_to(number, value);
  }
};

}  // namespace zir::loop
