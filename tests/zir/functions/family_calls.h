#pragma once
// What the tests of the statistics and indicator families share: a context
// with bars, calls of a built-in by name as the evaluator makes them (the
// registry's handler, then the coercion retries), the handler alone, and
// small array builders and comparisons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zir/context/call_context.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/call_protocol.h"
#include "zir/functions/library/function_library.h"

namespace zir::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline Array f64s(std::vector<double> values) { return Array::from_vector(std::move(values)); }
inline Array f32s(std::vector<float> values) { return Array::from_vector(std::move(values)); }
inline Array i64s(std::vector<std::int64_t> values) { return Array::from_vector(std::move(values)); }
inline Array u8s(std::vector<std::uint8_t> values) { return Array::from_vector(std::move(values)); }
// Rows of equal length stacked into tickers x bars.
inline Array rows_of(std::vector<std::vector<double>> rows) {
  std::vector<Array> parts;
  for (auto& row : rows) parts.push_back(f64s(std::move(row)));
  return Array::stack(parts);
}

// Bars with the given closes; open, high and low follow them and volume is
// 1000 + 10 i. Daily dates from 2024-01-02.
inline std::shared_ptr<BarColumns> bars_from_closes(const std::vector<double>& closes) {
  auto bars = std::make_shared<BarColumns>();
  std::vector<double> open, high, low;
  std::vector<std::int64_t> volume, dates;
  for (std::size_t i = 0; i < closes.size(); ++i) {
    open.push_back(closes[i] - 0.25);
    high.push_back(closes[i] + 1.0);
    low.push_back(closes[i] - 1.0);
    volume.push_back(1000 + 10 * static_cast<std::int64_t>(i));
    dates.push_back(1'704'153'600 + 86'400 * static_cast<std::int64_t>(i));
  }
  bars->open = f64s(open);
  bars->high = f64s(high);
  bars->low = f64s(low);
  bars->close = f64s(closes);
  bars->volume = i64s(volume);
  bars->dates = i64s(dates);
  return bars;
}

// A wandering price series of n bars (deterministic).
inline std::vector<double> wandering_closes(std::size_t n, double start = 100.0) {
  std::vector<double> closes(n);
  double price = start;
  for (std::size_t i = 0; i < n; ++i) {
    price += std::sin(0.37 * static_cast<double>(i)) * 1.5 + std::cos(0.11 * static_cast<double>(i) * i) * 0.8;
    closes[i] = price;
  }
  return closes;
}

class FamilyCalls {
 public:
  FamilyCalls() = default;
  explicit FamilyCalls(std::shared_ptr<const BarColumns> bars) { install(std::move(bars)); }

  void install(std::shared_ptr<const BarColumns> bars) {
    context_.data().install_current_data(std::move(bars), std::string("TEST"));
  }
  ZirContext& context() { return context_; }

  // The built-in as a script calls it: the handler, then the retries.
  Value call(std::string_view name, std::vector<Value> arguments) {
    const BuiltinHandler handler = function_registry().lookup(name);
    if (handler == nullptr) throw std::logic_error("no handler for " + std::string(name));
    CallContext call_context(context_);
    const CloseReader read_close = [this]() -> std::optional<Array> {
      try {
        Value close = context_.get_reserved_variable(ReservedVariable::Close);
        if (Array* array = close.get_if<Array>()) return *array;
      } catch (const InterpreterError&) {
      }
      return std::nullopt;
    };
    return call_builtin(handler, call_context, std::move(arguments), read_close);
  }

  // The handler alone, without the evaluator's retries.
  Value direct(std::string_view name, std::vector<Value> arguments) {
    const BuiltinHandler handler = function_registry().lookup(name);
    if (handler == nullptr) throw std::logic_error("no handler for " + std::string(name));
    CallContext call_context(context_);
    return handler(call_context, arguments);
  }

  // The text of the error of call() (with retries) or direct(), or
  // "(no error)".
  std::string error(std::string_view name, std::vector<Value> arguments) {
    return error_text([&] { call(name, std::move(arguments)); });
  }
  std::string direct_error(std::string_view name, std::vector<Value> arguments) {
    return error_text([&] { direct(name, std::move(arguments)); });
  }

  // The result as an array (a test failure otherwise).
  Array array(std::string_view name, std::vector<Value> arguments) {
    Value result = call(name, std::move(arguments));
    const Array* array = result.get_if<Array>();
    if (array == nullptr) {
      ADD_FAILURE() << name << " gave " << result.debug_string();
      return Array();
    }
    return *array;
  }
  std::vector<double> doubles(std::string_view name, std::vector<Value> arguments) {
    return array(name, std::move(arguments)).to_f64_vector();
  }

 private:
  template <class F>
  static std::string error_text(F&& action) {
    try {
      action();
    } catch (const InterpreterError& error) {
      return error.text();
    } catch (const ArrayError& error) {
      return std::string(error.message());
    }
    return "(no error)";
  }

  ZirContext context_;
};

// NaN positions must agree; values to `tolerance` relative (exact with 0).
inline ::testing::AssertionResult same_series(const std::vector<double>& actual, const std::vector<double>& expected,
                                              double tolerance = 0.0) {
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure() << "length " << actual.size() << ", expected " << expected.size();
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const double a = actual[i];
    const double e = expected[i];
    if (std::isnan(a) || std::isnan(e)) {
      if (std::isnan(a) != std::isnan(e))
        return ::testing::AssertionFailure() << "at " << i << ": " << a << ", expected " << e;
      continue;
    }
    if (a == e) continue;
    if (tolerance == 0.0 || !(std::fabs(a - e) <= tolerance * std::max(std::fabs(a), std::fabs(e))))
      return ::testing::AssertionFailure() << "at " << i << ": " << a << ", expected " << e;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace zir::testing
