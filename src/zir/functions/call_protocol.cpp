/*
 * Runs a builtin handler and, when it rejects its arguments, calls it again with progressively
 * converted ones. Integer arrays become F64 first; then, for argument errors only, whole Doubles
 * and Booleans become Integers, and finally numbers are spread into arrays shaped like Close. The
 * conversions build on each other in one working list, and the first success is returned. If all
 * attempts fail, the caller sees the error of the very first call, so a handler may run several
 * times before one error appears.
 */
#include "zir/functions/call_protocol.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "zir/error/array_error.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/conventions.h"

namespace zir {
namespace {

// One more invocation; its failure is discarded.
std::optional<Value> try_invoke(BuiltinHandler handler, CallContext& call,
                                const std::vector<Value>& arguments) {
  // Only the two library error types are swallowed; anything else, such as a failed allocation,
  // leaves call_builtin at once.
  try {
    return handler(call, arguments);
  } catch (const InterpreterError&) {
  } catch (const ArrayError&) {
  }
  return std::nullopt;
}

// Returns whether anything changed, so that the caller does not repeat a call with identical
// arguments.
bool convert_integer_arrays(std::vector<Value>& arguments) {
  bool changed = false;
  for (Value& argument : arguments) {
    const Array* array = argument.get_if<Array>();
    if (array == nullptr || !is_integer(array->dtype())) continue;
    try {
      argument = Value(array->cast(DType::F64));
      changed = true;
    } catch (const ArrayError&) {
      // This argument stays as it was.
    }
  }
  return changed;
}

bool convert_whole_numbers(std::vector<Value>& arguments) {
  bool changed = false;
  for (Value& argument : arguments) {
    if (const double* d = argument.get_if<double>()) {
      // The cast is made only for Doubles this check admits; others keep their kind.
      if (retried_as_integer(*d)) {
        argument = Value(static_cast<std::int64_t>(*d));
        changed = true;
      }
    } else if (const bool* b = argument.get_if<bool>()) {
      argument = Value(static_cast<std::int64_t>(*b ? 1 : 0));
      changed = true;
    }
  }
  return changed;
}

// Copy of the arguments with the numbers at `positions` spread over Close's
// shape; nullopt when a fill fails.
std::optional<std::vector<Value>> spread_over_bars(const std::vector<Value>& arguments,
                                                   const std::vector<std::size_t>& positions, const Array& close) {
  // Works on a copy because the next candidate must start again from the unspread numbers.
  std::vector<Value> copy = arguments;
  try {
    for (const std::size_t position : positions) {
      const Value& number = copy[position];
      // Each position must hold a Double or an Integer, since the second branch dereferences
      // without a check. The fill is read before the assignment below replaces the value it refers
      // to.
      const double fill =
          number.get_if<double>() ? *number.get_if<double>() : static_cast<double>(*number.get_if<std::int64_t>());
      copy[position] = Value(Array::full(close.shape(), fill, DType::F64));
    }
  } catch (const ArrayError&) {
    return std::nullopt;
  }
  return copy;
}

// Tries all numbers spread together first, then one at a time. With numbers at positions 1 and 2
// the candidates are {1, 2}, {1} and {2}, and the first call that succeeds wins.
std::optional<Value> try_bar_length_expansion(BuiltinHandler handler, CallContext& call,
                                              const std::vector<Value>& arguments, const CloseReader& read_close) {
  // Close is read only here, so calls settled by an earlier step do not ask for it. An unset
  // reader, an empty result or an InterpreterError ends the expansion quietly.
  std::optional<Array> close;
  try {
    close = read_close ? read_close() : std::nullopt;
  } catch (const InterpreterError&) {
    close.reset();
  }
  if (!close) return std::nullopt;
  const std::vector<std::size_t> numeric = numeric_argument_positions(arguments);
  if (numeric.empty()) return std::nullopt;

  std::vector<std::vector<std::size_t>> candidates{numeric};
  // With a single number, the list of all numbers is already that candidate, and adding it again
  // would repeat the same call.
  if (numeric.size() >= 2)
    for (const std::size_t position : numeric) candidates.push_back({position});
  for (const auto& candidate : candidates) {
    std::optional<std::vector<Value>> copy = spread_over_bars(arguments, candidate, *close);
    if (!copy) continue;
    if (std::optional<Value> result = try_invoke(handler, call, *copy)) return result;
  }
  return std::nullopt;
}

}  // namespace

// Accepts failures that other argument types might cure. Array errors count only when they concern
// the element type; a shape error, for example, is final.
bool is_retryable_failure(const InterpreterError& error) noexcept {
  switch (error.kind()) {
    case InterpreterError::Kind::InvalidFunctionArguments:
    case InterpreterError::Kind::TypeError:
      return true;
    case InterpreterError::Kind::TensorError: {
      const ArrayErrorKind kind = error.get_if<InterpreterError::TensorError>()->error.kind();
      return kind == ArrayErrorKind::DTypeMismatch || kind == ArrayErrorKind::UnsupportedDType;
    }
    default:
      return false;
  }
}

Value call_builtin(BuiltinHandler handler, CallContext& call, std::vector<Value> arguments,
                   const CloseReader& read_close) {
  std::optional<InterpreterError> first;
  try {
    return handler(call, arguments);
  } catch (InterpreterError& error) {
    // The error is moved out and the retries run after the try block, so their own failures cannot
    // replace it. An ArrayError is wrapped as an InterpreterError to be judged by the same rule.
    first.emplace(std::move(error));
  } catch (ArrayError& error) {
    first.emplace(std::move(error));
  }
  if (!is_retryable_failure(*first)) throw std::move(*first);

  std::vector<Value> working = std::move(arguments);
  if (convert_integer_arrays(working))
    if (std::optional<Value> result = try_invoke(handler, call, working)) return std::move(*result);

  // Type and array errors stop after the array conversion; only an argument error justifies
  // changing the numbers as well.
  if (first->kind() == InterpreterError::Kind::InvalidFunctionArguments) {
    if (convert_whole_numbers(working))
      if (std::optional<Value> result = try_invoke(handler, call, working)) return std::move(*result);
    // Runs even if no whole number was converted. It receives the working list, so a Double 14.0
    // converted above arrives as Integer 14 and is spread as 14.0.
    if (std::optional<Value> result = try_bar_length_expansion(handler, call, working, read_close))
      return std::move(*result);
  }
  throw std::move(*first);
}

}  // namespace zir
