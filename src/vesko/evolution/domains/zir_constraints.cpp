#include "vesko/evolution/domains/zir_constraints.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>

#include "common/ascii_case.h"
#include "zir/parser/name_tables.h"
#include "zir/parser/parser.h"

namespace vesko::evolution::domains::zir_constraints {
namespace {

using zir::Expression;
using zir::Operator;
using zir::ReservedVariable;
using zir::Statement;

// Names whose value the evaluator owns: prices, equity and sizing, compared
// in lower case. They matter where a name stays an identifier (a function
// parameter named C); every spelling of a reserved variable reaches the
// checker as that variable.
constexpr std::string_view kProtectedNames[] = {
    "c",          "h",           "l",          "o",          "v",          "oi",           "low",
    "open",       "high",        "close",      "short",      "volume",     "equity",       "openint",
    "average",    "buyprice",    "ticksize",   "barcount",   "sellprice",  "shortprice",   "coverprice",
    "pointvalue", "roundlotsize", "positionsize", "margindeposit", "initialequity", "accountmargin"};

// The SetOption names that benchmark-relative evaluation sets itself; a
// script may name them only with a literal value, which is then overridden.
constexpr std::string_view kOverriddenOptions[] = {
    "maxopenlong",      "maxopenshort",     "initialequity",    "tradescenario",
    "commissionmode",   "commissionamount", "maxopenpositions", "allowsamebarexit",
    "samesymbolreentrydelaybars", "useprevbarequityforpossizing"};

// Calls that reach scripting, static variables, other symbols or the
// backtester, in lower case; every name of nine or more letters beginning
// with "staticvar" is refused too.
constexpr std::string_view kRejectedCalls[] = {
    "exec",           "eval",           "equity",           "varset",          "execute",
    "getobject",      "setforeign",     "varsettext",       "timeframeset",    "enablescript",
    "createobject",   "createobjectex", "setbacktestmode",  "getscriptobject", "timeframerestore",
    "restorepricearrays", "getbacktesterobject", "setcustombacktestproc", "enablerotationaltrading"};

constexpr std::string_view kStaticVarPrefix = "staticvar";

// The built-ins a script may not redefine with a function of its own.
constexpr std::string_view kSettingCalls[] = {"setoption", "settradedelays", "setpositionsize"};

// The value of spsPercentOfEquity, which the parser writes as this literal.
constexpr std::int64_t kPercentOfEquity = 2;

bool listed(std::span<const std::string_view> names, std::string_view lowered) {
  return std::find(names.begin(), names.end(), lowered) != names.end();
}

bool protected_name(std::string_view name) { return listed(kProtectedNames, quenlor::ascii_lower(name)); }

bool overridden_option(std::string_view lowered) { return listed(kOverriddenOptions, lowered); }

bool rejected_call(std::string_view lowered) {
  return listed(kRejectedCalls, lowered) ||
         (lowered.size() >= kStaticVarPrefix.size() && lowered.substr(0, kStaticVarPrefix.size()) == kStaticVarPrefix);
}

// The reserved variables of prices, equity and sizing; Buy, Sell, Cover,
// Filter, Exclude, PositionScore, Title and the chart settings are the
// script's own.
constexpr ReservedVariable kProtectedVariables[] = {
    ReservedVariable::Open,       ReservedVariable::High,         ReservedVariable::Low,
    ReservedVariable::Close,      ReservedVariable::Volume,       ReservedVariable::OpenInt,
    ReservedVariable::Average,    ReservedVariable::Short,        ReservedVariable::BuyPrice,
    ReservedVariable::SellPrice,  ReservedVariable::ShortPrice,   ReservedVariable::CoverPrice,
    ReservedVariable::PositionSize, ReservedVariable::BarCount,   ReservedVariable::TickSize,
    ReservedVariable::PointValue, ReservedVariable::MarginDeposit, ReservedVariable::RoundLotSize};

bool protected_variable(ReservedVariable variable) {
  return std::find(std::begin(kProtectedVariables), std::end(kProtectedVariables), variable) !=
         std::end(kProtectedVariables);
}

// A literal, or the negation of a literal argument, to any depth. Null is
// none: the language counts it among the reserved variables, although the
// syntax tree holds it as a literal.
bool literal(const Expression& expression) {
  const Expression* at = &expression;
  for (;;) {
    if (const auto* value = at->as<Expression::Literal>()) {
      return zir::literal_kind(value->value) != zir::LiteralKind::Null;
    }
    const auto* unary = at->as<Expression::Unary>();
    if (unary == nullptr || unary->op != Operator::Negate || !unary->operand) return false;
    at = unary->operand.get();
  }
}

// `Short = 0;` as written: the literal integer 0, the double 0.0 (or -0.0)
// or false, never a negation such as -0.
bool zero_literal(const Statement* value) {
  const auto* statement = value == nullptr ? nullptr : value->as<Statement::ExpressionStatement>();
  const auto* held = statement == nullptr ? nullptr : statement->expression.as<Expression::Literal>();
  if (held == nullptr) return false;
  if (const auto* integer = std::get_if<std::int64_t>(&held->value)) return *integer == 0;
  if (const auto* real = std::get_if<double>(&held->value)) return *real == 0.0;
  if (const auto* flag = std::get_if<bool>(&held->value)) return !*flag;
  return false;
}

bool names_short(const Expression& target) {
  if (const auto* reserved = target.as<Expression::Reserved>()) return reserved->variable == ReservedVariable::Short;
  if (const auto* identifier = target.as<Expression::Identifier>()) {
    return quenlor::ascii_iequals(identifier->name, "short");
  }
  return false;
}

std::string violation(std::string_view filler) {
  std::string text = "Benchmark-relative evaluation owns execution settings: ";
  text.append(filler);
  text.append(" is not allowed; keep signal logic and let the evaluator set capital, costs, prices, and sizing");
  return text;
}

using Check = std::optional<std::string>;

class Checker {
 public:
  explicit Checker(std::string_view text) : text_(text) {}

