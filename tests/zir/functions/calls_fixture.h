#pragma once
// What the built-in family tests share: hand-made bars (one ticker or a
// batch), calls of a built-in by its registry key (the handler alone, or
// through the call protocol with its coercion retry), and scripts run with
// the whole function library.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zir/context/zir_context.h"
#include "zir/interpreter/run_script.h"
#include "zir/value/value.h"

namespace zir::testing {

// Daily bars from 2024-01-02 with these closes: open = close - 0.5, high =
// close + 1, low = close - 1, volume 1000, 2000, ... (i64).
std::shared_ptr<const BarColumns> bars_with_close(std::vector<double> close);
// A batch, tickers x bars, one row of closes per ticker (rows of one length).
std::shared_ptr<const BarColumns> batch_with_close(const std::vector<std::vector<double>>& rows);

// Array values.
Value f64s(std::initializer_list<double> values);
Value f32s(std::initializer_list<float> values);
Value i64s(std::initializer_list<std::int64_t> values);
Value u8s(std::initializer_list<std::uint8_t> values);
// Rows of one length as a tickers x bars f64 array.
Value f64_rows(const std::vector<std::vector<double>>& rows);

// The elements of an Array value as f64 (every element type), of a number
// as one element.
std::vector<double> elements(const Value& value);

// A context (with bars, or none) and calls of built-ins in it.
class BuiltinCalls {
 public:
  explicit BuiltinCalls(std::shared_ptr<const BarColumns> bars = nullptr);

  // The handler of the key alone: its result, or the InterpreterError it
  // throws (an ArrayError as its TensorError variant).
  Value value(std::string_view name, std::vector<Value> arguments);
  // The result's debug form, or "error: " and the error's text.
  std::string show(std::string_view name, std::vector<Value> arguments);
  // The same through the call protocol, with the coercion retry.
  std::string show_with_retry(std::string_view name, std::vector<Value> arguments);

  ZirContext& context() noexcept { return context_; }

 private:
  ZirContext context_;
};

// Runs the script with every built-in over the bars (none when null).
ScriptOutcome run_with_builtins(std::string script, std::shared_ptr<const BarColumns> bars);
// The message of a run's located error (or the data stage's text), "ok"
// for a run that did not fail.
std::string error_of(const ScriptOutcome& outcome);
// A global variable's debug form, "<undefined>" when missing.
std::string variable(const ScriptOutcome& outcome, std::string_view name);

}  // namespace zir::testing
