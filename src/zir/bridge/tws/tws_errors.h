#pragma once
// The TWS client's own failures: InterpreterError, Runtime variant.
#include <string>

#include "zir/error/interpreter_error.h"

namespace zir {

[[noreturn]] inline void tws_runtime(std::string message) { throw InterpreterError::runtime(std::move(message)); }

}  // namespace zir
