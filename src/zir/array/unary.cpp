// Element-wise functions of one array (and power).

#include <cmath>

#include "zir/array/kernels.h"

namespace zir {

using array_detail::convert;
using array_detail::typed;
using array_detail::visit_dtype;
using array_detail::WrapType;

namespace {

// Input and output share the type T, so these functions keep the dtype as well as the shape.
template <class T, class Op>
Array map(const Array& x, Op op) {
  ArrayBuilder<T> out(x.shape());
  const T* __restrict px = typed<T>(x);
  T* __restrict po = out.data();
  for (std::size_t i = 0, n = out.size(); i < n; ++i) po[i] = op(px[i]);
  return std::move(out).build();
}

[[noreturn]] void throw_needs_float(const char* operation, DType dtype) {
  array_detail::throw_error(ArrayErrorKind::UnsupportedDType,
                            std::string(operation) + " needs a float array, got " +
                                std::string(dtype_name(dtype)));
}

// Runs op over a float array; integer arrays are refused.
template <class Op>
Array float_map(const char* operation, const Array& x, Op op) {
  // op is instantiated for the float types only, so it need not compile for integers.
  return visit_dtype(x.dtype(), [&](auto tag) -> Array {
    using T = decltype(tag);
    if constexpr (std::is_floating_point_v<T>) {
      // Capturing op by reference is fine because map finishes its loop before returning. The cast
      // keeps the result in T whatever op returns.
      return map<T>(x, [&op](T v) { return static_cast<T>(op(v)); });
    } else {
      // No return is needed after this call because it is declared [[noreturn]].
      throw_needs_float(operation, x.dtype());
    }
  });
}

}  // namespace

Array negate(const Array& x) {
  return visit_dtype(x.dtype(), [&](auto tag) {
    using T = decltype(tag);
    if constexpr (std::is_floating_point_v<T>) {
      // Flips the sign of zero too: 0.0 becomes -0.0, which 0 - v would not give.
      return map<T>(x, [](T v) { return -v; });
    } else {
      using W = WrapType<T>;
      // Wraps in every integer type: a u8 1 becomes 255, and the i64 minimum stays itself.
      return map<T>(x, [](T v) { return static_cast<T>(W{0} - W(v)); });
    }
  });
}

Array abs(const Array& x) {
  return visit_dtype(x.dtype(), [&](auto tag) {
    using T = decltype(tag);
    if constexpr (std::is_floating_point_v<T>) {
      return map<T>(x, [](T v) { return std::fabs(v); });
    } else if constexpr (std::is_signed_v<T>) {
      using W = WrapType<T>;
      // The unsigned subtraction avoids the undefined -v for the i64 minimum, which is returned
      // unchanged and so remains negative.
      return map<T>(x, [](T v) { return v < 0 ? static_cast<T>(W{0} - W(v)) : v; });
    } else {
      // Unsigned elements are their own absolute value, so no loop runs.
      return x;
    }
  });
}

Array floor(const Array& x) {
  return visit_dtype(x.dtype(), [&](auto tag) {
    using T = decltype(tag);
    if constexpr (std::is_floating_point_v<T>) {
      return map<T>(x, [](T v) { return std::floor(v); });
    } else {
      // Integers are already whole.
      return x;
    }
  });
}

Array sign(const Array& x) {
  return visit_dtype(x.dtype(), [&](auto tag) {
    using T = decltype(tag);
    if constexpr (std::is_floating_point_v<T>) {
      // The last arm is reached by NaN alone, since it fails all three tests, and passes it
      // through. A negative zero matches v == 0 and becomes plain 0.
      return map<T>(x, [](T v) { return v > 0 ? T{1} : v < 0 ? T{-1} : v == 0 ? T{0} : v; });
    } else if constexpr (std::is_signed_v<T>) {
      // The difference of two 0-or-1 tests gives -1, 0 or 1 without a branch.
      return map<T>(x, [](T v) { return static_cast<T>((v > 0) - (v < 0)); });
    } else {
      // Unsigned values cannot be negative, so the sign is 0 or 1.
      return map<T>(x, [](T v) { return static_cast<T>(v != 0); });
    }
  });
}

Array reciprocal(const Array& x) {
  // The 1 is built in v's own type so an f32 array divides in f32. A zero element gives an
  // infinity.
  return float_map("reciprocal", x, [](auto v) { return decltype(v){1} / v; });
}

Array exp(const Array& x) {
  return float_map("exp", x, [](auto v) { return std::exp(v); });
}

Array log(const Array& x) {
  return float_map("log", x, [](auto v) { return std::log(v); });
}

Array pow(const Array& base, double exponent) {
  return visit_dtype(base.dtype(), [&](auto tag) -> Array {
    using T = decltype(tag);
    if constexpr (std::is_floating_point_v<T>) {
      // Converted once to the element type, so f32 arrays use the float form of std::pow.
      const T e = convert<T>(exponent);
      return map<T>(base, [e](T v) { return std::pow(v, e); });
    } else {
      throw_needs_float("pow", base.dtype());
    }
  });
}

Array pow(const Array& base, const Array& exponent) {
  // These checks precede the float test, so two integer arrays of different shapes report the
  // shape, and matching ones are refused as not float.
  if (base.dtype() != exponent.dtype())
    array_detail::throw_error(ArrayErrorKind::DTypeMismatch,
                              "dtype mismatch in pow, lhs: " +
                                  std::string(dtype_name(base.dtype())) +
                                  ", rhs: " + std::string(dtype_name(exponent.dtype())));
  if (!(base.shape() == exponent.shape()))
    array_detail::throw_shape_mismatch("pow", base.shape(), exponent.shape());
  return visit_dtype(base.dtype(), [&](auto tag) -> Array {
    using T = decltype(tag);
    if constexpr (std::is_floating_point_v<T>) {
      ArrayBuilder<T> out(base.shape());
      const T* __restrict pb = typed<T>(base);
      const T* __restrict pe = typed<T>(exponent);
      T* __restrict po = out.data();
      for (std::size_t i = 0, n = out.size(); i < n; ++i) po[i] = std::exp(pe[i] * std::log(pb[i]));
      return std::move(out).build();
    } else {
      throw_needs_float("pow", base.dtype());
    }
  });
}

}  // namespace zir
