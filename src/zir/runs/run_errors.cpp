/*
 * Turns a caught exception into an error value in two steps: it is rethrown and matched by type to
 * give an InterpreterError, which is then converted with an empty location or reduced to text
 * under a ticker's name.
 */
#include "zir/runs/run_errors.h"

#include <new>
#include <utility>

#include "zir/error/array_error.h"

namespace zir {

InterpreterError as_interpreter_error(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::bad_alloc&) {
    // Matched ahead of std::exception, its base class, whose handler would otherwise turn running
    // out of memory into an ordinary Runtime error.
    throw;
  } catch (const InterpreterError& error) {
    return error;
  } catch (const ArrayError& error) {
    return InterpreterError(error);
  } catch (const ZirError& error) {
    return InterpreterError(InterpreterError::Runtime{error.text()});
  } catch (const std::exception& error) {
    return InterpreterError(InterpreterError::Runtime{error.what()});
  } catch (...) {
    return InterpreterError(InterpreterError::Runtime{"unknown failure"});
  }
}

ZirError unlocated_error(const ZirInterpreter& interpreter, std::exception_ptr failure) {
  return interpreter.convert_error(as_interpreter_error(std::move(failure)), Location{});
}

ZirError ticker_error(const Ticker& ticker, std::string text) {
  return ZirError::worker_error(ticker.to_string(), std::move(text));
}

ZirError ticker_error(const Ticker& ticker, std::exception_ptr failure) {
  return ticker_error(ticker, as_interpreter_error(std::move(failure)).what());
}

}  // namespace zir
