#include "zir/functions/builtin_fixture.h"

#include <gtest/gtest.h>

#include "zir/functions/call_protocol.h"
#include "zir/functions/library/function_library.h"

namespace zir::testing {

Value f64(std::initializer_list<double> values) { return Value(Array::from_list<double>(values)); }
Value f32(std::initializer_list<float> values) { return Value(Array::from_list<float>(values)); }
Value i64(std::initializer_list<std::int64_t> values) { return Value(Array::from_list<std::int64_t>(values)); }
Value u8(std::initializer_list<std::uint8_t> values) { return Value(Array::from_list<std::uint8_t>(values)); }

Value f64_rows(std::initializer_list<std::initializer_list<double>> rows) {
  std::vector<double> all;
  std::size_t bars = 0;
  for (const auto& row : rows) {
    bars = row.size();
    all.insert(all.end(), row.begin(), row.end());
  }
  return Value(Array::from_vector(std::move(all), Shape{rows.size(), bars}));
}

std::shared_ptr<const BarColumns> bars_with(const Array& high, const Array& low, const Array& close) {
  auto bars = std::make_shared<BarColumns>();
  bars->open = close;
  bars->high = high;
  bars->low = low;
  bars->close = close;
  bars->volume = Array::full(close.shape(), 1000.0, DType::I64);
  const std::size_t n = close.shape().last_dim();
  std::vector<std::int64_t> dates;
  const std::size_t rows = close.element_count() / (n == 0 ? 1 : n);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t i = 0; i < n; ++i) dates.push_back(1704153600 + static_cast<std::int64_t>(i) * 86400);
  bars->dates = Array::from_vector(std::move(dates), close.shape());
  return bars;
}

std::shared_ptr<const BarColumns> eight_bars() {
  const Array close = Array::from_list<double>({10, 11, 12, 13, 14, 15, 16, 17});
  return bars_with(add(close, 1.0), subtract(close, 1.0), close);
}

BuiltinCalls::BuiltinCalls() = default;

BuiltinCalls::BuiltinCalls(std::shared_ptr<const BarColumns> bars) {
  context_.data().install_current_data(std::move(bars), std::string("TEST"));
}

Value BuiltinCalls::call(std::string_view name, std::vector<Value> arguments) {
  const BuiltinHandler handler = function_registry().lookup(name);
  if (handler == nullptr) throw InterpreterError(InterpreterError::UnknownFunction{std::string(name)});
  const CloseReader read_close = [this]() -> std::optional<Array> {
    const std::shared_ptr<const BarColumns>& bars = context_.data().current_data();
    if (!bars) return std::nullopt;
    return bars->close;
  };
  CallContext call(context_);
  return call_builtin(handler, call, std::move(arguments), read_close);
}

std::string BuiltinCalls::show(std::string_view name, std::vector<Value> arguments) {
  try {
    return call(name, std::move(arguments)).debug_string();
  } catch (const InterpreterError& error) {
    return "error: " + error.text();
  }
}

std::string BuiltinCalls::show_handler(std::string_view name, std::vector<Value> arguments) {
  const BuiltinHandler handler = function_registry().lookup(name);
  if (handler == nullptr) return "error: unknown function";
  CallContext call(context_);
  try {
    return handler(call, arguments).debug_string();
  } catch (const InterpreterError& error) {
    return "error: " + error.text();
  } catch (const ArrayError& error) {
    return "error: " + std::string(error.message());
  }
}

std::string error_text(const ScriptOutcome& outcome) {
  if (outcome.ok()) return "<no error>";
  if (outcome.error) {
    const ErrorAnnotation* annotation = outcome.error->annotation();
    return annotation != nullptr ? annotation->message : outcome.error->text();
  }
  return outcome.data_error;
}

ScriptOutcome run_with_library(std::string_view script, std::shared_ptr<const BarColumns> bars,
                               std::optional<EvaluationLimits> limits) {
  InterpreterServices services;
  services.functions = &function_registry();
  DataLoader load;
  if (bars) load = [bars](ZirContext& context) { context.data().install_current_data(bars, std::string("TEST")); };
  ZirContext context;
  if (limits) context.set_limits(*limits);
  return run_script({std::string(script), std::nullopt}, std::move(context), load, services);
}

std::string variable(const ScriptOutcome& outcome, std::string_view name) {
  const Value* value = outcome.context.get_variable(name);
  if (value == nullptr) return "<undefined>";
  return value->is(ValueKind::HotArray) ? ZirContext::dehot_array(*value).debug_string() : value->debug_string();
}

}  // namespace zir::testing
