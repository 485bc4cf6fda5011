#pragma once
// The bar ranges of SORT and REVERSE: a last index counted from the end
// when negative.
//
// Errors: InterpreterError (argument error "Last index is out of bounds"
// under the caller's name).
#include <cstddef>
#include <cstdint>

#include "zir/error/interpreter_error.h"

namespace zir::builtins_array {

// A negative last is length + last, which must not be negative.
inline std::int64_t resolve_last_index(const char* function, std::int64_t last, std::size_t length) {
  if (last >= 0) return last;
  const auto n = static_cast<std::int64_t>(length);
  if (last < -n) throw InterpreterError::invalid_args(function, "Last index is out of bounds");
  return n + last;
}

}  // namespace zir::builtins_array
