#pragma once
// The parse entry: ZIR script text -> top-level statements.
//
// Errors are values: parse_statements never throws for any input (only
// std::bad_alloc can escape). A failed parse gives one ParseFailure; callers
// turn it into their own message, usually through to_parser_error().
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zir/error/zir_error.h"
#include "zir/parser/syntax_tree.h"

namespace zir {

// How deeply the grammar may recurse: each parenthesis, argument list or
// subscript, each prefix operator, each "^" and each nested statement, block
// or branch counts one level (a parenthesis two). Deeper input fails with
// NestingTooDeep instead of exhausting the stack.
inline constexpr std::size_t kMaxNestingDepth = 256;

// The native stack the parser keeps free at every level it descends (the
// thread's stack guard, zir/error/stack_guard.h): room for the rules below
// the last check and for walks of the finished tree (normalisation, copies,
// the caller's own walks) as deep as kMaxTreeDepth allows. A level that
// would leave less fails with NestingTooDeep, so a thread with a small stack
// gets the error instead of a crash.
inline constexpr std::uintptr_t kParserStackReserveBytes = 256 * 1024;

// How deep a returned tree may be, counted in nodes from a top-level
// statement down to its deepest leaf. Long operator chains (a + b + c ...)
// build depth without nesting; a statement deeper than this fails with
// NestingTooDeep, so every walker of a parsed tree may recurse.
inline constexpr std::size_t kMaxTreeDepth = 1024;

enum class ParseFailureKind : std::uint8_t {
  // Input left over: a statement does not parse. The failure position is
  // the furthest place the grammar reached while trying, the place a reader
  // looks for the mistake (in "Buy = C > ;" the ";").
  Eof,
  // The nesting limit was reached; the position is where it was reached.
  NestingTooDeep,
};

std::string_view to_string(ParseFailureKind kind);

// The switch statement is rewritten into a loop over two hidden variables,
// "__switch_value_N" and "__switch_entered_N". Scripts cannot reach them:
// the lexer takes no identifier with either prefix (in any letter case), so
// a script cannot break a switch's fall-through by writing one, and run
// outputs leave them out.
bool is_switch_rewrite_name(std::string_view name) noexcept;

struct ParseFailure {
  ParseFailureKind kind = ParseFailureKind::Eof;
  std::size_t offset = 0;  // byte offset into the parsed text (after leading U+FEFF marks)
  std::size_t line = 1;    // 1-based
  std::size_t column = 1;  // 1-based byte column within the line
  // What was expected there and what was found, quoting at most 40 bytes of
  // the script: "expected an expression after \">\", found \";\"".
  std::string message;

  // "Parsing Error: " + message ("Parsing Failure: " + message for
  // NestingTooDeep, which ends the parse at once).
  std::string text() const;
};

struct ParseResult {
  StatementList statements;             // empty on failure
  std::optional<ParseFailure> failure;  // set when the parse failed

  bool ok() const { return !failure.has_value(); }
  explicit operator bool() const { return ok(); }
};

// Parses a whole script and runs the normalisation passes (identifier case
// unification, outer names, parameter shadowing of reserved variables).
// Leading U+FEFF characters are skipped; positions count from after them.
ParseResult parse_statements(std::string_view source);

struct ExpressionParseResult {
  std::optional<Expression> expression;  // set on success
  std::optional<ParseFailure> failure;   // set when the parse failed

  bool ok() const { return !failure.has_value(); }
  explicit operator bool() const { return ok(); }
};

// Parses a text that is one expression and nothing else (blanks and comments
// around it allowed), with case unification; for tools and tests. A failure
// is located where the unparsed rest begins.
ExpressionParseResult parse_expression(std::string_view source);

// The text that was actually parsed: source without its leading U+FEFF marks.
std::string_view strip_byte_order_marks(std::string_view source);

// A Parser ZirError for a failed parse: message prefix + failure.text(),
// located at the failure's line and column (and file, when given) with that
// line of the parsed text as source line; a nesting failure carries a help
// text.
ZirError to_parser_error(const ParseFailure& failure, std::string_view source,
                         std::string_view message_prefix = "Failed to parse script: ",
                         std::optional<std::string> file = std::nullopt);

}  // namespace zir
