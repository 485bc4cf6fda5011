#pragma once

// Outcome<T>: what the evaluator's entry points hand back to their callers:
// either the result or the located error of the script.

#include <optional>
#include <utility>
#include <variant>

#include "zir/error/zir_error.h"
#include "zir/value/value.h"

namespace zir {

template <class T>
class Outcome {
 public:
  static Outcome success(T value) { return Outcome(std::in_place_index<0>, std::move(value)); }
  static Outcome failure(ZirError error) { return Outcome(std::in_place_index<1>, std::move(error)); }

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Only when ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  // Only when !ok().
  const ZirError& error() const& { return std::get<1>(state_); }
  ZirError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  template <std::size_t I, class U>
  Outcome(std::in_place_index_t<I> index, U&& payload) : state_(index, std::forward<U>(payload)) {}

  std::variant<T, ZirError> state_;
};

// A statement gives a value, nothing (break, declarations, an empty block,
// an if without a taken branch...) or a located error.
using StatementResult = Outcome<std::optional<Value>>;
// An expression gives a value or a located error.
using ExpressionResult = Outcome<Value>;

}  // namespace zir
