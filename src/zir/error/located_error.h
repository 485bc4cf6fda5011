#pragma once
// The located form of a runtime error: the evaluator attaches the location
// and source line of the failing node to an InterpreterError.
#include <string>

#include "zir/error/interpreter_error.h"
#include "zir/error/location.h"
#include "zir/error/zir_error.h"

namespace zir {

ZirError to_zir_error(InterpreterError error, Location location, std::string source_line);

}  // namespace zir
