/*
 * Renders syntax trees as the compact text that the table tests compare, and runs the parser for
 * them. parse_text and expression_text parse their input, record a test failure if that does not
 * work, and otherwise pass the tree to tree_text. The tree_text overloads call one another down
 * the tree, with statements rendering the expressions they hold. The flag w goes down unchanged,
 * so either all nodes show their position or none do. A node kind without a branch here would come
 * out as empty text, so new kinds need one.
 */
#include "tree_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <string_view>

#include "zir/parser/parser.h"

namespace zir::test {
namespace {

// Joins the pieces (building strings by appending keeps GCC's -Wrestrict quiet).
template <class... Pieces>
std::string cat(const Pieces&... pieces) {
  // Each piece has to convert to a string_view, which is why numbers go through std::to_string
  // first.
  std::string out;
  (out.append(std::string_view(pieces)), ...);
  return out;
}

// Gives "@line:column", or nothing when positions are off. The file of the location is left out.
std::string at(const Location& l, bool with_locations) {
  if (!with_locations) return "";
  return cat("@", std::to_string(l.line), ":", std::to_string(l.column));
}

std::string literal_text(const Literal& v) {
  switch (literal_kind(v)) {
    case LiteralKind::Integer: return std::to_string(std::get<0>(v));
    case LiteralKind::Double: {
      // The shortest form that reads back as the same double takes at most 24 characters, so 40
      // are enough. to_chars writes no terminating zero, so the length comes from r.ptr.
      char buf[40];
      auto r = std::to_chars(buf, buf + sizeof buf, std::get<1>(v));
      // The "d" keeps doubles apart from integers: 1.0 is written "1d" and the integer 1 is "1".
      return cat(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), "d");
    }
    // The content is not escaped, so a quote or line feed in the string appears as it is.
    case LiteralKind::String: return cat("\"", std::get<2>(v), "\"");
    case LiteralKind::Bool: return std::get<3>(v) ? "#true" : "#false";
    case LiteralKind::Null: return "Null";
  }
  return "?";
}

// Puts a blank before each item rather than between items, so it can follow a name directly:
// "(call F x)" with one argument, "(call F)" with none.
std::string list_text(const ExpressionList& list, bool w) {
  std::string out;
  for (const auto& e : list) out += cat(" ", tree_text(e, w));
  return out;
}

std::string names_text(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += cat(" ", n);
  return out;
}

}  // namespace

std::string tree_text(const Expression& e, bool w) {
  using X = Expression;
  std::string body;
  // as gives a null pointer when the node is of another kind, so the chain stops at the one branch
  // that fits.
  if (const auto* k = e.as<X::Literal>()) {
    body = literal_text(k->value);
  } else if (const auto* k = e.as<X::Identifier>()) {
    body = k->name;
  } else if (const auto* k = e.as<X::Reserved>()) {
    body = cat("$", to_string(k->variable));
  } else if (const auto* k = e.as<X::Binary>()) {
    body = cat("(", operator_name(k->op), " ", tree_text(*k->left, w), " ", tree_text(*k->right, w), ")");
  } else if (const auto* k = e.as<X::Unary>()) {
    body = cat("(", operator_name(k->op), " ", tree_text(*k->operand, w), ")");
  } else if (const auto* k = e.as<X::FunctionCall>()) {
    body = cat("(call ", k->name, list_text(k->arguments, w), ")");
  } else if (const auto* k = e.as<X::ArrayAccess>()) {
    body = cat("(index ", tree_text(*k->array, w), " ", tree_text(*k->index, w), ")");
  } else if (const auto* k = e.as<X::NameList>()) {
    body = cat("(names", names_text(k->names), ")");
  } else if (const auto* k = e.as<X::ObjectCreation>()) {
    body = cat("(new ", k->class_name, list_text(k->arguments, w), ")");
  } else if (const auto* k = e.as<X::MethodCall>()) {
    body = cat("(method ", tree_text(*k->object, w), " ", k->method, list_text(k->arguments, w), ")");
  } else if (const auto* k = e.as<X::PropertyAccess>()) {
    body = cat("(prop ", tree_text(*k->object, w), " ", k->property, ")");
  }
  // The position follows the closing parenthesis, after those of the children: "(index x@1:1
  // i@1:3)@1:1".
  return cat(body, at(e.location, w));
}

