#pragma once
// The syntax tree of a parsed ZIR script.
//
// A script is a std::vector<Statement>; statements hold expressions. Every
// node carries its Location (1-based line, 1-based byte column, no file for
// nodes built by the parser) and a kind, a std::variant whose alternatives are
// the nested structs below, so a walker either switches on kind.index() (the
// ExpressionType / StatementType enums give the indices names) or uses
// std::visit / get_if:
//
//   if (const auto* call = expr.as<Expression::FunctionCall>()) { ... }
//
// Ownership: every child has exactly one owner. Single children sit behind
// std::unique_ptr (so every node of a kind has the same compact size), lists
// are std::vector. Nodes are move-only; clone() makes a deep copy. Build a
// node as Expression{location, Expression::Binary{...}}.
//
// Depth: trees returned by parse_statements are never deeper than
// kMaxTreeDepth (parser.h) nodes, so code that walks them may recurse.
//
// Errors: nothing here fails except by running out of memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zir/error/location.h"
#include "zir/parser/operator.h"

namespace zir {

// ---------------------------------------------------------------------------
enum class VariableScope : std::uint8_t { Global, Local };

std::string_view to_string(VariableScope scope);  // "Global" / "Local"

// ---------------------------------------------------------------------------
// Reserved variables; the enumerator name is also the text form.
enum class ReservedVariable : std::uint8_t {
  Open,
  High,
  Low,
  Close,
  Volume,
  OpenInt,
  Average,
  Buy,
  Sell,
  Short,
  Cover,
  BuyPrice,
  SellPrice,
  ShortPrice,
  CoverPrice,
  PositionSize,
  Filter,
  Exclude,
  PositionScore,
  Title,
  GraphXSpace,
  GraphZOrder,
  BarCount,
  NumColumns,
  TickSize,
  PointValue,
  MarginDeposit,
  RoundLotSize,
  Null,
};

inline constexpr std::size_t kReservedVariableCount = 29;

std::string_view to_string(ReservedVariable variable);  // "Open", "GraphZOrder", ...

// ---------------------------------------------------------------------------
// Literal: the alternatives are, in this order, Integer, Double, String
// (backslash sequences resolved), Bool and Null. LiteralKind names the
// indices. std::variant's == gives the literal equality the tree needs
// (doubles by IEEE comparison, so 0.0 == -0.0).
struct NullLiteral {
  bool operator==(const NullLiteral&) const = default;
};

using Literal = std::variant<std::int64_t, double, std::string, bool, NullLiteral>;

enum class LiteralKind : std::uint8_t { Integer, Double, String, Bool, Null };

inline LiteralKind literal_kind(const Literal& literal) { return static_cast<LiteralKind>(literal.index()); }
std::string_view to_string(LiteralKind kind);  // "Integer", "Double", ...

// ---------------------------------------------------------------------------
// Where a built-in call was bound to its handler: filled by the binder after
// parsing (zir/interpreter/binder.h), copied by clone(), and no part of
// equality, JSON or source text. Registry 0 means unbound: the evaluator
// then resolves the call by its name.
struct CallBinding {
  std::uint32_t registry = 0;  // id of the registry the call was bound against
  std::uint32_t slot = 0;      // the handler's slot in that registry
};

// Where a name was bound: the binder numbers the distinct names of one
// script (variables apart from user-function names), so that the evaluator
// can keep what it found for a name in a table by number instead of hashing
// the name. Like CallBinding: copied by clone(), no part of equality, JSON
// or source text; pass 0 means unbound (the name is then looked up).
struct NameBinding {
  std::uint32_t pass = 0;  // the bind pass, unique in the process
  std::uint32_t slot = 0;  // the name's number in that pass
};

// Whether evaluating a subscript's index can change a variable (assignment,
// a call, ++ / --): worked out by the binder; Unknown where it did not run.
enum class IndexEffects : std::uint8_t { Unknown, None, May };

struct Expression;
using ExpressionPtr = std::unique_ptr<Expression>;
using ExpressionList = std::vector<Expression>;

// Indices of Expression::Kind, in declaration order.
enum class ExpressionType : std::uint8_t {
  Literal,
  Identifier,
  Reserved,
  Binary,
  Unary,
  FunctionCall,
  ArrayAccess,
  NameList,
  ObjectCreation,
  MethodCall,
  PropertyAccess,
};

std::string_view to_string(ExpressionType type);  // the variant name

struct Expression {
  // A number or string literal, a predefined constant (as its Integer value),
  // the word Null, or a Bool that the statement grammar synthesised.
  struct Literal {
    zir::Literal value;
  };
  // A name that is neither a reserved variable nor a predefined constant, as
  // written (after case unification: as first written in the script).
  struct Identifier {
    std::string name;
    NameBinding binding = {};
  };
  // A reserved variable such as Close or Buy (never Null: that is a Literal).
  struct Reserved {
    ReservedVariable variable;
  };
  // Infix operator; located at the operator token.
  struct Binary {
    ExpressionPtr left;
    Operator op;
    ExpressionPtr right;
  };
  // Not, Negate and the four increment/decrement operators; located at the
  // operator token.
  struct Unary {
    Operator op;
    ExpressionPtr operand;
  };
  // name is stored in ASCII upper case.
  struct FunctionCall {
    std::string name;
    ExpressionList arguments;
    CallBinding binding = {};
    NameBinding user = {};  // the name as a user function's
  };
  struct ArrayAccess {
    ExpressionPtr array;
    ExpressionPtr index;
    IndexEffects index_effects = IndexEffects::Unknown;
  };
  // Built by no grammar rule; accepted by the evaluator and the source writer.
  struct NameList {
    std::vector<std::string> names;
  };
  // "new Class(args)"; class_name as written.
  struct ObjectCreation {
    std::string class_name;
    ExpressionList arguments;
  };
  // object.method(args); located at the method name.
  struct MethodCall {
    ExpressionPtr object;
    std::string method;
    ExpressionList arguments;
  };
  // object.property; located at the property name.
  struct PropertyAccess {
    ExpressionPtr object;
    std::string property;
  };

