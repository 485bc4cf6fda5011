// Traced evaluation of Buy / Sell / Short / Cover assignments: besides the
// value, the trace recorder learns which operands made the signal, each
// labelled with its source text as the user wrote it.
#include <string>
#include <utility>
#include <vector>

#include "zir/parser/tree_queries.h"
#include "zir/context/trace_recorder.h"
#include "zir/interpreter/interpreter.h"
#include "zir/parser/expression_source.h"

namespace zir {

Value ZirInterpreter::eval_traced_signal(const char* label, ReservedVariable variable,
                                         const Expression& expression) {
  const bool refers_to_itself = expression_references_reserved(expression, variable);
  std::vector<std::pair<const Expression*, Value>> operands;
  std::uint8_t join = kTraceJoinAnd;
  Value value;
  const auto* binary = expression.as<Expression::Binary>();
  if (binary != nullptr && (binary->op == Operator::And || binary->op == Operator::Or)) {
    join = binary->op == Operator::And ? kTraceJoinAnd : kTraceJoinOr;
    value = eval_traced_chain(expression, binary->op, operands);
  } else {
    value = eval(expression);
    operands.emplace_back(&expression, value);
    join = refers_to_itself ? kTraceJoinSelf : kTraceJoinAnd;
  }

  const expression_source::NameText name_text = [this](const Expression& call, const std::string& name) {
    return source_spelling(name, call.location);
  };
  std::vector<TraceOperand> trace_operands;
  trace_operands.reserve(operands.size());
  for (auto& [operand, operand_value] : operands) {
    // The signal itself (Buy = Buy OR ...) is no operand of its own.
    if (const auto* reserved = operand->as<Expression::Reserved>(); reserved != nullptr && reserved->variable == variable)
      continue;
    std::string text;
    expression_source::write(*operand, text, name_text);
    trace_operands.push_back(TraceOperand{std::move(text), std::move(operand_value), join});
  }
  context_.signals().trace().record_signal(label, std::move(trace_operands), refers_to_itself);
  return value;
}

Value ZirInterpreter::eval_traced_chain(const Expression& expression, Operator op,
                                        std::vector<std::pair<const Expression*, Value>>& operands) {
  const auto* binary = expression.as<Expression::Binary>();
  if (binary != nullptr && binary->op == op) {
    // Both sides, always: a traced chain never short-circuits either.
    Value left = eval_traced_chain(*binary->left, op, operands);
    Value right = eval_traced_chain(*binary->right, op, operands);
    return combine(std::move(left), op, std::move(right), expression.location);
  }
  Value value = eval(expression);
  operands.emplace_back(&expression, value);
  return value;
}

}  // namespace zir
