/*
 * Builds hand-made bars and array values for tests, and turns the outcome of a built-in call or a
 * script run into something a test can compare. Direct calls take the handler from the function
 * registry and run it over one context kept for the life of the object, so what a call records is
 * there for the next one. The text forms go through one helper that catches the library's errors,
 * while mistakes in the test itself escape as std::invalid_argument. Script runs start from a new
 * context each time and get their bars from a loader.
 */
#include "calls_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "zir/error/interpreter_error.h"
#include "zir/functions/call_protocol.h"
#include "zir/functions/library/function_library.h"

namespace zir::testing {

std::shared_ptr<const BarColumns> bars_with_close(std::vector<double> close) {
  return batch_with_close({std::move(close)});
}

std::shared_ptr<const BarColumns> batch_with_close(const std::vector<std::vector<double>>& rows) {
  auto bars = std::make_shared<BarColumns>();
  const std::size_t length = rows.empty() ? 0 : rows[0].size();
  std::vector<double> open, high, low, close;
  std::vector<std::int64_t> volume, dates;
  for (const std::vector<double>& row : rows) {
    // The shape below is built from the first row's length alone, so a row of another length must
    // stop here.
    if (row.size() != length) throw std::invalid_argument("rows of different lengths");
    for (std::size_t i = 0; i < row.size(); ++i) {
      close.push_back(row[i]);
      open.push_back(row[i] - 0.5);
      high.push_back(row[i] + 1);
      low.push_back(row[i] - 1);
      // The index restarts with each row, so the tickers of a batch share the same dates and
      // volumes; only the prices differ.
      volume.push_back(static_cast<std::int64_t>(i + 1) * 1000);
      dates.push_back(1704153600 + static_cast<std::int64_t>(i) * 86400);
    }
  }
  // One row gives a plain vector, not a [1, n] batch, so bars_with_close({1, 2, 3}) has shape [3],
  // while {{1, 2}, {3, 4}} has shape [2, 2] with the closes laid out 1, 2, 3, 4.
  const Shape shape = rows.size() == 1 ? Shape::vector(length) : Shape{rows.size(), length};
  bars->open = Array::from_vector(std::move(open), shape);
  bars->high = Array::from_vector(std::move(high), shape);
  bars->low = Array::from_vector(std::move(low), shape);
  bars->close = Array::from_vector(std::move(close), shape);
  bars->volume = Array::from_vector(std::move(volume), shape);
  bars->dates = Array::from_vector(std::move(dates), shape);
  return bars;
}

Value f64s(std::initializer_list<double> values) { return Value(Array::from_list<double>(values)); }
Value f32s(std::initializer_list<float> values) { return Value(Array::from_list<float>(values)); }
Value i64s(std::initializer_list<std::int64_t> values) { return Value(Array::from_list<std::int64_t>(values)); }
Value u8s(std::initializer_list<std::uint8_t> values) { return Value(Array::from_list<std::uint8_t>(values)); }

Value f64_rows(const std::vector<std::vector<double>>& rows) {
  std::vector<double> flat;
  for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  return Value(Array::from_vector(std::move(flat), Shape{rows.size(), rows.empty() ? 0 : rows[0].size()}));
}

std::vector<double> elements(const Value& value) {
  if (const Array* array = value.get_if<Array>()) return array->to_f64_vector();
  return {value.to_double()};
}

BuiltinCalls::BuiltinCalls(std::shared_ptr<const BarColumns> bars) {
  if (bars) context_.data().install_current_data(std::move(bars), std::string("TEST"));
}

namespace {

BuiltinHandler handler_of(std::string_view name) {
  const BuiltinHandler handler = function_registry().lookup(name);
  // A misspelt key throws a type that shown() does not catch, so it fails the test instead of
  // passing for a built-in's error text.
  if (handler == nullptr) throw std::invalid_argument("no built-in " + std::string(name));
  return handler;
}

template <class F>
std::string shown(F&& f) {
  try {
    return f().debug_string();
  } catch (const InterpreterError& error) {
    return "error: " + error.text();
  } catch (const ArrayError& error) {
    return "error: " + InterpreterError(error).text();
  }
}

}  // namespace

Value BuiltinCalls::value(std::string_view name, std::vector<Value> arguments) {
  CallContext call(context_);
  try {
    return handler_of(name)(call, arguments);
  } catch (const ArrayError& error) {
    throw InterpreterError(error);
  }
}

std::string BuiltinCalls::show(std::string_view name, std::vector<Value> arguments) {
  return shown([&] { return value(name, std::move(arguments)); });
}

std::string BuiltinCalls::show_with_retry(std::string_view name, std::vector<Value> arguments) {
  CallContext call(context_);
  // Looks up the bars when it is called, not when it is made, and gives nothing when the context
  // has none.
  const CloseReader close = [this]() -> std::optional<Array> {
    const auto& bars = context_.data().current_data();
    if (!bars) return std::nullopt;
    return bars->close;
  };
  return shown([&] { return call_builtin(handler_of(name), call, std::move(arguments), close); });
}

ScriptOutcome run_with_builtins(std::string script, std::shared_ptr<const BarColumns> bars) {
  InterpreterServices services;
  services.functions = &function_registry();
  // Holds its own share of the bars, so they live as long as the loader does.
  const DataLoader load = [bars](ZirContext& context) {
    if (bars) context.data().install_current_data(bars, std::string("TEST"));
  };
  return run_script({std::move(script), std::nullopt}, ZirContext(), load, services);
}

// Goes from the most specific text to the least: the annotation's message, then the error's own
// text, and the data stage's text only when there is no interpreter error.
std::string error_of(const ScriptOutcome& outcome) {
  if (outcome.ok()) return "ok";
  if (outcome.error) {
    if (const ErrorAnnotation* annotation = outcome.error->annotation()) return annotation->message;
    return outcome.error->text();
  }
  return outcome.data_error;
}

std::string variable(const ScriptOutcome& outcome, std::string_view name) {
  const Value* value = outcome.context.get_variable(name);
  return value == nullptr ? "<undefined>" : value->debug_string();
}

}  // namespace zir::testing
