#pragma once
// What the tests of the composite, foreign and time-frame families share: a
// context over a fake data provider with a current ticker and request,
// direct handler calls (with or without the coercion retry), and a script
// run through run_script with the whole function library.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zir/composites/composite_store.h"
#include "zir/context/call_context.h"
#include "zir/context/fake_provider.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/call_protocol.h"
#include "zir/functions/library/function_library.h"
#include "zir/interpreter/run_script.h"

namespace zir::testing {

inline std::vector<Ticker> symbols_of(std::initializer_list<const char*> names) {
  std::vector<Ticker> out;
  for (const char* name : names) out.push_back(Ticker::symbol(name));
  return out;
}

inline UtcDateTime cross_start() { return make_utc(2024, 1, 1); }
inline UtcDateTime cross_end() { return make_utc(2024, 12, 31); }

// A context whose provider is `provider`, with `symbol` current (its bars
// of `bar_size` between cross_start() and cross_end()).
inline ZirContext context_on(const std::shared_ptr<FakeProvider>& provider, const std::string& symbol,
                             BarSize bar_size = BarSize::Kind::Daily) {
  ZirContext context(provider);
  context.data().set_current_ticker(Ticker::symbol(symbol), cross_start(), cross_end(), bar_size);
  return context;
}

// The handler called once, as the registry would call it.
inline Value call_handler(ZirContext& context, BuiltinHandler handler, std::vector<Value> arguments) {
  CallContext call(context);
  return handler(call, arguments);
}

// The handler called through the call protocol (with the coercion retry).
inline Value call_with_retry(ZirContext& context, BuiltinHandler handler, std::vector<Value> arguments) {
  CallContext call(context);
  return call_builtin(handler, call, std::move(arguments), [&context]() -> std::optional<Array> {
    const Value close = context.script_reserved_variable(ReservedVariable::Close);
    const Array* array = close.get_if<Array>();
    return array == nullptr ? std::nullopt : std::optional<Array>(*array);
  });
}

// The text of the InterpreterError the call throws, or "(no error)".
inline std::string call_error(ZirContext& context, BuiltinHandler handler, std::vector<Value> arguments) {
  try {
    call_handler(context, handler, std::move(arguments));
  } catch (const InterpreterError& error) {
    return error.text();
  } catch (const ArrayError& error) {
    return error.what();
  }
  return "(no error)";
}

inline std::vector<double> values_of(const Value& value) {
  const Array* array = value.get_if<Array>();
  return array == nullptr ? std::vector<double>{} : array->to_f64_vector();
}

// Runs a script over `symbol`'s bars with every built-in, the composite
// store cleaning up after the run.
inline ScriptOutcome run_with_library(const std::string& text, const std::shared_ptr<FakeProvider>& provider,
                                      const std::string& symbol, std::function<void(ZirContext&)> prepare = {}) {
  InterpreterServices services;
  services.functions = &function_registry();
  services.run_cleanup = [](std::uint64_t run) { composite_store().cleanup_run(run); };
  return run_script({text, std::nullopt}, ZirContext(provider),
                    [&](ZirContext& context) {
                      context.data().set_current_ticker(Ticker::symbol(symbol), cross_start(), cross_end(),
                                                        BarSize::Kind::Daily);
                      if (prepare) prepare(context);
                    },
                    services);
}

inline std::string outcome_error(const ScriptOutcome& outcome) {
  if (outcome.error) return outcome.error->text();
  if (!outcome.data_error.empty()) return outcome.data_error;
  return "(no error)";
}

}  // namespace zir::testing
