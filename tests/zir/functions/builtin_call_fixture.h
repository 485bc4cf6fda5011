#pragma once
// What the tests of the date and time, string, miscellaneous and economic
// event families share: bars with given dates, a handler called directly or
// through the call protocol (with its coercion retries) over a context, and
// scripts run end to end with the shipped built-ins.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zir/context/zir_context.h"
#include "zir/functions/catalogue.h"
#include "zir/interpreter/run_script.h"
#include "zir/value/value.h"

namespace zir::testing {

// Bars of one ticker at these dates (Unix seconds; 0 is an empty slot), close
// 1, 2, 3, ...
std::shared_ptr<const BarColumns> bars_at(std::vector<std::int64_t> dates, BarSize size = BarSize());
// A ticker batch, one row of dates per ticker (rows of one length).
std::shared_ptr<const BarColumns> batch_at(const std::vector<std::vector<std::int64_t>>& rows);

class HandlerCall {
 public:
  // A context with no bars.
  HandlerCall();
  // A context with these bars and the current ticker.
  HandlerCall(std::shared_ptr<const BarColumns> bars, const Ticker& ticker = Ticker::symbol("TEST"));

  // The handler invoked once.
  Value operator()(BuiltinHandler handler, std::vector<Value> arguments);
  // Through the call protocol: coerced retries after a rejection.
  Value protocol(BuiltinHandler handler, std::vector<Value> arguments);

  ZirContext& context() { return context_; }

 private:
  ZirContext context_;
};

// The text of the InterpreterError (or ArrayError) a call throws, or
// "<no error>" when it returns.
std::string error_text(const std::function<Value()>& call);

// The script run with the shipped built-ins over these bars (none: null).
ScriptOutcome run_with_builtins(const std::string& script, std::shared_ptr<const BarColumns> bars);
// A variable's debug form after a run; "<undefined>" when missing.
std::string variable(const ScriptOutcome& outcome, const std::string& name);

// The i64 elements of an Array value (fails the test for another value).
std::vector<std::int64_t> i64_elements(const Value& value);
std::vector<double> f64_elements(const Value& value);

}  // namespace zir::testing
