// for, while, do-while and switch. The tree has one loop node, For: while
// and do-while become For nodes, and switch becomes plain Block, Assignment,
// If and For statements over two synthesised variables.
#include <string>
#include <utility>

#include "common/ascii_case.h"
#include "zir/parser/grammar.h"
#include "zir/parser/parser.h"
#include "zir/parser/tree_depth.h"

namespace zir::parser_detail {
namespace {

ExpressionPtr identifier(const Location& at, const std::string& name) {
  return make_node(at, Expression::Identifier{name});
}

// name = value; as the switch rewrite builds it.
StatementPtr assign(const Location& at, const std::string& name, ExpressionPtr value) {
  StatementPtr holder = make_statement(at, Statement::ExpressionStatement{std::move(*value)});
  return make_statement(at, Statement::Assignment{std::move(*identifier(at, name)), std::move(holder), Operator::Assign});
}

ExpressionPtr binary(const Location& at, ExpressionPtr left, Operator op, ExpressionPtr right) {
  return make_node(at, Expression::Binary{std::move(left), op, std::move(right)});
}

}  // namespace

// for (init; condition; update) body
StatementPtr Grammar::for_statement(Cursor& c) {
  Cursor k = c;
  lex_.skip_ws(k);
  const Cursor keyword_at = k;
  if (!lex_.keyword(k, "for")) return nullptr;
  lex_.skip_ws(k);
  if (!need(k, '(')) return nullptr;
  lex_.skip_ws(k);

  StatementPtr init;
  if (lex_.character(k, ';')) {
    init = empty_block(lex_.location(keyword_at));
  } else if ((init = assignment(k))) {
  } else {
    const Cursor expr_at = k;
    Cursor s = k;
    ExpressionPtr expr = expression(s);
    if (!expr) return nullptr;
    lex_.skip_ws(s);
    if (!need(s, ';')) return nullptr;
    init = make_statement(lex_, expr_at, Statement::ExpressionStatement{std::move(*expr)});
    k = s;
  }
  lex_.skip_ws(k);

  ExpressionPtr condition;
  {
    Cursor s = k;
    condition = expression(s);
    if (condition) {
      lex_.skip_ws(s);
      if (need(s, ';')) {
        k = s;
      } else {
        condition.reset();
      }
    }
    if (!condition) {
      if (!need(k, ';')) return nullptr;
      condition = bool_literal(lex_.location(keyword_at), true);
    }
  }
  lex_.skip_ws(k);

  StatementPtr update = assignment_without_semicolon(k);
  if (!update) {
    const Cursor expr_at = k;
    if (ExpressionPtr expr = expression(k)) {
      update = make_statement(lex_, expr_at, Statement::ExpressionStatement{std::move(*expr)});
    } else if (lex_.peek(k) == ')') {
      update = empty_block(lex_.location(keyword_at));
    } else {
      return nullptr;
    }
  }
  lex_.skip_ws(k);
  if (!need(k, ')')) return nullptr;
  StatementPtr body = body_statement(k);
  if (!body) return nullptr;
  StatementPtr result = make_statement(
      lex_, keyword_at, Statement::For{std::move(init), std::move(*condition), std::move(update), std::move(body)});
  c = k;
  return result;
}

// The assignment of a for update: a plain name or reserved variable as
// target, chained plain assignments, and no ";".
StatementPtr Grammar::assignment_without_semicolon(Cursor& c) {
  Cursor k = c;
  ExpressionPtr target = lex_.identifier_or_reserved(k);
  if (!target) return nullptr;
  lex_.skip_ws(k);
  const std::optional<Operator> op = assignment_operator(k);
  if (!op) return nullptr;
  lex_.skip_ws(k);
  StatementPtr value;
  if (*op == Operator::Assign) {
    DepthGuard guard(*this, k);
    value = assignment_without_semicolon(k);
  }
  if (!value) {
    const Cursor value_at = k;
    ExpressionPtr expr = expression(k);
    if (!expr) return nullptr;
    value = make_statement(lex_, value_at, Statement::ExpressionStatement{std::move(*expr)});
  }
  StatementPtr result = make_statement(lex_, c, Statement::Assignment{std::move(*target), std::move(value), *op});
  c = k;
  return result;
}

// while (condition) body  ->  For { {}, condition, {}, body }
StatementPtr Grammar::while_statement(Cursor& c) {
  Cursor k = c;
  lex_.skip_ws(k);
  const Cursor keyword_at = k;
  if (!lex_.keyword(k, "while")) return nullptr;
  lex_.skip_ws(k);
  if (lex_.peek(k) != '(') expect(k, kExpectOpenParen);
  ExpressionPtr condition = parenthesized_expr(k);
  if (!condition) return nullptr;
  StatementPtr body = body_statement(k);
  if (!body) return nullptr;
  const Location at = lex_.location(keyword_at);
  StatementPtr result =
      make_statement(at, Statement::For{empty_block(at), std::move(*condition), empty_block(at), std::move(body)});
  c = k;
  return result;
}

// do body while (condition);  ->  For { {}, true, if (NOT condition) break;, body }
// The body runs once before the first test; continue goes on to the test.
StatementPtr Grammar::do_while_statement(Cursor& c) {
  Cursor k = c;
  lex_.skip_ws(k);
  const Cursor keyword_at = k;
  if (!lex_.keyword(k, "do")) return nullptr;
  StatementPtr body = body_statement(k);
  if (!body) return nullptr;
  lex_.skip_ws(k);
  if (!lex_.keyword(k, "while")) {
    expect(k, kExpectWhile);
    return nullptr;
  }
  lex_.skip_ws(k);
  if (lex_.peek(k) != '(') expect(k, kExpectOpenParen);
  ExpressionPtr condition = parenthesized_expr(k);
  if (!condition) return nullptr;
  lex_.skip_ws(k);
  if (!need(k, ';')) return nullptr;

  const Location test_at = condition->location;
  ExpressionPtr negated = make_node(test_at, Expression::Unary{Operator::Not, std::move(condition)});
  StatementPtr exit_test =
      make_statement(test_at, Statement::If{std::move(*negated), make_statement(test_at, Statement::Break{}), nullptr});
  const Location at = lex_.location(keyword_at);
  StatementPtr result = make_statement(
      at, Statement::For{empty_block(at), std::move(*bool_literal(at, true)), std::move(exit_test), std::move(body)});
  c = k;
  return result;
}

// case value: statements | default: statements
std::optional<Grammar::CaseClause> Grammar::case_clause(Cursor& c) {
  Cursor k = c;
  lex_.skip_ws(k);
  CaseClause clause;
  if (lex_.keyword(k, "case")) {
    lex_.skip_ws(k);
    clause.value = expression(k);
    if (!clause.value) return std::nullopt;
    lex_.skip_ws(k);
  } else if (lex_.keyword(k, "default")) {
    lex_.skip_ws(k);
  } else {
    return std::nullopt;
  }
  if (!need(k, ':')) return std::nullopt;
  for (;;) {
    Cursor s = k;
    lex_.skip_ws(s);
    StatementPtr next = statement(s);
    if (!next) {
      expect(s, kExpectStatement);
      break;
    }
    clause.statements.push_back(std::move(*next));
    k = s;
  }
  c = k;
  return clause;
}

// switch (subject) { clauses } becomes, with N the byte offset of the
// keyword, V = __switch_value_N and E = __switch_entered_N:
//
//   { V = subject;
//     for (E = 0; true; break) {
//       if (E OR V == value1) { E = 1; statements1 }
//       if (E OR NOT (V == value1 OR V == value2 ...)) { E = 1; default statements }
//       ... } }
//
// so the first matching clause (or the default when none matches) starts
// execution and later clauses fall through until a break leaves the loop.
StatementPtr Grammar::switch_statement(Cursor& c) {
  Cursor k = c;
  lex_.skip_ws(k);
  const Cursor keyword_at = k;
  if (!lex_.keyword(k, "switch")) return nullptr;
  lex_.skip_ws(k);
  if (lex_.peek(k) != '(') expect(k, kExpectOpenParen);
  ExpressionPtr subject = parenthesized_expr(k);
  if (!subject) return nullptr;
  lex_.skip_ws(k);
  if (!need(k, '{')) return nullptr;
  std::vector<CaseClause> clauses;
  while (std::optional<CaseClause> clause = case_clause(k)) clauses.push_back(std::move(*clause));
  lex_.skip_ws(k);
  if (!need(k, '}')) return nullptr;
  // The match-any test chains one comparison per case: more cases than a
  // tree may be deep could only be refused later, after copying that chain.
  if (clauses.size() > kMaxTreeDepth) throw NestingLimitReached{keyword_at};
  // Case values are copied into the match-any test, and copies recurse.
  // That test is copied again into every default clause: a few case values
  // of many nodes and many default clauses would multiply into a tree far
  // larger than the script.
  std::size_t match_any_nodes = 1;
  std::size_t default_clauses = 0;
  for (const CaseClause& clause : clauses) {
    if (!clause.value) {
      ++default_clauses;
      continue;
    }
    const TreeMeasure value = measure_tree(*clause.value, kMaxTreeDepth);
    if (value.deeper_than_limit) throw NestingLimitReached{keyword_at};
    match_any_nodes += value.nodes + 3;  // V == value, and the Or that joins it
  }
  charge_copies(match_any_nodes * (1 + default_clauses), keyword_at);

  const Location at = lex_.location(keyword_at);
  const std::string value_name = "__switch_value_" + std::to_string(keyword_at.pos);
  const std::string entered_name = "__switch_entered_" + std::to_string(keyword_at.pos);
  const auto test = [&](ExpressionPtr value) {
    return binary(at, identifier(at, value_name), Operator::Equal, std::move(value));
  };

  ExpressionPtr match_any;
  for (const CaseClause& clause : clauses) {
    if (!clause.value) continue;
    ExpressionPtr next = test(std::make_unique<Expression>(clause.value->clone()));
    match_any = match_any ? binary(at, std::move(match_any), Operator::Or, std::move(next)) : std::move(next);
  }
  if (!match_any) match_any = integer_literal(at, 0);

  StatementList tests;
  tests.reserve(clauses.size());
  for (CaseClause& clause : clauses) {
    ExpressionPtr starts =
        clause.value ? test(std::move(clause.value))
                     : make_node(at, Expression::Unary{Operator::Not, std::make_unique<Expression>(match_any->clone())});
    ExpressionPtr condition = binary(at, identifier(at, entered_name), Operator::Or, std::move(starts));
    StatementList body;
    body.reserve(clause.statements.size() + 1);
    body.push_back(std::move(*assign(at, entered_name, integer_literal(at, 1))));
    for (Statement& s : clause.statements) body.push_back(std::move(s));
    StatementPtr then_branch = make_statement(at, Statement::Block{std::move(body)});
    tests.push_back(std::move(*make_statement(at, Statement::If{std::move(*condition), std::move(then_branch), nullptr})));
  }

  StatementPtr loop = make_statement(
      at, Statement::For{assign(at, entered_name, integer_literal(at, 0)), std::move(*bool_literal(at, true)),
                         make_statement(at, Statement::Break{}), make_statement(at, Statement::Block{std::move(tests)})});
  StatementList rewritten;
  rewritten.push_back(std::move(*assign(at, value_name, std::move(subject))));
  rewritten.push_back(std::move(*loop));
  StatementPtr result = make_statement(at, Statement::Block{std::move(rewritten)});
  c = k;
  return result;
}

}  // namespace zir::parser_detail

namespace zir {

bool is_switch_rewrite_name(std::string_view name) noexcept {
  constexpr std::string_view kPrefixes[] = {"__switch_value_", "__switch_entered_"};
  for (const std::string_view prefix : kPrefixes) {
    if (name.size() >= prefix.size() && quenlor::ascii_iequals(name.substr(0, prefix.size()), prefix)) return true;
  }
  return false;
}

}  // namespace zir
