#pragma once
// Result<T, E>: a value or the error of why there is none, for libraries
// whose errors are values. Converts implicitly from either, so a function
// returns its value or its error as it stands. A default Result holds a
// default value: coroutine launchers (Asio's co_spawn) need one to hand on
// with an exception.

#include <concepts>
#include <utility>
#include <variant>

namespace quenlor {

template <class T, class E>
class Result {
 public:
  Result()
    requires std::default_initializable<T>
      : state_(std::in_place_index<0>) {}
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Require ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }

  // Require !ok().
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

}  // namespace quenlor
