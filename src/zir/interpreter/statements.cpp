// Statement execution: blocks, branches, loops, returns and control
// signals, function definitions and multiple assignment.
#include <cmath>
#include <string>
#include <unordered_set>
#include <utility>

#include "zir/parser/tree_queries.h"
#include "zir/interpreter/interpreter.h"
#include "zir/interpreter/scalar_access.h"

namespace zir {
namespace {

// Runs each kind of statement and hands back the value it leaves, or nothing. Break, continue and
// return do not unwind the native stack: they set control_, blocks stop as soon as it is set, and
// the loop around them clears break and continue, while a return stays pending for whoever runs
// the loop. Loops can be entered at the start of a round or just after a body has run, and may
// pass their remaining rounds to compiled code.
constexpr const char* kConditionMessage =
    "Condition must be a number or true/false, not an array; use IIf() for per-bar choices";

// The truth of a branch or loop condition; nothing for a kind that has none.
std::optional<bool> condition_truth(const Value& value) {
  // NaN counts as false although it differs from zero, so 0.0, NaN and null all skip a branch or
  // end a loop, while -1 or 0.5 is true. Text and arrays give nothing, which callers turn into a
  // type error.
  switch (value.kind()) {
    case ValueKind::Integer:
      return *value.get_if<std::int64_t>() != 0;
    case ValueKind::Double: {
      const double d = *value.get_if<double>();
      return d != 0.0 && !std::isnan(d);
    }
    case ValueKind::Boolean:
      return *value.get_if<bool>();
    case ValueKind::Null:
      return false;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<Value> ZirInterpreter::execute_inner(const Statement& statement) {
  switch (statement.type()) {
    case StatementType::ExpressionStatement:
      return eval(statement.as<Statement::ExpressionStatement>()->expression);
    case StatementType::Assignment:
      return execute_assignment(*statement.as<Statement::Assignment>(), statement.location);
    case StatementType::Block:
      return execute_block(*statement.as<Statement::Block>());
    case StatementType::If:
      return execute_if(*statement.as<Statement::If>());
    case StatementType::For:
      return execute_for(statement);
    case StatementType::FunctionDefinition:
      define_function(*statement.as<Statement::FunctionDefinition>());
      return std::nullopt;
    case StatementType::VariableDeclaration:
      // Declarations act through the definition of the function holding them.
      return std::nullopt;
    case StatementType::Return:
      return execute_return(*statement.as<Statement::Return>());
    case StatementType::Break:
      control_ = ControlSignal::BreakPending;
      return std::nullopt;
    case StatementType::Continue:
      control_ = ControlSignal::ContinuePending;
      return std::nullopt;
    case StatementType::MultiAssignment:
      return execute_multi_assignment(*statement.as<Statement::MultiAssignment>());
  }
  return std::nullopt;
}

// The value is that of the last statement run, even when that one leaves nothing: an earlier value
// is not kept. An empty block gives nothing.
std::optional<Value> ZirInterpreter::execute_block(const Statement::Block& block) {
  std::optional<Value> last;
  for (const Statement& statement : block.statements) {
    last = run_nested(statement);
    // A pending break, continue or return belongs to an enclosing statement.
    if (control_ != ControlSignal::Clear) break;
  }
  return last;
}

std::optional<Value> ZirInterpreter::execute_if(const Statement::If& statement) {
  const Value condition = eval(statement.condition);
  const std::optional<bool> truth = condition_truth(condition);
  if (!truth) throw type_error(kConditionMessage, std::nullopt, statement.condition.location);
  if (*truth) return run_nested(*statement.then_branch);
  if (statement.else_branch) return run_nested(*statement.else_branch);
  return std::nullopt;
}

std::optional<Value> ZirInterpreter::execute_for(const Statement& statement) {
  run_nested(*statement.as<Statement::For>()->init);
  return run_for_rounds(statement, LoopResume::RoundStart, std::nullopt, compile_loops_);
}

// Goes round the loop from the point `resume` names. With AfterBody the body counts as already
// run: its pending signal is settled and the update done before the condition is next judged.
// `result` is the value so far, returned unchanged if no further body runs.
std::optional<Value> ZirInterpreter::run_for_rounds(const Statement& statement, LoopResume resume,
                                                    std::optional<Value> result, bool may_compile) {
  // Compiling costs about one walk of the loop's tree: worth it only for a
  // loop that has already gone round a few times.
  constexpr std::size_t kRoundsBeforeCompiling = 4;
  const auto& loop = *statement.as<Statement::For>();
  const Location& location = statement.location;
  const auto* update_expression = loop.update->as<Statement::ExpressionStatement>();
  const auto* update_step = update_expression ? update_expression->expression.as<Expression::Unary>() : nullptr;
  // Only ++ and -- take the direct step below; another unary expression runs as an ordinary update
  // statement.
  if (update_step != nullptr && !is_step_operator(update_step->op)) update_step = nullptr;
  // A loop whose update is a break goes round at most once, which is the form a switch takes here.
  const bool update_is_break = loop.update->is<Statement::Break>();

  const ExpressionType condition_type = loop.condition.type();
  const bool scalar_condition =
      condition_type == ExpressionType::Binary || condition_type == ExpressionType::ArrayAccess;
  std::size_t rounds = 0;
  for (;;) {
    if (resume == LoopResume::RoundStart) {
      // Rounds 1 to 4 are interpreted and the fifth arrival here tries the compiled form, once:
      // may_compile is cleared first, so a refusal is not repeated every round. An empty outer
      // optional means refused, and interpreting goes on; an empty inner one is a finished loop
      // without a value.
      if (may_compile && ++rounds > kRoundsBeforeCompiling) {
        may_compile = false;
        if (std::optional<std::optional<Value>> compiled = run_compiled_loop(statement, result))
          return std::move(*compiled);
      }
      count_step(location);
      // eval without its Value: the scalar path, else the general one.
      std::optional<bool> truth;
      bool judged = false;
      if (scalar_condition) {
        // A failed scalar attempt may already have added to work_; putting the count back keeps
        // the general path from counting the same condition twice.
        const std::uint64_t work = work_;
        if (Scalar scalar; try_scalar(loop.condition, scalar)) {
          truth = scalar_truth(scalar);
          judged = true;
        } else {
          work_ = work;
        }
      }
      if (!judged) truth = condition_truth(eval_plain(loop.condition));
      // A per-bar array has no single truth; taking any would loop forever or
      // silently pick one bar.
      if (!truth) throw type_error(kConditionMessage, std::nullopt, loop.condition.location);
      if (!*truth) break;

      result = run_nested(*loop.body);
      resume = LoopResume::AfterBody;
    }

    if (resume == LoopResume::AfterBody) {
      // Break leaves without running the update, continue still runs it, and return stays pending
      // so that the enclosing statements stop too.
      switch (control_) {
        case ControlSignal::Clear:
          break;
        case ControlSignal::BreakPending:
          control_ = ControlSignal::Clear;
          return result;
        case ControlSignal::ContinuePending:
          // continue inside a switch is meant for the loop around the switch.
          if (update_is_break) return result;
          control_ = ControlSignal::Clear;
          break;
        case ControlSignal::ReturnPending:
          return result;
      }

      if (update_step != nullptr) {
        const auto* variable = update_step->operand->as<Expression::Identifier>();
        if (variable == nullptr)
          throw type_error("Invalid update expression", std::nullopt, update_step->operand->location);
        // The fast step declines variables it cannot handle, and the general step then does the
        // whole update.
        if (Scalar before, after; !step_variable_fast(*variable, update_step->op, before, after))
          step_variable(variable->name, update_step->op, update_expression->expression.location);
      } else {
        run_nested(*loop.update);
      }
    }
    // The body's signals are settled by now, so a break pending here came from the update.
    if (control_ == ControlSignal::BreakPending) {
      control_ = ControlSignal::Clear;
      return result;
    }
    resume = LoopResume::RoundStart;
  }
  return result;
}

void ZirInterpreter::define_function(const Statement::FunctionDefinition& definition) {
  std::unordered_set<std::string> declared_global;
  std::unordered_set<std::string> declared_local;
  collect_scope_declarations(*definition.body, declared_global, declared_local);

  NameSet global_names;
  // With outer names a, b and c, a local b, a declared global d and a parameter a, the set ends as
  // c and d. Declared globals go in after the locals are left out, so a name declared both ways is
  // global; parameters are removed last and win over both.
  for (const std::string& name : definition.outer_names)
    if (!declared_local.contains(name)) global_names.insert(name);
  for (const std::string& name : declared_global) global_names.insert(name);
  for (const std::string& parameter : definition.parameters) {
    const auto it = global_names.find(parameter);
    if (it != global_names.end()) global_names.erase(it);
  }
  // The body is cloned because the registered function keeps a tree of its own, apart from the
  // definition's.
  context_.variables().register_function(definition.name,
                             UserFunction{definition.parameters, definition.body->clone(), std::move(global_names)});
}

Value ZirInterpreter::execute_return(const Statement::Return& statement) {
  Value value;
  if (statement.values.size() == 1) {
    value = eval(statement.values.front());
  } else if (statement.values.size() > 1) {
    value = Value(eval_arguments(statement.values));
  }
  // Set only after the values are worked out: a return already pending would stop any block run
  // during their evaluation after its first statement.
  control_ = ControlSignal::ReturnPending;
  return value;
}

Value ZirInterpreter::execute_multi_assignment(const Statement::MultiAssignment& statement) {
  Value value = eval(*statement.value);
  const Tuple* tuple = value.get_if<Tuple>();
  if (tuple == nullptr) throw type_error("Expected multiple return values", std::nullopt, statement.value->location);
  // The count is checked before the first assignment, so a mismatch changes no target. The right
  // side is complete by then, so targets that it also reads do not disturb it.
  if (tuple->size() != statement.targets.size())
    throw runtime("Expected " + std::to_string(statement.targets.size()) + " values but got " +
                      std::to_string(tuple->size()),
                  std::nullopt, statement.value->location);
  for (std::size_t i = 0; i < statement.targets.size(); ++i) {
    const Expression& target = statement.targets[i];
    const auto* identifier = target.as<Expression::Identifier>();
    if (identifier == nullptr) throw type_error("Invalid assignment target", std::nullopt, target.location);
    context_.set_variable(identifier->name, (*tuple)[i]);
  }
  return value;
}

}  // namespace zir
