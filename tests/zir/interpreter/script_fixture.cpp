/*
 * Runs scripts against a small, predictable world and records which built-ins they reached.
 * ScriptRunner::run parses a script, binds its calls to the interpreter's registry, stores the
 * statements and runs them; a built-in call then arrives at one of the handlers listed in
 * kTestFunctions. The handlers other than HALF write to one log for the whole process before they
 * check their arguments, so refused calls are recorded too. That log outlives a runner, so a test
 * that reads it has to clear it first. The registry is also shared: it is built on first use, and
 * the services hold a pointer to it.
 */
#include "script_fixture.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "zir/error/interpreter_error.h"
#include "zir/context/call_context.h"
#include "zir/interpreter/binder.h"
#include "zir/parser/parser.h"

namespace zir::testing {
namespace {

void log_call(std::string_view name, std::span<const Value> arguments) {
  std::string entry(name);
  entry += debug_string(arguments);
  handler_log().push_back(std::move(entry));
}

// Answers with the name of the kind it received, so a script can show what its argument had become
// on the way to the handler.
Value kind_of(CallContext&, std::span<const Value> arguments) {
  log_call("KIND", arguments);
  if (arguments.size() != 1) throw InterpreterError::invalid_args("KIND", "Expected (value)");
  return Value(value_kind_name(arguments[0].kind()));
}

// The kind is checked before the Array pointer is dereferenced in the return; the order of the two
// conditions matters too, as arguments[0] must exist.
Value dtype_of(CallContext&, std::span<const Value> arguments) {
  log_call("DTYPE", arguments);
  if (arguments.size() != 1 || !arguments[0].is(ValueKind::Array))
    throw InterpreterError::invalid_args("DTYPE", "Expected (Array)");
  return Value(dtype_name(arguments[0].get_if<Array>()->dtype()));
}

// Stricter than its declared signature, which also admits booleans: those are refused here. The
// sum is worked out in double, so SUM(1, 2) gives the double 3 and integers beyond 2^53 may be
// rounded.
Value sum(CallContext&, std::span<const Value> arguments) {
  log_call("SUM", arguments);
  if (arguments.size() != 2) throw InterpreterError::invalid_args("SUM", "Expected (Number, Number)");
  for (const Value& argument : arguments)
    if (!argument.is(ValueKind::Integer) && !argument.is(ValueKind::Double))
      throw InterpreterError::invalid_args("SUM", "Expected (Number, Number)");
  return Value(arguments[0].to_double() + arguments[1].to_double());
}

// Half of a number, or of each element of an array (in f64); element-wise
// (no log: it may be called again).
Value half(CallContext&, std::span<const Value> arguments) {
  if (arguments.size() == 1) {
    const Value& x = arguments[0];
    // Converted before the division, so the integer 3 gives 1.5 and not 1.
    if (x.is(ValueKind::Integer) || x.is(ValueKind::Double)) return Value(x.to_double() / 2);
    if (const Array* array = x.get_if<Array>()) {
      // values<double>() below needs f64 elements, so other types are cast first. The halves go
      // into a new vector, which leaves the caller's array as it was.
      const Array floats = array->dtype() == DType::F64 ? *array : array->cast(DType::F64);
      std::vector<double> halves(floats.values<double>().begin(), floats.values<double>().end());
      for (double& value : halves) value /= 2;
      // The input's shape is passed on, since a vector alone would turn the rows of a batch into
      // one flat series.
      return Value(Array::from_vector(std::move(halves), array->shape()));
    }
  }
  throw InterpreterError::invalid_args("HALF", "Expected (Number|Array)");
}

// Its signature admits numbers and booleans, but the handler takes nothing but an Integer, so a
// Double such as 2.0 is refused in here. The argument comes back unchanged.
Value only_int(CallContext&, std::span<const Value> arguments) {
  log_call("ONLYINT", arguments);
  if (arguments.size() != 1 || !arguments[0].is(ValueKind::Integer))
    throw InterpreterError::invalid_args("ONLYINT", "Expected (Integer)");
  return arguments[0];
}

Value only_array(CallContext&, std::span<const Value> arguments) {
  log_call("ONLYARRAY", arguments);
  if (arguments.size() != 1 || !arguments[0].is(ValueKind::Array))
    throw InterpreterError::invalid_args("ONLYARRAY", "Expected (Array)");
  return arguments[0];
}

// Two different errors: something that is not an array is an invalid argument, while an array of
// integers is a TypeError, so a test can tell the wrong dtype from the wrong kind.
Value only_floats(CallContext&, std::span<const Value> arguments) {
  log_call("ONLYFLOATS", arguments);
  if (arguments.size() != 1 || !arguments[0].is(ValueKind::Array))
    throw InterpreterError::invalid_args("ONLYFLOATS", "Expected (Array)");
  if (is_integer(arguments[0].get_if<Array>()->dtype()))
    throw InterpreterError(InterpreterError::TypeError{"integer arrays are not accepted"});
  return arguments[0];
}

// Logs before it throws, so a test can count how often a failing handler was entered.
Value fail_runtime(CallContext&, std::span<const Value> arguments) {
  log_call("FAILRUNTIME", arguments);
  throw InterpreterError::runtime("handler failed");
}

// Validates first, then makes its one effect: sets the option named by its
// first argument.
Value touch(CallContext& call, std::span<const Value> arguments) {
  // A refused call leaves its log entry but no option, because the option is set after the check.
  log_call("TOUCH", arguments);
  if (arguments.size() != 2 || !arguments[0].is(ValueKind::String) || !arguments[1].is(ValueKind::Integer))
    throw InterpreterError::invalid_args("TOUCH", "Expected (String, Integer)");
  call.set_option(*arguments[0].get_if<std::string>(), arguments[1]);
  return arguments[1];
}

// Returns a text, which cannot be mistaken for an average computed by a script's own function.
Value moving_average(CallContext&, std::span<const Value> arguments) {
  log_call("MA", arguments);
  return Value("built-in MA");
}

}  // namespace

// Created on first use, so it does not depend on the order in which static objects are built. The
// reference lets a test clear it; nothing here locks it against use from several threads.
std::vector<std::string>& handler_log() {
  static std::vector<std::string> log;
  return log;
}

std::shared_ptr<const BarColumns> fixture_bars() {
  auto bars = std::make_shared<BarColumns>();
  // High and low are the open plus and minus 1. The close is above the open in bars 0, 1, 3, 4 and
  // 6 and below it in the others, so `C > O` is 1, 1, 0, 1, 1, 0, 1, 0.
  bars->open = Array::from_list<double>({10, 11, 12, 11, 13, 14, 13, 15});
  bars->high = Array::from_list<double>({11, 12, 13, 12, 14, 15, 14, 16});
  bars->low = Array::from_list<double>({9, 10, 11, 10, 12, 13, 12, 14});
  bars->close = Array::from_list<double>({10.5, 11.5, 11.5, 12, 13.5, 13.5, 14, 14.5});
  bars->volume = Array::from_list<std::int64_t>({1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000});
  std::vector<std::int64_t> dates;
  // Steps of 86,400 seconds are calendar days with no gap for weekends: the last bar falls on 9
  // January.
  for (std::int64_t i = 0; i < 8; ++i) dates.push_back(1704153600 + i * 86400);
  bars->dates = Array::from_vector(std::move(dates));
  return bars;
}

// The test family, declared as a family table is.
constexpr std::uint8_t kAnything[] = {kArgAny};
constexpr std::uint8_t kNumbers[] = {kArgNumber | kArgBoolean};
constexpr std::uint8_t kArrays[] = {kArgArray};
constexpr std::uint8_t kTextAndNumber[] = {kArgString, kArgNumber};

// The signature is declared apart from the handler's own checks and is at times wider than they
// are, as for SUM and ONLYINT. Changing one side does not change the other.
constexpr BuiltinSpec kTestFunctions[] = {
    {.name = "KIND", .handler = kind_of, .signature = {1, 1, kAnything}},
    {.name = "DTYPE", .handler = dtype_of, .signature = {1, 1, kArrays}},
    {.name = "SUM", .handler = sum, .signature = {2, 2, kNumbers}},
    {.name = "ONLYINT", .handler = only_int, .signature = {1, 1, kNumbers}},
    {.name = "ONLYARRAY", .handler = only_array, .signature = {1, 1, kArrays}},
    {.name = "ONLYFLOATS", .handler = only_floats, .signature = {1, 1, kArrays}},
    {.name = "FAILRUNTIME", .handler = fail_runtime},
    {.name = "TOUCH", .handler = touch, .signature = {2, 2, kTextAndNumber}},
    {.name = "MA", .handler = moving_average},
    {.name = "HALF", .handler = half, .signature = {1, 1, kAnything}, .element_wise = true},
};

// The local static is initialised once, even with several threads calling, and lasts until the
// program ends, so the pointer that test_services hands out stays valid for any interpreter.
const FunctionRegistry& test_registry() {
  static const FunctionRegistry registry = [] {
    FunctionRegistry built;
    built.insert_all(std::span<const BuiltinSpec>(kTestFunctions));
    return built;
  }();
  return registry;
}

// Looks the name up with find, because operator[] would create the missing property and turn the
// error into an empty value.
Value TestObject::get_property(const std::string& property) {
  const auto found = properties_.find(property);
  if (found == properties_.end())
    throw InterpreterError(InterpreterError::PropertyNotFound{property, "TestObject"});
  return found->second;
}

// "ReadOnly" is refused so that scripts can meet a failing assignment; any other name is created
// on its first write and replaced after that.
void TestObject::set_property(ZirContext&, const std::string& property, Value value) {
  if (property == "ReadOnly")
    throw InterpreterError(InterpreterError::InvalidPropertyValue{property, "cannot be set"});
  properties_[property] = std::move(value);
}

Value TestObject::call_method(ZirContext&, const std::string& method, std::vector<Value> arguments) {
  if (method == "Child") return Value(make_shared_object(std::make_unique<TestObject>()));
  if (method == "Echo") return Value(Tuple(std::move(arguments)));
  throw InterpreterError(InterpreterError::MethodNotFound{method, "TestObject"});
}

std::unique_ptr<ZirObject> make_test_object(ZirContext&) { return std::make_unique<TestObject>(); }

namespace {

// A null pointer means that no data is installed at all, which is not the same as installing
// columns without bars.
ZirContext make_context(std::shared_ptr<const BarColumns> bars, const EvaluationLimits& limits) {
  ZirContext context;
  context.set_limits(limits);
  if (bars) context.data().install_current_data(std::move(bars), std::string("TEST"));
  return context;
}

}  // namespace

InterpreterServices test_services() { return InterpreterServices{&test_registry(), make_test_object, nullptr}; }

ScriptRunner::ScriptRunner(bool with_bars, EvaluationLimits limits)
    : ScriptRunner(with_bars ? fixture_bars() : nullptr, limits) {}

ScriptRunner::ScriptRunner(std::shared_ptr<const BarColumns> bars, EvaluationLimits limits,
                           InterpreterServices services)
    : interpreter_(make_context(std::move(bars), limits), services) {}

// An empty result means that no error was returned. A script that does not parse returns empty
// too, so there the recorded test failure is the sign that nothing ran.
std::optional<ZirError> ScriptRunner::run(std::string_view script) {
  interpreter_.set_source(std::string(script));
  ParseResult parsed = parse_statements(script);
  if (!parsed) {
    ADD_FAILURE() << "script does not parse: " << parsed.failure->text() << "\n" << script;
    return std::nullopt;
  }
  // As every run does: calls bound to the evaluator's registry first.
  bind_script(parsed.statements, interpreter_.functions());
  // Moved into the runner before anything runs: `parsed` ends with this call, while the tree stays
  // for as long as the runner does.
  scripts_.push_back(std::move(parsed.statements));
  return interpreter_.run_statements(scripts_.back());
}

std::string show_value(const Value& value) {
  if (value.is(ValueKind::HotArray)) return ZirContext::dehot_array(value).debug_string();
  return value.debug_string();
}

const Value* ScriptRunner::get(std::string_view name) const { return interpreter_.context().get_variable(name); }

std::string ScriptRunner::show(std::string_view name) const {
  const Value* value = get(name);
  return value == nullptr ? "<undefined>" : show_value(*value);
}

// Collects pointers to the values instead of copies, which is enough because nothing runs before
// the text is built. Sorting by name makes the text independent of the order in which the
// container yields its entries.
std::string ScriptRunner::show_globals() const {
  std::vector<std::pair<std::string, const Value*>> entries;
  for (const auto& [name, value] : interpreter_.context().variables().globals()) entries.emplace_back(name, &value);
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const auto& [name, value] : entries) out += name + " = " + show_value(*value) + "\n";
  return out;
}

}  // namespace zir::testing
