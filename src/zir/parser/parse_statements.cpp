// The parse entry: statements of the whole text, the nesting limits, the
// normalisation passes, and the failure record and its error.
#include <utility>

#include "zir/parser/failure_text.h"
#include "zir/parser/grammar.h"
#include "zir/parser/normalize.h"
#include "zir/parser/parser.h"
#include "zir/parser/tree_depth.h"

namespace zir {
namespace {

using parser_detail::Cursor;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The column is a 1-based byte count from the line start: pos 7 on a line starting at 4 gives
// column 4.
ParseFailure nesting_failure(const Cursor& at) {
  return ParseFailure{ParseFailureKind::NestingTooDeep, at.pos, at.line, at.pos - at.line_start + 1,
                      parser_detail::describe_nesting_failure()};
}

// Shares its kind with nesting_failure, so the message is what tells the two apart;
// to_parser_error relies on that.
ParseFailure outer_names_failure(const Cursor& at) {
  return ParseFailure{ParseFailureKind::NestingTooDeep, at.pos, at.line, at.pos - at.line_start + 1,
                      parser_detail::describe_outer_names_failure()};
}

// A statement or expression did not parse: reported where the grammar got
// furthest, with what it needed there.
ParseFailure syntax_failure(std::string_view text, const parser_detail::Furthest& furthest) {
  const Cursor& at = furthest.at;
  // Eof is the kind for every syntax error, including one in the middle of the text.
  return ParseFailure{ParseFailureKind::Eof, at.pos, at.line, at.pos - at.line_start + 1,
                      parser_detail::describe_parse_failure(text, at.pos, furthest.expected)};
}

// The cursor of a node position (line, byte column) in the text.
Cursor cursor_at(std::string_view text, const Location& at) {
  Cursor c;
  // If the text has fewer lines than asked for, the search stops at the last line.
  while (c.line < at.line) {
    const std::size_t lf = text.find('\n', c.line_start);
    if (lf == std::string_view::npos) break;
    ++c.line;
    c.line_start = lf + 1;
  }
  // Columns 0 and 1 both mean the line start, and the result is clamped so that it never points
  // past the end of the text.
  c.pos = std::min(text.size(), c.line_start + (at.column == 0 ? 0 : at.column - 1));
  return c;
}

std::string_view line_of(std::string_view text, std::size_t line) {
  std::size_t start = 0;
  for (std::size_t n = 1; n < line; ++n) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) return {};
    start = lf + 1;
  }
  const std::size_t end = text.find('\n', start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Whether a line holds a word the lexer refuses as a switch's hidden name.
bool names_a_switch_variable(std::string_view line) {
  // Advancing by one byte rather than two also tries overlapping underscores: in
  // "___switch_value_1" the match at 0 fails and the one at 1 succeeds.
  for (std::size_t at = line.find("__"); at != std::string_view::npos; at = line.find("__", at + 1)) {
    if (is_switch_rewrite_name(line.substr(at))) return true;
  }
  return false;
}

}  // namespace

std::string_view to_string(ParseFailureKind kind) {
  return kind == ParseFailureKind::Eof ? "Eof" : "NestingTooDeep";
}

std::string ParseFailure::text() const {
  return (kind == ParseFailureKind::Eof ? "Parsing Error: " : "Parsing Failure: ") + message;
}

// Removes repeated marks, not just one. The result is a view into source, so it is valid only as
// long as that text is.
std::string_view strip_byte_order_marks(std::string_view source) {
  while (source.starts_with(kByteOrderMark)) source.remove_prefix(kByteOrderMark.size());
  return source;
}

namespace {

// One parse of the whole text; throws RestartWithMemo when a parse without
// memoisation runs past its work budget.
ParseResult parse_text(std::string_view text, bool memoize) {
  parser_detail::Grammar grammar(text, memoize);
  const parser_detail::Lexer& lex = grammar.lexer();
  ParseResult result;
  try {
    Cursor c;
    lex.skip_ws(c);
    for (;;) {
      // The attempt runs on a copy. c moves only once a statement is accepted, so after a failed
      // attempt it still marks the end of the last good one.
      Cursor s = c;
      lex.skip_ws(s);
      StatementPtr statement = grammar.statement(s);
      if (!statement) {
        // Recorded before the loop ends, so that syntax_failure can draw on it through furthest().
        // At the end of the text nothing is missing and nothing is noted.
        if (!lex.at_end(s)) grammar.expect(s, parser_detail::kExpectStatement);
        break;
      }
      // Chains of binary operators build depth without recursing in the
      // parser; refuse them here, before anything walks the tree.
      if (const auto too_deep = find_node_deeper_than(*statement, kMaxTreeDepth)) {
        result.failure = nesting_failure(cursor_at(text, *too_deep));
        return result;
      }
      lex.skip_ws(s);
      result.statements.push_back(std::move(*statement));
      c = s;
    }
    lex.skip_ws(c);
    // Leftover input is what separates a failed statement from a normal end. A text of nothing but
    // blanks gets here with no statements and succeeds.
    if (!lex.at_end(c)) {
      result.statements.clear();
      result.failure = syntax_failure(text, grammar.furthest());
      return result;
    }
  } catch (const parser_detail::NestingLimitReached& limit) {
    // The limit can be hit after earlier statements were stored, so they are dropped to keep a
    // failed result empty.
    result.statements.clear();
    result.failure = nesting_failure(limit.where);
    return result;
  }

  // One map serves all statements, so the first spelling in the script wins everywhere: "Foo"
  // followed by "foo" becomes "Foo" twice. This must finish before the next pass, which copies
  // names into the function definitions and would otherwise keep mixed spellings.
  CaseUnificationMap spellings;
  for (Statement& s : result.statements) unify_identifier_case(s, spellings);
  if (const std::optional<Location> over_budget = visit_outside_functions(result.statements, text)) {
    result.statements.clear();
    result.failure = outer_names_failure(cursor_at(text, *over_budget));
  }
  return result;
}

// Follows the same steps as parse_text for a single expression, without the outside-function pass,
// which works on statements.
ExpressionParseResult parse_expression_text(std::string_view text, bool memoize) {
  parser_detail::Grammar grammar(text, memoize);
  const parser_detail::Lexer& lex = grammar.lexer();
  ExpressionParseResult result;
  try {
    Cursor c;
    lex.skip_ws(c);
    Cursor s = c;
    ExpressionPtr expression = grammar.expression(s);
    if (expression) lex.skip_ws(s);
    // One expression has to use up the whole text: in "a b" it ends after "a", and the remaining
    // "b" makes the parse fail.
    if (!expression || !lex.at_end(s)) {
      result.failure = syntax_failure(text, grammar.furthest());
      return result;
    }
    // Checked before unify_identifier_case, which recurses over the tree and relies on its depth
    // being bounded.
    if (const auto too_deep = find_node_deeper_than(*expression, kMaxTreeDepth)) {
      result.failure = nesting_failure(cursor_at(text, *too_deep));
      return result;
    }
    CaseUnificationMap spellings;
    unify_identifier_case(*expression, spellings);
    // The expression is stored as the last step, so the failure paths have nothing to clear.
    result.expression = std::move(*expression);
  } catch (const parser_detail::NestingLimitReached& limit) {
    result.failure = nesting_failure(limit.where);
  }
  return result;
}

}  // namespace

ParseResult parse_statements(std::string_view source) {
  const std::string_view text = strip_byte_order_marks(source);
  try {
    return parse_text(text, false);
  } catch (const parser_detail::RestartWithMemo&) {
    // The second attempt starts over with a new Grammar on the same stripped text, so nothing
    // carries over from the abandoned one and positions count from the same place.
    return parse_text(text, true);
  }
}

ExpressionParseResult parse_expression(std::string_view source) {
  const std::string_view text = strip_byte_order_marks(source);
  try {
    return parse_expression_text(text, false);
  } catch (const parser_detail::RestartWithMemo&) {
    return parse_expression_text(text, true);
  }
}

// Expects the same source that was parsed. It strips the marks again because the failure's line
// and column count from after them.
ZirError to_parser_error(const ParseFailure& failure, std::string_view source, std::string_view message_prefix,
                         std::optional<std::string> file) {
  const std::string_view text = strip_byte_order_marks(source);
  std::optional<std::string> help;
  // Both nesting failures have the same kind, so the message text selects the help. Altering
  // failure.message before this call would turn the outer-names advice into the one about deep
  // nesting.
  if (failure.kind == ParseFailureKind::NestingTooDeep &&
      failure.message == parser_detail::describe_outer_names_failure()) {
    help = "define the functions before the statements that use many names, or split the script";
  } else if (failure.kind == ParseFailureKind::NestingTooDeep) {
    // Also covers long operator chains, which exceed the tree depth without any nesting in the
    // script.
    help = "split deeply nested or very long expressions and statements into smaller ones";
  } else if (names_a_switch_variable(line_of(text, failure.line))) {
    help = "names beginning with __switch_value_ or __switch_entered_ belong to the switch statement; rename the variable";
  }
  return ZirError::parser(std::string(message_prefix) + failure.text(), std::move(help), nullptr,
                          Location{failure.line, failure.column, std::move(file)},
                          std::string(line_of(text, failure.line)));
}

}  // namespace zir