  Check statement(const Statement& statement) const;
  Check statements(const std::vector<Statement>& list) const {
    for (const Statement& each : list) {
      if (Check failed = statement(each)) return failed;
    }
    return std::nullopt;
  }

 private:
  Check optional_statement(const zir::StatementPtr& statement) const {
    return statement ? this->statement(*statement) : std::nullopt;
  }
  Check expression(const Expression& expression) const;
  Check expressions(const zir::ExpressionList& list) const {
    for (const Expression& each : list) {
      if (Check failed = expression(each)) return failed;
    }
    return std::nullopt;
  }
  Check optional_expression(const zir::ExpressionPtr& expression) const {
    return expression ? this->expression(*expression) : std::nullopt;
  }
  Check call(const Expression& at, const Expression::FunctionCall& call) const;
  Check target(const Expression& target) const;

  // The name at `at` as the script spells it. The syntax tree keeps call
  // names in upper case and an identifier as first written, so the text is
  // read back from the node's place; `stored` when the place does not hold
  // the same name.
  std::string_view written(const zir::Location& at, std::string_view stored) const;
  // Whether `name` is a parameter of the function being checked.
  bool parameter(std::string_view name) const {
    return parameters_ != nullptr && std::any_of(parameters_->begin(), parameters_->end(), [&](const std::string& p) {
             return quenlor::ascii_iequals(p, name);
           });
  }

