// The located form of a runtime error.
#include <gtest/gtest.h>

#include "zir/error/located_error.h"

namespace zir {
namespace {

using IE = InterpreterError;

// One conversion with the annotation it should give. `name` serves just as a label in failure
// output.
struct ConversionCase {
  const char* name;
  InterpreterError error;
  ZirErrorKind kind;
  const char* message;
  const char* help;  // nullptr: none
};

TEST(LocatedError, ConvertsEveryRuntimeErrorKind) {
  // Errors with a located kind of their own get new wording without the interpreter's prefix:
  // `Runtime error: boom` becomes `boom`. Cancelled, live feed and broker order errors turn into
  // Runtime and keep their full text. The index rows show the message being rebuilt from the words
  // of the original: `at 9` gives index 9 and an unknown length `?`, while `oops` has no second
  // word and gives `?` for both.
  const ConversionCase cases[] = {
      {"runtime", IE(IE::Runtime{"boom"}), ZirErrorKind::Runtime, "boom", nullptr},
      {"type", IE(IE::TypeError{"not a number"}), ZirErrorKind::TypeError, "not a number", nullptr},
      {"invalid operation", IE(IE::InvalidOperation{"divide"}), ZirErrorKind::InvalidOperation, "divide", nullptr},
      {"unknown function", IE(IE::UnknownFunction{"FOO"}), ZirErrorKind::UnknownFunction, "unknown function `FOO`",
       "check if the function name is spelled correctly"},
      {"invalid arguments", IE(IE::InvalidFunctionArguments{"MA", "two needed"}),
       ZirErrorKind::InvalidFunctionArguments, "invalid arguments for function `MA`: two needed", nullptr},
      {"undefined variable", IE(IE::UndefinedVariable{"x"}), ZirErrorKind::UndefinedVariable,
       "undefined variable `x`", "check if the variable is declared before use"},
      {"index out of bounds", IE(IE::IndexOutOfBounds{"index 5 of (length: 3)"}), ZirErrorKind::IndexOutOfBounds,
       "index 5 out of bounds (length: 3)", "ensure the index is within the valid range"},
      {"index, few pieces", IE(IE::IndexOutOfBounds{"at 9"}), ZirErrorKind::IndexOutOfBounds,
       "index 9 out of bounds (length: ?)", "ensure the index is within the valid range"},
      {"index, one piece", IE(IE::IndexOutOfBounds{"oops"}), ZirErrorKind::IndexOutOfBounds,
       "index ? out of bounds (length: ?)", "ensure the index is within the valid range"},
      {"unknown class", IE(IE::UnknownClass{"Acct"}), ZirErrorKind::UnknownClass, "unknown class `Acct`",
       "check if the class name is spelled correctly"},
      {"method not found", IE(IE::MethodNotFound{"run", "Acct"}), ZirErrorKind::MethodNotFound,
       "method `run` not found on class `Acct`", "check if the method name is spelled correctly"},
      {"property not found", IE(IE::PropertyNotFound{"cash", "Acct"}), ZirErrorKind::PropertyNotFound,
       "property `cash` not found on class `Acct`", "check if the property name is spelled correctly"},
      {"invalid property value", IE(IE::InvalidPropertyValue{"cash", "negative"}), ZirErrorKind::InvalidPropertyValue,
       "invalid value for property `cash`: negative", nullptr},
      {"tensor", IE(ArrayError(ArrayErrorKind::ShapeMismatch, "shapes differ")), ZirErrorKind::TensorError,
       "tensor operation error: shapes differ", "check array dimensions and data types"},
      {"data frame", IE(FrameError("no column")), ZirErrorKind::DataFrameError, "dataframe operation error: no column",
       "check dataframe structure and column types"},
      {"historical cancelled", IE(IE::HistoricalCancelled{}), ZirErrorKind::Runtime,
       "Historical data preparation cancelled", nullptr},
      {"live feed", IE(IE::LiveFeedUnavailable{"down"}), ZirErrorKind::Runtime, "Live feed unavailable: down", nullptr},
      {"broker order", IE(IE::BrokerOrderRejected{"margin"}), ZirErrorKind::Runtime, "Broker rejected order: margin",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ZirError located = to_zir_error(IE(c.error), Location{4, 2, std::nullopt}, "x = f(1);");
    EXPECT_EQ(located.kind(), c.kind);
    // Stops here when there is no annotation, since the checks below read through the pointer.
    ASSERT_NE(located.annotation(), nullptr);
    EXPECT_EQ(located.annotation()->message, c.message);
    // A null `help` in the row is turned into an empty optional first; building a std::string from
    // a null pointer would be undefined.
    EXPECT_EQ(located.annotation()->help, c.help ? std::optional<std::string>(c.help) : std::nullopt);
    // Place and source line must come through as they were handed in, with no file filled in.
    EXPECT_EQ(located.annotation()->location, (Location{4, 2, std::nullopt}));
    EXPECT_EQ(located.annotation()->source_line, "x = f(1);");
  }
}

TEST(LocatedError, LibraryErrorsBecomeTheSource) {
  // The array error itself is kept as the source, beside the text that was made from it. This
  // differs from InterpreterError::source(), which is null for the same kind of payload.
  const ZirError located =
      to_zir_error(IE(ArrayError(ArrayErrorKind::OutOfRange, "row 9")), Location{1, 1, std::nullopt}, "");
  ASSERT_NE(located.source(), nullptr);
  // An exception_ptr can be looked into only by rethrowing it. If it held another type, that
  // exception would leave this block and fail the test.
  try {
    std::rethrow_exception(located.source());
  } catch (const ArrayError& e) {
    EXPECT_EQ(e.kind(), ArrayErrorKind::OutOfRange);
  }
  // A Runtime payload is just text, so there is no underlying error to point to.
  EXPECT_EQ(to_zir_error(IE(IE::Runtime{"x"}), Location{}, "").source(), nullptr);
}

}  // namespace
}  // namespace zir
