/*
 * Pins down how an interpreter error is built, read, passed on and wrapped. An error holds one
 * payload of a variant; the payload decides its kind, its plain text and its diagnostic form, and
 * the table test compares these for one error after another. The later tests follow an error on
 * its way out: converted from an array error, asked for its source, thrown and caught, moved to
 * another thread, and wrapped in a ContextError that shows new text but keeps the error as its
 * cause.
 */
#include "zir/error/interpreter_error.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace zir {
namespace {

using IE = InterpreterError;

// A bare text must name its variant: it never turns into one silently.
static_assert(!std::is_constructible_v<InterpreterError, const char*>);
// Both argument types are ruled out because one does not imply the other: a constructor taking
// const char* would not accept a std::string. The checks run at compile time, so adding such a
// constructor breaks the build.
static_assert(!std::is_constructible_v<InterpreterError, std::string>);

// One row of the table: `text` is the message for people, `diagnostic` the debug form that names
// the variant and quotes its fields.
struct TextCase {
  InterpreterError error;
  IE::Kind kind;
  std::string text;
  std::string diagnostic;
};

TEST(InterpreterErrorText, EveryVariantRendersItsText) {
  const ArrayError array_error(ArrayErrorKind::ShapeMismatch,
                               "shape mismatch in add, lhs: [100], rhs: [99]");
  // The diagnostic follows the payload's shape: `Runtime("boom")` for a lone text, braces with
  // field names for payloads with named fields, and the bare name for HistoricalCancelled, which
  // carries nothing. The two library errors add no prefix to the text, so the wrapped message
  // appears unchanged, and ShapeMismatch shows up in the diagnostic alone.
  const TextCase cases[] = {
      {IE::runtime("boom"), IE::Kind::Runtime, "Runtime error: boom", R"(Runtime("boom"))"},
      {IE::runtime(""), IE::Kind::Runtime, "Runtime error: ", R"(Runtime(""))"},
      {IE::LiveFeedUnavailable{"no session"}, IE::Kind::LiveFeedUnavailable,
       "Live feed unavailable: no session", R"(LiveFeedUnavailable("no session"))"},
      {IE::BrokerQueryUnavailable{"positions", "gateway down"}, IE::Kind::BrokerQueryUnavailable,
       "Broker read-only query positions unavailable: gateway down",
       R"(BrokerQueryUnavailable { operation: "positions", message: "gateway down" })"},
      {IE::BrokerOrderRejected{"margin"}, IE::Kind::BrokerOrderRejected,
       "Broker rejected order: margin", R"(BrokerOrderRejected { message: "margin" })"},
      {IE::TransientData{TransientDataErrorKind::Connection, "reset by peer"},
       IE::Kind::TransientData,
       "Historical data temporarily unavailable (Connection): reset by peer",
       R"(TransientData { kind: Connection, message: "reset by peer" })"},
      {IE::TransientData{TransientDataErrorKind::Timeout, "30 s"}, IE::Kind::TransientData,
       "Historical data temporarily unavailable (Timeout): 30 s",
       R"(TransientData { kind: Timeout, message: "30 s" })"},
      {IE::TransientData{TransientDataErrorKind::Upstream, "503"}, IE::Kind::TransientData,
       "Historical data temporarily unavailable (Upstream): 503",
       R"(TransientData { kind: Upstream, message: "503" })"},
      {IE::TransientData{TransientDataErrorKind::Pacing, "slow down"}, IE::Kind::TransientData,
       "Historical data temporarily unavailable (Pacing): slow down",
       R"(TransientData { kind: Pacing, message: "slow down" })"},
      {IE::HistoricalCancelled{}, IE::Kind::HistoricalCancelled,
       "Historical data preparation cancelled", "HistoricalCancelled"},
      {IE::TypeError{"Cannot convert to array"}, IE::Kind::TypeError,
       "Type error: Cannot convert to array", R"(TypeError("Cannot convert to array"))"},
      {IE::UnknownFunction{"FOO"}, IE::Kind::UnknownFunction, "Unknown function: FOO",
       R"(UnknownFunction("FOO"))"},
      {IE::invalid_args("MA", "period must be positive"), IE::Kind::InvalidFunctionArguments,
       "Invalid arguments for function MA: period must be positive",
       R"(InvalidFunctionArguments { function: "MA", message: "period must be positive" })"},
      {IE::UndefinedVariable{"x"}, IE::Kind::UndefinedVariable, "Variable not found: x",
       R"(UndefinedVariable("x"))"},
      {IE::InvalidOperation{"Unsupported operator for arrays"}, IE::Kind::InvalidOperation,
       "Invalid operation: Unsupported operator for arrays",
       R"(InvalidOperation("Unsupported operator for arrays"))"},
      {IE::IndexOutOfBounds{"5 >= 3"}, IE::Kind::IndexOutOfBounds,
       "Array index out of bounds: 5 >= 3", R"(IndexOutOfBounds("5 >= 3"))"},
      {IE::UnknownClass{"Portfolio"}, IE::Kind::UnknownClass, "Unknown class: Portfolio",
       R"(UnknownClass("Portfolio"))"},
      {IE::MethodNotFound{"run", "Backtest"}, IE::Kind::MethodNotFound,
       "Method `run` not found on class `Backtest`",
       R"(MethodNotFound { method: "run", class: "Backtest" })"},
      {IE::PropertyNotFound{"size", "Order"}, IE::Kind::PropertyNotFound,
       "Property `size` not found on class `Order`",
       R"(PropertyNotFound { property: "size", class: "Order" })"},
      {IE::InvalidPropertyValue{"Capital", "must be positive"}, IE::Kind::InvalidPropertyValue,
       "Invalid property value: Capital - must be positive",
       R"(InvalidPropertyValue { property: "Capital", message: "must be positive" })"},
      {array_error, IE::Kind::TensorError, "shape mismatch in add, lhs: [100], rhs: [99]",
       R"(TensorError(ShapeMismatch("shape mismatch in add, lhs: [100], rhs: [99]")))"},
      {FrameError("column not found: close"), IE::Kind::DataFrameError,
       "column not found: close", R"(DataFrameError(FrameError("column not found: close")))"},
      // Payload texts are inserted as they are: no quoting, no trimming.
      {IE::runtime("  \"quoted\"\n"), IE::Kind::Runtime, "Runtime error:   \"quoted\"\n",
       R"(Runtime("  \"quoted\"\n"))"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.kind(), c.kind);
    // The text must be the same by all three routes, so code that catches a plain std::exception
    // and reads what() loses none of it.
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(std::string(c.error.what()), c.text);
    EXPECT_EQ(to_string(c.error), c.text);
    // Unlike the text, the diagnostic escapes its payload: in the last row the text ends in a real
    // line break, while the diagnostic holds a backslash and an `n`.
    EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
  }
}

