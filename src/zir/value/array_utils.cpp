#include "zir/value/array_utils.h"

#include <cmath>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "zir/error/interpreter_error.h"

namespace zir {

namespace {

[[noreturn]] void throw_unsupported_dtype() {
  throw InterpreterError(InterpreterError::TypeError{"Unsupported tensor dtype"});
}

// Runs an array operation, turning its ArrayError into a TensorError.
template <class F>
auto tensor_op(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const ArrayError& error) {
    throw InterpreterError(error);
  }
}

// Last element of each row that counts as a value: not NaN for floats, not 0
// for integers; the row's default when none does. The result is built like
// any array, so a row count past the size limit is refused, never allocated.
template <class T, class IsValid>
Array last_valid_per_row(std::span<const T> values, std::size_t rows, std::size_t row_length, IsValid is_valid) {
  ArrayBuilder<T> out(Shape::vector(rows));
  T* result = out.data();
  for (std::size_t r = 0; r < rows; ++r) {
    result[r] = T{0};
    const T* row = values.data() + r * row_length;
    for (std::size_t i = row_length; i > 0; --i) {
      if (is_valid(row[i - 1])) {
        result[r] = row[i - 1];
        break;
      }
    }
  }
  return std::move(out).build();
}

}  // namespace

DType unified_dtype(DType left, DType right) noexcept {
  if (left == DType::F64 || right == DType::F64) return DType::F64;
  if (left == DType::F32 || right == DType::F32) return DType::F32;
  if (left == DType::I64) return DType::I64;
  if (right == DType::U8) return left == DType::U8 ? DType::U8 : DType::F64;
  if (right == DType::I64) return DType::I64;
  return DType::F64;
}

std::pair<Array, Array> to_compatible_dtype(const Array& a, const Array& b) {
  const DType target = unified_dtype(a.dtype(), b.dtype());
  return tensor_op([&] {
    Array left = a.cast(target);
    Array right = b.cast(target);
    return std::pair<Array, Array>(std::move(left), std::move(right));
  });
}

Array last_valid_value(const Array& x, std::optional<std::size_t> axis) {
  if (x.dtype() == DType::BF16 || x.dtype() == DType::F16) throw_unsupported_dtype();
  return tensor_op([&] {
    if (x.rank() == 0)
      throw ArrayError(ArrayErrorKind::OutOfRange, "a rank-0 array has no axis to reduce");
    const std::size_t ax = axis.value_or(x.rank() - 1);
    if (ax >= x.rank())
      throw ArrayError(ArrayErrorKind::OutOfRange,
                       "axis " + std::to_string(ax) + " out of range for an array of rank " +
                           std::to_string(x.rank()));
    const auto dims = x.shape().dims();
    // An empty array may have dimensions whose product does not fit in
    // std::size_t; the shape of the result checks that (TooLarge).
    const Shape row_shape(dims.first(ax));
    const std::size_t rows = row_shape.element_count();
    const std::size_t row_length = dims[ax];
    // Fails (shape mismatch) unless every dimension after the axis is 1.
    const Array view = x.reshape(Shape{rows, row_length});

    Array values;
    if (is_float(x.dtype())) {
      const Array f = view.cast(DType::F64);
      values =
          last_valid_per_row<double>(f.values<double>(), rows, row_length, [](double v) { return !std::isnan(v); });
    } else {
      const Array i = view.cast(DType::I64);
      values = last_valid_per_row<std::int64_t>(i.values<std::int64_t>(), rows, row_length,
                                                [](std::int64_t v) { return v != 0; });
    }
    if (x.rank() == 1) return values.reshape(Shape{});
    if (x.rank() == 2) return values;
    return values.reshape(row_shape);
  });
}

nlohmann::json tensor1d_get_i(const Array& x, std::size_t i) {
  if (x.dtype() == DType::BF16 || x.dtype() == DType::F16) throw_unsupported_dtype();
  return tensor_op([&]() -> nlohmann::json {
    if (x.rank() != 1)
      throw ArrayError(ArrayErrorKind::ShapeMismatch,
                       "element reads need a rank-1 array, got shape " + x.shape().to_string());
    const Array element = x.row(i);
    if (is_integer(x.dtype())) return element.scalar_i64();
    const double v = element.scalar_f64();
    if (!std::isfinite(v)) return nullptr;
    return v;
  });
}

Array tensor_remainder(const Array& x, std::int64_t divisor) {
  return tensor_op([&] {
    if (divisor == 0)
      throw ArrayError(ArrayErrorKind::IntegerDivisionByZero, "integer remainder by zero");
    const Array flat = x.cast(DType::I64).flatten();
    ArrayBuilder<std::int64_t> out(flat.shape());
    const std::int64_t* in = flat.values<std::int64_t>().data();
    std::int64_t* o = out.data();
    // The remainder by -1 is always 0; taking it directly would trap on the
    // i64 minimum.
    if (divisor == -1) {
      for (std::size_t k = 0; k < out.size(); ++k) o[k] = 0;
    } else {
      for (std::size_t k = 0; k < out.size(); ++k) o[k] = in[k] % divisor;
    }
    return std::move(out).build().reshape(x.shape());
  });
}

}  // namespace zir
