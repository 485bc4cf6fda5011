/*
 * Walks a parsed script to find writes to execution settings without running it. setting_key looks
 * only at a statement's own outermost form, while conflicting_writes and expression_conflicts also
 * search everything nested inside, calling each other as statements hold expressions and blocks
 * hold statements. Both stop at the first conflict and keep no state. An option name that cannot
 * be read from the code counts as a conflict, so the answer leans towards reporting one.
 */
#include "zir/toolserver/tools/setting_writes.h"

#include <string_view>

#include "zir/toolserver/text_rules.h"

namespace zir::toolserver {
namespace setting_writes_detail {

// Call names are held in ASCII upper case by the parser.
std::optional<std::string> call_key(const Expression::FunctionCall& call) {
  if (call.name == "SETOPTION") {
    if (call.arguments.empty()) return std::string("*");
    const auto* literal = call.arguments.front().as<Expression::Literal>();
    const auto* text = literal != nullptr ? std::get_if<std::string>(&literal->value) : nullptr;
    // A missing argument, a computed name and a literal that is not text all end as "*", since the
    // option written cannot be told from the code.
    if (text == nullptr) return std::string("*");
    // The set of overridden keys is searched by exact text, so the name must be brought to the
    // same lower case: "InitialEquity" becomes "initialequity".
    return text_rules::lower_ascii(*text);
  }
  if (call.name == "SETTRADEDELAYS") return std::string("settradedelays");
  if (call.name == "SETPOSITIONSIZE") return std::string("setpositionsize");
  return std::nullopt;
}

std::optional<std::string> expression_key(const Expression& expression) {
  if (const auto* call = expression.as<Expression::FunctionCall>()) return call_key(*call);
  return std::nullopt;
}

std::optional<std::string> reserved_key(const Expression& target) {
  const auto* reserved = target.as<Expression::Reserved>();
  if (reserved == nullptr) return std::nullopt;
  // The variable shares its key with the SetPositionSize call, so overriding the position size
  // catches both ways of writing it.
  if (reserved->variable == ReservedVariable::PositionSize) return std::string("setpositionsize");
  if (reserved->variable == ReservedVariable::PositionScore) return std::string("positionscore");
  return std::nullopt;
}

bool key_conflicts(const std::optional<std::string>& key, const SettingKeys& overridden) {
  // The key "*" conflicts even when overridden is empty.
  return key && (*key == "*" || overridden.contains(*key));
}

// A null pointer stands for an absent part, such as an if without an else, and cannot conflict.
bool statement_ptr_conflicts(const StatementPtr& statement, const SettingKeys& overridden) {
  return statement != nullptr && conflicting_writes(*statement, overridden);
}

}  // namespace setting_writes_detail

std::optional<std::string> setting_key(const Statement& statement) {
  using namespace setting_writes_detail;
  if (const auto* expression = statement.as<Statement::ExpressionStatement>()) return expression_key(expression->expression);
  // Only the target is looked at: a SetOption call on the right-hand side gives no key here and is
  // found by conflicting_writes instead.
  if (const auto* assignment = statement.as<Statement::Assignment>()) return reserved_key(assignment->target);
  return std::nullopt;
}

bool expression_conflicts(const Expression& expression, const SettingKeys& overridden) {
  using namespace setting_writes_detail;
  if (key_conflicts(expression_key(expression), overridden)) return true;
  // Searches the arguments of any call, so a setting written inside the argument of an ordinary
  // function is found too. An empty list has no conflict.
  const auto any = [&](const ExpressionList& list) {
    for (const Expression& item : list) {
      if (expression_conflicts(item, overridden)) return true;
    }
    return false;
  };
  if (const auto* binary = expression.as<Expression::Binary>()) {
    return expression_conflicts(*binary->left, overridden) || expression_conflicts(*binary->right, overridden);
  }
  if (const auto* unary = expression.as<Expression::Unary>()) return expression_conflicts(*unary->operand, overridden);
  if (const auto* call = expression.as<Expression::FunctionCall>()) return any(call->arguments);
  if (const auto* creation = expression.as<Expression::ObjectCreation>()) return any(creation->arguments);
  if (const auto* access = expression.as<Expression::ArrayAccess>()) {
    return expression_conflicts(*access->array, overridden) || expression_conflicts(*access->index, overridden);
  }
  if (const auto* method = expression.as<Expression::MethodCall>()) {
    return expression_conflicts(*method->object, overridden) || any(method->arguments);
  }
  if (const auto* property = expression.as<Expression::PropertyAccess>()) {
    return expression_conflicts(*property->object, overridden);
  }
  // Expressions without parts end here. That includes a reserved variable that is only read:
  // reading PositionSize is not a write.
  return false;
}

bool conflicting_writes(const Statement& statement, const SettingKeys& overridden) {
  using namespace setting_writes_detail;
  if (key_conflicts(setting_key(statement), overridden)) return true;
  if (const auto* expression = statement.as<Statement::ExpressionStatement>()) {
    return expression_conflicts(expression->expression, overridden);
  }
  if (const auto* assignment = statement.as<Statement::Assignment>()) {
    // The target is searched as well, because an index expression in it can hold a call. The value
    // is itself a statement, so a nested assignment on the right-hand side is also checked for its
    // own key.
    return expression_conflicts(assignment->target, overridden) || statement_ptr_conflicts(assignment->value, overridden);
  }
  if (const auto* block = statement.as<Statement::Block>()) {
    for (const Statement& inner : block->statements) {
      if (conflicting_writes(inner, overridden)) return true;
    }
    return false;
  }
  if (const auto* branch = statement.as<Statement::If>()) {
    // The condition's value is not considered; a write in either branch counts.
    return expression_conflicts(branch->condition, overridden) || statement_ptr_conflicts(branch->then_branch, overridden) ||
           statement_ptr_conflicts(branch->else_branch, overridden);
  }
  if (const auto* loop = statement.as<Statement::For>()) {
    return statement_ptr_conflicts(loop->init, overridden) || expression_conflicts(loop->condition, overridden) ||
           statement_ptr_conflicts(loop->update, overridden) || statement_ptr_conflicts(loop->body, overridden);
  }
  if (const auto* function = statement.as<Statement::FunctionDefinition>()) {
    // A definition counts by its body, whether or not the function is called.
    return statement_ptr_conflicts(function->body, overridden);
  }
  if (const auto* multi = statement.as<Statement::MultiAssignment>()) {
    for (const Expression& target : multi->targets) {
      if (expression_conflicts(target, overridden)) return true;
      // The targets are bare expressions, so setting_key does not see them and
      // expression_conflicts treats them as reads. Without this test, a write to PositionSize as
      // one of several targets would be missed.
      if (key_conflicts(reserved_key(target), overridden)) return true;
    }
    return multi->value != nullptr && expression_conflicts(*multi->value, overridden);
  }
  if (const auto* returned = statement.as<Statement::Return>()) {
    for (const Expression& value : returned->values) {
      if (expression_conflicts(value, overridden)) return true;
    }
  }
  // Reached by return statements without a conflict and by statement kinds that have no branch
  // above.
  return false;
}

}  // namespace zir::toolserver
