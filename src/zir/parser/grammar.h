#pragma once
// The recursive-descent grammar of ZIR (internal to the parser library).
//
// Every rule takes a Cursor by reference; on success it returns the value and
// moves the cursor past what it consumed, on failure it returns a null
// pointer (nullopt for the non-node rules) and leaves the cursor where it
// was. Rules hand out heap nodes so that the deep recursion through the
// precedence levels and statement forms keeps small stack frames. Alternatives are tried in a fixed order and
// the first success wins. Reaching the nesting limit throws
// NestingLimitReached, which ends the whole parse at once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zir/parser/lexer.h"
#include "zir/parser/syntax_tree.h"

namespace zir::parser_detail {

struct NestingLimitReached {
  Cursor where;
};

// What a rule needed where it stopped. A failed parse is reported where the
// grammar got furthest, with everything that was needed there: the tokens a
// rule required next, or the kind of thing it could not read.
enum Expected : std::uint32_t {
  kExpectSemicolon = 1u << 0,
  kExpectCloseParen = 1u << 1,
  kExpectCloseBracket = 1u << 2,
  kExpectCloseBrace = 1u << 3,
  kExpectComma = 1u << 4,
  kExpectColon = 1u << 5,
  kExpectOpenParen = 1u << 6,
  kExpectOpenBrace = 1u << 7,
  kExpectWhile = 1u << 8,
  kExpectName = 1u << 9,
  kExpectExpression = 1u << 10,
  kExpectStatement = 1u << 11,
  kExpectOperator = 1u << 12,
};

// The furthest place the grammar got to, and what it needed there.
struct Furthest {
  Cursor at;
  std::uint32_t expected = 0;
};

// Thrown when a parse without memoisation has done far more work than the
// text's length explains: some input makes the ordered alternatives retry
// the same text over and over (exponentially often in the worst case). The
// parse is then run again with memoisation.
struct RestartWithMemo {};

class Grammar {
 public:
  // memoize: remember the outcome of expression, primary and statement at
  // each position (results are copied out), which bounds the work of any
  // input to a polynomial; without it, a call budget guards against blowup.
  // The lexer's reading counts too: every retry reads a long name, number,
  // string, comment or run of blanks again in full, so a retrying script of
  // one long token stayed within the call budget for hours.
  Grammar(std::string_view text, bool memoize)
      : lex_(text),
        memoize_(memoize),
        call_budget_(16 * text.size() + 4096),
        read_budget_(kReadsPerByte * text.size() + 65536),
        copy_budget_(kCopiedNodesPerByte * text.size() + kCopiedNodesFree) {}

  // How many nodes the grammar may make as copies of nodes it has already
  // built (the memo keeps a copy of every tree it remembers and hands out
  // copies of it; the switch rewrite copies its match-any test into every
  // default clause): one per byte of text (the scripts people write spell
  // fewer), and a fixed allowance for short texts. Past that a script could
  // make the parser hold far more tree than it spells, so the parse fails at
  // the nesting limit.
  static constexpr std::size_t kCopiedNodesPerByte = 1;
  static constexpr std::size_t kCopiedNodesFree = std::size_t{1} << 18;
  // How many times, on average, a parse without memoisation may read each
  // byte of the text before it starts again with memoisation.
  static constexpr std::size_t kReadsPerByte = 64;

  const Lexer& lexer() const { return lex_; }

  // Where the parse got furthest and what it needed there.
  const Furthest& furthest() const { return furthest_; }
  // Notes that `what` was needed at `at` (a position after blanks).
  void expect(const Cursor& at, std::uint32_t what) {
    if (at.pos > furthest_.at.pos) {
      furthest_ = Furthest{at, what};
    } else if (at.pos == furthest_.at.pos) {
      furthest_.expected |= what;
    }
  }

  // Expressions (expression_grammar.cpp), loosest binding first.
  ExpressionPtr expression(Cursor& c);
  ExpressionPtr array_access(Cursor& c);
  ExpressionPtr object_expr(Cursor& c);

  // Statements (statement_grammar.cpp).
  StatementPtr statement(Cursor& c);
  StatementPtr block(Cursor& c);
  StatementPtr body_statement(Cursor& c);
  StatementPtr assignment(Cursor& c);
  std::optional<Operator> assignment_operator(Cursor& c);

  // Loops and switch (loop_grammar.cpp).
  StatementPtr for_statement(Cursor& c);
  StatementPtr while_statement(Cursor& c);
  StatementPtr do_while_statement(Cursor& c);
  StatementPtr switch_statement(Cursor& c);
  StatementPtr assignment_without_semicolon(Cursor& c);

 private:
  friend class DepthGuard;
  using OperandRule = ExpressionPtr (Grammar::*)(Cursor&);
  using OperatorRule = std::optional<Operator> (Grammar::*)(Cursor&);