TEST(InterpreterErrorKinds, DeclaredInOrder) {
  const std::vector<std::string_view> names = {
      "Runtime",         "LiveFeedUnavailable", "BrokerQueryUnavailable", "BrokerOrderRejected",
      "TransientData",   "HistoricalCancelled", "TypeError",              "UnknownFunction",
      "InvalidFunctionArguments", "UndefinedVariable", "InvalidOperation", "IndexOutOfBounds",
      "UnknownClass",    "MethodNotFound",      "PropertyNotFound",       "InvalidPropertyValue",
      "TensorError",     "DataFrameError"};
  // A payload added to the variant fails here until its name joins the list. The equal sizes also
  // keep the casts below within the range of alternatives.
  ASSERT_EQ(std::variant_size_v<IE::Payload>, names.size());
  // The kind's number is taken as its position in this list, so reordering the enum fails even
  // when the names stay the same.
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(interpreter_error_kind_name(static_cast<IE::Kind>(i)), names[i]);

  const std::vector<std::string_view> kinds = {"Timeout", "Connection", "Upstream", "Pacing"};
  for (std::size_t i = 0; i < kinds.size(); ++i)
    EXPECT_EQ(transient_data_error_kind_name(static_cast<TransientDataErrorKind>(i)), kinds[i]);
}

