/*
 * Creates, slices, reads and prints immutable typed arrays. Operations that need new storage
 * choose the element type at run time through visit_dtype, fill an ArrayBuilder of that type and
 * hand its buffer over. Results that are a contiguous run of existing elements become views
 * sharing the source buffer instead. Arguments are checked before any pointer arithmetic, and an
 * array without elements has a null buffer, so raw copies and offsets are skipped for it.
 */
#include "zir/array/array.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "zir/array/kernels.h"

namespace zir {
namespace array_detail {

namespace {
// Well past any bar series or tickers x bars batch; refuses sizes that could
// only come from a runaway input before the allocator overcommits.
constexpr std::size_t kMaxElements = std::size_t{1} << 32;
}  // namespace

template <StoredElement T>
std::shared_ptr<T[]> allocate(std::size_t count) {
  // No elements means a null buffer, which is what raw_data() promises for an empty array.
  if (count == 0) return nullptr;
  if (count > kMaxElements)
    throw_error(ArrayErrorKind::TooLarge, "an array of " + std::to_string(count) +
                                              " elements exceeds the limit of " +
                                              std::to_string(kMaxElements));
  // Running out of memory is turned into an ArrayError, so callers need to catch only one
  // exception type.
  try {
    // The elements are left uninitialised, so whoever asked for the buffer must write each one
    // before it is read.
    return std::make_shared_for_overwrite<T[]>(count);
  } catch (const std::bad_alloc&) {
    throw_error(ArrayErrorKind::TooLarge,
                "cannot allocate an array of " + std::to_string(count) + " elements");
  }
}

// The header only declares this template. Each StoredElement type needs an instantiation here, or
// ArrayBuilder of that type fails to link.
template std::shared_ptr<std::uint8_t[]> allocate<std::uint8_t>(std::size_t);
template std::shared_ptr<std::uint32_t[]> allocate<std::uint32_t>(std::size_t);
template std::shared_ptr<std::int64_t[]> allocate<std::int64_t>(std::size_t);
template std::shared_ptr<float[]> allocate<float>(std::size_t);
template std::shared_ptr<double[]> allocate<double>(std::size_t);

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace array_detail

using array_detail::convert;
using array_detail::typed;
using array_detail::visit_dtype;

// The member defaults supply f64 and the null buffer; only the shape has to be set.
Array::Array() noexcept : shape_(Shape::vector(0)) {}

Array Array::full(const Shape& shape, double value, DType dtype) {
  return visit_dtype(dtype, [&](auto tag) {
    using T = decltype(tag);
    // Converted once, before the loop, by the cast rule: 2.7 as u8 fills with 2, and -1 or NaN
    // fills with 0.
    const T v = convert<T>(value);
    ArrayBuilder<T> out(shape);
    T* o = out.data();
    for (std::size_t i = 0, n = out.size(); i < n; ++i) o[i] = v;
    return std::move(out).build();
  });
}

Array Array::zeros(const Shape& shape, DType dtype) { return full(shape, 0.0, dtype); }

Array Array::stack(std::span<const Array> parts) {
  if (parts.empty())
    array_detail::throw_error(ArrayErrorKind::InvalidArgument, "stack needs at least one array");
  const Array& first = parts.front();
  // Every part is checked against the first before anything is allocated, because the copy below
  // assumes one size and one element type.
  for (const Array& part : parts) {
    if (part.dtype() != first.dtype())
      array_detail::throw_error(ArrayErrorKind::DTypeMismatch,
                                "stack of arrays of different dtypes: " +
                                    std::string(dtype_name(first.dtype())) + " and " +
                                    std::string(dtype_name(part.dtype())));
    if (!(part.shape() == first.shape()))
      array_detail::throw_shape_mismatch("stack", first.shape(), part.shape());
  }
  if (first.rank() + 1 > Shape::kMaxRank)
    array_detail::throw_error(ArrayErrorKind::InvalidArgument,
                              "stacking arrays of rank " + std::to_string(first.rank()) +
                                  " would exceed 3 dimensions");
  // The new leading dimension is the number of parts, followed by the parts' own dimensions: two
  // arrays of shape [3] give [2, 3].
  std::size_t dims[Shape::kMaxRank] = {parts.size()};
  for (std::size_t i = 0; i < first.rank(); ++i) dims[i + 1] = first.shape().dims()[i];
  const Shape shape(std::span<const std::size_t>(dims, first.rank() + 1));
  return visit_dtype(first.dtype(), [&](auto tag) {
    using T = decltype(tag);
    ArrayBuilder<T> out(shape);
    const std::size_t part_size = first.element_count();
    // Part p starts at element p * part_size. Empty parts are skipped because their pointers are
    // null, which memcpy must not be given even for zero bytes.
    for (std::size_t p = 0; p < parts.size(); ++p)
      if (part_size != 0)
        std::memcpy(out.data() + p * part_size, parts[p].raw_data(), part_size * sizeof(T));
    return std::move(out).build();
  });
}

std::string Array::debug_string() const {
  std::string text = "Array[";
  text += dtype_name(dtype_);
  text += "; ";
  text += shape_.to_string();
  text += "](";
  const std::size_t n = element_count();
  constexpr std::size_t kShown = 5;  // at each end of a long array
  for (std::size_t i = 0; i < n; ++i) {
    // With n = 12, elements 0 to 4 are printed, then i jumps from 5 to 7 and 7 to 11 follow. Up to
    // 10 elements are shown in full.
    if (n > 2 * kShown && i == kShown) {
      text += ", ...";
      i = n - kShown;
    }
    if (i > 0) text += ", ";
    // Integers are read as i64, since large values would lose digits as doubles.
    if (is_integer(dtype_))
      text += std::to_string(element_i64(i));
    else
      text += array_detail::number_text(element_f64(i));
  }
  text += ")";
  return text;
}

namespace {

void check_index(std::size_t index, std::size_t count) {
  if (index >= count)
    array_detail::throw_error(ArrayErrorKind::OutOfRange,
                              "index " + std::to_string(index) + " out of range for " +
                                  std::to_string(count) + " elements");
}

// Goes by element count, not rank, so [1, 1] passes and an empty array fails with ShapeMismatch
// before any element is read.
void check_single(const Shape& shape) {
  if (shape.element_count() != 1)
    array_detail::throw_error(ArrayErrorKind::ShapeMismatch,
                              "a scalar read needs exactly one element, the array has shape " +
                                  shape.to_string());
}

}  // namespace

double Array::element_f64(std::size_t flat_index) const {
  check_index(flat_index, element_count());
  return visit_dtype(dtype_, [&](auto tag) {
    using T = decltype(tag);
    return convert<double>(typed<T>(*this)[flat_index]);
  });
}

std::int64_t Array::element_i64(std::size_t flat_index) const {
  check_index(flat_index, element_count());
  return visit_dtype(dtype_, [&](auto tag) {
    using T = decltype(tag);
    return convert<std::int64_t>(typed<T>(*this)[flat_index]);
  });
}

double Array::scalar_f64() const {
  check_single(shape_);
  return element_f64(0);
}

std::int64_t Array::scalar_i64() const {
  check_single(shape_);
  return element_i64(0);
}

std::vector<double> Array::to_f64_vector() const {
  // The converted array needs a name: the span below points into its buffer, which may have no
  // other owner.
  const Array converted = cast(DType::F64);
  const auto v = converted.values<double>();
  return std::vector<double>(v.begin(), v.end());
}

std::vector<std::int64_t> Array::to_i64_vector() const {
  const Array converted = cast(DType::I64);
  const auto v = converted.values<std::int64_t>();
  return std::vector<std::int64_t>(v.begin(), v.end());
}

Array Array::reshape(const Shape& shape) const {
  if (shape.element_count() != element_count())
    array_detail::throw_error(ArrayErrorKind::ShapeMismatch,
                              "cannot reshape shape " + shape_.to_string() + " (" +
                                  std::to_string(element_count()) + " elements) into " +
                                  shape.to_string() + " (" +
                                  std::to_string(shape.element_count()) + " elements)");
  // data_ already points at this array's first element, so reshaping a narrowed view keeps its
  // offset.
  return view(shape, data_);
}

Array Array::flatten() const { return view(Shape::vector(element_count()), data_); }

namespace {

// A view starting `offset` elements into the buffer; shares ownership.
std::shared_ptr<const void> offset_view(const std::shared_ptr<const void>& data,
                                        std::size_t offset_bytes, std::size_t count) {
  // Returning null here also makes view() drop its record of the held buffer, so an empty slice
  // keeps nothing alive.
  if (count == 0) return nullptr;
  // Shares ownership of the whole buffer while pointing inside it; the buffer is freed only when
  // its last owner goes.
  return std::shared_ptr<const void>(data,
                                     static_cast<const std::byte*>(data.get()) + offset_bytes);
}

std::size_t product(std::span<const std::size_t> dims) {
  std::size_t p = 1;
  for (const std::size_t d : dims) p *= d;  // a sub-product of a checked count
  return p;
}

}  // namespace

Array Array::narrow(std::size_t dim, std::size_t start, std::size_t length) const {
  // Throws for a dimension past the rank, before dims is indexed with it.
  const std::size_t size = shape_.dim(dim);
  // Written as a subtraction because start + length could overflow. Testing start first keeps size
  // - start from wrapping. For size 5 and start 3, length 2 passes and 3 fails.
  if (start > size || length > size - start)
    array_detail::throw_error(ArrayErrorKind::OutOfRange,
                              "narrow of dimension " + std::to_string(dim) + " (size " +
                                  std::to_string(size) + ") from " + std::to_string(start) +
                                  " by " + std::to_string(length) + " is out of range");
  std::size_t dims[Shape::kMaxRank];
  for (std::size_t i = 0; i < rank(); ++i) dims[i] = shape_.dims()[i];
  dims[dim] = length;
  const Shape shape(std::span<const std::size_t>(dims, rank()));
  // The array is outer blocks of size * inner elements, where inner is the number of elements one
  // step along dim covers.
  const std::size_t outer = product(shape_.dims().first(dim));
  const std::size_t inner = product(shape_.dims().subspan(dim + 1));
  // With a single outer block the slice is one contiguous run, so narrowing the bars of a [1, 100]
  // array shares the buffer too.
  if (dim == 0 || outer == 1)
    return view(shape, offset_view(data_, start * inner * element_size(dtype_), shape.element_count()));
  return visit_dtype(dtype_, [&](auto tag) {
    using T = decltype(tag);
    ArrayBuilder<T> out(shape);
    const T* src = typed<T>(*this);
    T* dst = out.data();
    // Each block contributes one run of this many elements. For shape [2, 4], dim 1, start 1 and
    // length 2, block 1 copies elements 5 and 6 to positions 2 and 3.
    const std::size_t chunk = length * inner;
    if (chunk != 0)
      for (std::size_t o = 0; o < outer; ++o)
        std::memcpy(dst + o * chunk, src + (o * size + start) * inner, chunk * sizeof(T));
    return std::move(out).build();
  });
}

Array Array::row(std::size_t index) const {
  if (rank() == 0)
    array_detail::throw_error(ArrayErrorKind::OutOfRange,
                              "row " + std::to_string(index) + " of a rank-0 array");
  const std::size_t rows = shape_.dims()[0];
  if (index >= rows)
    array_detail::throw_error(ArrayErrorKind::OutOfRange,
                              "row " + std::to_string(index) + " out of range for dimension 0 of size " +
                                  std::to_string(rows));
  // Dropping the only dimension of a rank-1 array leaves rank 0, whose element count is 1, so the
  // offset below still works. Row 1 of a [2, 3] f64 array starts 1 * 3 * 8 = 24 bytes in.
  const Shape shape(shape_.dims().subspan(1));
  return view(shape, offset_view(data_, index * shape.element_count() * element_size(dtype_), shape.element_count()));
}

}  // namespace zir
