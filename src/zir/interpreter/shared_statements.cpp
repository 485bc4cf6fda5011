#include "zir/interpreter/shared_statements.h"

#include <array>
#include <string>
#include <unordered_set>
#include <utility>

#include "zir/functions/function_registry.h"
#include "zir/parser/tree_walk.h"

namespace zir {
namespace {

// How often each target is assigned, and whether only by top-level `=`:
// a target assigned any other way counts as assigned many times.
constexpr int kAssignedManyTimes = 1 << 20;

struct ShareAssignments {
  std::unordered_map<std::string, int> names;
  std::array<int, kReservedVariableCount> reserved_times{};
  std::unordered_set<std::string> functions;  // upper case, as calls store names

  void count(const Expression& target, bool plain) {
    const int times = plain ? 1 : kAssignedManyTimes;
    if (const auto* identifier = target.as<Expression::Identifier>()) {
      names[identifier->name] += times;
    } else if (const auto* reserved = target.as<Expression::Reserved>()) {
      reserved_times[static_cast<std::size_t>(reserved->variable)] += times;
    } else if (const auto* access = target.as<Expression::ArrayAccess>()) {
      if (access->array) count(*access->array, false);
    } else if (const auto* property = target.as<Expression::PropertyAccess>()) {
      if (property->object) count(*property->object, false);
    }
  }
  void walk(const Expression& expression) {
    if (const auto* unary = expression.as<Expression::Unary>(); unary && is_step_operator(unary->op) && unary->operand)
      count(*unary->operand, false);
    for_each_child(expression, [&](const Expression& child) { walk(child); });
  }
  void walk(const Statement& statement, bool top_level) {
    if (const auto* assignment = statement.as<Statement::Assignment>()) {
      count(assignment->target, top_level && assignment->op == Operator::Assign);
      walk(assignment->target);
    } else if (const auto* multi = statement.as<Statement::MultiAssignment>()) {
      for (const Expression& target : multi->targets) {
        count(target, false);
        walk(target);
      }
    } else if (const auto* definition = statement.as<Statement::FunctionDefinition>()) {
      std::string upper = definition->name;
      for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      functions.insert(std::move(upper));
      for (const std::string& parameter : definition->parameters) names[parameter] += kAssignedManyTimes;
    } else if (const auto* declaration = statement.as<Statement::VariableDeclaration>()) {
      for (const std::string& name : declaration->names) names[name] += kAssignedManyTimes;
    }
    for_each_child(
        statement, [&](const Statement& child) { walk(child, false); }, [&](const Expression& child) { walk(child); });
  }

  bool single(const std::string& name) const {
    const auto found = names.find(name);
    return found != names.end() && found->second == 1;
  }
  int times(ReservedVariable variable) const { return reserved_times[static_cast<std::size_t>(variable)]; }
};

// Reserved variables that built-ins read besides their arguments (prices,
// the bar count, instrument figures): assigned any way but a shared
// statement, they may change what a pure built-in gives.
bool read_by_builtins_of_bars(ReservedVariable variable) {
  switch (variable) {
    case ReservedVariable::Buy:
    case ReservedVariable::Sell:
    case ReservedVariable::Short:
    case ReservedVariable::Cover:
    case ReservedVariable::BuyPrice:
    case ReservedVariable::SellPrice:
    case ReservedVariable::ShortPrice:
    case ReservedVariable::CoverPrice:
    case ReservedVariable::PositionSize:
    case ReservedVariable::PositionScore:
    case ReservedVariable::Filter:
    case ReservedVariable::Exclude:
    case ReservedVariable::Title:
    case ReservedVariable::GraphXSpace:
    case ReservedVariable::GraphZOrder:
      return false;
    default:
      return true;
  }
}

// What an expression is, read at its place in the walk.
struct ShareReading {
  bool same = true;          // the same value in every evaluation
  bool same_effects = true;  // every effect in it has inputs of the same value
};

class SharePlanner {
 public:
  SharePlanner(const StatementList& statements, const FunctionRegistry& functions)
      : statements_(statements), functions_(functions) {
    for (const Statement& statement : statements) assignments_.walk(statement, true);
  }

