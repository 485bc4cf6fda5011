#pragma once

// Typed, immutable, shared arrays: the value storage of the formula engine.
//
// An Array is rank 0 to 3, contiguous, lives on the CPU and never changes
// once built. Copying an Array shares its buffer (an atomic reference-count
// increment), so copies are as good as deep copies and cost nothing.
// Reshape, flatten, row selection, narrowing along the first dimension and a
// cast to the same element type share the buffer too; every other operation
// makes a new array.
//
// Element types: u8, u32, i64, f32 and f64 have storage; bf16 and f16 exist
// as names only (dtype.h) and every attempt to build such an array fails.
//
// Errors: every failing operation throws ArrayError (array_error.h). Nothing
// here aborts the process or has undefined behaviour on any input.
//
// Cast rule (cast(), full(), element_i64(), scalar_i64()):
//   float -> integer: truncated toward zero, saturated to the type's range,
//                     NaN gives 0;
//   integer -> integer: wraps modulo 2^bits (i64 -1 to u8 is 255);
//   integer -> float: nearest value;
//   f64 -> f32: nearest value, beyond the f32 range gives +-infinity.
//
// Arithmetic computes in the operands' own element type; the caller picks the
// compute type by casting first. Two-array operations need the same element
// type and the same shape (no implicit broadcasting between arrays). Integer
// arithmetic wraps on overflow; integer division truncates toward zero,
// a zero divisor throws (IntegerDivisionByZero), and i64 minimum / -1 wraps
// to the minimum. A scalar given to integer arithmetic must be a whole
// number (never truncated silently; InvalidArgument otherwise), taken modulo
// 2^bits like an integer cast; as a divisor it must also fit the type.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zir/error/array_error.h"
#include "zir/array/dtype.h"
#include "zir/array/shape.h"

namespace zir {

template <StoredElement T>
class ArrayBuilder;

class Array {
 public:
  // A rank-1 f64 array with no elements.
  Array() noexcept;

  // --- Construction -------------------------------------------------------

  // Takes over the vector's buffer: no element is copied.
  template <StoredElement T>
  static Array from_vector(std::vector<T>&& values);
  // Same, with a shape whose element count equals values.size() (ShapeMismatch otherwise).
  template <StoredElement T>
  static Array from_vector(std::vector<T>&& values, const Shape& shape);

  // Copies the elements.
  template <StoredElement T>
  static Array from_span(std::span<const T> values, const Shape& shape);
  template <StoredElement T>
  static Array from_list(std::initializer_list<T> values) {
    return from_span<T>(std::span<const T>(values.begin(), values.size()),
                        Shape::vector(values.size()));
  }

  // Rank 0, one element.
  template <StoredElement T>
  static Array scalar(T value) {
    return from_span<T>(std::span<const T>(&value, 1), Shape{});
  }

  // Every element `value`, converted to dtype by the cast rule.
  static Array full(const Shape& shape, double value, DType dtype);
  static Array zeros(const Shape& shape, DType dtype);

  // Stacks arrays of one shape and element type along a new first
  // dimension: n arrays of shape S give shape [n, S...]. Needs at least one
  // array and a result rank of at most 3.
  static Array stack(std::span<const Array> parts);

  // --- Description --------------------------------------------------------

  DType dtype() const noexcept { return dtype_; }
  Device device() const noexcept { return Device::Cpu; }
  const Shape& shape() const noexcept { return shape_; }
  std::size_t rank() const noexcept { return shape_.rank(); }
  // Throws ArrayError (OutOfRange) for i >= rank().
  std::size_t dim(std::size_t i) const { return shape_.dim(i); }
  std::size_t element_count() const noexcept { return shape_.element_count(); }

  // "Array[f64; [3]](1, 2.5, NaN)"; long arrays show their first and last
  // elements around an ellipsis.
  std::string debug_string() const;

  // --- Reads --------------------------------------------------------------

  // The elements in row-major order. T must be the array's element type
  // (DTypeMismatch otherwise). The span stays valid while any Array sharing
  // the buffer lives.
  template <StoredElement T>
  std::span<const T> values() const;

  // Element at a row-major position, converted by the cast rule
  // (OutOfRange past the end).
  double element_f64(std::size_t flat_index) const;
  std::int64_t element_i64(std::size_t flat_index) const;

