#pragma once
// What the evaluator's tests share: eight fixed bars, a registry of test-only
// built-ins, a test-only script object class, and a runner that parses and
// runs a script and shows its variables.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zir/context/zir_context.h"
#include "zir/functions/function_registry.h"
#include "zir/interpreter/interpreter.h"
#include "zir/value/zir_object.h"

namespace zir::testing {

// Open, high, low, close and volume of the eight bars, daily from
// 2024-01-02 (Unix seconds).
std::shared_ptr<const BarColumns> fixture_bars();

// Built-ins that exist only in tests (see script_fixture.cpp for each):
// KIND, DTYPE, SUM, ONLYINT, ONLYARRAY, ONLYFLOATS, FAILRUNTIME, TOUCH,
// CALLS, MA (a stand-in to show that a script's own MA wins), HALF (the one
// element-wise built-in).
const FunctionRegistry& test_registry();

// Invocations of test handlers since the last reset, as "NAME(debug args)".
std::vector<std::string>& handler_log();

// A script object: properties are stored as given; Child() hands out a new
// object by value; Echo(args...) returns its arguments as a tuple; any other
// method is MethodNotFound; reading an unknown property is PropertyNotFound.
class TestObject : public ZirObject {
 public:
  std::string debug_string() const override { return "TestObject"; }
  Value get_property(const std::string& property) override;
  void set_property(ZirContext& context, const std::string& property, Value value) override;
  Value call_method(ZirContext& context, const std::string& method, std::vector<Value> arguments) override;
  std::string name() const override { return "TestObject"; }

 private:
  std::map<std::string, Value> properties_;
};

std::unique_ptr<ZirObject> make_test_object(ZirContext& context);

// The test registry and the test object class as the Backtester.
InterpreterServices test_services();

class ScriptRunner {
 public:
  // With the fixture bars installed (ticker "TEST"), or with no bars.
  explicit ScriptRunner(bool with_bars = true, EvaluationLimits limits = {});
  // With these bars installed (ticker "TEST"); null for none.
  explicit ScriptRunner(std::shared_ptr<const BarColumns> bars, EvaluationLimits limits = {},
                        InterpreterServices services = test_services());

  // Parses (a parse failure fails the test) and runs every statement up to
  // the first error, which is returned.
  std::optional<ZirError> run(std::string_view script);

  // The variable's debug form ("<undefined>" when missing); an editable
  // array shows as the Array it stands for.
  std::string show(std::string_view name) const;
  const Value* get(std::string_view name) const;
  // Every global variable, sorted by name, one "name = debug form" per line.
  std::string show_globals() const;

  ZirInterpreter& interpreter() { return interpreter_; }
  ZirContext& context() { return interpreter_.context(); }

 private:
  ZirInterpreter interpreter_;
  std::vector<StatementList> scripts_;  // kept alive: user functions copy bodies, but tests may re-run
};

// The debug form of a value, an editable array shown as its Array.
std::string show_value(const Value& value);

// The message of a located error, or its whole text when it carries none.
inline std::string error_message(const std::optional<ZirError>& error) {
  if (!error) return "<no error>";
  const ErrorAnnotation* annotation = error->annotation();
  return annotation != nullptr ? annotation->message : error->text();
}

}  // namespace zir::testing
