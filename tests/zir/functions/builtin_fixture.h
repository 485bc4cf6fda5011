#pragma once
// What the tests of the built-in families share: a run's context with bars
// of one ticker or of a batch, calls of built-ins as the evaluator makes
// them (through the call protocol, coercion retries included), arrays from
// lists, and scripts run end to end with the whole function library.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zir/context/evaluation_limits.h"
#include "zir/context/zir_context.h"
#include "zir/interpreter/run_script.h"
#include "zir/value/value.h"

namespace zir::testing {

Value f64(std::initializer_list<double> values);
Value f32(std::initializer_list<float> values);
Value i64(std::initializer_list<std::int64_t> values);
Value u8(std::initializer_list<std::uint8_t> values);
// Rows of equal length as one rows x bars f64 array.
Value f64_rows(std::initializer_list<std::initializer_list<double>> rows);

inline constexpr double kNaN = __builtin_nan("");
inline constexpr double kInf = __builtin_inf();

// Bars with these prices as open, high, low and close (one ticker, or a
// batch when the arrays are rows x bars), volume 1000 and daily dates.
std::shared_ptr<const BarColumns> bars_with(const Array& high, const Array& low, const Array& close);
// Eight bars of one ticker with close 10 .. 17.
std::shared_ptr<const BarColumns> eight_bars();

class BuiltinCalls {
 public:
  // Without bars, or with these bars installed (ticker "TEST").
  BuiltinCalls();
  explicit BuiltinCalls(std::shared_ptr<const BarColumns> bars);

  ZirContext& context() noexcept { return context_; }

  // The built-in's value through the call protocol (the registry of the
  // function library, the current Close for the spreading retry); the
  // failure is thrown as InterpreterError.
  Value call(std::string_view name, std::vector<Value> arguments);
  // The value's debug form, or "error: " and the failure's text.
  std::string show(std::string_view name, std::vector<Value> arguments);
  // The same for one invocation of the handler alone, without the retries
  // with coerced arguments (a refusal the retries would turn around).
  std::string show_handler(std::string_view name, std::vector<Value> arguments);

 private:
  ZirContext context_;
};

// The failure's text as the user reads it, or "<no error>".
std::string error_text(const ScriptOutcome& outcome);

// Runs the script with the whole function library over the bars (none when
// null).
ScriptOutcome run_with_library(std::string_view script, std::shared_ptr<const BarColumns> bars,
                               std::optional<EvaluationLimits> limits = std::nullopt);

// The variable's debug form after a run, or "<undefined>".
std::string variable(const ScriptOutcome& outcome, std::string_view name);

}  // namespace zir::testing