  // The one element of an array holding exactly one element (rank 0 or all
  // dimensions 1); ShapeMismatch otherwise.
  double scalar_f64() const;
  std::int64_t scalar_i64() const;

  // All elements as a new vector, converted by the cast rule.
  std::vector<double> to_f64_vector() const;
  std::vector<std::int64_t> to_i64_vector() const;

  // --- Structure (buffer shared unless stated) ----------------------------

  // New element type by the cast rule; the same type shares the buffer.
  Array cast(DType dtype) const;
  // Same elements, new shape of the same element count (ShapeMismatch otherwise).
  Array reshape(const Shape& shape) const;
  // Rank 1 of all elements.
  Array flatten() const;
  // `length` entries of dimension `dim` from `start`; rank unchanged. Shares
  // the buffer for dim 0, copies otherwise.
  Array narrow(std::size_t dim, std::size_t start, std::size_t length) const;
  // Entry `index` of the first dimension, that dimension removed: a row of a
  // tickers x bars array, one element (rank 0) of a rank-1 array.
  Array row(std::size_t index) const;

  // Internal: the buffer, for kernels. Null when there are no elements.
  const void* raw_data() const noexcept { return data_.get(); }

  // The whole buffer this array's elements lie in, which it keeps alive
  // however few of them it views: its start (the same for every array
  // sharing it, so it tells buffers apart) and its size in bytes. Null and
  // 0 when the array has no elements.
  const void* held_buffer() const noexcept { return data_ ? held_buffer_ : nullptr; }
  std::size_t held_buffer_bytes() const noexcept { return data_ ? held_buffer_bytes_ : 0; }

  // The same array without a share in its buffer: neither it nor its copies
  // keep the buffer alive or count themselves on it (a count every thread
  // holding a copy writes to). Only for a holder that outlives every copy,
  // such as a store of values shared by runs that all end before it does.
  Array borrowed() const noexcept {
    return view(shape_, std::shared_ptr<const void>(std::shared_ptr<const void>(), data_.get()));
  }

 private:
  template <StoredElement T>
  friend class ArrayBuilder;

  // An array over a whole buffer of its own.
  Array(DType dtype, Shape shape, std::shared_ptr<const void> data) noexcept
      : dtype_(dtype),
        shape_(shape),
        data_(std::move(data)),
        held_buffer_(data_.get()),
        held_buffer_bytes_(data_ ? shape_.element_count() * element_size(dtype) : 0) {}

  // Elements of this array's buffer under a new shape, starting at `data`
  // (null for no elements).
  Array view(const Shape& shape, std::shared_ptr<const void> data) const noexcept {
    const bool any = data != nullptr;
    return Array(dtype_, shape, std::move(data), any ? held_buffer_ : nullptr, any ? held_buffer_bytes_ : 0);
  }
  Array(DType dtype, Shape shape, std::shared_ptr<const void> data, const void* held_buffer,
        std::size_t held_buffer_bytes) noexcept
      : dtype_(dtype),
        shape_(shape),
        data_(std::move(data)),
        held_buffer_(held_buffer),
        held_buffer_bytes_(held_buffer_bytes) {}

  DType dtype_ = DType::F64;
  Shape shape_;
  std::shared_ptr<const void> data_;
  const void* held_buffer_ = nullptr;
  std::size_t held_buffer_bytes_ = 0;
};

// Fills a new array in place, then hands it over without copying:
//   ArrayBuilder<double> out(x.shape());
//   for (std::size_t i = 0; i < out.size(); ++i) out.data()[i] = ...;
//   Array result = std::move(out).build();
// The storage starts uninitialised; write every element before build().
template <StoredElement T>
class ArrayBuilder {
 public:
  // Throws ArrayError (TooLarge) when the buffer cannot be allocated.
  explicit ArrayBuilder(const Shape& shape);

  T* data() noexcept { return storage_.get(); }
  std::span<T> values() noexcept { return {storage_.get(), shape_.element_count()}; }
  std::size_t size() const noexcept { return shape_.element_count(); }
  const Shape& shape() const noexcept { return shape_; }

  // The builder is empty afterwards.
  Array build() && {
    return Array(dtype_of<T>, shape_, std::shared_ptr<const void>(std::move(storage_)));
  }

