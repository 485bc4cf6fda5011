#pragma once
// Internal to zir_context: small array helpers shared by the data-side
// operations of the context.
#include <cstddef>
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

}  // namespace zir::context_detail
