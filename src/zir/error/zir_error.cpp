/*
 * Builds ZirError values and answers questions about them. Every factory ends in the one private
 * constructor, which stores the parts and renders text_ once, so text() and what() only read a
 * finished string. Which parts are filled depends on the kind: an annotation, a wrapped error, or
 * a ticker with its message. source() and debug_string() switch on the kind to know which parts to
 * read, and several tests rely on the order of the enumerators.
 */
#include "zir/error/zir_error.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace zir {
namespace {

// Takes the parts in ErrorAnnotation's field order, with help last, whereas the factories that
// accept a help text take it before the location. Message and source line are both plain strings,
// so swapping them would compile.
ErrorAnnotation make_annotation(std::string message, Location location, std::string source_line,
                                std::optional<std::string> help) {
  return ErrorAnnotation{std::move(message), std::move(location), std::move(source_line), std::move(help)};
}

// The prefix must bring its own trailing blank: "unknown class " and "Foo" give "unknown class
// `Foo`".
std::string quoted_name(std::string_view prefix, std::string_view name) {
  std::string out(prefix);
  out += '`';
  out += name;
  out += '`';
  return out;
}

}  // namespace

std::string_view to_string(ZirErrorKind kind) {
  // Indexed by the enumerator's value, so the order must match ZirErrorKind exactly:
  // InvalidOperation is 6 and finds the seventh name. A new kind needs its name at the same
  // position and a larger array size.
  static constexpr std::array<std::string_view, 18> names = {
      "Parser",          "Runtime",        "TypeError",         "UnknownFunction", "InvalidFunctionArguments",
      "UndefinedVariable", "InvalidOperation", "IndexOutOfBounds", "UnknownClass",   "MethodNotFound",
      "PropertyNotFound", "InvalidPropertyValue", "TensorError",  "DataFrameError",  "TensorErrorRaw",
      "DataFrameErrorRaw", "Other",          "WorkerError",
  };
  return names[static_cast<std::size_t>(kind)];
}

// Relies on the annotated kinds standing first in the enum. A new annotated kind has to go before
// DataFrameError or this bound has to move.
bool has_annotation(ZirErrorKind kind) { return kind <= ZirErrorKind::DataFrameError; }

ZirError::ZirError(ZirErrorKind kind, std::optional<ErrorAnnotation> annotation, BoxedError error,
                   std::string ticker, std::string message)
    : kind_(kind),
      annotation_(std::move(annotation)),
      error_(std::move(error)),
      ticker_(std::move(ticker)),
      message_(std::move(message)) {
  // Reads the members, since the parameters have already been moved from. The annotation takes
  // precedence, so an annotated error that also wraps another shows only the annotation here, and
  // the wrapped one is reached through wrapped_error() or source().
  if (annotation_) {
    text_ = annotation_->render();
  } else if (kind_ == ZirErrorKind::WorkerError) {
    text_ = "Worker error processing ticker " + ticker_ + ":\n" + message_;
  } else {
    text_ = boxed_error_text(error_);
  }
}

ZirError ZirError::parser(std::string message, std::optional<std::string> help, BoxedError source, Location location,
                          std::string source_line) {
  // The two empty arguments are the ticker and worker message. The error's own message lives in
  // the annotation, so worker_message() is empty for this kind.
  return ZirError(ZirErrorKind::Parser,
                  make_annotation(std::move(message), std::move(location), std::move(source_line), std::move(help)),
                  std::move(source), {}, {});
}

ZirError ZirError::runtime(std::string message, std::optional<std::string> help, BoxedError source,
                           Location location, std::string source_line) {
  return ZirError(ZirErrorKind::Runtime,
                  make_annotation(std::move(message), std::move(location), std::move(source_line), std::move(help)),
                  std::move(source), {}, {});
}

ZirError ZirError::type_error(std::string message, std::optional<std::string> help, Location location,
                              std::string source_line) {
  return ZirError(ZirErrorKind::TypeError,
                  make_annotation(std::move(message), std::move(location), std::move(source_line), std::move(help)),
                  {}, {}, {});
}

ZirError ZirError::invalid_operation(std::string message, Location location, std::string source_line) {
  return ZirError(ZirErrorKind::InvalidOperation,
                  make_annotation(std::move(message), std::move(location), std::move(source_line), std::nullopt), {},
                  {}, {});
}

ZirError ZirError::unknown_function(std::string_view name, Location location, std::string source_line) {
  return ZirError(ZirErrorKind::UnknownFunction,
                  make_annotation(quoted_name("unknown function ", name), std::move(location), std::move(source_line),
                                  "check if the function name is spelled correctly"),
                  {}, {}, {});
}

ZirError ZirError::unknown_class(std::string_view name, Location location, std::string source_line) {
  return ZirError(ZirErrorKind::UnknownClass,
                  make_annotation(quoted_name("unknown class ", name), std::move(location), std::move(source_line),
                                  "check if the class name is spelled correctly"),
                  {}, {}, {});
}

