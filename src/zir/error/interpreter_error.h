#pragma once

// InterpreterError: the one error type of formula evaluation and of everything
// that feeds the evaluator (values, operators, calls, script objects, array
// and data-frame operations, market data, the broker link, the backtester).
// It carries no source position; the evaluator frame adds one when it turns
// the error into a located ZirError.
//
// Mechanism: InterpreterError is a plain value (returned, stored, moved
// between threads) and also an exception: it derives from std::exception, so
// it can be thrown and caught as itself or as std::exception, whose what() is
// the error's text. with_context() wraps it under a context text (ContextError)
// that keeps it as its cause.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "zir/error/array_error.h"

namespace zir {

// Temporary failures of historical data, in this order.
enum class TransientDataErrorKind : std::uint8_t { Timeout, Connection, Upstream, Pacing };

// "Timeout", "Connection", "Upstream", "Pacing": both the text and the
// diagnostic form of a kind.
std::string_view transient_data_error_kind_name(TransientDataErrorKind kind) noexcept;

// Error of the data-frame layer: a message, shown as it is.
class FrameError : public std::runtime_error {
 public:
  explicit FrameError(const std::string& message) : std::runtime_error(message) {}
  std::string_view message() const noexcept { return what(); }
};

class ContextError;

class InterpreterError : public std::exception {
 public:
  // The 18 variants, in order. Text of each in the comment.
  struct Runtime {  // "Runtime error: {message}"
    std::string message;
  };
  struct LiveFeedUnavailable {  // "Live feed unavailable: {message}"
    std::string message;
  };
  struct BrokerQueryUnavailable {  // "Broker read-only query {operation} unavailable: {message}"
    std::string operation;
    std::string message;
  };
  struct BrokerOrderRejected {  // "Broker rejected order: {message}"
    std::string message;
  };
  struct TransientData {  // "Historical data temporarily unavailable ({kind}): {message}"
    TransientDataErrorKind kind;
    std::string message;
  };
  struct HistoricalCancelled {};  // "Historical data preparation cancelled"
  struct TypeError {              // "Type error: {message}"
    std::string message;
  };
  struct UnknownFunction {  // "Unknown function: {name}"
    std::string name;
  };
  struct InvalidFunctionArguments {  // "Invalid arguments for function {function}: {message}"
    std::string function;
    std::string message;
  };
  struct UndefinedVariable {  // "Variable not found: {name}"
    std::string name;
  };
  struct InvalidOperation {  // "Invalid operation: {message}"
    std::string message;
  };
  struct IndexOutOfBounds {  // "Array index out of bounds: {message}"
    std::string message;
  };
  struct UnknownClass {  // "Unknown class: {name}"
    std::string name;
  };
  struct MethodNotFound {  // "Method `{method}` not found on class `{class}`"
    std::string method;
    std::string class_name;
  };
  struct PropertyNotFound {  // "Property `{property}` not found on class `{class}`"
    std::string property;
    std::string class_name;
  };
  struct InvalidPropertyValue {  // "Invalid property value: {property} - {message}"
    std::string property;
    std::string message;
  };
  struct TensorError {  // the array error's own text
    ArrayError error;
  };
  struct DataFrameError {  // the frame error's own text
    FrameError error;
  };

  using Payload =
      std::variant<Runtime, LiveFeedUnavailable, BrokerQueryUnavailable, BrokerOrderRejected,
                   TransientData, HistoricalCancelled, TypeError, UnknownFunction,
                   InvalidFunctionArguments, UndefinedVariable, InvalidOperation,
                   IndexOutOfBounds, UnknownClass, MethodNotFound, PropertyNotFound,
                   InvalidPropertyValue, TensorError, DataFrameError>;

  // Same order as Payload.
  enum class Kind : std::uint8_t {
    Runtime,
    LiveFeedUnavailable,
    BrokerQueryUnavailable,
    BrokerOrderRejected,
    TransientData,
    HistoricalCancelled,
    TypeError,
    UnknownFunction,
    InvalidFunctionArguments,
    UndefinedVariable,
    InvalidOperation,
    IndexOutOfBounds,
    UnknownClass,
    MethodNotFound,
    PropertyNotFound,
    InvalidPropertyValue,
    TensorError,
    DataFrameError,
  };

  // Built directly from any variant (or a Payload):
  // InterpreterError(InterpreterError::TypeError{"..."}).
  template <class P>
    requires std::is_constructible_v<Payload, P&&> &&
             (!std::is_same_v<std::remove_cvref_t<P>, ArrayError>) &&
             (!std::is_same_v<std::remove_cvref_t<P>, FrameError>)
  InterpreterError(P&& payload)  // NOLINT: implicit by design
      : payload_(std::forward<P>(payload)), text_(render(payload_)) {}

  // A failing library call propagates unchanged.
  InterpreterError(ArrayError error)  // NOLINT: implicit by design
      : InterpreterError(TensorError{std::move(error)}) {}
  InterpreterError(FrameError error)  // NOLINT: implicit by design
      : InterpreterError(DataFrameError{std::move(error)}) {}

  static InterpreterError runtime(std::string message);
  static InterpreterError invalid_args(std::string function, std::string message);

  Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
  const Payload& payload() const noexcept { return payload_; }
  template <class P>
  const P* get_if() const noexcept {
    return std::get_if<P>(&payload_);
  }

  // The text of the error, exactly as shown to users.
  const std::string& text() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

  // For logs: the variant name, then its payload: Runtime("boom"),
  // TransientData { kind: Connection, message: "reset" }, HistoricalCancelled.
  std::string diagnostic() const;

  // The cause: array and frame errors are transparent wrappers, so this is
  // the wrapped error's own cause (which they never have); other variants
  // have none.
  const std::exception* source() const noexcept;

  // This error under a context text, kept as the context's cause.
  ContextError with_context(std::string context) &&;

 private:
  static std::string render(const Payload& payload);

  Payload payload_;
  std::string text_;
};

std::string_view interpreter_error_kind_name(InterpreterError::Kind kind) noexcept;

// The error's text.
std::string to_string(const InterpreterError& error);

// An InterpreterError under a context text: shows the context text alone and
// reports the InterpreterError as its source; catch it as ContextError to
// reach either.
class ContextError : public std::exception {
 public:
  ContextError(std::string context, InterpreterError cause)
      : context_(std::move(context)), cause_(std::move(cause)) {}

  const std::string& context() const noexcept { return context_; }
  const InterpreterError& cause() const noexcept { return cause_; }
  const char* what() const noexcept override { return context_.c_str(); }
  const std::exception* source() const noexcept { return &cause_; }

 private:
  std::string context_;
  InterpreterError cause_;
};

}  // namespace zir
