/*
 * Turns an InterpreterError into a ZirError that also carries the place in the script. The visit
 * picks a handler by the alternative held in the payload; the handler words the message and, for
 * some kinds, a help text, and a shared lambda joins these with the location and source line and
 * passes them to ZirError::annotated. That function throws for kinds without an annotation, so the
 * handlers name annotated kinds only.
 */
#include "zir/error/located_error.h"

#include "common/overloaded.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zir {
namespace {

using quenlor::Overloaded;

// Piece i of the message cut at blanks, colons and parentheses (every such
// character ends a piece, so neighbouring separators give empty pieces), or
// "?" when there are not that many pieces.
std::string message_piece(std::string_view message, std::size_t wanted) {
  std::size_t piece = 0;
  std::size_t start = 0;
  // The loop runs one step past the last character so that the end of the text closes the last
  // piece just as a separator would. An empty message therefore has an empty piece 0, and asking
  // for piece 1 gives "?".
  for (std::size_t i = 0; i <= message.size(); ++i) {
    const bool end = i == message.size();
    // The test of end comes first because message[i] must not be read at i == size().
    const bool separator = !end && (message[i] == ' ' || message[i] == ':' || message[i] == '(' || message[i] == ')');
    if (!end && !separator) continue;
    if (piece == wanted) return std::string(message.substr(start, i - start));
    ++piece;
    start = i + 1;
  }
  return "?";
}

// Gives the same form as quoted_name in zir_error.cpp. Errors built here and by the ZirError
// factories read alike only while both stay in step.
std::string backquoted(std::string_view name) {
  std::string out = "`";
  out += name;
  out += '`';
  return out;
}

}  // namespace

ZirError to_zir_error(InterpreterError error, Location location, std::string source_line) {
  using IE = InterpreterError;
  using Help = std::optional<std::string>;
  // Moves location and source_line out of the enclosing function's parameters, so it may run only
  // once per conversion. The visit keeps to that, since it calls exactly one handler and each
  // handler calls this once.
  const auto annotated = [&](ZirErrorKind kind, std::string message, Help help, BoxedError source = {}) {
    return ZirError::annotated(kind,
                               ErrorAnnotation{std::move(message), std::move(location), std::move(source_line),
                                               std::move(help)},
                               std::move(source));
  };
  const std::string full_text = error.text();
  // A handler that names its type wins over the generic one at the end, because overload
  // resolution prefers a non-template on an equal match. A new payload alternative without its own
  // handler compiles and is reported as Runtime.
  return std::visit(
      Overloaded{
          [&](const IE::Runtime& e) { return annotated(ZirErrorKind::Runtime, e.message, std::nullopt); },
          [&](const IE::TypeError& e) { return annotated(ZirErrorKind::TypeError, e.message, std::nullopt); },
          [&](const IE::InvalidOperation& e) {
            return annotated(ZirErrorKind::InvalidOperation, e.message, std::nullopt);
          },
          [&](const IE::UnknownFunction& e) {
            return annotated(ZirErrorKind::UnknownFunction, "unknown function " + backquoted(e.name),
                             "check if the function name is spelled correctly");
          },
          [&](const IE::InvalidFunctionArguments& e) {
            return annotated(ZirErrorKind::InvalidFunctionArguments,
                             "invalid arguments for function " + backquoted(e.function) + ": " + e.message,
                             std::nullopt);
          },
          [&](const IE::UndefinedVariable& e) {
            return annotated(ZirErrorKind::UndefinedVariable, "undefined variable " + backquoted(e.name),
                             "check if the variable is declared before use");
          },
          [&](const IE::IndexOutOfBounds& e) {
            // Both numbers are picked out of the text by position, so this depends on its wording.
            // In a text shaped like "Index 7 out of bounds: 3", piece 1 is 7, piece 4 is "bounds",
            // the colon and the blank after it enclose an empty piece 5, and piece 6 is 3.
            return annotated(ZirErrorKind::IndexOutOfBounds,
                             "index " + message_piece(e.message, 1) + " out of bounds (length: " +
                                 message_piece(e.message, 6) + ")",
                             "ensure the index is within the valid range");
          },
          [&](const IE::UnknownClass& e) {
            return annotated(ZirErrorKind::UnknownClass, "unknown class " + backquoted(e.name),
                             "check if the class name is spelled correctly");
          },
          [&](const IE::MethodNotFound& e) {
            return annotated(ZirErrorKind::MethodNotFound,
                             "method " + backquoted(e.method) + " not found on class " + backquoted(e.class_name),
                             "check if the method name is spelled correctly");
          },
          [&](const IE::PropertyNotFound& e) {
            return annotated(ZirErrorKind::PropertyNotFound,
                             "property " + backquoted(e.property) + " not found on class " +
                                 backquoted(e.class_name),
                             "check if the property name is spelled correctly");
          },
          [&](const IE::InvalidPropertyValue& e) {
            return annotated(ZirErrorKind::InvalidPropertyValue,
                             "invalid value for property " + backquoted(e.property) + ": " + e.message,
                             std::nullopt);
          },
          [&](const IE::TensorError& e) {
            // The library error is copied into an exception pointer, so it outlives the payload
            // and source() can still return it.
            return annotated(ZirErrorKind::TensorError, "tensor operation error: " + std::string(e.error.what()),
                             "check array dimensions and data types", std::make_exception_ptr(e.error));
          },
          [&](const IE::DataFrameError& e) {
            return annotated(ZirErrorKind::DataFrameError,
                             "dataframe operation error: " + std::string(e.error.what()),
                             "check dataframe structure and column types", std::make_exception_ptr(e.error));
          },
          // Failures of data, feeds and brokers keep their full text.
          [&](const auto&) { return annotated(ZirErrorKind::Runtime, full_text, std::nullopt); },
      },
      error.payload());
}

}  // namespace zir
