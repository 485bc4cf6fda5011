#pragma once
// How the run modes turn what a step threw into the user-facing error: the
// evaluator's and the context's InterpreterError, the array library's
// ArrayError and any other exception's text, converted without a location
// (or wrapped as the error of one ticker). std::bad_alloc is rethrown.
#include <exception>
#include <string>

#include "zir/error/interpreter_error.h"
#include "zir/error/zir_error.h"
#include "zir/interpreter/interpreter.h"
#include "zir/market/ticker.h"

namespace zir {

// The exception as an InterpreterError (other exceptions become Runtime
// errors with their text).
InterpreterError as_interpreter_error(std::exception_ptr failure);

// The exception converted by the interpreter without a location.
ZirError unlocated_error(const ZirInterpreter& interpreter, std::exception_ptr failure);

// "Worker error processing ticker {ticker}:\n{text}".
ZirError ticker_error(const Ticker& ticker, std::string text);
ZirError ticker_error(const Ticker& ticker, std::exception_ptr failure);

}  // namespace zir
