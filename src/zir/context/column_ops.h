#pragma once
// Internal to zir_context: small array helpers shared by the data-side
// operations of the context.
#include <cstddef>
#include <functional>
#include <string>

#include "zir/array/array.h"
#include "zir/error/interpreter_error.h"

namespace zir::context_detail {

// Runs an array computation, reporting a failing array operation as the
// evaluator's tensor error.
template <class F>
auto array_op(F&& compute) -> decltype(compute()) {
  try {
    return compute();
  } catch (const ArrayError& error) {
    throw InterpreterError(error);
  }
}

inline InterpreterError type_error(std::string message) {
  return InterpreterError(InterpreterError::TypeError{std::move(message)});
}

// "U8", "I64", "F64", ...: the element type's name as messages print it.
std::string dtype_label(DType dtype);

// A rank-1 column with `count` elements of `fill` (cast to the column's
// element type) added after its end or before its start. Throws ArrayError
// for other ranks and for element types without storage.
Array append_fill(const Array& column, std::size_t count, double fill);
Array prepend_fill(const Array& column, std::size_t count, double fill);

// Calls job(0) .. job(count - 1) on the oneTBB pool (the columns of a
// batch are built independently of each other) and, when some fail,
// rethrows the failure of the lowest index: the one a loop in order would
// have thrown.
void for_each_column(std::size_t count, const std::function<void(std::size_t)>& job);

}  // namespace zir::context_detail
