// Expressions, from the loosest binding level to the tightest:
//   OR/||, AND/&&, NOT, |, &, == !=, <= >= < >, + -, * / %, ^ (right), term, primary.
#include <utility>

#include "common/ascii_case.h"
#include "zir/error/stack_guard.h"
#include "zir/parser/grammar.h"
#include "zir/parser/name_tables.h"
#include "zir/parser/parser.h"
#include "zir/parser/tree_depth.h"

namespace zir::parser_detail {
namespace {

using quenlor::ascii_upper;

bool has_no_position(const Location& location) {
  return location.line == 0 && location.column == 0 && !location.file;
}

// Moves a node to a cursor position, without a file.
void relocate(Expression& e, const Cursor& at) {
  e.location.line = at.line;
  e.location.column = at.pos - at.line_start + 1;
  e.location.file.reset();
}

}  // namespace

DepthGuard::DepthGuard(Grammar& grammar, const Cursor& where) : grammar_(grammar) {
  if (++grammar_.depth_ > kMaxNestingDepth || this_thread_stack_guard().exhausted(kParserStackReserveBytes)) {
    --grammar_.depth_;
    throw NestingLimitReached{where};
  }
}

template <class Node, class Rule>
std::unique_ptr<Node> Grammar::remembered(Cursor& c, Memo<Node>& memo, Rule rule) {
  if (!memoize_) {
    if (++calls_ > call_budget_ || lex_.bytes_read() > read_budget_) throw RestartWithMemo{};
    return (this->*rule)(c);
  }
  if (const auto it = memo.find(c.pos); it != memo.end()) {
    if (!it->second.node) return nullptr;
    charge_copies(it->second.nodes, c);
    c = it->second.end;
    return std::make_unique<Node>(it->second.node->clone());
  }
  const Cursor start = c;
  std::unique_ptr<Node> result = (this->*rule)(c);
  std::unique_ptr<Node> copy;
  std::size_t nodes = 0;
  if (result) {
    // Copies recurse: a remembered tree must be shallow enough to copy. A
    // deeper one could only end in a refused script anyway.
    const TreeMeasure measure = measure_tree(*result, kMaxTreeDepth);
    if (measure.deeper_than_limit) throw NestingLimitReached{start};
    // Every level of nesting keeps its own copy of all it holds, so the
    // copies are what can grow far beyond the text.
    nodes = measure.nodes;
    charge_copies(nodes, start);
    copy = std::make_unique<Node>(result->clone());
  }
  memo.emplace(start.pos, Remembered<Node>{c, std::move(copy), nodes});
  return result;
}

template StatementPtr Grammar::remembered(Cursor&, Memo<Statement>&, StatementPtr (Grammar::*)(Cursor&));

void Grammar::charge_copies(std::size_t nodes, const Cursor& where) {
  copied_nodes_ += nodes;
  if (copied_nodes_ > copy_budget_) throw NestingLimitReached{where};
}

bool Grammar::need(Cursor& c, char ch) {
  if (lex_.character(c, ch)) return true;
  std::uint32_t what = 0;
  switch (ch) {
    case ';': what = kExpectSemicolon; break;
    case ')': what = kExpectCloseParen; break;
    case ']': what = kExpectCloseBracket; break;
    case '}': what = kExpectCloseBrace; break;
    case ',': what = kExpectComma; break;
    case ':': what = kExpectColon; break;
    case '(': what = kExpectOpenParen; break;
    case '{': what = kExpectOpenBrace; break;
    default: break;
  }
  expect(c, what);
  return false;
}

ExpressionPtr Grammar::expression(Cursor& c) {
  DepthGuard guard(*this, c);
  return remembered(c, expression_memo_, &Grammar::logical_expr);
}

// Whether a binary operator of any level can start with this character:
// most chain levels end at a ";", ")" or "," and need not try their rule.
bool may_start_binary_operator(char ch) {
  switch (ch) {
    case 'O': case 'o': case '|': case 'A': case 'a': case '&': case '=': case '!':
    case '<': case '>': case '+': case '-': case '*': case '/': case '%':
      return true;
    default:
      return false;
  }
}

// Every chain level relocates the operands it takes: the first to where the
// level's input begins, each later one to where it begins. So the root of a
// whole expression sits at its first character, while a Binary that is the
// left operand inside the same chain keeps its operator's position.
ExpressionPtr Grammar::binary_chain(Cursor& c, OperandRule operand, OperatorRule op) {
  Cursor k = c;
  ExpressionPtr result = (this->*operand)(k);
  if (!result) return nullptr;
  relocate(*result, c);
  for (;;) {
    Cursor s = k;
    lex_.skip_ws(s);
    // Where an expression may end, an operator could also have followed.
    if (!may_start_binary_operator(lex_.peek(s))) {
      expect(s, kExpectOperator);
      break;
    }
    const Cursor op_at = s;
    const std::optional<Operator> matched = (this->*op)(s);
    if (!matched) {
      expect(s, kExpectOperator);
      break;
    }
    lex_.skip_ws(s);
    const Cursor operand_at = s;
    ExpressionPtr right = (this->*operand)(s);
    if (!right) break;
    relocate(*right, operand_at);
    result = make_node(lex_, op_at, Expression::Binary{std::move(result), *matched, std::move(right)});
    k = s;
  }
  c = k;
  return result;
}

ExpressionPtr Grammar::logical_expr(Cursor& c) { return binary_chain(c, &Grammar::and_expr, &Grammar::or_operator); }

ExpressionPtr Grammar::and_expr(Cursor& c) { return binary_chain(c, &Grammar::not_expr, &Grammar::and_operator); }

// NOT at this level negates a whole comparison: NOT a == b is NOT (a == b).
// Without a valid operand the word is read again as an ordinary operand.
ExpressionPtr Grammar::not_expr(Cursor& c) {
  Cursor k = c;
  if (lex_.keyword(k, "not")) {
    lex_.skip_ws(k);
    DepthGuard guard(*this, k);
    if (ExpressionPtr operand = not_expr(k)) {
      ExpressionPtr result = make_node(lex_, c, Expression::Unary{Operator::Not, std::move(operand)});
      c = k;
      return result;
    }
  }
  return bit_or_expr(c);
}

ExpressionPtr Grammar::bit_or_expr(Cursor& c) {
  return binary_chain(c, &Grammar::bit_and_expr, &Grammar::bit_or_operator);
}

ExpressionPtr Grammar::bit_and_expr(Cursor& c) {
  return binary_chain(c, &Grammar::equality_expr, &Grammar::bit_and_operator);
}

ExpressionPtr Grammar::equality_expr(Cursor& c) {
  return binary_chain(c, &Grammar::comparison_expr, &Grammar::equality_operator);
}

ExpressionPtr Grammar::comparison_expr(Cursor& c) {
  return binary_chain(c, &Grammar::additive_expr, &Grammar::comparison_operator);
}

ExpressionPtr Grammar::additive_expr(Cursor& c) {
  return binary_chain(c, &Grammar::multiplicative_expr, &Grammar::additive_operator);
}

ExpressionPtr Grammar::multiplicative_expr(Cursor& c) {
  return binary_chain(c, &Grammar::power_expr, &Grammar::multiplicative_operator);
}

// Right-associative: a ^ b ^ c is a ^ (b ^ c). Once "^" is taken its right
// side must parse.
ExpressionPtr Grammar::power_expr(Cursor& c) {
  Cursor k = c;
  ExpressionPtr base = term(k);
  if (!base) return nullptr;
  Cursor s = k;
  lex_.skip_ws(s);
  if (lex_.peek(s) != '^') {
    c = k;
    return base;
  }
  const Cursor op_at = s;
  ++s.pos;
  lex_.skip_ws(s);
  DepthGuard guard(*this, s);
  ExpressionPtr exponent = power_expr(s);
  if (!exponent) return nullptr;
  c = s;
  return make_node(lex_, op_at, Expression::Binary{std::move(base), Operator::Power, std::move(exponent)});
}

// A primary, and after a call one optional subscript: f(x)[1].
ExpressionPtr Grammar::term(Cursor& c) {
  Cursor k = c;
  ExpressionPtr result = primary(k);
  if (!result) return nullptr;
  if (has_no_position(result->location)) relocate(*result, c);
  if (result->is<Expression::FunctionCall>()) {
    Cursor s = k;
    lex_.skip_ws(s);
    if (lex_.character(s, '[')) {
      lex_.skip_ws(s);
      if (ExpressionPtr index = expression(s)) {
        lex_.skip_ws(s);
        if (need(s, ']')) {
          result = make_node(lex_, c, Expression::ArrayAccess{std::move(result), std::move(index)});
          k = s;
        }
      }
    }
  }
  c = k;
  return result;
}

ExpressionPtr Grammar::primary(Cursor& c) {
  DepthGuard guard(*this, c);
  ExpressionPtr result = remembered(c, primary_memo_, &Grammar::primary_alternatives);
  if (!result) {
    Cursor at = c;
    lex_.skip_ws(at);
    expect(at, kExpectExpression);
  }
  return result;
}

ExpressionPtr Grammar::primary_alternatives(Cursor& c) {
  if (ExpressionPtr e = parenthesized_expr(c)) return e;
  if (ExpressionPtr e = unary_expr(c)) return e;
  if (ExpressionPtr e = function_call(c)) return e;
  if (ExpressionPtr e = array_access(c)) return e;
  if (ExpressionPtr e = object_expr(c)) return e;
  if (ExpressionPtr e = lex_.identifier_or_reserved(c)) return e;
  Cursor k = c;
  if (std::optional<Literal> value = lex_.literal(k)) {
    ExpressionPtr result = make_node(lex_, c, Expression::Literal{std::move(*value)});
    c = k;
    return result;
  }
  return nullptr;
}

ExpressionPtr Grammar::parenthesized_expr(Cursor& c) {
  Cursor k = c;
  if (!lex_.character(k, '(')) return nullptr;
  lex_.skip_ws(k);
  ExpressionPtr inner = expression(k);
  if (!inner) return nullptr;
  lex_.skip_ws(k);
  if (!need(k, ')')) return nullptr;
  c = k;
  return inner;
}

bool Grammar::not_operator(Cursor& c) {
  Cursor k = c;
  if (lex_.tag_no_case(k, "NOT")) {
    if (lex_.at_word_char(k)) return false;
  } else if (lex_.peek(k) == '!' && lex_.peek(k, 1) != '=') {
    ++k.pos;
  } else {
    return false;
  }
  c = k;
  return true;
}

ExpressionPtr Grammar::unary_expr(Cursor& c) {
  // 1. NOT or "!" applied to a term: !a ^ b is (!a) ^ b.
  {
    Cursor k = c;
    lex_.skip_ws(k);
    const Cursor op_at = k;
    if (not_operator(k)) {
      lex_.skip_ws(k);
      if (ExpressionPtr operand = term(k)) {
        c = k;
        return make_node(lex_, op_at, Expression::Unary{Operator::Not, std::move(operand)});
      }
    }
  }
  // 2. Prefix "--"/"++" glued to a name.
  {
    Cursor k = c;
    lex_.skip_ws(k);
    const Cursor op_at = k;
    std::optional<Operator> op;
    if (lex_.text(k, "--")) {
      op = Operator::PreDecrement;
    } else if (lex_.text(k, "++")) {
      op = Operator::PreIncrement;
    }
    if (op) {
      const Cursor name_at = k;
      if (const auto name = lex_.identifier(k)) {
        c = k;
        return make_node(lex_, op_at,
                         Expression::Unary{*op, make_node(lex_, name_at, Expression::Identifier{std::string(*name)})});
      }
    }
  }
  // 3. Unary plus leaves no node.
  {
    Cursor k = c;
    lex_.skip_ws(k);
    if (lex_.peek(k) == '+' && lex_.peek(k, 1) != '+') {
      ++k.pos;
      lex_.skip_ws(k);
      if (ExpressionPtr operand = power_expr(k)) {
        c = k;
        return operand;
      }
    }
  }
  // 4. Minus applies to a whole power: -2 ^ 2 is -(2 ^ 2).
  {
    Cursor k = c;
    lex_.skip_ws(k);
    const Cursor op_at = k;
    if (lex_.character(k, '-')) {
      lex_.skip_ws(k);
      if (ExpressionPtr operand = power_expr(k)) {
        c = k;
        return make_node(lex_, op_at, Expression::Unary{Operator::Negate, std::move(operand)});
      }
    }
  }
  // 5. A name glued to a postfix "++"/"--".
  {
    Cursor k = c;
    if (const auto name = lex_.identifier(k)) {
      const Cursor op_at = k;
      std::optional<Operator> op;
      if (lex_.text(k, "++")) {
        op = Operator::PostIncrement;
      } else if (lex_.text(k, "--")) {
        op = Operator::PostDecrement;
      }
      if (op) {
        ExpressionPtr operand = make_node(lex_, c, Expression::Identifier{std::string(*name)});
        c = k;
        return make_node(lex_, op_at, Expression::Unary{*op, std::move(operand)});
      }
    }
  }
  return nullptr;
}

// "(" arguments ")" with blanks and comments allowed inside.
std::optional<ExpressionList> Grammar::argument_list(Cursor& c) {
  Cursor k = c;
  if (!need(k, '(')) return std::nullopt;
  lex_.skip_ws(k);
  ExpressionList arguments = expression_list(k);
  lex_.skip_ws(k);
  if (!need(k, ')')) return std::nullopt;
  c = k;
  return arguments;
}

// Expressions separated by commas; stops before a comma that is not
// followed by an expression, leaving it (and the blanks before it) unread.
ExpressionList Grammar::expression_list(Cursor& c) {
  ExpressionList items;
  ExpressionPtr first = expression(c);
  if (!first) return items;
  items.push_back(std::move(*first));
  for (;;) {
    Cursor s = c;
    lex_.skip_ws(s);
    if (!need(s, ',')) break;
    lex_.skip_ws(s);
    ExpressionPtr next = expression(s);
    if (!next) break;
    items.push_back(std::move(*next));
    c = s;
  }
  return items;
}

// A call of any name that is not a reserved variable; the name is stored in
// ASCII upper case.
ExpressionPtr Grammar::function_call(Cursor& c) {
  if (!lex_.name_then(c, '(')) return nullptr;
  Cursor k = c;
  const auto name = lex_.identifier(k);
  if (!name || reserved_variable_named(*name)) return nullptr;
  lex_.skip_ws(k);
  std::optional<ExpressionList> arguments = argument_list(k);
  if (!arguments) return nullptr;
  ExpressionPtr result = make_node(lex_, c, Expression::FunctionCall{ascii_upper(*name), std::move(*arguments)});
  c = k;
  return result;
}

// name[index]. The index is tried right after "[" first: an index that
// starts with blanks of its own (the unary rules skip them) keeps the
// position of its first blank.
ExpressionPtr Grammar::array_access(Cursor& c) {
  if (!lex_.name_then(c, '[')) return nullptr;
  Cursor k = c;
  ExpressionPtr array = lex_.identifier_or_reserved(k);
  if (!array) return nullptr;
  lex_.skip_ws(k);
  if (!lex_.character(k, '[')) return nullptr;
  Cursor s = k;
  ExpressionPtr index = expression(s);
  if (!index) {
    s = k;
    lex_.skip_ws(s);
    index = expression(s);
    if (!index) return nullptr;
  }
  lex_.skip_ws(s);
  if (!need(s, ']')) return nullptr;
  c = s;
  const Location at = array->location;
  return std::make_unique<Expression>(Expression{at, Expression::ArrayAccess{std::move(array), std::move(index)}});
}

// "new" Class(arguments); "new" is lower case and must be separated from the
// class name.
ExpressionPtr Grammar::object_creation(Cursor& c) {
  Cursor k = c;
  if (!lex_.text(k, "new")) return nullptr;
  if (!lex_.skip_ws(k)) return nullptr;
  const auto class_name = lex_.identifier(k);
  if (!class_name) {
    expect(k, kExpectName);
    return nullptr;
  }
  lex_.skip_ws(k);
  std::optional<ExpressionList> arguments = argument_list(k);
  if (!arguments) return nullptr;
  ExpressionPtr result =
      make_node(lex_, c, Expression::ObjectCreation{std::string(*class_name), std::move(*arguments)});
  c = k;
  return result;
}

// A base (object creation, name or literal) followed by any number of
// ".member" or ".method(args)" parts, chained left to right. A dot without a
// member name, or a method whose arguments do not parse, fails the whole rule.
ExpressionPtr Grammar::object_expr(Cursor& c) {
  Cursor k = c;
  ExpressionPtr result = object_creation(k);
  if (!result) result = lex_.identifier_or_reserved(k);
  if (!result) {
    if (std::optional<Literal> value = lex_.literal(k)) result = make_node(lex_, c, Expression::Literal{std::move(*value)});
  }
  if (!result) return nullptr;
  // Blanks and comments are allowed around the dot and before "(". Where
  // they stand, a member that does not parse just ends the chain, so text
  // without them is read exactly as before.
  for (;;) {
    Cursor s = k;
    const bool blanks_before_dot = lex_.skip_ws(s);
    if (!lex_.character(s, '.')) break;
    lex_.skip_ws(s);
    const Cursor member_at = s;
    const auto member = lex_.identifier(s);
    if (!member) {
      expect(member_at, kExpectName);
      if (blanks_before_dot) break;
      return nullptr;
    }
    Cursor after_name = s;
    const bool blanks_before_arguments = lex_.skip_ws(after_name);
    std::optional<ExpressionList> arguments;
    if (lex_.peek(after_name) == '(') {
      arguments = argument_list(after_name);
      if (!arguments && !blanks_before_arguments) return nullptr;
    }
    if (arguments) {
      result = make_node(lex_, member_at,
                         Expression::MethodCall{std::move(result), std::string(*member), std::move(*arguments)});
      s = after_name;
    } else {
      result = make_node(lex_, member_at, Expression::PropertyAccess{std::move(result), std::string(*member)});
    }
    k = s;
  }
  c = k;
  return result;
}

std::optional<Operator> Grammar::or_operator(Cursor& c) {
  if (lex_.tag_no_case(c, "OR") || lex_.text(c, "||")) return Operator::Or;
  return std::nullopt;
}

std::optional<Operator> Grammar::and_operator(Cursor& c) {
  if (lex_.tag_no_case(c, "AND") || lex_.text(c, "&&")) return Operator::And;
  return std::nullopt;
}

std::optional<Operator> Grammar::bit_or_operator(Cursor& c) {
  if (lex_.peek(c) != '|' || lex_.peek(c, 1) == '|') return std::nullopt;
  ++c.pos;
  return Operator::BitOr;
}

std::optional<Operator> Grammar::bit_and_operator(Cursor& c) {
  if (lex_.peek(c) != '&' || lex_.peek(c, 1) == '&') return std::nullopt;
  ++c.pos;
  return Operator::BitAnd;
}

std::optional<Operator> Grammar::equality_operator(Cursor& c) {
  if (lex_.text(c, "==")) return Operator::Equal;
  if (lex_.text(c, "!=")) return Operator::NotEqual;
  return std::nullopt;
}

std::optional<Operator> Grammar::comparison_operator(Cursor& c) {
  if (lex_.text(c, "<=")) return Operator::LessEqual;
  if (lex_.text(c, ">=")) return Operator::GreaterEqual;
  if (lex_.text(c, "<")) return Operator::Less;
  if (lex_.text(c, ">")) return Operator::Greater;
  return std::nullopt;
}

std::optional<Operator> Grammar::additive_operator(Cursor& c) {
  if (lex_.text(c, "+")) return Operator::Add;
  if (lex_.text(c, "-")) return Operator::Subtract;
  return std::nullopt;
}

std::optional<Operator> Grammar::multiplicative_operator(Cursor& c) {
  if (lex_.text(c, "*")) return Operator::Multiply;
  if (lex_.text(c, "/")) return Operator::Divide;
  if (lex_.text(c, "%")) return Operator::Modulo;
  return std::nullopt;
}

}  // namespace zir::parser_detail
