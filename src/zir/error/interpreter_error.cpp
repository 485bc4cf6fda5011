#include "zir/error/interpreter_error.h"

#include <cstdio>

namespace zir {

namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Text in double quotes with quotes, backslashes and control characters
// escaped, for diagnostic forms.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out += part;
  return out;
}

}  // namespace

std::string_view transient_data_error_kind_name(TransientDataErrorKind kind) noexcept {
  switch (kind) {
    case TransientDataErrorKind::Timeout: return "Timeout";
    case TransientDataErrorKind::Connection: return "Connection";
    case TransientDataErrorKind::Upstream: return "Upstream";
    case TransientDataErrorKind::Pacing: return "Pacing";
  }
  return "?";
}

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

InterpreterError InterpreterError::invalid_args(std::string function, std::string message) {
  return InterpreterError(InvalidFunctionArguments{std::move(function), std::move(message)});
}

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
  const auto bare = [&](std::string_view payload) {
    return concat({name, "(", payload, ")"});
  };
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
          [&](const IE::Runtime& e) { return bare(quoted(e.message)); },
          [&](const IE::LiveFeedUnavailable& e) { return bare(quoted(e.message)); },
          [&](const IE::BrokerQueryUnavailable& e) {
            return fields({{"operation", quoted(e.operation)}, {"message", quoted(e.message)}});
          },
          [&](const IE::BrokerOrderRejected& e) {
            return fields({{"message", quoted(e.message)}});
          },
          [&](const IE::TransientData& e) {
            return fields({{"kind", std::string(transient_data_error_kind_name(e.kind))},
                           {"message", quoted(e.message)}});
          },
          [&](const IE::HistoricalCancelled&) { return std::string(name); },
          [&](const IE::TypeError& e) { return bare(quoted(e.message)); },
          [&](const IE::UnknownFunction& e) { return bare(quoted(e.name)); },
          [&](const IE::InvalidFunctionArguments& e) {
            return fields({{"function", quoted(e.function)}, {"message", quoted(e.message)}});
          },
          [&](const IE::UndefinedVariable& e) { return bare(quoted(e.name)); },
          [&](const IE::InvalidOperation& e) { return bare(quoted(e.message)); },
          [&](const IE::IndexOutOfBounds& e) { return bare(quoted(e.message)); },
          [&](const IE::UnknownClass& e) { return bare(quoted(e.name)); },
          [&](const IE::MethodNotFound& e) {
            return fields({{"method", quoted(e.method)}, {"class", quoted(e.class_name)}});
          },
          [&](const IE::PropertyNotFound& e) {
            return fields({{"property", quoted(e.property)}, {"class", quoted(e.class_name)}});
          },
          [&](const IE::InvalidPropertyValue& e) {
            return fields({{"property", quoted(e.property)}, {"message", quoted(e.message)}});
          },
          [&](const IE::TensorError& e) { return bare(e.error.diagnostic()); },
          [&](const IE::DataFrameError& e) {
            return bare(concat({"FrameError(", quoted(e.error.message()), ")"}));
          },
      },
      payload_);
}

const std::exception* InterpreterError::source() const noexcept {
  if (const auto* tensor = std::get_if<TensorError>(&payload_)) return tensor->error.source();
  // Frame errors report no cause; the other variants have none.
  return nullptr;
}

ContextError InterpreterError::with_context(std::string context) && {
  return ContextError(std::move(context), std::move(*this));
}

std::string to_string(const InterpreterError& error) { return error.text(); }

}  // namespace zir