  ExpressionPtr binary_chain(Cursor& c, OperandRule operand, OperatorRule op);
  ExpressionPtr logical_expr(Cursor& c);
  ExpressionPtr and_expr(Cursor& c);
  ExpressionPtr not_expr(Cursor& c);
  ExpressionPtr bit_or_expr(Cursor& c);
  ExpressionPtr bit_and_expr(Cursor& c);
  ExpressionPtr equality_expr(Cursor& c);
  ExpressionPtr comparison_expr(Cursor& c);
  ExpressionPtr additive_expr(Cursor& c);
  ExpressionPtr multiplicative_expr(Cursor& c);
  ExpressionPtr power_expr(Cursor& c);
  ExpressionPtr term(Cursor& c);
  ExpressionPtr primary(Cursor& c);
  ExpressionPtr parenthesized_expr(Cursor& c);
  ExpressionPtr unary_expr(Cursor& c);
  ExpressionPtr function_call(Cursor& c);
  ExpressionPtr object_creation(Cursor& c);
  std::optional<ExpressionList> argument_list(Cursor& c);
  ExpressionList expression_list(Cursor& c);

  std::optional<Operator> or_operator(Cursor& c);
  std::optional<Operator> and_operator(Cursor& c);
  std::optional<Operator> bit_or_operator(Cursor& c);
  std::optional<Operator> bit_and_operator(Cursor& c);
  std::optional<Operator> equality_operator(Cursor& c);
  std::optional<Operator> comparison_operator(Cursor& c);
  std::optional<Operator> additive_operator(Cursor& c);
  std::optional<Operator> multiplicative_operator(Cursor& c);
  bool not_operator(Cursor& c);

  StatementPtr multi_assignment(Cursor& c);
  StatementPtr element_assignment(Cursor& c);
  StatementPtr function_definition(Cursor& c);
  StatementPtr variable_declaration(Cursor& c);
  StatementPtr if_statement(Cursor& c, bool blanks_inside_parentheses);
  StatementPtr return_statement(Cursor& c);
  StatementPtr loop_control_statement(Cursor& c);
  StatementPtr empty_statement(Cursor& c);
  StatementPtr expression_statement(Cursor& c);
  std::optional<std::vector<std::string>> name_list(Cursor& c);

  struct CaseClause {
    ExpressionPtr value;  // null for default
    StatementList statements;
  };
  std::optional<CaseClause> case_clause(Cursor& c);

  template <class Node>
  struct Remembered {
    Cursor end;
    std::unique_ptr<Node> node;  // null: the rule failed here
    std::size_t nodes = 0;       // how many nodes `node` holds
  };
  template <class Node>
  using Memo = std::unordered_map<std::size_t, Remembered<Node>>;

  template <class Node, class Rule>
  std::unique_ptr<Node> remembered(Cursor& c, Memo<Node>& memo, Rule rule);
  ExpressionPtr primary_alternatives(Cursor& c);
  StatementPtr statement_forms(Cursor& c);

  // The character `ch` at the cursor, taken; else nothing taken and `ch`
  // noted as needed there.
  bool need(Cursor& c, char ch);

  // Counts `nodes` copied nodes against the copy budget; throws
  // NestingLimitReached at `where` once the budget is spent.
  void charge_copies(std::size_t nodes, const Cursor& where);

  Lexer lex_;
  Furthest furthest_;
  std::size_t depth_ = 0;
  bool memoize_;
  std::size_t calls_ = 0;
  std::size_t call_budget_;
  std::size_t read_budget_;
  std::size_t copied_nodes_ = 0;
  std::size_t copy_budget_;
  Memo<Expression> expression_memo_;
  Memo<Expression> primary_memo_;
  Memo<Statement> statement_memo_;
};

// Counts one level of rule recursion for as long as it lives.
class DepthGuard {
 public:
  DepthGuard(Grammar& grammar, const Cursor& where);
  ~DepthGuard() { --grammar_.depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  Grammar& grammar_;
};

// Small node builders shared by the grammar files.
// Build nodes on the heap. Kept out of line so that the temporaries of node
// construction do not sit in the frames of the recursive rules.
template <class Payload>
[[gnu::noinline]] ExpressionPtr make_node(const Location& at, Payload&& payload) {
  return std::make_unique<Expression>(Expression{at, Expression::Kind(std::forward<Payload>(payload))});
}
template <class Payload>
[[gnu::noinline]] ExpressionPtr make_node(const Lexer& lex, const Cursor& at, Payload&& payload) {
  return make_node(lex.location(at), std::forward<Payload>(payload));
}
template <class Payload>
[[gnu::noinline]] StatementPtr make_statement(const Location& at, Payload&& payload) {
  return std::make_unique<Statement>(Statement{at, Statement::Kind(std::forward<Payload>(payload))});
}
template <class Payload>
[[gnu::noinline]] StatementPtr make_statement(const Lexer& lex, const Cursor& at, Payload&& payload) {
  return make_statement(lex.location(at), std::forward<Payload>(payload));
}

inline StatementPtr empty_block(const Location& at) { return make_statement(at, Statement::Block{}); }
inline ExpressionPtr bool_literal(const Location& at, bool value) {
  return make_node(at, Expression::Literal{Literal(std::in_place_index<3>, value)});
}
inline ExpressionPtr integer_literal(const Location& at, std::int64_t value) {
  return make_node(at, Expression::Literal{Literal(std::in_place_index<0>, value)});
}

}  // namespace zir::parser_detail