  // Positions of the shared statements in the list.
  std::vector<std::size_t> plan() {
    std::vector<std::size_t> shared;
    for (std::size_t i = 0; i < statements_.size(); ++i) {
      const Statement& statement = statements_[i];
      if (const auto* assignment = statement.as<Statement::Assignment>()) {
        if (shared_assignment(*assignment)) {
          shared.push_back(i);
          continue;
        }
        if (!same_effects_of(*assignment)) break;
      } else if (statement.is<Statement::ExpressionStatement>()) {
        if (!read(statement.as<Statement::ExpressionStatement>()->expression).same_effects) break;
      } else if (statement.is<Statement::FunctionDefinition>() || statement.is<Statement::VariableDeclaration>()) {
        // Defined the same way in every evaluation; calls of it are judged
        // where they are.
      } else if (!calm(statement)) {
        break;
      }
    }
    return shared;
  }

 private:
  ShareReading read(const Expression& expression) const {
    using X = Expression;
    if (expression.is<X::Literal>()) return {};
    if (const auto* identifier = expression.as<X::Identifier>()) {
      return {.same = same_names_.contains(identifier->name) && assignments_.single(identifier->name)};
    }
    if (const auto* reserved = expression.as<X::Reserved>()) return {.same = same_reserved(reserved->variable)};
    if (const auto* binary = expression.as<X::Binary>()) {
      if (!binary->left || !binary->right || !is_binary_operator(binary->op)) return {false, false};
      return both(read(*binary->left), read(*binary->right));
    }
    if (const auto* unary = expression.as<X::Unary>()) {
      if (!unary->operand) return {false, false};
      ShareReading operand = read(*unary->operand);
      if (is_step_operator(unary->op)) {
        // Changes a variable no shared statement reads (it is assigned
        // twice); a reserved one may be read by built-ins.
        return {false, operand.same_effects && unary->operand->is<X::Identifier>()};
      }
      return operand;
    }
    if (const auto* access = expression.as<X::ArrayAccess>()) {
      if (!access->array || !access->index) return {false, false};
      return both(read(*access->array), read(*access->index));
    }
    if (const auto* call = expression.as<X::FunctionCall>()) {
      // A user function's body may read and change anything; a name that is
      // no built-in fails.
      if (!builtin(*call)) return {false, false};
      ShareReading arguments;
      for (const Expression& argument : call->arguments) arguments = both(arguments, read(argument));
      const bool pure = pure_builtin(*call);
      return {.same = pure && arguments.same, .same_effects = arguments.same_effects && (pure || arguments.same)};
    }
    // Names lists, objects, their methods and properties.
    return {false, false};
  }

  static ShareReading both(ShareReading a, ShareReading b) { return {a.same && b.same, a.same_effects && b.same_effects}; }

  // The built-in a call runs (as the evaluator finds it: by the bound slot,
  // else by name), unless the script defines a function of the name.
  std::optional<std::uint32_t> builtin(const Expression::FunctionCall& call) const {
    if (assignments_.functions.contains(call.name)) return std::nullopt;
    return call.binding.registry == functions_.id() ? std::optional<std::uint32_t>(call.binding.slot)
                                                    : functions_.slot_of(call.name);
  }
  bool pure_builtin(const Expression::FunctionCall& call) const {
    const std::optional<std::uint32_t> slot = builtin(call);
    return slot && functions_.pure_at(*slot);
  }

  bool same_reserved(ReservedVariable variable) const {
    const int times = assignments_.times(variable);
    return times == 0 || (times == 1 && same_reserved_[static_cast<std::size_t>(variable)]);
  }

  bool shared_assignment(const Statement::Assignment& assignment) {
    if (assignment.op != Operator::Assign || !assignment.value) return false;
    const auto* value = assignment.value->as<Statement::ExpressionStatement>();
    if (value == nullptr || !read(value->expression).same) return false;
    if (const auto* identifier = assignment.target.as<Expression::Identifier>()) {
      if (!assignments_.single(identifier->name)) return false;
      same_names_.insert(identifier->name);
      return true;
    }
    if (const auto* reserved = assignment.target.as<Expression::Reserved>()) {
      if (assignments_.times(reserved->variable) != 1) return false;
      same_reserved_[static_cast<std::size_t>(reserved->variable)] = true;
      return true;
    }
    return false;
  }

  // Whether an assignment that is not shared leaves the run the same in
  // every evaluation but for what it assigns (which nothing shared reads).
  bool same_effects_of(const Statement::Assignment& assignment) const {
    if (!assignment.value) return false;
    const auto* value = assignment.value->as<Statement::ExpressionStatement>();
    if (value == nullptr || !read(value->expression).same_effects) return false;
    const Expression& target = assignment.target;
    if (target.is<Expression::Identifier>()) return true;
    if (const auto* reserved = target.as<Expression::Reserved>()) return !read_by_builtins_of_bars(reserved->variable);
    if (const auto* access = target.as<Expression::ArrayAccess>()) {
      if (!access->array || !access->index || !read(*access->index).same_effects) return false;
      if (access->array->is<Expression::Identifier>()) return true;
      const auto* reserved = access->array->as<Expression::Reserved>();
      return reserved != nullptr && !read_by_builtins_of_bars(reserved->variable);
    }
    return false;
  }

