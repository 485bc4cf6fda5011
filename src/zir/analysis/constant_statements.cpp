/*
 * Records a number only when an identifier is assigned a bare expression that evaluates
 * statically.
 */
#include "zir/analysis/constant_statements.h"

#include "zir/analysis/warmup.h"

namespace zir::analysis_detail {

void record_plain_constant(const Statement::Assignment& assignment, ConstantTable& table) {
  if (assignment.op != Operator::Assign || !assignment.value) return;
  const auto* target = assignment.target.as<Expression::Identifier>();
  const auto* value = assignment.value->as<Statement::ExpressionStatement>();
  // The value is itself a statement, so any kind other than an expression statement is skipped.
  if (target == nullptr || value == nullptr) return;
  if (const auto number = expression_static_number(value->expression, table)) table.set(target->name, *number);
}

}  // namespace zir::analysis_detail