 private:
  Shape shape_;
  std::shared_ptr<T[]> storage_;
};

// --- Element-wise operations (new arrays) ------------------------------------

// Two arrays: same element type, same shape; result in that type.
Array add(const Array& a, const Array& b);
Array subtract(const Array& a, const Array& b);
Array multiply(const Array& a, const Array& b);
Array divide(const Array& a, const Array& b);

// Array and scalar, in the array's element type. Float arrays compute
// exactly x + s, s - x, x / s, s / x (no reciprocal-then-multiply rounding).
Array add(const Array& x, double s);
Array subtract(const Array& x, double s);
Array subtract(double s, const Array& x);
Array multiply(const Array& x, double s);
Array divide(const Array& x, double s);
Array divide(double s, const Array& x);

// x * mul + add, in x's element type (two roundings for floats).
Array affine(const Array& x, double mul, double add);

enum class Comparison : std::uint8_t { Less, Greater, LessEqual, GreaterEqual, Equal, NotEqual };

// u8 arrays of 1 and 0. Exact: no tolerance; with NaN only NotEqual is 1.
// Two arrays need the same element type and the same shape, like the
// arithmetic above (the caller casts first). An array and a scalar compare in
// f64 (each element converted), x op s or s op x.
Array compare(const Array& a, Comparison op, const Array& b);
Array compare(const Array& x, Comparison op, double s);
Array compare(double s, Comparison op, const Array& x);

// u8 arrays only (DTypeMismatch otherwise); non-zero is true; result u8 1 or 0.
Array logical_and(const Array& a, const Array& b);
Array logical_or(const Array& a, const Array& b);
Array logical_not(const Array& x);

// Note for code inside namespace zir: abs, floor, exp, log and pow below hide
// the unqualified C math functions there; call those as std::exp etc.

// In x's own type. Integer arrays: negate and abs wrap (i64 minimum stays),
// floor is the identity, sign gives -1/0/1 (0/1 unsigned).
// Floats: sign of NaN is NaN, of +-0 is 0.
Array negate(const Array& x);
Array abs(const Array& x);
Array floor(const Array& x);
Array sign(const Array& x);

// Float arrays only (UnsupportedDType for integer arrays: cast first).
Array reciprocal(const Array& x);
Array exp(const Array& x);
Array log(const Array& x);
// Each element raised to `exponent` (C pow).
Array pow(const Array& base, double exponent);
// exp(exponent * ln(base)) per element, same type and shape: a negative base
// gives NaN, a zero base 0 for a positive exponent and NaN for a zero one.
Array pow(const Array& base, const Array& exponent);

// --- Out-of-line template definitions ----------------------------------------

namespace array_detail {
[[noreturn]] void throw_dtype_mismatch(DType expected, DType actual);
[[noreturn]] void throw_count_mismatch(std::size_t count, const Shape& shape);
template <StoredElement T>
std::shared_ptr<T[]> allocate(std::size_t count);
}  // namespace array_detail

template <StoredElement T>
ArrayBuilder<T>::ArrayBuilder(const Shape& shape)
    : shape_(shape), storage_(array_detail::allocate<T>(shape.element_count())) {}

template <StoredElement T>
Array Array::from_vector(std::vector<T>&& values) {
  const Shape shape = Shape::vector(values.size());
  return from_vector(std::move(values), shape);
}

template <StoredElement T>
Array Array::from_vector(std::vector<T>&& values, const Shape& shape) {
  if (values.size() != shape.element_count())
    array_detail::throw_count_mismatch(values.size(), shape);
  if (values.empty()) return Array(dtype_of<T>, shape, nullptr);
  auto holder = std::make_shared<const std::vector<T>>(std::move(values));
  const T* first = holder->data();
  return Array(dtype_of<T>, shape, std::shared_ptr<const void>(std::move(holder), first));
}

template <StoredElement T>
Array Array::from_span(std::span<const T> values, const Shape& shape) {
  if (values.size() != shape.element_count())
    array_detail::throw_count_mismatch(values.size(), shape);
  ArrayBuilder<T> builder(shape);
  T* out = builder.data();
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i];
  return std::move(builder).build();
}

template <StoredElement T>
std::span<const T> Array::values() const {
  if (dtype_ != dtype_of<T>) array_detail::throw_dtype_mismatch(dtype_of<T>, dtype_);
  return {static_cast<const T*>(data_.get()), shape_.element_count()};
}

}  // namespace zir