  // Whether a branch, loop or block can only change variables that nothing
  // shared reads: no call that is not pure (it may run or not, or with other
  // inputs, in another evaluation), no object, no price assigned.
  bool calm(const Statement& statement) const {
    bool calm = true;
    auto visit_expression = [&](const Expression& expression, auto& self) -> void {
      if (!calm) return;
      if (const auto* call = expression.as<Expression::FunctionCall>(); call && !pure_builtin(*call)) calm = false;
      if (expression.is<Expression::ObjectCreation>() || expression.is<Expression::MethodCall>() ||
          expression.is<Expression::PropertyAccess>() || expression.is<Expression::NameList>())
        calm = false;
      if (const auto* unary = expression.as<Expression::Unary>();
          unary && is_step_operator(unary->op) && unary->operand && !unary->operand->is<Expression::Identifier>())
        calm = false;
      for_each_child(expression, [&](const Expression& child) { self(child, self); });
    };
    auto visit_target = [&](const Expression& target) {
      const Expression* base = &target;
      while (const auto* access = base->as<Expression::ArrayAccess>()) {
        if (!access->array) return;
        base = access->array.get();
      }
      if (const auto* reserved = base->as<Expression::Reserved>(); reserved && read_by_builtins_of_bars(reserved->variable))
        calm = false;
      if (!base->is<Expression::Identifier>() && !base->is<Expression::Reserved>()) calm = false;
      visit_expression(target, visit_expression);
    };
    auto visit_statement = [&](const Statement& inner, auto& self) -> void {
      if (!calm) return;
      if (const auto* assignment = inner.as<Statement::Assignment>()) visit_target(assignment->target);
      if (const auto* multi = inner.as<Statement::MultiAssignment>())
        for (const Expression& target : multi->targets) visit_target(target);
      for_each_child(
          inner, [&](const Statement& child) { self(child, self); },
          [&](const Expression& child) { visit_expression(child, visit_expression); });
    };
    visit_statement(statement, visit_statement);
    return calm;
  }

  const StatementList& statements_;
  const FunctionRegistry& functions_;
  ShareAssignments assignments_;
  std::unordered_set<std::string> same_names_;
  std::array<bool, kReservedVariableCount> same_reserved_{};
};

bool kept_value_kind(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Integer:
    case ValueKind::Double:
    case ValueKind::String:
    case ValueKind::Boolean:
    case ValueKind::Array:
    case ValueKind::Null:
      return true;
    default:
      return false;
  }
}

}  // namespace

StatementSharePlan::StatementSharePlan(const StatementList& statements, const FunctionRegistry& functions)
    : statements_(&statements), indices_(SharePlanner(statements, functions).plan()) {
  positions_.reserve(indices_.size());
  for (std::size_t position = 0; position < indices_.size(); ++position) {
    positions_.emplace(statements[indices_[position]].as<Statement::Assignment>(), position);
  }
}

const StatementSharePlan* SharedStatementValues::plan_for(const StatementList& statements,
                                                          const FunctionRegistry& functions) {
  std::call_once(planned_, [&] { plan_ = std::make_unique<const StatementSharePlan>(statements, functions); });
  return plan_->statements() == &statements ? plan_.get() : nullptr;
}

std::optional<Value> SharedStatementValues::find(std::size_t statement, std::size_t ticker) const {
  std::shared_lock lock(mutex_);
  if (ticker >= values_.size() || statement >= values_[ticker].size()) return std::nullopt;
  return values_[ticker][statement];
}

void SharedStatementValues::keep(std::size_t statement, std::size_t ticker, const Value& value) {
  if (!kept_value_kind(value)) return;
  std::unique_lock lock(mutex_);
  if (ticker >= values_.size()) values_.resize(ticker + 1);
  std::vector<std::optional<Value>>& row = values_[ticker];
  if (statement >= row.size()) row.resize(statement + 1);
  if (!row[statement]) row[statement] = value;
}

std::size_t SharedStatementValues::size() const {
  std::shared_lock lock(mutex_);
  std::size_t count = 0;
  for (const auto& row : values_)
    for (const auto& value : row) count += value ? 1 : 0;
  return count;
}

}  // namespace zir
