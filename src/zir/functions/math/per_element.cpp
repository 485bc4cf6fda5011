// ACOS, ASIN, ATAN, LOG10, SIGN and ATAN2: numbers, or the elements of a bar
// array read one by one (a ticker batch is refused by the read). f32 arrays
// are read and computed in f32, f64 and i64 arrays in f64 with an f64
// result; other element types fail the read.
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zir/error/interpreter_error.h"
#include "zir/functions/math/math_handlers.h"
#include "zir/functions/math/number_casts.h"

namespace zir::builtins_math {
namespace per_element_detail {

// Computes functions of one number or of a one-dimensional array, and ATAN2 of any pairing of the
// two. The one-operand handlers go through apply, which sends an integer to Op::of_integer, a
// double to Op::of and an array to of_array. ATAN2 has a path of its own, as each of its operands
// may be a number or an array. Both paths call this check before they touch an element, so a
// rank-0 array is refused just like a batch.
void require_rank1(const Array& x) {
  if (x.rank() != 1) {
    throw ArrayError(ArrayErrorKind::ShapeMismatch,
                     "expected a 1-dimensional array, got shape " + x.shape().to_string());
  }
}

// Being noreturn, it lets of_array and read_f64 end in this call without a return value.
[[noreturn]] void throw_unreadable(DType dtype) {
  throw ArrayError(ArrayErrorKind::DTypeMismatch,
                   "expected an array of f32, f64 or i64 elements, got " + std::string(dtype_name(dtype)));
}

// The elements come apart from the shape so that atan2_with_number can pass values it has already
// converted. Their count must equal the shape's, because the output is sized by the shape and
// filled by the span's length.
template <class T, class F>
Array map_rank1(std::span<const T> in, const Shape& shape, F f) {
  ArrayBuilder<T> out(shape);
  T* o = out.data();
  for (std::size_t i = 0; i < in.size(); ++i) o[i] = f(in[i]);
  return std::move(out).build();
}

template <class Op>
Array of_array(const Array& x) {
  require_rank1(x);
  switch (x.dtype()) {
    case DType::F32: return map_rank1<float>(x.values<float>(), x.shape(), [](float v) { return Op::of(v); });
    case DType::F64: return map_rank1<double>(x.values<double>(), x.shape(), [](double v) { return Op::of(v); });
    // The result type differs from the input type here, which map_rank1 cannot express, so the
    // loop is written out. Integers beyond 2^53 are rounded by the conversion.
    case DType::I64: {
      const std::span<const std::int64_t> in = x.values<std::int64_t>();
      ArrayBuilder<double> out(x.shape());
      for (std::size_t i = 0; i < in.size(); ++i) out.data()[i] = Op::of(static_cast<double>(in[i]));
      return std::move(out).build();
    }
    default: throw_unreadable(x.dtype());
  }
}

// of_integer returns a plain double, so a number always yields a double: SIGN of the integer 3 is
// 1.0. Arguments after the first are not read.
template <class Op>
Value apply(Arguments arguments) {
  if (!arguments.empty()) {
    const Value& value = arguments[0];
    if (const auto* integer = value.get_if<std::int64_t>()) return Value(Op::of_integer(*integer));
    if (const auto* number = value.get_if<double>()) return Value(Op::of(*number));
    if (const auto* array = value.get_if<Array>()) return Value(of_array<Op>(*array));
  }
  throw InterpreterError::invalid_args(Op::kName, "Expected (Array|Number)");
}

// -1, 0 and 1 are the only integers for which arc cosine and arc sine are defined.
bool is_unit_integer(std::int64_t n) { return n >= -1 && n <= 1; }

// Outside -1 to 1 the result is 0 instead of NaN, so ACOS of 2 equals ACOS of 1. NaN fails the
// magnitude test and passes through acos, so null stays null.
struct AcosOp {
  static constexpr const char* kName = "ACOS";
  static double of_integer(std::int64_t n) { return is_unit_integer(n) ? std::acos(static_cast<double>(n)) : 0.0; }
  template <class T>
  static T of(T x) {
    return std::fabs(x) > T(1) ? T(0) : std::acos(x);
  }
};

// The same range rule as AcosOp: ASIN of 1.5 gives 0, as ASIN of 0 does.
struct AsinOp {
  static constexpr const char* kName = "ASIN";
  static double of_integer(std::int64_t n) { return is_unit_integer(n) ? std::asin(static_cast<double>(n)) : 0.0; }
  template <class T>
  static T of(T x) {
    return std::fabs(x) > T(1) ? T(0) : std::asin(x);
  }
};

// Needs no range guard, as the arc tangent is defined for every number; infinities give plus or
// minus half pi.
struct AtanOp {
  static constexpr const char* kName = "ATAN";
  static double of_integer(std::int64_t n) { return std::atan(static_cast<double>(n)); }
  template <class T>
  static T of(T x) {
    return std::atan(x);
  }
};

// Out-of-domain input is not replaced by 0 as in AcosOp: 0 gives minus infinity and negative
// numbers give NaN.
struct Log10Op {
  static constexpr const char* kName = "LOG10";
  static double of_integer(std::int64_t n) { return std::log10(static_cast<double>(n)); }
  template <class T>
  static T of(T x) {
    return std::log10(x);
  }
};

struct SignOp {
  static constexpr const char* kName = "SIGN";
  // Compares the integer itself, so no rounding to double comes into it.
  static double of_integer(std::int64_t n) { return n > 0 ? 1.0 : n < 0 ? -1.0 : 0.0; }
  // 0 for zero of either sign and for null.
  template <class T>
  static T of(T x) {
    return x > 0 ? T(1) : x < 0 ? T(-1) : T(0);
  }
};

// --- ATAN2 ---------------------------------------------------------------------------

constexpr const char* kAtan2Expected = "Expected (y, x) where y and x are Array|Number";

// A bar array of f64 or i64 elements read as f64 (f32 arrays are paired in
// f32 by the callers).
std::vector<double> read_f64(const Array& x) {
  // Both element types end up in one vector form, so the callers need a single f64 loop.
  if (x.dtype() == DType::F64) {
    const std::span<const double> in = x.values<double>();
    return {in.begin(), in.end()};
  }
  if (x.dtype() == DType::I64) return x.to_f64_vector();
  throw_unreadable(x.dtype());
}

// The number with every element of a bar array; `array_is_y` says which
// side of atan2 the array's elements take.
Array atan2_with_number(const Array& array, double number, bool array_is_y) {
  require_rank1(array);
  // F32 has to be taken out first, as read_f64 refuses it.
  if (array.dtype() == DType::F32) {
    // The library's cast: beyond the f32 range the number becomes infinite.
    const float n = cast_number<float>(number);
    return map_rank1<float>(array.values<float>(), array.shape(),
                            [n, array_is_y](float v) { return array_is_y ? std::atan2(v, n) : std::atan2(n, v); });
  }
  const std::vector<double> values = read_f64(array);
  // The span points into values, which lives until the mapped result has been built in its own
  // storage.
  return map_rank1<double>(std::span<const double>(values), array.shape(), [number, array_is_y](double v) {
    // Swapping the sides changes the answer: an element 1 as y with the number 0 gives half pi,
    // but as x it gives 0.
    return array_is_y ? std::atan2(v, number) : std::atan2(number, v);
  });
}

// Pairs y's elements with x's in order; x may be longer (its extra elements
// are ignored), not shorter. The result has y's shape.
Array atan2_arrays(const Array& y, const Array& x) {
  require_rank1(y);
  require_rank1(x);
  // The loops below index x by y's length, so this has to come before them. With 3 elements in y
  // and 5 in x the first 3 of x are used; the other way round throws.
  if (x.element_count() < y.element_count()) {
    throw ArrayError(ArrayErrorKind::ShapeMismatch, "atan2: x has " + std::to_string(x.element_count()) +
                                                        " elements, fewer than the " +
                                                        std::to_string(y.element_count()) + " of y");
  }
  if (y.dtype() == DType::F32 && x.dtype() == DType::F32) {
    const std::span<const float> xs = x.values<float>();
    ArrayBuilder<float> out(y.shape());
    const std::span<const float> ys = y.values<float>();
    for (std::size_t i = 0; i < ys.size(); ++i) out.data()[i] = std::atan2(ys[i], xs[i]);
    return std::move(out).build();
  }
  // Reached unless both arrays are F32. An F32 array paired with an F64 or I64 one is refused by
  // read_f64, while F64 and I64 mix freely.
  const std::vector<double> ys = read_f64(y);
  const std::vector<double> xs = read_f64(x);
  ArrayBuilder<double> out(y.shape());
  for (std::size_t i = 0; i < ys.size(); ++i) out.data()[i] = std::atan2(ys[i], xs[i]);
  return std::move(out).build();
}

// An empty result means the value is not a number at all; NaN is still a number and comes back as
// such.
std::optional<double> number_of(const Value& value) {
  if (const auto* integer = value.get_if<std::int64_t>()) return static_cast<double>(*integer);
  if (const auto* number = value.get_if<double>()) return *number;
  return std::nullopt;
}

}  // namespace per_element_detail

Value handle_acos(CallContext&, Arguments arguments) {
  return per_element_detail::apply<per_element_detail::AcosOp>(arguments);
}
Value handle_asin(CallContext&, Arguments arguments) {
  return per_element_detail::apply<per_element_detail::AsinOp>(arguments);
}
Value handle_atan(CallContext&, Arguments arguments) {
  return per_element_detail::apply<per_element_detail::AtanOp>(arguments);
}
Value handle_log10(CallContext&, Arguments arguments) {
  return per_element_detail::apply<per_element_detail::Log10Op>(arguments);
}
Value handle_sign(CallContext&, Arguments arguments) {
  return per_element_detail::apply<per_element_detail::SignOp>(arguments);
}

Value handle_atan2(CallContext&, Arguments arguments) {
  using namespace per_element_detail;
  // A third argument is an error here, whereas apply ignores extra ones.
  if (arguments.size() != 2) throw InterpreterError::invalid_args("ATAN2", kAtan2Expected);
  const Value& y = arguments[0];
  const Value& x = arguments[1];
  const std::optional<double> y_number = number_of(y);
  const std::optional<double> x_number = number_of(x);
  const Array* y_array = y.get_if<Array>();
  const Array* x_array = x.get_if<Array>();
  // Past this check each operand is either a number or an array, which the dereferences below
  // depend on.
  if ((!y_number && y_array == nullptr) || (!x_number && x_array == nullptr)) {
    throw InterpreterError::invalid_args("ATAN2", kAtan2Expected);
  }
  if (y_number && x_number) return Value(std::atan2(*y_number, *x_number));
  if (y_array != nullptr && x_array != nullptr) return Value(atan2_arrays(*y_array, *x_array));
  // Only y is an array here, so x_number is set; on the last line it is the other way round.
  if (y_array != nullptr) return Value(atan2_with_number(*y_array, *x_number, true));
  return Value(atan2_with_number(*x_array, *y_number, false));
}

}  // namespace zir::builtins_math
