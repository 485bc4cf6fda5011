// Statements: the ordered choice of statement forms and each form's rule.
#include <utility>

#include "zir/parser/grammar.h"

namespace zir::parser_detail {

// The forms in the order they are tried; the first success wins. Forms that
// look like keywords are not reserved words: "for = 1;" is an assignment
// because the assignment form comes first.
StatementPtr Grammar::statement(Cursor& c) {
  // The guard lives until the return, so each statement nested through block, body_statement or
  // element_assignment holds its own while its inner rules run.
  DepthGuard guard(*this, c);
  // Nested rules call statement rather than statement_forms, so that they pass through the guard
  // and this memo too.
  return remembered(c, statement_memo_, &Grammar::statement_forms);
}

// A form that returns null must leave c where it was, because the next form starts from the same
// c. The rules manage this by working on a copy k and storing it into c only after a full match.
StatementPtr Grammar::statement_forms(Cursor& c) {
  if (StatementPtr s = multi_assignment(c)) return s;
  if (StatementPtr s = element_assignment(c)) return s;
  if (StatementPtr s = assignment(c)) return s;
  if (StatementPtr s = function_definition(c)) return s;
  if (StatementPtr s = variable_declaration(c)) return s;
  if (StatementPtr s = if_statement(c, false)) return s;
  if (StatementPtr s = for_statement(c)) return s;
  if (StatementPtr s = while_statement(c)) return s;
  if (StatementPtr s = do_while_statement(c)) return s;
  if (StatementPtr s = switch_statement(c)) return s;
  if (StatementPtr s = return_statement(c)) return s;
  if (StatementPtr s = loop_control_statement(c)) return s;
  if (StatementPtr s = empty_statement(c)) return s;
  if (StatementPtr s = expression_statement(c)) return s;
  if (StatementPtr s = block(c)) return s;
  // Blanks inside the parentheses of an if are tried last: text such as
  // "if ( a );" has always been a call of a function named IF and stays one.
  return if_statement(c, true);
}

// a, b = expression;  (two targets at least; a single target is form 3's)
StatementPtr Grammar::multi_assignment(Cursor& c) {
  if (!lex_.name_then(c, ',')) return nullptr;
  Cursor k = c;
  ExpressionPtr first = lex_.identifier_or_reserved(k);
  if (!first) return nullptr;
  ExpressionList targets;
  targets.push_back(std::move(*first));
  lex_.skip_ws(k);
  // Each round tries one ", name" pair on the copy s and moves k only when the whole pair matched.
  // In "a, b = 5;" the first round takes b and leaves k at "="; the second finds no comma and
  // stops.
  for (;;) {
    Cursor s = k;
    if (!lex_.character(s, ',')) break;
    lex_.skip_ws(s);
    ExpressionPtr target = lex_.identifier_or_reserved(s);
    if (!target) break;
    lex_.skip_ws(s);
    targets.push_back(std::move(*target));
    k = s;
  }
  if (targets.size() < 2) return nullptr;
  lex_.skip_ws(k);
  // After a dangling comma k still stands on that comma, so "a, b, = 1;" collects two targets but
  // fails here.
  if (!lex_.character(k, '=')) return nullptr;
  lex_.skip_ws(k);
  ExpressionPtr value = expression(k);
  if (!value) return nullptr;
  lex_.skip_ws(k);
  if (!need(k, ';')) return nullptr;
  // The node takes its position from c, so it has to be built before c moves on to k.
  StatementPtr result = make_statement(lex_, c, Statement::MultiAssignment{std::move(targets), std::move(value)});
  c = k;
  return result;
}

// x[i] op= <statement>: the value is a whole statement with its own ";".
StatementPtr Grammar::element_assignment(Cursor& c) {
  Cursor k = c;
  ExpressionPtr target = array_access(k);
  if (!target) return nullptr;
  lex_.skip_ws(k);
  const std::optional<Operator> op = assignment_operator(k);
  if (!op) return nullptr;
  lex_.skip_ws(k);
  // The nested statement consumes the ";", so none is asked for afterwards. In "x[i] = ;" it is
  // the empty statement, which makes the value an empty Block.
  StatementPtr value = statement(k);
  if (!value) return nullptr;
  StatementPtr result = make_statement(lex_, c, Statement::Assignment{std::move(*target), std::move(value), *op});
  c = k;
  return result;
}

// target op= value; with chained plain assignments (a = b = 5;).
StatementPtr Grammar::assignment(Cursor& c) {
  Cursor k = c;
  ExpressionPtr target = object_expr(k);
  if (!target) {
    // The failed attempt may have moved k, so the plain name is read from the start again.
    k = c;
    target = lex_.identifier_or_reserved(k);
  }
  if (!target) return nullptr;
  lex_.skip_ws(k);
  const std::optional<Operator> op = assignment_operator(k);
  if (!op) return nullptr;
  lex_.skip_ws(k);
  StatementPtr value;
  // In "a = b = 5;" the call for a recurses at "b = 5;", which takes the ";" and becomes the
  // value. In "a = 5;" the recursion finds no operator after 5, leaves k alone, and the expression
  // path below takes over. Only a plain "=" may be followed by a chain, though the inner link can
  // use any operator, as in "a = b += 5;".
  if (*op == Operator::Assign) {
    // This recursion bypasses statement, so it needs a guard of its own for long chains.
    DepthGuard guard(*this, k);
    value = assignment(k);
  }
  if (!value) {
    const Cursor value_at = k;
    ExpressionPtr expr = expression(k);
    if (!expr) return nullptr;
    lex_.skip_ws(k);
    if (!need(k, ';')) return nullptr;
    value = make_statement(lex_, value_at, Statement::ExpressionStatement{std::move(*expr)});
  }
  StatementPtr result = make_statement(lex_, c, Statement::Assignment{std::move(*target), std::move(value), *op});
  c = k;
  return result;
}

// "=" is tried first, so "==" yields Assign and the rest fails the form.
std::optional<Operator> Grammar::assignment_operator(Cursor& c) {
  if (lex_.text(c, "=")) return Operator::Assign;
  if (lex_.text(c, "+=")) return Operator::AddAssign;
  if (lex_.text(c, "-=")) return Operator::SubtractAssign;
  if (lex_.text(c, "*=")) return Operator::MultiplyAssign;
  if (lex_.text(c, "/=")) return Operator::DivideAssign;
  if (lex_.text(c, "%=")) return Operator::ModuloAssign;
  if (lex_.text(c, "&=")) return Operator::BitAndAssign;
  if (lex_.text(c, "|=")) return Operator::BitOrAssign;
  return std::nullopt;
}

// Zero or more names separated by commas, as in a parameter list.
std::optional<std::vector<std::string>> Grammar::name_list(Cursor& c) {
  std::vector<std::string> names;
  Cursor k = c;
  const auto first = lex_.identifier(k);
  // Having no names is a success with an empty list and an unmoved cursor. No path returns
  // nullopt, which is why callers dereference the result without testing it.
  if (!first) return names;
  names.emplace_back(*first);
  for (;;) {
    Cursor s = k;
    lex_.skip_ws(s);
    if (!need(s, ',')) break;
    lex_.skip_ws(s);
    const auto next = lex_.identifier(s);
    if (!next) {
      // With a trailing comma, as in "a, b, )", the list ends as a and b and c stops before the
      // second comma, so the caller's check for its closing character fails there.
      expect(s, kExpectName);
      break;
    }
    names.emplace_back(*next);
    k = s;
  }
  c = k;
  return names;
}

// function|procedure name(params) { body }
StatementPtr Grammar::function_definition(Cursor& c) {
  Cursor k = c;
  if (!lex_.tag_no_case(k, "FUNCTION") && !lex_.tag_no_case(k, "PROCEDURE")) return nullptr;
  if (!lex_.skip_ws(k)) return nullptr;  // the word must be separated from the name
  const auto name = lex_.identifier(k);
  if (!name) {
    expect(k, kExpectName);
    return nullptr;
  }
  lex_.skip_ws(k);
  if (!need(k, '(')) return nullptr;
  lex_.skip_ws(k);
  std::optional<std::vector<std::string>> parameters = name_list(k);
  lex_.skip_ws(k);
  if (!need(k, ')')) return nullptr;
  // block gives up silently when there is no brace, so the expectation is noted here, at the first
  // character after the blanks. The probe uses its own cursor because block skips blanks itself.
  Cursor body_at = k;
  lex_.skip_ws(body_at);
  if (lex_.peek(body_at) != '{') expect(body_at, kExpectOpenBrace);
  StatementPtr body = block(k);
  if (!body) return nullptr;
  StatementPtr result = make_statement(
      lex_, c, Statement::FunctionDefinition{std::string(*name), std::move(*parameters), std::move(body), {}});
  c = k;
  return result;
}

// global|local a, b;
StatementPtr Grammar::variable_declaration(Cursor& c) {
  Cursor k = c;
  VariableScope scope;
  if (lex_.tag_no_case(k, "GLOBAL")) {
    scope = VariableScope::Global;
  } else if (lex_.tag_no_case(k, "LOCAL")) {
    scope = VariableScope::Local;
  } else {
    return nullptr;
  }
  if (!lex_.skip_ws(k)) return nullptr;
  std::optional<std::vector<std::string>> names = name_list(k);
  // An empty list suits "f()" but not a declaration, so "local ;" is turned down.
  if (names->empty()) return nullptr;
  lex_.skip_ws(k);
  if (!need(k, ';')) return nullptr;
  StatementPtr result = make_statement(lex_, c, Statement::VariableDeclaration{std::move(*names), scope});
  c = k;
  return result;
}

// if (condition) branch [else branch]; an else belongs to the nearest if.
StatementPtr Grammar::if_statement(Cursor& c, bool blanks_inside_parentheses) {
  Cursor k = c;
  lex_.skip_ws(k);
  // The rule skips leading blanks itself; the node is located at the keyword and not at c.
  const Cursor keyword_at = k;
  if (!lex_.keyword(k, "if")) return nullptr;
  lex_.skip_ws(k);
  if (!need(k, '(')) return nullptr;
  bool blanks_seen = false;
  if (blanks_inside_parentheses) blanks_seen = lex_.skip_ws(k);
  ExpressionPtr condition = expression(k);
  if (!condition) return nullptr;
  // skip_ws must stand on the left of ||. In "( a )" blanks_seen is already true after the opening
  // parenthesis, and the reverse order would short-circuit, leave the blank before ")" unread and
  // fail the next check.
  if (blanks_inside_parentheses) blanks_seen = lex_.skip_ws(k) || blanks_seen;
  // Without blanks inside the parentheses the first attempt said it all.
  if (blanks_inside_parentheses && !blanks_seen) return nullptr;
  if (!need(k, ')')) return nullptr;
  StatementPtr then_branch = body_statement(k);
  if (!then_branch) return nullptr;
  StatementPtr else_branch;
  // The else is read on a copy: if no branch follows it, k stays behind the then branch and the if
  // succeeds without an else. In "if(a) if(b) x = 1; else x = 2;" the inner if takes the else
  // before the outer one gets to look for it.
  Cursor s = k;
  lex_.skip_ws(s);
  if (lex_.keyword(s, "else")) {
    else_branch = body_statement(s);
    if (else_branch) k = s;
  }
  StatementPtr result = make_statement(
      lex_, keyword_at, Statement::If{std::move(*condition), std::move(then_branch), std::move(else_branch)});
  c = k;
  return result;
}

// Reads a braced block or one single statement as a branch. block skips its own blanks and leaves
// c alone on failure, so the second attempt starts from the same place.
StatementPtr Grammar::body_statement(Cursor& c) {
  if (StatementPtr b = block(c)) return b;
  Cursor k = c;
  lex_.skip_ws(k);
  StatementPtr s = statement(k);
  if (!s) {
    expect(k, kExpectStatement);
    return nullptr;
  }
  c = k;
  return s;
}

// return [values];
StatementPtr Grammar::return_statement(Cursor& c) {
  Cursor k = c;
  if (!lex_.keyword(k, "return")) return nullptr;
  lex_.skip_ws(k);
  // An empty list is accepted, so "return;" yields a Return without values.
  ExpressionList values = expression_list(k);
  lex_.skip_ws(k);
  if (!need(k, ';')) return nullptr;
  StatementPtr result = make_statement(lex_, c, Statement::Return{std::move(values)});
  c = k;
  return result;
}

StatementPtr Grammar::loop_control_statement(Cursor& c) {
  Cursor k = c;
  lex_.skip_ws(k);
  const Cursor keyword_at = k;
  bool is_break;
  if (lex_.keyword(k, "break")) {
    is_break = true;
  } else if (lex_.keyword(k, "continue")) {
    is_break = false;
  } else {
    return nullptr;
  }
  lex_.skip_ws(k);
  if (!need(k, ';')) return nullptr;
  // c may move before the node is built because keyword_at has kept the start position.
  c = k;
  if (is_break) return make_statement(lex_, keyword_at, Statement::Break{});
  return make_statement(lex_, keyword_at, Statement::Continue{});
}

StatementPtr Grammar::empty_statement(Cursor& c) {
  Cursor k = c;
  lex_.skip_ws(k);
  const Cursor semicolon_at = k;
  if (!lex_.character(k, ';')) return nullptr;
  c = k;
  // A lone ";" becomes a Block without statements, so it needs no node kind of its own.
  return make_statement(lex_, semicolon_at, Statement::Block{});
}

StatementPtr Grammar::expression_statement(Cursor& c) {
  Cursor k = c;
  ExpressionPtr expr = expression(k);
  if (!expr) return nullptr;
  lex_.skip_ws(k);
  if (!need(k, ';')) return nullptr;
  StatementPtr result = make_statement(lex_, c, Statement::ExpressionStatement{std::move(*expr)});
  c = k;
  return result;
}

// { statements } located where the rule began (before the blanks it skips).
StatementPtr Grammar::block(Cursor& c) {
  Cursor k = c;
  lex_.skip_ws(k);
  if (!lex_.character(k, '{')) return nullptr;
  StatementList statements;
  // The loop ends at the first text that is no statement, normally the "}". A malformed statement
  // ends it too; the check for "}" then fails and the statements collected so far are discarded
  // with the whole block.
  for (;;) {
    Cursor s = k;
    lex_.skip_ws(s);
    StatementPtr next = statement(s);
    if (!next) {
      expect(s, kExpectStatement);
      break;
    }
    statements.push_back(std::move(*next));
    k = s;
  }
  lex_.skip_ws(k);
  if (!need(k, '}')) return nullptr;
  StatementPtr result = make_statement(lex_, c, Statement::Block{std::move(statements)});
  c = k;
  return result;
}

}  // namespace zir::parser_detail
