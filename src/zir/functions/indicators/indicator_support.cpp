// What the indicator handlers share: the result's element type, the bars'
// price arrays and the period check.
#include "zir/context/call_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/conventions.h"
#include "zir/functions/indicators/indicator_handlers.h"
#include "zir/parser/syntax_tree.h"

namespace zir::indicators {

Value like_series(const Array& result, const Array& series) {
  // The engine computes in f64; an integer series keeps its fractions and
  // its missing bars (see indicator_handlers.h).
  if (is_integer(series.dtype())) return Value(result.cast(DType::F64));
  return Value(result.cast(series.dtype()));
}

std::vector<Array> bar_prices(CallContext& call, std::initializer_list<ReservedVariable> which,
                              std::string_view failure) {
  std::vector<Value> values;
  values.reserve(which.size());
  for (const ReservedVariable variable : which) values.push_back(call.bars_reserved(variable));
  std::vector<Array> arrays;
  arrays.reserve(values.size());
  for (const Value& value : values) {
    const Array* array = value.get_if<Array>();
    if (array == nullptr) throw InterpreterError::runtime(std::string(failure));
    arrays.push_back(*array);
  }
  return arrays;
}

std::uint64_t positive_period(std::int64_t value, std::string_view label, std::string_view message) {
  if (value < 1) refuse_arguments(label, message);
  return static_cast<std::uint64_t>(value);
}

}  // namespace zir::indicators