  using Kind = std::variant<Literal, Identifier, Reserved, Binary, Unary, FunctionCall, ArrayAccess, NameList,
                            ObjectCreation, MethodCall, PropertyAccess>;

  Location location;
  Kind kind;

  Expression() = default;
  Expression(Location at, Kind k) : location(std::move(at)), kind(std::move(k)) {}
  Expression(Expression&&) noexcept = default;
  Expression& operator=(Expression&&) noexcept = default;
  // Dropping a very deep subtree does not recurse without bound.
  ~Expression();

  ExpressionType type() const { return static_cast<ExpressionType>(kind.index()); }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }
  template <class T>
  T* as() {
    return std::get_if<T>(&kind);
  }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&kind);
  }

  // Deep copy of the whole subtree, locations (with file) included.
  Expression clone() const;
};

using ExpressionKind = Expression::Kind;

// Structural equality over kinds; locations play no part. Names compare byte
// for byte, literals by variant and value.
bool operator==(const Expression& a, const Expression& b);

ExpressionList clone(const ExpressionList& list);

// ---------------------------------------------------------------------------
struct Statement;
using StatementPtr = std::unique_ptr<Statement>;
using StatementList = std::vector<Statement>;

// Indices of Statement::Kind, in declaration order.
enum class StatementType : std::uint8_t {
  ExpressionStatement,
  Assignment,
  Block,
  If,
  For,
  FunctionDefinition,
  VariableDeclaration,
  Return,
  Break,
  Continue,
  MultiAssignment,
};

std::string_view to_string(StatementType type);  // the variant name

struct Statement {
  struct ExpressionStatement {
    Expression expression;
  };
  // target op= value. value is an ExpressionStatement holding the assigned
  // expression, a nested Assignment (a = b = 1;) or, for "x[i] = ;", an empty
  // Block. op is one of Assign .. BitOrAssign.
  struct Assignment {
    Expression target;
    StatementPtr value;
    Operator op;
  };
  struct Block {
    StatementList statements;
  };
  // else_branch is null when there is no else.
  struct If {
    Expression condition;
    StatementPtr then_branch;
    StatementPtr else_branch;
  };
  // The only loop node: while and do-while loops and switch statements are
  // rewritten into For (with empty Block init/update where they have none).
  struct For {
    StatementPtr init;
    Expression condition;
    StatementPtr update;
    StatementPtr body;
  };
  // outer_names: the names used outside function bodies before this
  // definition, in byte order (filled by the normalisation after parsing).
  struct FunctionDefinition {
    std::string name;
    std::vector<std::string> parameters;
    StatementPtr body;
    std::vector<std::string> outer_names;
  };
  struct VariableDeclaration {
    std::vector<std::string> names;
    VariableScope scope;
  };
  struct Return {
    ExpressionList values;
  };
  struct Break {};
  struct Continue {};
  // a, b = value;
  struct MultiAssignment {
    ExpressionList targets;
    ExpressionPtr value;
  };

  using Kind = std::variant<ExpressionStatement, Assignment, Block, If, For, FunctionDefinition, VariableDeclaration,
                            Return, Break, Continue, MultiAssignment>;

  Location location;
  Kind kind;

  Statement() = default;
  Statement(Location at, Kind k) : location(std::move(at)), kind(std::move(k)) {}
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;
  // Dropping a very deep subtree does not recurse without bound.
  ~Statement();

  StatementType type() const { return static_cast<StatementType>(kind.index()); }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }
  template <class T>
  T* as() {
    return std::get_if<T>(&kind);
  }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&kind);
  }

  // Deep copy of the whole subtree, locations (with file) included.
  Statement clone() const;
};

using StatementKind = Statement::Kind;

StatementList clone(const StatementList& list);

}  // namespace zir
