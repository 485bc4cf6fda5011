// The coercion retry of a built-in call, stage by stage, with the arguments
// each invocation received.
#include "zir/functions/call_protocol.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "zir/error/array_error.h"
#include "zir/context/zir_context.h"

namespace zir {
namespace {

std::vector<std::string>& calls() {
  static std::vector<std::string> seen;
  return seen;
}

void record(std::span<const Value> arguments) { calls().push_back(debug_string(arguments)); }

bool is_int_array(const Value& value) {
  const Array* array = value.get_if<Array>();
  return array != nullptr && is_integer(array->dtype());
}

Value floats_only(CallContext&, std::span<const Value> arguments) {
  record(arguments);
  for (const Value& argument : arguments)
    if (is_int_array(argument)) throw InterpreterError::invalid_args("FLOATS", "Expected float arrays");
  return Value("ok");
}

Value integer_only(CallContext&, std::span<const Value> arguments) {
  record(arguments);
  if (arguments.size() != 1 || !arguments[0].is(ValueKind::Integer))
    throw InterpreterError::invalid_args("INTONLY", "Expected (Integer)");
  return arguments[0];
}

Value array_only(CallContext&, std::span<const Value> arguments) {
  record(arguments);
  if (arguments.size() != 1 || !arguments[0].is(ValueKind::Array))
    throw InterpreterError::invalid_args("ARRAYONLY", "Expected (Array)");
  return Value("ok");
}

Value number_then_array(CallContext&, std::span<const Value> arguments) {
  record(arguments);
  if (arguments.size() != 2 || !arguments[0].is(ValueKind::Double) || !arguments[1].is(ValueKind::Array))
    throw InterpreterError::invalid_args("MIXED", "Expected (Number, Array)");
  return Value("ok");
}

Value rejects_everything(CallContext&, std::span<const Value> arguments) {
  record(arguments);
  throw InterpreterError::invalid_args("NEVER", "attempt " + std::to_string(calls().size()));
}

Value runtime_failure(CallContext&, std::span<const Value> arguments) {
  record(arguments);
  throw InterpreterError::runtime("data unavailable");
}

Value type_error_on_integers(CallContext&, std::span<const Value> arguments) {
  record(arguments);
  for (const Value& argument : arguments)
    if (is_int_array(argument)) throw InterpreterError(InterpreterError::TypeError{"no integer arrays"});
  return Value("ok");
}

Value type_error_always(CallContext&, std::span<const Value> arguments) {
  record(arguments);
  throw InterpreterError(InterpreterError::TypeError{"never"});
}

Value array_error_on_integers(CallContext&, std::span<const Value> arguments) {
  record(arguments);
  for (const Value& argument : arguments)
    if (is_int_array(argument)) throw ArrayError(ArrayErrorKind::DTypeMismatch, "expected f64");
  return Value("ok");
}

Value ints() { return Value(Array::from_list<std::int64_t>({1, 2, 3})); }

struct RetryCase {
  const char* name;
  BuiltinHandler handler;
  std::vector<Value> arguments;
  bool with_close;
  std::string expected;  // the result's debug form, or "error: " and the error's text
  std::vector<std::string> invocations;
};

void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

class CallProtocol : public ::testing::TestWithParam<RetryCase> {};

TEST_P(CallProtocol, TriesTheStagesInOrderAndStopsAtTheFirstSuccess) {
  const RetryCase& c = GetParam();
  ZirContext context;
  CallContext call(context);
  calls().clear();
  const CloseReader close = [&c]() -> std::optional<Array> {
    if (!c.with_close) return std::nullopt;
    return Array::from_list<double>({10, 11, 12});
  };
  std::string outcome;
  try {
    outcome = call_builtin(c.handler, call, c.arguments, close).debug_string();
  } catch (const InterpreterError& error) {
    outcome = "error: " + error.text();
  }
  EXPECT_EQ(outcome, c.expected);
  EXPECT_EQ(calls(), c.invocations);
}

const std::string kF64x3 = "Array(Array[f64; [3]](1, 2, 3))";
const std::string kI64x3 = "Array(Array[i64; [3]](1, 2, 3))";

INSTANTIATE_TEST_SUITE_P(
    Stages, CallProtocol,
    ::testing::Values(
        RetryCase{"IntegerArraysBecomeFloats", floats_only, {ints()}, false, "String(\"ok\")",
                  {"[" + kI64x3 + "]", "[" + kF64x3 + "]"}},
        RetryCase{"WholeDoubleBecomesInteger", integer_only, {Value(3.0)}, true, "Integer(3)",
                  {"[Double(3.0)]", "[Integer(3)]"}},
        RetryCase{"BooleanBecomesInteger", integer_only, {Value(true)}, true, "Integer(1)",
                  {"[Boolean(true)]", "[Integer(1)]"}},
        RetryCase{"NumberSpreadOverTheBars", array_only, {Value(5)}, true, "String(\"ok\")",
                  {"[Integer(5)]", "[Array(Array[f64; [3]](5, 5, 5))]"}},
        RetryCase{"FractionalDoublesAreNeverTruncated", integer_only, {Value(5.7)}, true,
                  "error: Invalid arguments for function INTONLY: Expected (Integer)",
                  {"[Double(5.7)]", "[Array(Array[f64; [3]](5.7, 5.7, 5.7))]"}},
        RetryCase{"EachNumberAloneAfterAllTogether", number_then_array, {Value(2.5), Value(4.5)}, true,
                  "String(\"ok\")",
                  {"[Double(2.5), Double(4.5)]",
                   "[Array(Array[f64; [3]](2.5, 2.5, 2.5)), Array(Array[f64; [3]](4.5, 4.5, 4.5))]",
                   "[Array(Array[f64; [3]](2.5, 2.5, 2.5)), Double(4.5)]",
                   "[Double(2.5), Array(Array[f64; [3]](4.5, 4.5, 4.5))]"}},
        RetryCase{"EveryStageFailsAndTheFirstErrorIsReported",
                  rejects_everything,
                  {ints(), Value(2.0), Value(3.5)},
                  true,
                  "error: Invalid arguments for function NEVER: attempt 1",
                  {"[" + kI64x3 + ", Double(2.0), Double(3.5)]", "[" + kF64x3 + ", Double(2.0), Double(3.5)]",
                   "[" + kF64x3 + ", Integer(2), Double(3.5)]",
                   "[" + kF64x3 + ", Array(Array[f64; [3]](2, 2, 2)), Array(Array[f64; [3]](3.5, 3.5, 3.5))]",
                   "[" + kF64x3 + ", Array(Array[f64; [3]](2, 2, 2)), Double(3.5)]",
                   "[" + kF64x3 + ", Integer(2), Array(Array[f64; [3]](3.5, 3.5, 3.5))]"}},
        RetryCase{"WithoutArgumentsNothingIsRepeated", rejects_everything, {}, true,
                  "error: Invalid arguments for function NEVER: attempt 1", {"[]"}},
        RetryCase{"WithoutBarsNoNumberIsSpread", array_only, {Value(5)}, false,
                  "error: Invalid arguments for function ARRAYONLY: Expected (Array)", {"[Integer(5)]"}},
        RetryCase{"RuntimeFailuresAreNeverRepeated", runtime_failure, {ints()}, true,
                  "error: Runtime error: data unavailable", {"[" + kI64x3 + "]"}},
        RetryCase{"TypeErrorsGetTheIntegerArrayStage", type_error_on_integers, {ints(), Value(2.0)}, true,
                  "String(\"ok\")", {"[" + kI64x3 + ", Double(2.0)]", "[" + kF64x3 + ", Double(2.0)]"}},
        RetryCase{"TypeErrorsGetNoOtherStage", type_error_always, {ints(), Value(2.0)}, true,
                  "error: Type error: never", {"[" + kI64x3 + ", Double(2.0)]", "[" + kF64x3 + ", Double(2.0)]"}},
        RetryCase{"ElementTypeErrorsOfTheArrayLibraryCountAsTypeErrors", array_error_on_integers, {ints()}, true,
                  "String(\"ok\")", {"[" + kI64x3 + "]", "[" + kF64x3 + "]"}}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zir