TEST(InterpreterErrorConversion, ArrayErrorsPropagateUnchanged) {
  // The declared return type makes the `return` convert the ArrayError implicitly. An explicit
  // constructor would stop this from compiling.
  const auto fails = []() -> InterpreterError {
    return ArrayError(ArrayErrorKind::IntegerDivisionByZero, "integer division by zero in divide");
  };
  const InterpreterError error = fails();
  ASSERT_EQ(error.kind(), IE::Kind::TensorError);
  // get_if gives a pointer to the payload when the error holds that alternative and null
  // otherwise, as the Runtime query at the end shows. The array error's own kind is still readable
  // through it.
  const auto* tensor = error.get_if<IE::TensorError>();
  ASSERT_NE(tensor, nullptr);
  EXPECT_EQ(tensor->error.kind(), ArrayErrorKind::IntegerDivisionByZero);
  EXPECT_EQ(error.text(), "integer division by zero in divide");
  EXPECT_EQ(error.get_if<IE::Runtime>(), nullptr);
}

TEST(InterpreterErrorSource, WrappersAreTransparentAndOthersHaveNone) {
  const InterpreterError tensor = ArrayError(ArrayErrorKind::OutOfRange, "index 3");
  // The source is the array error's own source (none), not the array error.
  EXPECT_EQ(tensor.source(), nullptr);
  EXPECT_EQ(InterpreterError(FrameError("x")).source(), nullptr);
  EXPECT_EQ(IE::runtime("x").source(), nullptr);
  EXPECT_EQ(InterpreterError(IE::HistoricalCancelled{}).source(), nullptr);
}

TEST(InterpreterErrorThrown, CaughtAsItselfOrAsStdException) {
  try {
    // Catching by reference to the base keeps the dynamic type, so the handler can get back to the
    // typed error and its kind.
    throw IE::invalid_args("REF", "bad shift");
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Invalid arguments for function REF: bad shift");
    const auto* typed = dynamic_cast<const InterpreterError*>(&error);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->kind(), IE::Kind::InvalidFunctionArguments);
  }
}

TEST(InterpreterErrorThrown, MovesBetweenThreads) {
  InterpreterError error = IE::runtime("on a worker");
  // The error is moved into the lambda and read on the other thread. join() has to run on this
  // temporary thread object, because destroying a joinable std::thread ends the program.
  std::thread([moved = std::move(error)]() mutable {
    EXPECT_EQ(moved.text(), "Runtime error: on a worker");
  }).join();
}

TEST(InterpreterErrorContext, ShowsTheContextAndKeepsTheErrorAsSource) {
  // The wrapped error is a temporary that is gone after this statement, so the ContextError has to
  // own it for cause() to work below.
  const ContextError wrapped = IE::runtime("disk full").with_context("while saving the run");
  EXPECT_STREQ(wrapped.what(), "while saving the run");
  EXPECT_EQ(wrapped.context(), "while saving the run");
  EXPECT_EQ(wrapped.cause().text(), "Runtime error: disk full");
  ASSERT_NE(wrapped.source(), nullptr);
  // The source is the cause held inside `wrapped`, the same object by address, and so lives no
  // longer than `wrapped` does.
  EXPECT_EQ(wrapped.source(), &wrapped.cause());
  EXPECT_STREQ(wrapped.source()->what(), "Runtime error: disk full");
  try {
    // Throwing a named object makes a copy, which shows that the copy carries its cause along.
    throw wrapped;
  } catch (const std::exception& error) {
    const auto* context = dynamic_cast<const ContextError*>(&error);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->cause().kind(), IE::Kind::Runtime);
  }
}

}  // namespace
}  // namespace zir
