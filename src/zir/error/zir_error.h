#pragma once
// ZirError: the user-facing error of the formula engine, what a parse or a
// run of a script reports. Most kinds carry an ErrorAnnotation (message,
// location, source line, optional help) and render it with a caret.
//
// Error mechanism of this library: ZirError is a value (returned) that is
// also a std::exception, so engine code may throw it and the edges catch it;
// what() is the same text as text(). Nothing here throws except
// ZirError::annotated with a kind that has no annotation (a programming
// error) and std::bad_alloc.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "zir/error/boxed_error.h"
#include "zir/error/error_annotation.h"
#include "zir/error/location.h"

namespace zir {

enum class ZirErrorKind : std::uint8_t {
  Parser,
  Runtime,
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
  TensorErrorRaw,     // the array library's error alone, no annotation
  DataFrameErrorRaw,  // the data-frame library's error alone, no annotation
  Other,              // any boxed error, no annotation
  WorkerError,        // a per-ticker worker task that failed: ticker and message
};

std::string_view to_string(ZirErrorKind kind);  // the variant name
bool has_annotation(ZirErrorKind kind);         // Parser .. DataFrameError

class ZirError : public std::exception {
 public:
  static ZirError parser(std::string message, std::optional<std::string> help, BoxedError source, Location location,
                         std::string source_line);
  static ZirError runtime(std::string message, std::optional<std::string> help, BoxedError source, Location location,
                          std::string source_line);
  static ZirError type_error(std::string message, std::optional<std::string> help, Location location,
                             std::string source_line);
  static ZirError invalid_operation(std::string message, Location location, std::string source_line);
  // "unknown function `{name}`", help "check if the function name is spelled correctly"
  static ZirError unknown_function(std::string_view name, Location location, std::string source_line);
  // "unknown class `{name}`", help "check if the class name is spelled correctly"
  static ZirError unknown_class(std::string_view name, Location location, std::string source_line);
  // "undefined variable `{name}`", help "check if the variable is declared before use"
  static ZirError undefined_variable(std::string_view name, Location location, std::string source_line);
  // "invalid arguments for function `{function}`: {message}"
  static ZirError invalid_function_args(std::string_view function, std::string_view message, Location location,
                                        std::string source_line);
  // "tensor operation error: {error text}", help "check array dimensions and data types"; error kept as source
  static ZirError tensor_error(BoxedError error, Location location, std::string source_line);

  // Any annotated kind (Parser .. DataFrameError) with a ready annotation.
  // For TensorError and DataFrameError, source is the wrapped library error.
  static ZirError annotated(ZirErrorKind kind, ErrorAnnotation annotation, BoxedError source = {});
  static ZirError tensor_error_raw(BoxedError error);
  static ZirError data_frame_error_raw(BoxedError error);
  static ZirError other(BoxedError error);
  static ZirError worker_error(std::string ticker, std::string message);

  ZirErrorKind kind() const noexcept { return kind_; }
  // Null for TensorErrorRaw, DataFrameErrorRaw, Other and WorkerError.
  const ErrorAnnotation* annotation() const noexcept { return annotation_ ? &*annotation_ : nullptr; }
  // The stored error: the optional source of Parser/Runtime/TypeError, the
  // library error of the tensor and data-frame kinds, the error of Other.
  const BoxedError& wrapped_error() const noexcept { return error_; }
  // The cause: the stored source of Parser/Runtime/TypeError, the library
  // error itself for TensorError/DataFrameError, the wrapped error's own
  // cause for TensorErrorRaw and Other; none for every other kind.
  BoxedError source() const;
  const std::string& ticker() const noexcept { return ticker_; }           // WorkerError only
  const std::string& worker_message() const noexcept { return message_; }  // WorkerError only

  // The annotation's rendering, the wrapped error's own text, or for a
  // worker error "Worker error processing ticker {ticker}:\n{message}".
  const std::string& text() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }
  // Diagnostic form for logs: the variant name with its fields by name.
  std::string debug_string() const;

 private:
  ZirError(ZirErrorKind kind, std::optional<ErrorAnnotation> annotation, BoxedError error, std::string ticker,
           std::string message);

  ZirErrorKind kind_;
  std::optional<ErrorAnnotation> annotation_;
  BoxedError error_;
  std::string ticker_;
  std::string message_;
  std::string text_;
};

}  // namespace zir
