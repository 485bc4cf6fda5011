#include "builtin_call_fixture.h"

#include <gtest/gtest.h>

#include "zir/context/call_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/call_protocol.h"
#include "zir/functions/library/function_library.h"

namespace zir::testing {

std::shared_ptr<const BarColumns> bars_at(std::vector<std::int64_t> dates, BarSize size) {
  auto bars = std::make_shared<BarColumns>();
  std::vector<double> close(dates.size());
  for (std::size_t i = 0; i < close.size(); ++i) close[i] = static_cast<double>(i + 1);
  bars->open = Array::from_span<double>(close, Shape::vector(close.size()));
  bars->high = bars->open;
  bars->low = bars->open;
  bars->close = bars->open;
  bars->volume = Array::zeros(Shape::vector(close.size()), DType::I64);
  bars->dates = Array::from_vector(std::move(dates));
  bars->bar_size = size;
  return bars;
}

std::shared_ptr<const BarColumns> batch_at(const std::vector<std::vector<std::int64_t>>& rows) {
  auto bars = std::make_shared<BarColumns>();
  const std::size_t length = rows.empty() ? 0 : rows.front().size();
  std::vector<std::int64_t> dates;
  for (const auto& row : rows) dates.insert(dates.end(), row.begin(), row.end());
  const Shape shape{rows.size(), length};
  bars->close = Array::full(shape, 1.0, DType::F64);
  bars->open = bars->high = bars->low = bars->close;
  bars->volume = Array::zeros(shape, DType::I64);
  bars->dates = Array::from_vector(std::move(dates), shape);
  return bars;
}

HandlerCall::HandlerCall() = default;

HandlerCall::HandlerCall(std::shared_ptr<const BarColumns> bars, const Ticker& ticker) {
  context_.data().set_current_data_from_foreign(std::move(bars), ticker);
}

Value HandlerCall::operator()(BuiltinHandler handler, std::vector<Value> arguments) {
  CallContext call(context_);
  return handler(call, arguments);
}

Value HandlerCall::protocol(BuiltinHandler handler, std::vector<Value> arguments) {
  CallContext call(context_);
  const CloseReader read_close = [this]() -> std::optional<Array> {
    try {
      Value close = context_.get_reserved_variable(ReservedVariable::Close);
      if (const Array* array = close.get_if<Array>()) return *array;
    } catch (const InterpreterError&) {
    }
    return std::nullopt;
  };
  return call_builtin(handler, call, std::move(arguments), read_close);
}

std::string error_text(const std::function<Value()>& call) {
  try {
    call();
  } catch (const InterpreterError& error) {
    return error.text();
  } catch (const ArrayError& error) {
    return std::string(error.message());
  }
  return "<no error>";
}

ScriptOutcome run_with_builtins(const std::string& script, std::shared_ptr<const BarColumns> bars) {
  DataLoader loader;
  if (bars) {
    loader = [bars](ZirContext& context) { context.data().install_current_data(bars, std::string("TEST")); };
  }
  InterpreterServices services;
  services.functions = &function_registry();
  return run_script({script, std::nullopt}, ZirContext(), loader, services);
}

std::string variable(const ScriptOutcome& outcome, const std::string& name) {
  const Value* value = outcome.context.get_variable(name);
  return value == nullptr ? "<undefined>" : value->debug_string();
}

std::vector<std::int64_t> i64_elements(const Value& value) {
  const Array* array = value.get_if<Array>();
  EXPECT_NE(array, nullptr) << value.debug_string();
  if (array == nullptr) return {};
  EXPECT_EQ(array->dtype(), DType::I64) << value.debug_string();
  return array->to_i64_vector();
}

std::vector<double> f64_elements(const Value& value) {
  const Array* array = value.get_if<Array>();
  EXPECT_NE(array, nullptr) << value.debug_string();
  if (array == nullptr) return {};
  return array->to_f64_vector();
}

}  // namespace zir::testing