  std::string_view text_;
  // The parameters of the function whose body is being checked.
  mutable const std::vector<std::string>* parameters_ = nullptr;
};

std::string_view Checker::written(const zir::Location& at, std::string_view stored) const {
  std::size_t start = 0;
  for (std::size_t line = 1; line < at.line; ++line) {
    const std::size_t feed = text_.find('\n', start);
    if (feed == std::string_view::npos) return stored;
    start = feed + 1;
  }
  if (at.column == 0 || start + at.column - 1 > text_.size()) return stored;
  const std::string_view there = text_.substr(start + at.column - 1, stored.size());
  return quenlor::ascii_iequals(there, stored) ? there : stored;
}

Check Checker::statement(const Statement& statement) const {
  switch (statement.type()) {
    case zir::StatementType::ExpressionStatement:
      return expression(statement.as<Statement::ExpressionStatement>()->expression);
    case zir::StatementType::Assignment: {
      const auto& assignment = *statement.as<Statement::Assignment>();
      // The one write to Short a script may hold: switching short selling off.
      if (names_short(assignment.target) && assignment.op == Operator::Assign && zero_literal(assignment.value.get())) {
        return std::nullopt;
      }
      if (Check failed = target(assignment.target)) return failed;
      return optional_statement(assignment.value);
    }
    case zir::StatementType::Block:
      return statements(statement.as<Statement::Block>()->statements);
    case zir::StatementType::If: {
      const auto& branch = *statement.as<Statement::If>();
      if (Check failed = expression(branch.condition)) return failed;
      if (Check failed = optional_statement(branch.then_branch)) return failed;
      return optional_statement(branch.else_branch);
    }
    case zir::StatementType::For: {
      const auto& loop = *statement.as<Statement::For>();
      if (Check failed = optional_statement(loop.init)) return failed;
      if (Check failed = expression(loop.condition)) return failed;
      if (Check failed = optional_statement(loop.update)) return failed;
      return optional_statement(loop.body);
    }
    case zir::StatementType::FunctionDefinition: {
      const auto& definition = *statement.as<Statement::FunctionDefinition>();
      for (const std::string& parameter : definition.parameters) {
        if (quenlor::ascii_iequals(parameter, "short")) return violation("Short function parameter");
      }
      if (listed(kSettingCalls, quenlor::ascii_lower(definition.name))) return violation(definition.name);
      const std::vector<std::string>* outer = parameters_;
      parameters_ = &definition.parameters;
      Check failed = optional_statement(definition.body);
      parameters_ = outer;
      return failed;
    }
    case zir::StatementType::Return:
      return expressions(statement.as<Statement::Return>()->values);
    case zir::StatementType::MultiAssignment: {
      const auto& assignment = *statement.as<Statement::MultiAssignment>();
      for (const Expression& each : assignment.targets) {
        if (Check failed = target(each)) return failed;
      }
      return optional_expression(assignment.value);
    }
    default:
      // Declarations, break and continue hold no expression.
      return std::nullopt;
  }
}

Check Checker::expression(const Expression& expression) const {
  switch (expression.type()) {
    case zir::ExpressionType::Binary: {
      const auto& binary = *expression.as<Expression::Binary>();
      if (binary.left) {
        Check failed = zir::is_assignment_operator(binary.op) ? target(*binary.left) : this->expression(*binary.left);
        if (failed) return failed;
      }
      return optional_expression(binary.right);
    }
    case zir::ExpressionType::Unary: {
      const auto& unary = *expression.as<Expression::Unary>();
      if (!unary.operand) return std::nullopt;
      return zir::is_step_operator(unary.op) ? target(*unary.operand) : this->expression(*unary.operand);
    }
    case zir::ExpressionType::ArrayAccess: {
      const auto& element = *expression.as<Expression::ArrayAccess>();
      if (Check failed = optional_expression(element.array)) return failed;
      return optional_expression(element.index);
    }
    case zir::ExpressionType::ObjectCreation:
    case zir::ExpressionType::MethodCall:
    case zir::ExpressionType::PropertyAccess:
      return violation("custom objects");
    case zir::ExpressionType::FunctionCall:
      return call(expression, *expression.as<Expression::FunctionCall>());
    default:
      // Reading a literal, a name or a reserved variable is always allowed.
      return std::nullopt;
  }
}

Check Checker::call(const Expression& at, const Expression::FunctionCall& call) const {
  const std::string lowered = quenlor::ascii_lower(call.name);
  const zir::ExpressionList& arguments = call.arguments;
  if (lowered == "setoption") {
    const auto* first = arguments.empty() ? nullptr : arguments.front().as<Expression::Literal>();
    const auto* option = first == nullptr ? nullptr : std::get_if<std::string>(&first->value);
    if (option == nullptr) return violation("dynamic SetOption");
    if (arguments.size() != 2 || !overridden_option(quenlor::ascii_lower(*option)) || !literal(arguments[1])) {
      return violation("SetOption(" + *option + ")");
    }
  } else if (lowered == "settradedelays") {
    if (arguments.size() != 4 || !std::all_of(arguments.begin(), arguments.end(), literal)) {
      return violation(written(at.location, call.name));
    }
  } else if (lowered == "setpositionsize") {
    const auto* mode = arguments.size() == 2 ? arguments[1].as<Expression::Literal>() : nullptr;
    const auto* integer = mode == nullptr ? nullptr : std::get_if<std::int64_t>(&mode->value);
    if (integer == nullptr || *integer != kPercentOfEquity || !literal(arguments[0])) {
      return violation(written(at.location, call.name));
    }
  } else if (rejected_call(lowered)) {
    return violation(written(at.location, call.name));
  }
  return expressions(arguments);
}

Check Checker::target(const Expression& target) const {
  switch (target.type()) {
    case zir::ExpressionType::Identifier: {
      const std::string& name = target.as<Expression::Identifier>()->name;
      // The operand of ++ and -- stays an identifier in the syntax tree even
      // where it names a reserved variable (O++, avg--); a parameter that
      // shadows one (a parameter named C) is a name of its own.
      if (!parameter(name)) {
        if (const std::optional<ReservedVariable> variable = zir::reserved_variable_named(name)) {
          if (protected_variable(*variable)) return violation(zir::to_string(*variable));
          return std::nullopt;
        }
      }
      if (protected_name(name)) return violation(written(target.location, name));
      return std::nullopt;
    }
    case zir::ExpressionType::Reserved: {
      const ReservedVariable variable = target.as<Expression::Reserved>()->variable;
      if (protected_variable(variable)) return violation(zir::to_string(variable));
      return std::nullopt;
    }
    case zir::ExpressionType::ArrayAccess: {
      const auto& element = *target.as<Expression::ArrayAccess>();
      if (element.array) {
        if (Check failed = this->target(*element.array)) return failed;
      }
      return optional_expression(element.index);
    }
    case zir::ExpressionType::NameList:
      for (const std::string& name : target.as<Expression::NameList>()->names) {
        if (protected_name(name)) return violation(name);
      }
      return std::nullopt;
    case zir::ExpressionType::PropertyAccess:
      return violation("object property writes");
    default:
      return expression(target);
  }
}

}  // namespace

std::optional<std::string> validate(std::string_view script) {
  const zir::ParseResult parsed = zir::parse_statements(script);
  if (parsed.failure) return "Benchmark-relative ZIR must parse completely: " + parsed.failure->text();
  return Checker(zir::strip_byte_order_marks(script)).statements(parsed.statements);
}

}  // namespace vesko::evolution::domains::zir_constraints
