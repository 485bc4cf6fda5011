// The element-wise math built-ins (ABS ... TANH): one rule for a number and
// one for the elements of an array of any shape. Float arrays are computed
// in their own type; integer arrays are left as they are by the rounding
// functions, give zeros for FRAC and are computed in f64 by the others.
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "zir/error/interpreter_error.h"
#include "zir/functions/math/math_handlers.h"

namespace zir::builtins_math {
namespace elementwise_detail {

// Applies one math rule to a number or to the elements of an array. Each handler at the end names
// an Op struct and passes its arguments to apply, which picks a path by the kind of the first one:
// an integer goes to Op::of_integer, a double to Op::of_double, an array through of_array to
// Op::element. The number and array forms are separate code, so their results can differ for the
// same input. This enum is an Op's choice of what happens to arrays that are neither F64 nor F32.
enum class IntegerArrays { Unchanged, Zeros, AsF64 };

// T has to be the type the array stores, as the elements are read as T without conversion. The
// result is a new array of the same shape; an empty input skips the loop and gives an empty
// result.
template <class T, class F>
Array map_elements(const Array& x, F f) {
  const std::span<const T> in = x.values<T>();
  ArrayBuilder<T> out(x.shape());
  T* o = out.data();
  for (std::size_t i = 0; i < in.size(); ++i) o[i] = f(in[i]);
  return std::move(out).build();
}

// Float arrays are dispatched at run time, the rest by the Op's compile-time choice. The result's
// type can differ from the number form's: ABS of an I64 array comes back as F64, while ABS of an
// integer is an integer.
template <class Op>
Array of_array(const Array& x) {
  switch (x.dtype()) {
    // The typed lambda parameter fixes T in Op::element, so F32 elements use the float overloads
    // of the math functions and are never widened to double.
    case DType::F64: return map_elements<double>(x, [](double v) { return Op::element(v); });
    case DType::F32: return map_elements<float>(x, [](float v) { return Op::element(v); });
    default: break;
  }
  if constexpr (Op::kIntegerArrays == IntegerArrays::Unchanged) {
    return x;  // arrays never change, so the argument's own array is the result
  } else if constexpr (Op::kIntegerArrays == IntegerArrays::Zeros) {
    return Array::zeros(x.shape(), x.dtype());
  } else {
    // The cast comes first because map_elements reads the storage as double.
    return map_elements<double>(x.cast(DType::F64), [](double v) { return Op::element(v); });
  }
}

// With no argument, or a first one that is neither integer, double nor array, control falls
// through to the throw.
template <class Op>
Value apply(Arguments arguments) {
  if (!arguments.empty()) {
    const Value& value = arguments[0];
    // of_integer builds the Value itself, which lets ABS answer with an integer where the other
    // functions give a double; of_double returns a bare double, wrapped here.
    if (const auto* integer = value.get_if<std::int64_t>()) return Op::of_integer(*integer);
    if (const auto* number = value.get_if<double>()) return Value(Op::of_double(*number));
    if (const auto* array = value.get_if<Array>()) return Value(of_array<Op>(*array));
  }
  throw InterpreterError::invalid_args(Op::kName, "Expected (Array|Number)");
}

// An Integer given to a function of a float: its value as f64, then the
// function.
template <class Op>
struct FloatOfInteger {
  // Op is the struct that derives from this one, so the call lands in its own of_double. The
  // result is a double even for the rounding functions: CEIL of the integer 3 is 3.0, though an
  // integer array given to CEIL keeps its type.
  static Value of_integer(std::int64_t n) { return Value(Op::of_double(static_cast<double>(n))); }
};

// Rounds toward zero: -2.7 takes ceil and gives -2, 2.7 takes floor and gives 2. NaN fails the
// comparison and comes out of floor as NaN.
template <class T>
T truncated(T x) {
  return x < 0 ? std::ceil(x) : std::floor(x);
}

struct AbsOp {
  static constexpr const char* kName = "ABS";
  static constexpr IntegerArrays kIntegerArrays = IntegerArrays::AsF64;
  // The absolute value passes through a double: beyond 2^53 it comes back
  // rounded, and the smallest integer (whose absolute value wraps to
  // itself) stays as it is.
  static Value of_integer(std::int64_t n) {
    const std::uint64_t bits = static_cast<std::uint64_t>(n);
    // The negation is done on unsigned bits because negating the smallest integer as a signed
    // number overflows, which is undefined. For -5, ~bits + 1 is 5.
    const auto wrapped = static_cast<std::int64_t>(n < 0 ? ~bits + 1 : bits);
    const double through = static_cast<double>(wrapped);
    // The largest integers round up to 2^63 as doubles, one past what the type holds, and
    // converting that back is undefined. They give the largest integer instead.
    if (through >= 9223372036854775808.0) return Value(std::numeric_limits<std::int64_t>::max());
    return Value(static_cast<std::int64_t>(through));
  }
  static double of_double(double x) { return std::fabs(x); }
  template <class T>
  static T element(T x) {
    // -0.0 is not below zero, so an element keeps that sign, while fabs in the number form clears
    // it.
    return x < 0 ? -x : x;
  }
};

struct CeilOp : FloatOfInteger<CeilOp> {
  static constexpr const char* kName = "CEIL";
  static constexpr IntegerArrays kIntegerArrays = IntegerArrays::Unchanged;
  static double of_double(double x) { return std::ceil(x); }
  template <class T>
  static T element(T x) {
    return std::ceil(x);
  }
};

struct CosOp : FloatOfInteger<CosOp> {
  static constexpr const char* kName = "COS";
  static constexpr IntegerArrays kIntegerArrays = IntegerArrays::AsF64;
  static double of_double(double x) { return std::cos(x); }
  template <class T>
  static T element(T x) {
    return std::cos(x);
  }
};

struct CoshOp : FloatOfInteger<CoshOp> {
  static constexpr const char* kName = "COSH";
  static constexpr IntegerArrays kIntegerArrays = IntegerArrays::AsF64;
  static double of_double(double x) { return std::cosh(x); }
  template <class T>
  static T element(T x) {
    // T(0.5) keeps the product in T; a plain 0.5 would widen a float to double. The exponential is
    // taken before the halving, so an F32 element of 89 gives infinity, as e^89 is about 4.5e38.
    return (std::exp(x) + std::exp(-x)) * T(0.5);
  }
};

struct ExpOp : FloatOfInteger<ExpOp> {
  static constexpr const char* kName = "EXP";
  static constexpr IntegerArrays kIntegerArrays = IntegerArrays::AsF64;
  static double of_double(double x) { return std::exp(x); }
  template <class T>
  static T element(T x) {
    return std::exp(x);
  }
};

struct FloorOp : FloatOfInteger<FloorOp> {
  static constexpr const char* kName = "FLOOR";
  static constexpr IntegerArrays kIntegerArrays = IntegerArrays::Unchanged;
  static double of_double(double x) { return std::floor(x); }
  template <class T>
  static T element(T x) {
    return std::floor(x);
  }
};

// The fraction keeps the sign of its input: -2.75 gives -0.75. An integer gives the double 0.0,
// but an integer array gives zeros of its own element type.
struct FracOp {
  static constexpr const char* kName = "FRAC";
  static constexpr IntegerArrays kIntegerArrays = IntegerArrays::Zeros;
  static Value of_integer(std::int64_t) { return Value(0.0); }
  static double of_double(double x) { return x - std::trunc(x); }
  template <class T>
  static T element(T x) {
    // An infinite element gives inf - inf, which is NaN; the number form does the same.
    return x - truncated(x);
  }
};

// A number comes back as a double whichever kind it was: 7.9 and the integer 7 both give 7.0.
struct IntOp : FloatOfInteger<IntOp> {
  static constexpr const char* kName = "INT";
  static constexpr IntegerArrays kIntegerArrays = IntegerArrays::Unchanged;
  static double of_double(double x) { return std::trunc(x); }
  template <class T>
  static T element(T x) {
    return truncated(x);
  }
};

// There is no guard at the edge of the domain, unlike in SqrtOp: 0 gives minus infinity and a
// negative number gives NaN, in both forms.
struct LogOp : FloatOfInteger<LogOp> {
  static constexpr const char* kName = "LOG";
  static constexpr IntegerArrays kIntegerArrays = IntegerArrays::AsF64;
  static double of_double(double x) { return std::log(x); }
  template <class T>
  static T element(T x) {
    return std::log(x);
  }
};

struct RoundOp : FloatOfInteger<RoundOp> {
  static constexpr const char* kName = "ROUND";
  static constexpr IntegerArrays kIntegerArrays = IntegerArrays::Unchanged;
  // Halves away from zero: 2.5 gives 3, -2.5 gives -3.
  static double of_double(double x) { return std::round(x); }
  template <class T>
  static T element(T x) {
    return std::round(x);
  }
};

struct SinOp : FloatOfInteger<SinOp> {
  static constexpr const char* kName = "SIN";
  static constexpr IntegerArrays kIntegerArrays = IntegerArrays::AsF64;
  static double of_double(double x) { return std::sin(x); }
  template <class T>
  static T element(T x) {
    return std::sin(x);
  }
};

struct SinhOp : FloatOfInteger<SinhOp> {
  static constexpr const char* kName = "SINH";
  static constexpr IntegerArrays kIntegerArrays = IntegerArrays::AsF64;
  static double of_double(double x) { return std::sinh(x); }
  template <class T>
  static T element(T x) {
    // The two exponentials nearly cancel close to zero: for an F32 element of 1e-9 both round to 1
    // and the result is 0, where the number form gives about 1e-9.
    return (std::exp(x) - std::exp(-x)) * T(0.5);
  }
};

struct SqrtOp : FloatOfInteger<SqrtOp> {
  static constexpr const char* kName = "SQRT";
  static constexpr IntegerArrays kIntegerArrays = IntegerArrays::AsF64;
  // Negative numbers give 0; null stays null.
  static double of_double(double x) { return x < 0 ? 0.0 : std::sqrt(x); }
  template <class T>
  static T element(T x) {
    return x < 0 ? T(0) : std::sqrt(x);
  }
};

struct TanOp : FloatOfInteger<TanOp> {
  static constexpr const char* kName = "TAN";
  static constexpr IntegerArrays kIntegerArrays = IntegerArrays::AsF64;
  static double of_double(double x) { return std::tan(x); }
  template <class T>
  static T element(T x) {
    // The quotient is taken in T, so its last digits may differ from those of std::tan in the
    // number form.
    return std::sin(x) / std::cos(x);
  }
};

struct TanhOp : FloatOfInteger<TanhOp> {
  static constexpr const char* kName = "TANH";
  static constexpr IntegerArrays kIntegerArrays = IntegerArrays::AsF64;
  static double of_double(double x) { return std::tanh(x); }
  // Beyond the range where e^x overflows this is inf / inf: null, unlike
  // the number form, which gives 1.
  template <class T>
  static T element(T x) {
    // up overflows for large positive x and down for large negative x, so both ends give null. F32
    // elements get there a little past 88.7 in magnitude, F64 elements past about 709.8.
    const T up = std::exp(x);
    const T down = std::exp(-x);
    return (up - down) / (up + down);
  }
};

}  // namespace elementwise_detail

// Like the handlers below, this one leaves the call context unnamed, so its result depends on the
// arguments alone.
Value handle_abs(CallContext&, Arguments arguments) {
  return elementwise_detail::apply<elementwise_detail::AbsOp>(arguments);
}
Value handle_ceil(CallContext&, Arguments arguments) {
  return elementwise_detail::apply<elementwise_detail::CeilOp>(arguments);
}
Value handle_cos(CallContext&, Arguments arguments) {
  return elementwise_detail::apply<elementwise_detail::CosOp>(arguments);
}
Value handle_cosh(CallContext&, Arguments arguments) {
  return elementwise_detail::apply<elementwise_detail::CoshOp>(arguments);
}
Value handle_exp(CallContext&, Arguments arguments) {
  return elementwise_detail::apply<elementwise_detail::ExpOp>(arguments);
}
Value handle_floor(CallContext&, Arguments arguments) {
  return elementwise_detail::apply<elementwise_detail::FloorOp>(arguments);
}
Value handle_frac(CallContext&, Arguments arguments) {
  return elementwise_detail::apply<elementwise_detail::FracOp>(arguments);
}
Value handle_int(CallContext&, Arguments arguments) {
  return elementwise_detail::apply<elementwise_detail::IntOp>(arguments);
}
// LN is routed here too, so an argument fault in a call of LN is reported under the name LOG.
Value handle_log(CallContext&, Arguments arguments) {
  return elementwise_detail::apply<elementwise_detail::LogOp>(arguments);
}
Value handle_round(CallContext&, Arguments arguments) {
  return elementwise_detail::apply<elementwise_detail::RoundOp>(arguments);
}
Value handle_sin(CallContext&, Arguments arguments) {
  return elementwise_detail::apply<elementwise_detail::SinOp>(arguments);
}
Value handle_sinh(CallContext&, Arguments arguments) {
  return elementwise_detail::apply<elementwise_detail::SinhOp>(arguments);
}
Value handle_sqrt(CallContext&, Arguments arguments) {
  return elementwise_detail::apply<elementwise_detail::SqrtOp>(arguments);
}
Value handle_tan(CallContext&, Arguments arguments) {
  return elementwise_detail::apply<elementwise_detail::TanOp>(arguments);
}
Value handle_tanh(CallContext&, Arguments arguments) {
  return elementwise_detail::apply<elementwise_detail::TanhOp>(arguments);
}

}  // namespace zir::builtins_math
