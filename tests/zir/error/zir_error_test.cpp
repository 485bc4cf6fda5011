// Rendering of located errors and the constructors of ZirError.
#include <gtest/gtest.h>

#include <stdexcept>

#include "zir/error/zir_error.h"

namespace zir {
namespace {

Location at(std::size_t line, std::size_t column) { return Location{line, column, std::nullopt}; }

TEST(ErrorAnnotation, RendersMessageLocationSourceLineAndCaret) {
  const ErrorAnnotation annotation{"unknown function `FOO`", at(12, 5), "x = foo(1);", "check the spelling"};
  // Line number 12 has two digits, so the empty gutter is three blanks wide and its bar sits under
  // the one after `12 `. Column 5 puts four blanks before the caret, right below the `f` of `foo`.
  EXPECT_EQ(annotation.render(),
            " --> error: unknown function `FOO`\n"
            " --> line 12 column 5\n"
            "   |\n"
            "12 | x = foo(1);\n"
            "   |     ^\n"
            "    = help: check the spelling\n"
            " ...\n");
}

TEST(ErrorAnnotation, GutterFollowsTheDigitsOfTheLineNumber) {
  const struct {
    std::size_t line;
    const char* gutter;
  } cases[] = {{7, "  |\n"}, {100, "    |\n"}, {1, "  |\n"}};
  for (const auto& c : cases) {
    const std::string text = ErrorAnnotation{"m", at(c.line, 1), "src", std::nullopt}.render();
    // The leading line break ties the match to the start of a line; without it, the narrow gutter
    // would also be found inside a wider one.
    EXPECT_NE(text.find("\n" + std::string(c.gutter)), std::string::npos) << text;
    EXPECT_NE(text.find("\n" + std::to_string(c.line) + " | src\n"), std::string::npos) << text;
  }
}

// An error of no place in the script draws no location, whatever source line
// or file it was given.
TEST(ErrorAnnotation, WithoutALineOnlyTheMessageAndHelp) {
  EXPECT_EQ((ErrorAnnotation{"No current ticker selected", at(0, 0), "first line", std::nullopt}.render()),
            " --> error: No current ticker selected\n ...\n");
  EXPECT_EQ((ErrorAnnotation{"m", Location{0, 3, "s.zir"}, "", "h"}.render()), " --> error: m\n    = help: h\n ...\n");
}

TEST(ErrorAnnotation, CaretColumnAndLineCounts) {
  // Columns 0 and 1 both put the caret right after "| ".
  for (std::size_t column : {0u, 1u}) {
    const std::string text = ErrorAnnotation{"m", at(3, column), "abc", std::nullopt}.render();
    EXPECT_NE(text.find("\n  | ^\n"), std::string::npos) << text;
  }
  const std::string without_help = ErrorAnnotation{"m", at(3, 2), "a\tb", std::nullopt}.render();
  // Six lines: message, location, upper gutter, source line, caret line and the closing dots. A
  // help text adds the seventh below.
  EXPECT_EQ(std::count(without_help.begin(), without_help.end(), '\n'), 6);
  EXPECT_NE(without_help.find("3 | a\tb\n"), std::string::npos) << "tabs are kept as they are";
  const std::string with_help = ErrorAnnotation{"m", at(3, 2), "ab", "h"}.render();
  EXPECT_EQ(std::count(with_help.begin(), with_help.end(), '\n'), 7);
  EXPECT_EQ(with_help.substr(with_help.size() - 5), " ...\n");
  // A caret column beyond any real line is drawn at most 65,535 blanks in.
  const std::string far = ErrorAnnotation{"m", at(1, 1000000), "x", std::nullopt}.render();
  // Column 1,000,000 would otherwise need 999,999 blanks.
  EXPECT_NE(far.find("| " + std::string(65535, ' ') + "^\n"), std::string::npos);
  // Leaves about 160 characters for everything besides the 65,535 blanks, so the padding can
  // appear just once in the output.
  EXPECT_LT(far.size(), 65700u);
}

// With a file, the place is the compact `file:line:column` form; without one it is spelled out in
// words.
TEST(LocationText, WithAndWithoutFile) {
  EXPECT_EQ(to_string(Location{4, 9, "s.zir"}), "s.zir:4:9");
  EXPECT_EQ(to_string(at(4, 9)), "line 4 column 9");
}

// Some constructors supply a fixed hint, while type_error and runtime pass on the caller's, and a
// missing hint stays empty. tensor_error takes an exception instead of a text and puts its own
// prefix before that exception's message.
TEST(ZirErrorConstructors, FixedMessagesAndHints) {
  const struct {
    ZirError error;
    ZirErrorKind kind;
    const char* message;
    const char* help;  // nullptr: none
  } cases[] = {
      {ZirError::unknown_function("FOO", at(1, 1), "foo();"), ZirErrorKind::UnknownFunction, "unknown function `FOO`",
       "check if the function name is spelled correctly"},
      {ZirError::unknown_class("Acct", at(1, 1), ""), ZirErrorKind::UnknownClass, "unknown class `Acct`",
       "check if the class name is spelled correctly"},
      {ZirError::undefined_variable("x", at(1, 1), ""), ZirErrorKind::UndefinedVariable, "undefined variable `x`",
       "check if the variable is declared before use"},
      {ZirError::invalid_function_args("MA", "needs 2 arguments", at(1, 1), ""),
       ZirErrorKind::InvalidFunctionArguments, "invalid arguments for function `MA`: needs 2 arguments", nullptr},
      {ZirError::invalid_operation("bad", at(1, 1), ""), ZirErrorKind::InvalidOperation, "bad", nullptr},
      {ZirError::type_error("not a number", "convert it", at(1, 1), ""), ZirErrorKind::TypeError, "not a number",
       "convert it"},
      {ZirError::parser("oops", std::nullopt, nullptr, at(1, 1), ""), ZirErrorKind::Parser, "oops", nullptr},
      {ZirError::runtime("boom", "retry", nullptr, at(1, 1), ""), ZirErrorKind::Runtime, "boom", "retry"},
      {ZirError::tensor_error(std::make_exception_ptr(std::runtime_error("shape mismatch")), at(1, 1), ""),
       ZirErrorKind::TensorError, "tensor operation error: shape mismatch", "check array dimensions and data types"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.kind(), c.kind);
    ASSERT_NE(c.error.annotation(), nullptr);
    EXPECT_EQ(c.error.annotation()->message, c.message);
    EXPECT_EQ(c.error.annotation()->help, c.help ? std::optional<std::string>(c.help) : std::nullopt);
    // For annotated kinds the text is the full rendering with place and caret, not the bare
    // message, and what() gives the same characters.
    EXPECT_EQ(c.error.text(), c.error.annotation()->render());
    EXPECT_STREQ(c.error.what(), c.error.text().c_str());
  }
}

TEST(ZirErrorText, UnannotatedKinds) {
  const ZirError worker = ZirError::worker_error("AAPL", "no data");
  // The worker's message starts on a line of its own, so a message of several lines stays readable
  // under the ticker.
  EXPECT_EQ(worker.text(), "Worker error processing ticker AAPL:\nno data");
  EXPECT_EQ(worker.annotation(), nullptr);
  const ZirError other = ZirError::other(std::make_exception_ptr(std::runtime_error("disk full")));
  EXPECT_EQ(other.text(), "disk full");
  // The raw form has no place, so it shows the wrapped text without the `tensor operation error: `
  // prefix of the annotated form.
  EXPECT_EQ(ZirError::tensor_error_raw(std::make_exception_ptr(std::runtime_error("bad shape"))).text(), "bad shape");
}

TEST(ZirErrorSource, FollowsTheCauseRules) {
  const auto cause = std::make_exception_ptr(std::runtime_error("cause"));
  // Exception pointers compare equal when they refer to the same exception object, so this checks
  // identity and not just equal text.
  EXPECT_EQ(ZirError::parser("m", std::nullopt, cause, at(1, 1), "").source(), cause);
  EXPECT_EQ(ZirError::parser("m", std::nullopt, nullptr, at(1, 1), "").source(), nullptr);
  const auto library_error = std::make_exception_ptr(std::runtime_error("lib"));
  EXPECT_EQ(ZirError::tensor_error(library_error, at(1, 1), "").source(), library_error);
  // The raw forms already show the library error's text as their own, and they report no source
  // beyond it.
  EXPECT_EQ(ZirError::tensor_error_raw(library_error).source(), nullptr);
  EXPECT_EQ(ZirError::unknown_function("F", at(1, 1), "").source(), nullptr);
  EXPECT_EQ(ZirError::data_frame_error_raw(library_error).source(), nullptr);
  // Other is transparent: it reports the wrapped error's own cause.
  std::exception_ptr nested;
  try {
    try {
      throw std::runtime_error("inner");
    } catch (...) {
      // throw_with_nested stores the exception being handled at that moment, so it has to run
      // inside the inner handler. The result is `outer` carrying `inner`.
      std::throw_with_nested(std::runtime_error("outer"));
    }
  } catch (...) {
    nested = std::current_exception();
  }
  // `nested` keeps the outer exception alive after its handler has ended. Asking for the source
  // skips `outer`, whose text is already the error's own, and gives `inner`.
  const ZirError other = ZirError::other(nested);
  ASSERT_NE(other.source(), nullptr);
  EXPECT_EQ(boxed_error_text(other.source()), "inner");
}

TEST(ZirErrorBoxing, IsAnExceptionThatCanBeDowncast) {
  const std::exception_ptr boxed = std::make_exception_ptr(ZirError::undefined_variable("x", at(2, 3), "y = x;"));
  try {
    std::rethrow_exception(boxed);
  } catch (const ZirError& e) {
    EXPECT_EQ(e.kind(), ZirErrorKind::UndefinedVariable);
    EXPECT_EQ(e.annotation()->location, at(2, 3));
  }
  // Boxing loses no detail: the text read from the pointer is the whole rendering, the same as for
  // an equal error built directly.
  EXPECT_EQ(boxed_error_text(boxed), ZirError::undefined_variable("x", at(2, 3), "y = x;").text());
}

TEST(ZirErrorDiagnostics, NamesTheVariantAndItsFields) {
  // Optional fields print as Some(...) or None. Parser also lists its source field, whereas
  // UndefinedVariable has just the annotation.
  EXPECT_EQ(ZirError::undefined_variable("x", Location{2, 3, "a.zir"}, "y = x;").debug_string(),
            "UndefinedVariable { annotation: ErrorAnnotation { message: \"undefined variable `x`\", location: "
            "Location { line: 2, column: 3, file: Some(\"a.zir\") }, source_line: \"y = x;\", help: Some(\"check if "
            "the variable is declared before use\") } }");
  EXPECT_EQ(ZirError::parser("m", std::nullopt, nullptr, at(1, 1), "").debug_string(),
            "Parser { annotation: ErrorAnnotation { message: \"m\", location: Location { line: 1, column: 1, file: "
            "None }, source_line: \"\", help: None }, source: None }");
  EXPECT_EQ(ZirError::worker_error("T", "m").debug_string(), "WorkerError { ticker: \"T\", message: \"m\" }");
  EXPECT_EQ(ZirError::other(std::make_exception_ptr(std::runtime_error("e"))).debug_string(), "Other(\"e\")");
}

TEST(ZirErrorDiagnostics, QuotesControlCharactersLikeEveryOtherDebugForm) {
  // NUL and DEL used to slip through unescaped or as \u{0} here while values
  // and interpreter errors wrote \0 and \u{7f}.
  EXPECT_EQ(debug_quote(std::string("a\0b\x7f\x01\"\\", 7)), "\"a\\0b\\u{7f}\\u{1}\\\"\\\\\"");
  EXPECT_EQ(ZirError::worker_error(std::string("T\0", 2), "m\x7f").debug_string(),
            "WorkerError { ticker: \"T\\0\", message: \"m\\u{7f}\" }");
}

TEST(ZirErrorAnnotated, RefusesKindsWithoutAnnotation) {
  // The kind alone causes the refusal, so an empty annotation will do. A worker error has no
  // annotation, as its null pointer in the text test shows.
  EXPECT_THROW(ZirError::annotated(ZirErrorKind::WorkerError, ErrorAnnotation{}), std::invalid_argument);
  const ZirError e = ZirError::annotated(ZirErrorKind::MethodNotFound, ErrorAnnotation{"m", at(1, 1), "", "h"});
  EXPECT_EQ(e.kind(), ZirErrorKind::MethodNotFound);
}

}  // namespace
}  // namespace zir
