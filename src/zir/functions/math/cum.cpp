// CUM: the running sum of an array along its bars (each ticker of a batch
// from 0), or n, 2n, 3n ... over the current bar count for a number.
#include <cstdint>
#include <span>
#include <utility>

#include "zir/error/interpreter_error.h"
#include "zir/functions/math/math_handlers.h"
#include "zir/parser/syntax_tree.h"

namespace zir::builtins_math {

Array running_sum_last_dim(const Array& values) {
  if (values.rank() == 0) return values.cast(DType::F64);
  const Array input = values.cast(DType::F64);
  const std::span<const double> in = input.values<double>();
  const std::size_t row = values.shape().last_dim();
  ArrayBuilder<double> out(values.shape());
  double* o = out.data();
  if (row != 0) {
    for (std::size_t start = 0; start < in.size(); start += row) {
      double sum = 0.0;
      for (std::size_t i = start; i < start + row; ++i) {
        sum += in[i];
        o[i] = sum;
      }
    }
  }
  return std::move(out).build();
}

Value handle_cum(CallContext& call, Arguments arguments) {
  if (arguments.size() != 1) throw InterpreterError::invalid_args("CUM", "Expected (Array|Number)");
  // The bar count comes first: without bars the call fails whatever it was given.
  const Value bar_count = call.reserved(ReservedVariable::BarCount);
  const auto* bars = bar_count.get_if<std::int64_t>();
  if (bars == nullptr) throw InterpreterError::runtime("Cannot convert to integer");
  const std::size_t n = *bars > 0 ? static_cast<std::size_t>(*bars) : 0;

  const Value& value = arguments[0];
  if (const auto* integer = value.get_if<std::int64_t>()) {
    ArrayBuilder<std::int64_t> out(Shape::vector(n));
    std::uint64_t sum = 0;  // wraps on overflow
    for (std::size_t i = 0; i < n; ++i) {
      sum += static_cast<std::uint64_t>(*integer);
      out.data()[i] = static_cast<std::int64_t>(sum);
    }
    return Value(std::move(out).build());
  }
  if (const auto* number = value.get_if<double>()) {
    ArrayBuilder<double> out(Shape::vector(n));
    for (std::size_t i = 0; i < n; ++i) out.data()[i] = *number * static_cast<double>(i + 1);
    return Value(std::move(out).build());
  }
  if (const auto* array = value.get_if<Array>()) {
    const Array sums = running_sum_last_dim(*array);
    switch (array->dtype()) {
      case DType::U8:
      case DType::I64: return Value(sums.cast(DType::I64));
      case DType::F64: return Value(sums);
      default: return Value(sums.cast(array->dtype()));
    }
  }
  throw InterpreterError::invalid_args("CUM", "Expected (Array|Number)");
}

}  // namespace zir::builtins_math