ZirError ZirError::undefined_variable(std::string_view name, Location location, std::string source_line) {
  return ZirError(ZirErrorKind::UndefinedVariable,
                  make_annotation(quoted_name("undefined variable ", name), std::move(location),
                                  std::move(source_line), "check if the variable is declared before use"),
                  {}, {}, {});
}

ZirError ZirError::invalid_function_args(std::string_view function, std::string_view message, Location location,
                                         std::string source_line) {
  std::string text = quoted_name("invalid arguments for function ", function);
  text += ": ";
  text += message;
  return ZirError(ZirErrorKind::InvalidFunctionArguments,
                  make_annotation(std::move(text), std::move(location), std::move(source_line), std::nullopt), {}, {},
                  {});
}

ZirError ZirError::tensor_error(BoxedError error, Location location, std::string source_line) {
  // The text is built in its own statement because error is moved into the constructor call below.
  std::string text = "tensor operation error: " + boxed_error_text(error);
  return ZirError(ZirErrorKind::TensorError,
                  make_annotation(std::move(text), std::move(location), std::move(source_line),
                                  "check array dimensions and data types"),
                  std::move(error), {}, {});
}

ZirError ZirError::annotated(ZirErrorKind kind, ErrorAnnotation annotation, BoxedError source) {
  // Stops TensorErrorRaw and the kinds after it. They would otherwise get an annotation that the
  // constructor renders but debug_string() leaves out.
  if (!has_annotation(kind)) throw std::invalid_argument("ZirError::annotated: kind carries no annotation");
  return ZirError(kind, std::move(annotation), std::move(source), {}, {});
}

ZirError ZirError::tensor_error_raw(BoxedError error) {
  return ZirError(ZirErrorKind::TensorErrorRaw, std::nullopt, std::move(error), {}, {});
}

ZirError ZirError::data_frame_error_raw(BoxedError error) {
  return ZirError(ZirErrorKind::DataFrameErrorRaw, std::nullopt, std::move(error), {}, {});
}

ZirError ZirError::other(BoxedError error) {
  return ZirError(ZirErrorKind::Other, std::nullopt, std::move(error), {}, {});
}

ZirError ZirError::worker_error(std::string ticker, std::string message) {
  // The wrapped error stays empty, so the failure is known only by its ticker and message and
  // source() returns nothing.
  return ZirError(ZirErrorKind::WorkerError, std::nullopt, {}, std::move(ticker), std::move(message));
}

BoxedError ZirError::source() const {
  switch (kind_) {
    case ZirErrorKind::Parser:
    case ZirErrorKind::Runtime:
    case ZirErrorKind::TypeError:
    case ZirErrorKind::TensorError:
    case ZirErrorKind::DataFrameError:
      return error_;
    // The text of these kinds is already the wrapped error's text, so returning that error as the
    // cause would repeat it to a caller walking the chain. The step goes one level deeper instead.
    case ZirErrorKind::TensorErrorRaw:
    case ZirErrorKind::Other:
      return boxed_error_source(error_);
    // This also covers annotated kinds such as InvalidOperation. If annotated() was given a source
    // for one of them, wrapped_error() still returns it although source() does not.
    default:
      // The data-frame library's errors have no cause of their own.
      return {};
  }
}

std::string ZirError::debug_string() const {
  std::string out(to_string(kind_));
  // Marks a source that may be absent: "None" when the pointer is empty, otherwise the quoted text
  // inside "Some(...)".
  const auto boxed = [](const BoxedError& e) {
    return e ? "Some(" + debug_quote(boxed_error_text(e)) + ")" : std::string("None");
  };
  switch (kind_) {
    case ZirErrorKind::Parser:
    case ZirErrorKind::Runtime:
    case ZirErrorKind::TypeError:
    case ZirErrorKind::TensorError:
    case ZirErrorKind::DataFrameError: {
      // Parser, Runtime and TypeError are the first three enumerators, so this comparison picks
      // them out of the five kinds handled here. Their source may be missing and is printed as
      // Some or None, while the tensor and data-frame kinds print the library error's text
      // directly.
      const bool optional_source = kind_ <= ZirErrorKind::TypeError;
      out += " { annotation: " + annotation_->debug_string() + ", source: ";
      out += optional_source ? boxed(error_) : debug_quote(boxed_error_text(error_));
      out += " }";
      break;
    }
    case ZirErrorKind::TensorErrorRaw:
    case ZirErrorKind::DataFrameErrorRaw:
    case ZirErrorKind::Other:
      out += '(';
      out += debug_quote(boxed_error_text(error_));
      out += ')';
      break;
    case ZirErrorKind::WorkerError:
      out += " { ticker: " + debug_quote(ticker_) + ", message: " + debug_quote(message_) + " }";
      break;
    // The remaining kinds all carry an annotation, which is dereferenced without a test. A new
    // kind without one needs its own case above.
    default:
      out += " { annotation: " + annotation_->debug_string() + " }";
      break;
  }
  return out;
}

}  // namespace zir
