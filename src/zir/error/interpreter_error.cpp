/*
 * Gives InterpreterError its two written forms, the user text and the log form, and its links to a
 * cause and a context. render runs in the constructor and its result is stored, so text(), what()
 * and to_string only hand out that string. diagnostic formats the payload anew at each call,
 * starting from the variant's name. Both visit the payload by type, while the name comes from its
 * index through kind(). with_context moves the whole error into a ContextError, which then reports
 * it as its source.
 */
#include "zir/error/interpreter_error.h"

#include "common/overloaded.h"
#include "zir/error/error_annotation.h"

namespace zir {

namespace {

using quenlor::Overloaded;

// Joins the parts in order into one new string. The parts are only views, so each text must live
// until the call returns, which holds for temporaries written inside the braces.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out += part;
  return out;
}

}  // namespace

// The switch has no default, so compilers can warn about an enumerator added without a name; "?"
// is left for values cast from outside the enumeration.
std::string_view transient_data_error_kind_name(TransientDataErrorKind kind) noexcept {
  switch (kind) {
    case TransientDataErrorKind::Timeout: return "Timeout";
    case TransientDataErrorKind::Connection: return "Connection";
    case TransientDataErrorKind::Upstream: return "Upstream";
    case TransientDataErrorKind::Pacing: return "Pacing";
  }
  return "?";
}

// diagnostic passes kind(), a cast of the payload's index, so Kind and Payload must list the
// variants in the same order. Index 5, for example, is HistoricalCancelled in both; a variant
// inserted into just one would shift the names after it.
std::string_view interpreter_error_kind_name(InterpreterError::Kind kind) noexcept {
  using K = InterpreterError::Kind;
  switch (kind) {
    case K::Runtime: return "Runtime";
    case K::LiveFeedUnavailable: return "LiveFeedUnavailable";
    case K::BrokerQueryUnavailable: return "BrokerQueryUnavailable";
    case K::BrokerOrderRejected: return "BrokerOrderRejected";
    case K::TransientData: return "TransientData";
    case K::HistoricalCancelled: return "HistoricalCancelled";
    case K::TypeError: return "TypeError";
    case K::UnknownFunction: return "UnknownFunction";
    case K::InvalidFunctionArguments: return "InvalidFunctionArguments";
    case K::UndefinedVariable: return "UndefinedVariable";
    case K::InvalidOperation: return "InvalidOperation";
    case K::IndexOutOfBounds: return "IndexOutOfBounds";
    case K::UnknownClass: return "UnknownClass";
    case K::MethodNotFound: return "MethodNotFound";
    case K::PropertyNotFound: return "PropertyNotFound";
    case K::InvalidPropertyValue: return "InvalidPropertyValue";
    case K::TensorError: return "TensorError";
    case K::DataFrameError: return "DataFrameError";
  }
  return "?";
}

InterpreterError InterpreterError::runtime(std::string message) {
  return InterpreterError(Runtime{std::move(message)});
}

// Both parameters are strings, so swapped arguments still compile and give a misleading text.
InterpreterError InterpreterError::invalid_args(std::string function, std::string message) {
  return InterpreterError(InvalidFunctionArguments{std::move(function), std::move(message)});
}

// Static and given the payload because the constructor calls it while text_ is still being
// initialised; payload_ is declared first and so is ready by then. There is no catch-all handler,
// so a variant added to Payload does not compile until it has a text here.
std::string InterpreterError::render(const Payload& payload) {
  using IE = InterpreterError;
  return std::visit(
      Overloaded{
          [](const IE::Runtime& e) { return concat({"Runtime error: ", e.message}); },
          [](const IE::LiveFeedUnavailable& e) {
            return concat({"Live feed unavailable: ", e.message});
          },
          [](const IE::BrokerQueryUnavailable& e) {
            return concat(
                {"Broker read-only query ", e.operation, " unavailable: ", e.message});
          },
          [](const IE::BrokerOrderRejected& e) {
            return concat({"Broker rejected order: ", e.message});
          },
          [](const IE::TransientData& e) {
            return concat({"Historical data temporarily unavailable (",
                           transient_data_error_kind_name(e.kind), "): ", e.message});
          },
          [](const IE::HistoricalCancelled&) {
            return std::string("Historical data preparation cancelled");
          },
          [](const IE::TypeError& e) { return concat({"Type error: ", e.message}); },
          [](const IE::UnknownFunction& e) { return concat({"Unknown function: ", e.name}); },
          [](const IE::InvalidFunctionArguments& e) {
            return concat({"Invalid arguments for function ", e.function, ": ", e.message});
          },
          [](const IE::UndefinedVariable& e) {
            return concat({"Variable not found: ", e.name});
          },
          [](const IE::InvalidOperation& e) {
            return concat({"Invalid operation: ", e.message});
          },
          [](const IE::IndexOutOfBounds& e) {
            return concat({"Array index out of bounds: ", e.message});
          },
          [](const IE::UnknownClass& e) { return concat({"Unknown class: ", e.name}); },
          [](const IE::MethodNotFound& e) {
            return concat({"Method `", e.method, "` not found on class `", e.class_name, "`"});
          },
          [](const IE::PropertyNotFound& e) {
            return concat(
                {"Property `", e.property, "` not found on class `", e.class_name, "`"});
          },
          [](const IE::InvalidPropertyValue& e) {
            return concat({"Invalid property value: ", e.property, " - ", e.message});
          },
          [](const IE::TensorError& e) { return std::string(e.error.what()); },
          [](const IE::DataFrameError& e) { return std::string(e.error.what()); },
      },
      payload);
}