std::string tree_text(const Statement& s, bool w) {
  using S = Statement;
  std::string body;
  if (const auto* k = s.as<S::ExpressionStatement>()) {
    body = cat("(expr ", tree_text(k->expression, w), ")");
  } else if (const auto* k = s.as<S::Assignment>()) {
    // The value is a statement, not an expression, so "a = b = 3" nests as (Assign a (Assign b
    // (expr 3))). The value of a multi-assignment further down is an expression and gets no "(expr
    // ...)" around it.
    body = cat("(", operator_name(k->op), " ", tree_text(k->target, w), " ", tree_text(*k->value, w), ")");
  } else if (const auto* k = s.as<S::Block>()) {
    body = cat("{", tree_text(k->statements, w), "}");
  } else if (const auto* k = s.as<S::If>()) {
    body = cat("(if ", tree_text(k->condition, w), " ", tree_text(*k->then_branch, w));
    // A missing else is left out, so an if shows two parts or three.
    if (k->else_branch) body += cat(" ", tree_text(*k->else_branch, w));
    body += ")";
  } else if (const auto* k = s.as<S::For>()) {
    // init and update are read without a null check, so a loop that has none must hold empty
    // blocks there, as while loops do.
    body = cat("(for ", tree_text(*k->init, w), " ", tree_text(k->condition, w), " ", tree_text(*k->update, w), " ",
               tree_text(*k->body, w), ")");
  } else if (const auto* k = s.as<S::FunctionDefinition>()) {
    std::string parameters = names_text(k->parameters);
    // Drops the leading blank that names_text puts before the first name, turning " a b" into "a
    // b". The outer names keep theirs, as they follow the word "outer".
    if (!parameters.empty()) parameters.erase(0, 1);
    body = cat("(function ", k->name, " (", parameters, ") ", tree_text(*k->body, w), " (outer",
               names_text(k->outer_names), "))");
  } else if (const auto* k = s.as<S::VariableDeclaration>()) {
    body = cat("(", to_string(k->scope), names_text(k->names), ")");
  } else if (const auto* k = s.as<S::Return>()) {
    body = cat("(return", list_text(k->values, w), ")");
  } else if (s.is<S::Break>()) {
    body = "break";
  } else if (s.is<S::Continue>()) {
    body = "continue";
  } else if (const auto* k = s.as<S::MultiAssignment>()) {
    std::string targets = list_text(k->targets, w);
    if (!targets.empty()) targets.erase(0, 1);
    body = cat("(multi (", targets, ") ", tree_text(*k->value, w), ")");
  }
  return cat(body, at(s.location, w));
}

// Also renders the content of blocks, so an empty block is "{}" and two statements are separated
// by a single blank.
std::string tree_text(const StatementList& list, bool w) {
  std::string out;
  for (const auto& s : list) {
    if (!out.empty()) out += ' ';
    out += tree_text(s, w);
  }
  return out;
}

std::string parse_text(const std::string& script, bool w) {
  const ParseResult result = parse_statements(script);
  if (!result) {
    // ADD_FAILURE is needed besides the "" returned, since "" is also the right text for an empty
    // script and a failed parse would otherwise pass there. It does not end the test, so the
    // remaining rows still run.
    ADD_FAILURE() << "script does not parse: " << script << "\n" << result.failure->text();
    return "";
  }
  return tree_text(result.statements, w);
}

std::string expression_text(const std::string& expression, bool w) {
  const ExpressionParseResult result = parse_expression(expression);
  if (!result) {
    ADD_FAILURE() << "expression does not parse: " << expression << "\n" << result.failure->text();
    return "";
  }
  // Reached only after a successful parse, so there is an expression to read.
  return tree_text(*result.expression, w);
}

}  // namespace zir::test
