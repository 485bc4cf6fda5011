/*
 * Implements what the syntax tree nodes need beyond plain data: text names for their enums, deep
 * copies, structural comparison of expressions, and destruction. Copying and comparing dispatch on
 * the node kind through std::visit and descend by way of small helpers for single children and
 * lists. The two destructors share drop_children, which lets nested drops recurse up to a fixed
 * count, kept per thread, and then moves the remaining nodes into a work list. A new node kind
 * with children therefore has to be added to the clone visitor, the child test and the child
 * mover, and for expressions to the comparison as well.
 */
#include "zir/parser/syntax_tree.h"

#include <array>
#include <utility>
#include <vector>

#include "common/overloaded.h"

namespace zir {
namespace {

using quenlor::Overloaded;

// Indexed by the enumerator's value, so the order must follow ReservedVariable: Close is 3 and
// Null, the last, is 28. Too many names fail to compile, but a missing one would leave an empty
// text at the end.
constexpr std::array<std::string_view, kReservedVariableCount> kReservedNames = {
    "Open",         "High",      "Low",        "Close",         "Volume",      "OpenInt",    "Average",
    "Buy",          "Sell",      "Short",      "Cover",         "BuyPrice",    "SellPrice",  "ShortPrice",
    "CoverPrice",   "PositionSize", "Filter",  "Exclude",       "PositionScore", "Title",    "GraphXSpace",
    "GraphZOrder",  "BarCount",  "NumColumns", "TickSize",      "PointValue",  "MarginDeposit", "RoundLotSize",
    "Null",
};

// A null child stays null in the copy, which keeps an If without an else as it was.
ExpressionPtr clone_ptr(const ExpressionPtr& e) { return e ? std::make_unique<Expression>(e->clone()) : nullptr; }
StatementPtr clone_ptr(const StatementPtr& s) { return s ? std::make_unique<Statement>(s->clone()) : nullptr; }

bool equal_ptr(const ExpressionPtr& a, const ExpressionPtr& b) {
  // Two absent children are equal and one absent child is a difference; past this line both
  // pointers can be dereferenced.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

bool equal_lists(const ExpressionList& a, const ExpressionList& b) {
  // The sizes must agree before the loop, which indexes b with a's range. Order counts, so f(1, 2)
  // differs from f(2, 1).
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// Dropping a tree recurses through the destructors of its nodes. Up to this
// many nested drops that is fine; below it the remaining subtree is taken
// apart with an explicit work list instead.
constexpr int kRecursiveDropDepth = 128;
// Counts the drops in progress on this thread, for expressions and statements together, since an
// expression inside a nested statement uses the same stack.
thread_local int drop_depth = 0;

// Has to cover the same kinds as take_children. A kind with children that returned false here
// would have them destroyed as ordinary members after the destructor body, recursing without being
// counted.
bool has_child_nodes(const Expression& e) {
  using X = Expression;
  if (const auto* k = e.as<X::Binary>()) return k->left || k->right;
  if (const auto* k = e.as<X::Unary>()) return k->operand != nullptr;
  if (const auto* k = e.as<X::FunctionCall>()) return !k->arguments.empty();
  if (const auto* k = e.as<X::ArrayAccess>()) return k->array || k->index;
  if (const auto* k = e.as<X::ObjectCreation>()) return !k->arguments.empty();
  if (const auto* k = e.as<X::MethodCall>()) return k->object || !k->arguments.empty();
  if (const auto* k = e.as<X::PropertyAccess>()) return k->object != nullptr;
  return false;
}

// The node is moved out of its heap cell first, so the reset destroys a shell whose children are
// gone and does not recurse.
void take(ExpressionPtr& child, std::vector<Expression>& out) {
  if (!child) return;
  out.push_back(std::move(*child));
  child.reset();
}

void take(ExpressionList& list, std::vector<Expression>& out) {
  for (Expression& e : list) out.push_back(std::move(e));
  list.clear();
}

// Moves the child nodes of e into out, leaving e without children.
void take_children(Expression& e, std::vector<Expression>& out) {
  using X = Expression;
  if (auto* k = e.as<X::Binary>()) {
    take(k->left, out);
    take(k->right, out);
  } else if (auto* k = e.as<X::Unary>()) {
    take(k->operand, out);
  } else if (auto* k = e.as<X::FunctionCall>()) {
    take(k->arguments, out);
  } else if (auto* k = e.as<X::ArrayAccess>()) {
    take(k->array, out);
    take(k->index, out);
  } else if (auto* k = e.as<X::ObjectCreation>()) {
    take(k->arguments, out);
  } else if (auto* k = e.as<X::MethodCall>()) {
    take(k->object, out);
    take(k->arguments, out);
  } else if (auto* k = e.as<X::PropertyAccess>()) {
    take(k->object, out);
  }
}

// Only child statements count. Kinds that hold nothing but expressions, such as Return and
// MultiAssignment, give false, and their expressions are dropped by their own destructor.
bool has_child_statements(const Statement& s) {
  using S = Statement;
  if (const auto* k = s.as<S::Assignment>()) return k->value != nullptr;
  if (const auto* k = s.as<S::Block>()) return !k->statements.empty();
  if (const auto* k = s.as<S::If>()) return k->then_branch || k->else_branch;
  if (const auto* k = s.as<S::For>()) return k->init || k->update || k->body;
  if (const auto* k = s.as<S::FunctionDefinition>()) return k->body != nullptr;
  return false;
}

void take(StatementPtr& child, std::vector<Statement>& out) {
  if (!child) return;
  out.push_back(std::move(*child));
  child.reset();
}

// Moves the child statements of s into out (expressions drop on their own).
void take_children(Statement& s, std::vector<Statement>& out) {
  using S = Statement;
  if (auto* k = s.as<S::Assignment>()) {
    take(k->value, out);
  } else if (auto* k = s.as<S::Block>()) {
    for (Statement& child : k->statements) out.push_back(std::move(child));
    k->statements.clear();
  } else if (auto* k = s.as<S::If>()) {
    take(k->then_branch, out);
    take(k->else_branch, out);
  } else if (auto* k = s.as<S::For>()) {
    take(k->init, out);
    take(k->update, out);
    take(k->body, out);
  } else if (auto* k = s.as<S::FunctionDefinition>()) {
    take(k->body, out);
  }
}

// Empties a node from within its destructor. In a chain of 200 nested nodes the first 128 drop
// recursively; the 129th finds the limit reached and takes the other 71 apart in the loop.
template <class Node>
void drop_children(Node& node, bool (*has_children)(const Node&), typename Node::Kind leaf) {
  if (!has_children(node)) return;
  if (drop_depth < kRecursiveDropDepth) {
    ++drop_depth;
    // Overwriting kind destroys the children now, while drop_depth is raised. Left to the implicit
    // member destruction, they would go only after this function had returned and the counter was
    // back down.
    node.kind = std::move(leaf);
    --drop_depth;
    return;
  }
  std::vector<Node> pending;
  take_children(node, pending);
  while (!pending.empty()) {
    // next loses its children to pending before it goes out of scope, so its own destructor
    // returns at the first test and the stack stays flat however deep the subtree is.
    Node next = std::move(pending.back());
    pending.pop_back();
    take_children(next, pending);
  }
}

}  // namespace

// Also runs for moved-from nodes, whose child pointers and lists are empty, so it returns at once.
// The leaf passed in must be a kind without child nodes.
Expression::~Expression() { drop_children<Expression>(*this, has_child_nodes, Expression::Literal{}); }

Statement::~Statement() { drop_children<Statement>(*this, has_child_statements, Statement::Break{}); }

std::string_view to_string(VariableScope scope) { return scope == VariableScope::Global ? "Global" : "Local"; }

std::string_view to_string(ReservedVariable variable) {
  const auto i = static_cast<std::size_t>(variable);
  // A value outside the table gives "?" instead of reading past its end.
  return i < kReservedNames.size() ? kReservedNames[i] : std::string_view("?");
}

// The argument must be a declared enumerator, as the index is not checked; the same holds for the
// two type names below.
std::string_view to_string(LiteralKind kind) {
  static constexpr std::array<std::string_view, 5> names = {"Integer", "Double", "String", "Bool", "Null"};
  return names[static_cast<std::size_t>(kind)];
}

std::string_view to_string(ExpressionType type) {
  // The order must match both the enum and Expression::Kind, because type() casts the variant
  // index: a Binary has index 3 and reads "Binary".
  static constexpr std::array<std::string_view, 11> names = {
      "Literal",   "Identifier",     "Reserved",   "Binary",        "Unary",         "FunctionCall",
      "ArrayAccess", "NameList",     "ObjectCreation", "MethodCall", "PropertyAccess",
  };
  return names[static_cast<std::size_t>(type)];
}

std::string_view to_string(StatementType type) {
  // Follows Statement::Kind in the same way; Break, for instance, is index 8.
  static constexpr std::array<std::string_view, 11> names = {
      "ExpressionStatement", "Assignment", "Block", "If",    "For",  "FunctionDefinition", "VariableDeclaration",
      "Return",              "Break",      "Continue", "MultiAssignment",
  };
  return names[static_cast<std::size_t>(type)];
}

Expression Expression::clone() const {
  using E = Expression;
  // std::visit needs one return type from all the lambdas, hence the explicit Kind. A kind without
  // a lambda here does not compile.
  Kind copy = std::visit(
      Overloaded{
          [](const E::Literal& k) -> Kind { return E::Literal{k.value}; },
          [](const E::Identifier& k) -> Kind { return E::Identifier{k.name, k.binding}; },
          [](const E::Reserved& k) -> Kind { return E::Reserved{k.variable}; },
          [](const E::Binary& k) -> Kind { return E::Binary{clone_ptr(k.left), k.op, clone_ptr(k.right)}; },
          [](const E::Unary& k) -> Kind { return E::Unary{k.op, clone_ptr(k.operand)}; },
          [](const E::FunctionCall& k) -> Kind {
            // Inside the member function a bare clone would find the member, so the list overload
            // is named with its namespace. The bindings are copied too, so a copy of a bound tree
            // stays bound.
            return E::FunctionCall{k.name, zir::clone(k.arguments), k.binding, k.user};
          },
          [](const E::ArrayAccess& k) -> Kind {
            return E::ArrayAccess{clone_ptr(k.array), clone_ptr(k.index), k.index_effects};
          },
          [](const E::NameList& k) -> Kind { return E::NameList{k.names}; },
          [](const E::ObjectCreation& k) -> Kind { return E::ObjectCreation{k.class_name, zir::clone(k.arguments)}; },
          [](const E::MethodCall& k) -> Kind {
            return E::MethodCall{clone_ptr(k.object), k.method, zir::clone(k.arguments)};
          },
          [](const E::PropertyAccess& k) -> Kind { return E::PropertyAccess{clone_ptr(k.object), k.property}; },
      },
      kind);
  return Expression{location, std::move(copy)};
}

ExpressionList clone(const ExpressionList& list) {
  ExpressionList copy;
  copy.reserve(list.size());
  // Nodes cannot be copied, so the vector's own copy constructor is no option and each element is
  // cloned in turn.
  for (const auto& e : list) copy.push_back(e.clone());
  return copy;
}

bool operator==(const Expression& a, const Expression& b) {
  using E = Expression;
  // Once the indices agree, the std::get calls on b below cannot throw. It also sets an Integer 1
  // apart from a Double 1.0. A NaN literal is unequal even to its own clone.
  if (a.kind.index() != b.kind.index()) return false;
  return std::visit(
      Overloaded{
          [&](const E::Literal& x) { return x.value == std::get<E::Literal>(b.kind).value; },
          [&](const E::Identifier& x) { return x.name == std::get<E::Identifier>(b.kind).name; },
          [&](const E::Reserved& x) { return x.variable == std::get<E::Reserved>(b.kind).variable; },
          [&](const E::Binary& x) {
            const auto& y = std::get<E::Binary>(b.kind);
            return equal_ptr(x.left, y.left) && x.op == y.op && equal_ptr(x.right, y.right);
          },
          [&](const E::Unary& x) {
            const auto& y = std::get<E::Unary>(b.kind);
            return x.op == y.op && equal_ptr(x.operand, y.operand);
          },
          [&](const E::FunctionCall& x) {
            const auto& y = std::get<E::FunctionCall>(b.kind);
            // The bindings are left out, so a tree compares equal before and after binding.
            return x.name == y.name && equal_lists(x.arguments, y.arguments);
          },
          [&](const E::ArrayAccess& x) {
            const auto& y = std::get<E::ArrayAccess>(b.kind);
            return equal_ptr(x.array, y.array) && equal_ptr(x.index, y.index);
          },
          [&](const E::NameList& x) { return x.names == std::get<E::NameList>(b.kind).names; },
          [&](const E::ObjectCreation& x) {
            const auto& y = std::get<E::ObjectCreation>(b.kind);
            return x.class_name == y.class_name && equal_lists(x.arguments, y.arguments);
          },
          [&](const E::MethodCall& x) {
            const auto& y = std::get<E::MethodCall>(b.kind);
            return equal_ptr(x.object, y.object) && x.method == y.method && equal_lists(x.arguments, y.arguments);
          },
          [&](const E::PropertyAccess& x) {
            const auto& y = std::get<E::PropertyAccess>(b.kind);
            return equal_ptr(x.object, y.object) && x.property == y.property;
          },
      },
      a.kind);
}

Statement Statement::clone() const {
  using S = Statement;
  // Works like the expression version: child statements go through clone_ptr, while expressions
  // held by value are cloned directly.
  Kind copy = std::visit(
      Overloaded{
          [](const S::ExpressionStatement& k) -> Kind { return S::ExpressionStatement{k.expression.clone()}; },
          [](const S::Assignment& k) -> Kind { return S::Assignment{k.target.clone(), clone_ptr(k.value), k.op}; },
          [](const S::Block& k) -> Kind { return S::Block{zir::clone(k.statements)}; },
          [](const S::If& k) -> Kind {
            return S::If{k.condition.clone(), clone_ptr(k.then_branch), clone_ptr(k.else_branch)};
          },
          [](const S::For& k) -> Kind {
            return S::For{clone_ptr(k.init), k.condition.clone(), clone_ptr(k.update), clone_ptr(k.body)};
          },
          [](const S::FunctionDefinition& k) -> Kind {
            // outer_names goes along, so a copy made after the normalisation does not need it
            // again.
            return S::FunctionDefinition{k.name, k.parameters, clone_ptr(k.body), k.outer_names};
          },
          [](const S::VariableDeclaration& k) -> Kind { return S::VariableDeclaration{k.names, k.scope}; },
          [](const S::Return& k) -> Kind { return S::Return{zir::clone(k.values)}; },
          [](const S::Break&) -> Kind { return S::Break{}; },
          [](const S::Continue&) -> Kind { return S::Continue{}; },
          [](const S::MultiAssignment& k) -> Kind {
            return S::MultiAssignment{zir::clone(k.targets), clone_ptr(k.value)};
          },
      },
      kind);
  return Statement{location, std::move(copy)};
}

StatementList clone(const StatementList& list) {
  StatementList copy;
  copy.reserve(list.size());
  for (const auto& s : list) copy.push_back(s.clone());
  return copy;
}

}  // namespace zir
