#pragma once

// How a built-in is invoked: the handler gets the evaluated arguments; when
// it rejects them, it is invoked again with coerced copies of them, and the
// first success is the call's value.
//
// Coercion retry, each stage working on one copy of the arguments (arrays
// stay shared, no bar data is copied):
//   1. integer arrays (u8, u32, i64) become f64 arrays;
//   then, only when the first failure was InvalidFunctionArguments:
//   2. whole Doubles below 1e15 in magnitude and Booleans become Integers;
//   3. with the current Close an Array: the numeric arguments replaced by
//      f64 arrays of Close's shape filled with their value, all of them
//      together, then (two or more) each alone; these copies do not carry on.
// A Double with a fractional part is never truncated to an Integer: a
// handler that refuses 100.01 must not run with 100 instead.
// A stage that changes nothing invokes nothing. When no attempt succeeds the
// FIRST failure is thrown; the failures of retries are discarded.
//
// Which failures are retried at all: an argument error (InvalidFunction-
// Arguments), a TypeError, or an array-library error about an element type
// (DTypeMismatch, UnsupportedDType). Every other failure (a Runtime error,
// data, broker...) is thrown at once: it may follow effects that the
// handler already made, and running the handler again would repeat them.
//
// Errors: throws InterpreterError (an ArrayError escaping a handler is taken
// as its TensorError variant). Exceptions of other types pass through.

#include <functional>
#include <optional>
#include <vector>

#include "zir/array/array.h"
#include "zir/error/interpreter_error.h"
#include "zir/context/call_context.h"
#include "zir/functions/catalogue.h"
#include "zir/value/value.h"

namespace zir {

// The current Close for stage 3, or nullopt when it cannot be read or is not
// an Array (stage 3 is then skipped). Called at most once per failing call.
using CloseReader = std::function<std::optional<Array>()>;

Value call_builtin(BuiltinHandler handler, CallContext& call, std::vector<Value> arguments,
                   const CloseReader& read_close);

// Whether a handler failure may be retried with coerced arguments.
bool is_retryable_failure(const InterpreterError& error) noexcept;

}  // namespace zir