std::string InterpreterError::diagnostic() const {
  using IE = InterpreterError;
  const std::string_view name = interpreter_error_kind_name(kind());
  // Expects a payload that is already quoted or formatted and adds only the name and parentheses,
  // as in TypeError("bad").
  const auto bare = [&](std::string_view payload) {
    return concat({name, "(", payload, ")"});
  };
  // Values are written as given, so strings must be quoted first. Two entries give, for example,
  // MethodNotFound { method: "Add", class: "Array" }.
  const auto fields = [&](std::initializer_list<std::pair<std::string_view, std::string>> list) {
    std::string out = concat({name, " { "});
    bool first = true;
    for (const auto& [field, value] : list) {
      if (!first) out += ", ";
      first = false;
      out += concat({field, ": ", value});
    }
    return out + " }";
  };
  return std::visit(
      Overloaded{
          [&](const IE::Runtime& e) { return bare(debug_quote(e.message)); },
          [&](const IE::LiveFeedUnavailable& e) { return bare(debug_quote(e.message)); },
          [&](const IE::BrokerQueryUnavailable& e) {
            return fields({{"operation", debug_quote(e.operation)}, {"message", debug_quote(e.message)}});
          },
          [&](const IE::BrokerOrderRejected& e) {
            // Uses the named-field form even for a single message, unlike Runtime or TypeError.
            return fields({{"message", debug_quote(e.message)}});
          },
          [&](const IE::TransientData& e) {
            return fields({{"kind", std::string(transient_data_error_kind_name(e.kind))},
                           {"message", debug_quote(e.message)}});
          },
          [&](const IE::HistoricalCancelled&) { return std::string(name); },
          [&](const IE::TypeError& e) { return bare(debug_quote(e.message)); },
          [&](const IE::UnknownFunction& e) { return bare(debug_quote(e.name)); },
          [&](const IE::InvalidFunctionArguments& e) {
            return fields({{"function", debug_quote(e.function)}, {"message", debug_quote(e.message)}});
          },
          [&](const IE::UndefinedVariable& e) { return bare(debug_quote(e.name)); },
          [&](const IE::InvalidOperation& e) { return bare(debug_quote(e.message)); },
          [&](const IE::IndexOutOfBounds& e) { return bare(debug_quote(e.message)); },
          [&](const IE::UnknownClass& e) { return bare(debug_quote(e.name)); },
          [&](const IE::MethodNotFound& e) {
            // The log field is called class although the member is class_name.
            return fields({{"method", debug_quote(e.method)}, {"class", debug_quote(e.class_name)}});
          },
          [&](const IE::PropertyNotFound& e) {
            return fields({{"property", debug_quote(e.property)}, {"class", debug_quote(e.class_name)}});
          },
          [&](const IE::InvalidPropertyValue& e) {
            return fields({{"property", debug_quote(e.property)}, {"message", debug_quote(e.message)}});
          },
          [&](const IE::TensorError& e) { return bare(e.error.diagnostic()); },
          [&](const IE::DataFrameError& e) {
            // FrameError has no diagnostic() as ArrayError does, so its form is built here:
            // DataFrameError(FrameError("text")).
            return bare(concat({"FrameError(", debug_quote(e.error.message()), ")"}));
          },
      },
      payload_);
}

const std::exception* InterpreterError::source() const noexcept {
  // ArrayError::source returns null, so the result is null for this variant too and a walk along
  // the causes ends here.
  if (const auto* tensor = std::get_if<TensorError>(&payload_)) return tensor->error.source();
  // Frame errors report no cause; the other variants have none.
  return nullptr;
}

// Callable only on an expiring error, as in std::move(error).with_context("..."). Payload and text
// are moved out, so the original's contents must not be relied on afterwards.
ContextError InterpreterError::with_context(std::string context) && {
  return ContextError(std::move(context), std::move(*this));
}

// Returns a copy, which stays valid after the error is gone.
std::string to_string(const InterpreterError& error) { return error.text(); }

}  // namespace zir
