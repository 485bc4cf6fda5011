#pragma once
// Small bars and helpers shared by the context tests.
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"

namespace zir::testing {

// Plain-symbol tickers, in the order given.
inline std::vector<Ticker> symbols(std::initializer_list<const char*> names) {
  std::vector<Ticker> out;
  for (const char* name : names) out.push_back(Ticker::symbol(name));
  return out;
}

inline Array f64(std::vector<double> values) { return Array::from_vector(std::move(values)); }

// Five bars of one ticker.
inline std::shared_ptr<BarColumns> five_bars() {
  auto bars = std::make_shared<BarColumns>();
  bars->open = f64({10, 11, 12, 13, 14});
  bars->high = f64({12, 13, 14, 15, 16});
  bars->low = f64({9, 10, 11, 12, 13});
  bars->close = f64({11, 12, 13, 14, 15});
  bars->volume = Array::from_vector(std::vector<std::int64_t>{100, 200, 300, 400, 500});
  bars->dates = Array::from_vector(std::vector<std::int64_t>{1, 2, 3, 4, 5});
  return bars;
}

inline std::vector<double> doubles(const Value& value) {
  const Array* array = value.get_if<Array>();
  return array == nullptr ? std::vector<double>{} : array->to_f64_vector();
}

// The text of the InterpreterError that `action` throws, or "(no error)".
template <class F>
std::string error_text(F&& action) {
  try {
    action();
  } catch (const InterpreterError& error) {
    return error.text();
  }
  return "(no error)";
}

inline constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// A parameter declaration and parameter values, for the parameter tests.
inline ParamConfig config(std::string name, ParamType type) {
  return ParamConfig{std::move(name), std::move(type), std::nullopt, std::nullopt};
}
inline ParamValue integer(std::int64_t v) { return ParamValue{ParamValue::Integer{v}}; }
inline ParamValue number(double v) { return ParamValue{ParamValue::Number{v}}; }
inline ParamValue boolean(bool v) { return ParamValue{ParamValue::Boolean{v}}; }

}  // namespace zir::testing
