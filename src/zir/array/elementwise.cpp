// Element-wise arithmetic, comparisons and logic.
//
// Every kernel dispatches on the element type once, then runs a tight loop
// over raw pointers so the compiler can vectorise it.

#include <cmath>
#include <limits>

#include "zir/array/kernels.h"

namespace zir {

using array_detail::convert;
using array_detail::typed;
using array_detail::visit_dtype;
using array_detail::WrapType;

namespace {

// Chosen at run time, but each switch on it sits outside the element loops, so every operator gets
// a loop of its own.
enum class Arith : std::uint8_t { Add, Subtract, Multiply, Divide };

const char* arith_name(Arith op) {
  switch (op) {
    case Arith::Add: return "add";
    case Arith::Subtract: return "subtract";
    case Arith::Multiply: return "multiply";
    case Arith::Divide: return "divide";
  }
  return "?";
}

// Precondition of the two-array kernels, which read both buffers as one type and take their length
// from the first array. Nothing is broadcast: [3] against [3, 1] is refused although both hold
// three elements. The dtype is tested first, so arrays that differ in both report the dtype.
void check_same(const char* operation, const Array& a, const Array& b) {
  if (a.dtype() != b.dtype())
    array_detail::throw_error(ArrayErrorKind::DTypeMismatch,
                              std::string("dtype mismatch in ") + operation +
                                  ", lhs: " + std::string(dtype_name(a.dtype())) +
                                  ", rhs: " + std::string(dtype_name(b.dtype())));
  if (!(a.shape() == b.shape())) array_detail::throw_shape_mismatch(operation, a.shape(), b.shape());
}

// out[i] = op(a[i], b[i])
template <class T, class Out, class Op>
Array zip(const Array& a, const Array& b, Op op) {
  // The size comes from a alone, so callers must have checked that b has the same shape and that
  // both hold T.
  ArrayBuilder<Out> out(a.shape());
  // add(x, x) is still valid under __restrict, because both inputs are only read; just the output
  // must not overlap them.
  const T* __restrict pa = typed<T>(a);
  const T* __restrict pb = typed<T>(b);
  Out* __restrict po = out.data();
  for (std::size_t i = 0, n = out.size(); i < n; ++i) po[i] = op(pa[i], pb[i]);
  return std::move(out).build();
}

// out[i] = op(x[i])
template <class T, class Out, class Op>
Array map(const Array& x, Op op) {
  ArrayBuilder<Out> out(x.shape());
  const T* __restrict px = typed<T>(x);
  Out* __restrict po = out.data();
  for (std::size_t i = 0, n = out.size(); i < n; ++i) po[i] = op(px[i]);
  return std::move(out).build();
}

// Scans to the end with no early exit, which keeps the loop free of data-dependent branches. An
// empty array gives false.
template <class T>
bool any_zero(const Array& x) {
  const T* p = typed<T>(x);
  bool zero = false;
  for (std::size_t i = 0, n = x.element_count(); i < n; ++i) zero |= (p[i] == T{0});
  return zero;
}

// Truncating integer division with the zero divisor already excluded;
// i64 minimum / -1 wraps to the minimum instead of trapping.
template <class T>
T int_divide(T a, T b) noexcept {
  if constexpr (std::is_signed_v<T>) {
    // Negating in the unsigned type avoids signed overflow, which is undefined: 0 - 2^63 modulo
    // 2^64 is 2^63 again, and that converts back to the i64 minimum. Ordinary values come out as
    // usual, 7 / -1 as -7.
    if (b == -1) return static_cast<T>(WrapType<T>{0} - static_cast<WrapType<T>>(a));
  }
  // Rounds toward zero, so -7 / 2 is -3, not -4.
  return static_cast<T>(a / b);
}

// Floats follow their own arithmetic, where a zero divisor gives infinity or NaN, so only the
// integer branch has to look for zeros. Operands must already have passed check_same.
template <class T>
Array arith_arrays(Arith op, const Array& a, const Array& b) {
  if constexpr (std::is_floating_point_v<T>) {
    switch (op) {
      case Arith::Add: return zip<T, T>(a, b, [](T x, T y) { return x + y; });
      case Arith::Subtract: return zip<T, T>(a, b, [](T x, T y) { return x - y; });
      case Arith::Multiply: return zip<T, T>(a, b, [](T x, T y) { return x * y; });
      case Arith::Divide: return zip<T, T>(a, b, [](T x, T y) { return x / y; });
    }
  } else {
    using W = WrapType<T>;
    switch (op) {
      case Arith::Add:
        // The sum is formed in W and cut to T afterwards: in u8, 200 + 100 is 300, stored as 44.
        return zip<T, T>(a, b, [](T x, T y) { return static_cast<T>(W(x) + W(y)); });
      case Arith::Subtract:
        // Going below zero wraps too: in u8, 3 - 5 is stored as 254.
        return zip<T, T>(a, b, [](T x, T y) { return static_cast<T>(W(x) - W(y)); });
      case Arith::Multiply:
        return zip<T, T>(a, b, [](T x, T y) { return static_cast<T>(W(x) * W(y)); });
      case Arith::Divide:
        // The divisors are scanned before any quotient is computed, because int_divide relies on b
        // being nonzero and the loop has no way to report an error.
        if (any_zero<T>(b)) array_detail::throw_division_by_zero("divide");
        return zip<T, T>(a, b, [](T x, T y) { return int_divide(x, y); });
    }
  }
  return a;  // not reached: every operator is handled above
}

// Checks first, then turns the run-time dtype into the template argument T. The tag's value is
// irrelevant; only its type is used.
Array arith_arrays(Arith op, const Array& a, const Array& b) {
  check_same(arith_name(op), a, b);
  return visit_dtype(a.dtype(), [&](auto tag) { return arith_arrays<decltype(tag)>(op, a, b); });
}

// A scalar for integer arithmetic: a whole number, never truncated.
std::int64_t whole_scalar(const char* operation, DType dtype, double s) {
  // Written as a negated range test so that NaN, which fails every ordered comparison, is refused
  // as well. The upper bound is exclusive because 2^63 is exact in a double but does not fit i64,
  // while -2^63 does. The trunc test refuses 2.5. Both must come before the cast, which is
  // undefined out of range.
  if (!(s >= -9223372036854775808.0 && s < 9223372036854775808.0) || std::trunc(s) != s)
    array_detail::throw_error(
        ArrayErrorKind::InvalidArgument,
        std::string(operation) + " of a " + std::string(dtype_name(dtype)) +
            " array and the scalar " + array_detail::number_text(s) +
            ": an integer array takes whole-number scalars only (cast it to a float type first)");
  return static_cast<std::int64_t>(s);
}

// A scalar divisor for integer division: whole, inside the type, not zero.
template <class T>
T integer_divisor(const char* operation, double s) {
  const std::int64_t whole = whole_scalar(operation, dtype_of<T>, s);
  // Tested before the range, so a scalar 0 reports division by zero whatever the type.
  if (whole == 0) array_detail::throw_division_by_zero(operation);
  // For the unsigned types the minimum is 0, so a divisor of -1 is refused here; for i64 this is
  // never true.
  const bool below = whole < static_cast<std::int64_t>(std::numeric_limits<T>::min());
  // The whole > 0 guard is needed because the comparison is unsigned: -1 would turn into 2^64 - 1
  // and look too large for i64. A divisor of 256 for u8 is refused, since wrapping it would divide
  // by 0.
  const bool above = whole > 0 && static_cast<std::uint64_t>(whole) >
                                      static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  if (below || above)
    array_detail::throw_error(ArrayErrorKind::InvalidArgument,
                              std::string(operation) + " of a " +
                                  std::string(dtype_name(dtype_of<T>)) +
                                  " array by the scalar " + array_detail::number_text(s) +
                                  ": the divisor does not fit the element type");
  return static_cast<T>(whole);
}

// x op s (scalar_left false) or s op x (scalar_left true), in x's type.
Array arith_scalar(Arith op, const Array& x, double s, bool scalar_left) {
  // scalar_left matters to Subtract and Divide alone; the other two operators commute and ignore
  // it.
  return visit_dtype(x.dtype(), [&](auto tag) -> Array {
    using T = decltype(tag);
    if constexpr (std::is_floating_point_v<T>) {
      // Rounded to the element type once, before the loop, so an f32 array is computed in f32 and
      // stays f32.
      const T c = convert<T>(s);
      switch (op) {
        case Arith::Add: return map<T, T>(x, [c](T v) { return v + c; });
        case Arith::Subtract:
          if (scalar_left) return map<T, T>(x, [c](T v) { return c - v; });
          return map<T, T>(x, [c](T v) { return v - c; });
        case Arith::Multiply: return map<T, T>(x, [c](T v) { return v * c; });
        case Arith::Divide:
          if (scalar_left) return map<T, T>(x, [c](T v) { return c / v; });
          return map<T, T>(x, [c](T v) { return v / c; });
      }
    } else {
      using W = WrapType<T>;
      const char* name = arith_name(op);
      if (op == Arith::Divide) {
        if (scalar_left) {
          const T c = convert<T>(whole_scalar(name, x.dtype(), s));
          // With the scalar on the left the elements are the divisors, so the whole array has to
          // be scanned. The scalar was checked first, so 2.5 / x reports the scalar even when x
          // holds a zero.
          if (any_zero<T>(x)) array_detail::throw_division_by_zero(name);
          return map<T, T>(x, [c](T v) { return int_divide(c, v); });
        }
        const T c = integer_divisor<T>(name, s);
        return map<T, T>(x, [c](T v) { return int_divide(v, c); });
      }
      // Scalars outside the type wrap here instead of being refused. Modular arithmetic still
      // gives the expected result: adding -1 to a u8 array uses c = 255, and 10 + 255 = 265 is
      // stored as 9.
      const W c = static_cast<W>(convert<T>(whole_scalar(name, x.dtype(), s)));
      switch (op) {
        case Arith::Add: return map<T, T>(x, [c](T v) { return static_cast<T>(W(v) + c); });
        case Arith::Subtract:
          if (scalar_left) return map<T, T>(x, [c](T v) { return static_cast<T>(c - W(v)); });
          return map<T, T>(x, [c](T v) { return static_cast<T>(W(v) - c); });
        case Arith::Multiply:
          return map<T, T>(x, [c](T v) { return static_cast<T>(W(v) * c); });
        // Division has already returned above; the case keeps the switch complete.
        case Arith::Divide: break;
      }
    }
    return x;  // not reached: every operator is handled above
  });
}

// Takes readers instead of arrays so that the same loops serve array against array and array
// against scalar. shape_of supplies the result's shape only. The result is u8 holding 0 or 1, the
// type the logical functions below require.
template <class T, class Lhs, class Rhs>
Array compare_with(Comparison op, const Array& shape_of, Lhs lhs, Rhs rhs) {
  // lhs(i) and rhs(i) read one operand element each; the comparison is
  // written out per operator so each loop is branch-free.
  ArrayBuilder<std::uint8_t> out(shape_of.shape());
  std::uint8_t* __restrict po = out.data();
  const std::size_t n = out.size();
  switch (op) {
    case Comparison::Less:
      for (std::size_t i = 0; i < n; ++i) po[i] = lhs(i) < rhs(i);
      break;
    case Comparison::Greater:
      for (std::size_t i = 0; i < n; ++i) po[i] = lhs(i) > rhs(i);
      break;
    case Comparison::LessEqual:
      for (std::size_t i = 0; i < n; ++i) po[i] = lhs(i) <= rhs(i);
      break;
    case Comparison::GreaterEqual:
      for (std::size_t i = 0; i < n; ++i) po[i] = lhs(i) >= rhs(i);
      break;
    case Comparison::Equal:
      for (std::size_t i = 0; i < n; ++i) po[i] = lhs(i) == rhs(i);
      break;
    case Comparison::NotEqual:
      // With a NaN on either side this is the one comparison that gives 1; the other five give 0.
      for (std::size_t i = 0; i < n; ++i) po[i] = lhs(i) != rhs(i);
      break;
  }
  return std::move(out).build();
}

// s op x is x op' s with the comparison mirrored.
Comparison mirrored(Comparison op) {
  // Swaps the sides, which is not the same as negating: 5 < x becomes x > 5, not x >= 5. Equality
  // and inequality are symmetric and come back unchanged.
  switch (op) {
    case Comparison::Less: return Comparison::Greater;
    case Comparison::Greater: return Comparison::Less;
    case Comparison::LessEqual: return Comparison::GreaterEqual;
    case Comparison::GreaterEqual: return Comparison::LessEqual;
    case Comparison::Equal:
    case Comparison::NotEqual: break;
  }
  return op;
}

void check_u8(const char* operation, const Array& x) {
  if (x.dtype() != DType::U8)
    array_detail::throw_error(ArrayErrorKind::DTypeMismatch,
                              std::string(operation) + " needs u8 arrays, got " +
                                  std::string(dtype_name(x.dtype())));
}

}  // namespace

Array add(const Array& a, const Array& b) { return arith_arrays(Arith::Add, a, b); }
Array subtract(const Array& a, const Array& b) { return arith_arrays(Arith::Subtract, a, b); }
Array multiply(const Array& a, const Array& b) { return arith_arrays(Arith::Multiply, a, b); }
Array divide(const Array& a, const Array& b) { return arith_arrays(Arith::Divide, a, b); }

Array add(const Array& x, double s) { return arith_scalar(Arith::Add, x, s, false); }
Array subtract(const Array& x, double s) { return arith_scalar(Arith::Subtract, x, s, false); }
// Subtraction does not commute, so the scalar's side is passed on: subtract(10, x) computes 10 - v
// for each element.
Array subtract(double s, const Array& x) { return arith_scalar(Arith::Subtract, x, s, true); }
Array multiply(const Array& x, double s) { return arith_scalar(Arith::Multiply, x, s, false); }
Array divide(const Array& x, double s) { return arith_scalar(Arith::Divide, x, s, false); }
Array divide(double s, const Array& x) { return arith_scalar(Arith::Divide, x, s, true); }

// Multiplies and adds in one pass, without an array for the intermediate product. Integer arrays
// take whole numbers for both scalars, and mul is checked before add.
Array affine(const Array& x, double mul, double add) {
  return visit_dtype(x.dtype(), [&](auto tag) {
    using T = decltype(tag);
    if constexpr (std::is_floating_point_v<T>) {
      const T m = convert<T>(mul);
      const T a = convert<T>(add);
      return map<T, T>(x, [m, a](T v) { return v * m + a; });
    } else {
      using W = WrapType<T>;
      const W m = static_cast<W>(convert<T>(whole_scalar("affine", x.dtype(), mul)));
      const W a = static_cast<W>(convert<T>(whole_scalar("affine", x.dtype(), add)));
      // One cast at the end is enough, because wrapping early or late gives the same low bits: in
      // u8, 100 * 3 + 10 = 310 is stored as 54.
      return map<T, T>(x, [m, a](T v) { return static_cast<T>(W(v) * m + a); });
    }
  });
}

Array compare(const Array& a, Comparison op, const Array& b) {
  check_same("compare", a, b);
  return visit_dtype(a.dtype(), [&](auto tag) {
    using T = decltype(tag);
    const T* __restrict pa = typed<T>(a);
    const T* __restrict pb = typed<T>(b);
    return compare_with<T>(op, a, [pa](std::size_t i) { return pa[i]; },
                           [pb](std::size_t i) { return pb[i]; });
  });
}

Array compare(const Array& x, Comparison op, double s) {
  return visit_dtype(x.dtype(), [&](auto tag) {
    using T = decltype(tag);
    const T* __restrict px = typed<T>(x);
    // Elements are widened to double instead of s being narrowed to T, so a u8 array can be
    // compared with 2.5 or -1 without rounding or wrapping the scalar. For f32 it means a stored
    // 0.1f is greater than the double 0.1, not equal to it.
    return compare_with<T>(op, x, [px](std::size_t i) { return static_cast<double>(px[i]); },
                           [s](std::size_t) { return s; });
  });
}

Array compare(double s, Comparison op, const Array& x) { return compare(x, mirrored(op), s); }

Array logical_and(const Array& a, const Array& b) {
  // Checking a is enough: check_same then requires b to have the same dtype.
  check_u8("logical_and", a);
  check_same("logical_and", a, b);
  // Each side is reduced to 0 or 1 before the &, since 1 & 2 is 0 although both are nonzero. Using
  // & instead of && avoids a branch.
  return zip<std::uint8_t, std::uint8_t>(
      a, b, [](std::uint8_t x, std::uint8_t y) -> std::uint8_t { return (x != 0) & (y != 0); });
}

Array logical_or(const Array& a, const Array& b) {
  check_u8("logical_or", a);
  check_same("logical_or", a, b);
  // Here the bits can be merged first: x | y is nonzero exactly when at least one side is.
  return zip<std::uint8_t, std::uint8_t>(
      a, b, [](std::uint8_t x, std::uint8_t y) -> std::uint8_t { return (x | y) != 0; });
}

Array logical_not(const Array& x) {
  check_u8("logical_not", x);
  // Every nonzero value counts as true, so 2 gives 0 just as 1 does.
  return map<std::uint8_t, std::uint8_t>(x, [](std::uint8_t v) -> std::uint8_t { return v == 0; });
}

}  // namespace zir
