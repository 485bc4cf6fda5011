/*
 * Lengthens rank-1 columns with a fill value at either end, and runs one job per column in
 * parallel. Both fill functions go through fill_column, which checks the rank and picks the
 * element type, and then filled, which builds a new array and leaves the given one unchanged. The
 * parallel loop is separate from them and holds failures back until the jobs have ended.
 */
#include "zir/context/column_ops.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "common/ascii_case.h"
#include "common/parallel/parallel.h"

namespace zir::context_detail {
namespace {

template <StoredElement T>
Array filled(const Array& column, std::size_t count, double fill, bool before) {
  const std::span<const T> in = column.values<T>();
  // The array library's cast rule turns the fill into the element type
  // (NaN into an integer column gives 0).
  const T value = Array::full(Shape{}, fill, dtype_of<T>).template values<T>()[0];
  // For 3 elements and a count of 2, the result has 5: prepending puts the fill at 0 and 1 and the
  // old values at 2 to 4, appending puts the fill at 3 and 4.
  ArrayBuilder<T> out(Shape::vector(in.size() + count));
  T* data = out.data();
  if (before) {
    std::fill(data, data + count, value);
    std::copy(in.begin(), in.end(), data + count);
  } else {
    std::copy(in.begin(), in.end(), data);
    std::fill(data + in.size(), data + in.size() + count, value);
  }
  return std::move(out).build();
}

Array fill_column(const Array& column, std::size_t count, double fill, bool before) {
  if (column.rank() != 1) {
    throw ArrayError(ArrayErrorKind::ShapeMismatch, "expected a rank-1 column, got shape " + column.shape().to_string());
  }
  switch (column.dtype()) {
    case DType::U8: return filled<std::uint8_t>(column, count, fill, before);
    case DType::U32: return filled<std::uint32_t>(column, count, fill, before);
    case DType::I64: return filled<std::int64_t>(column, count, fill, before);
    case DType::F32: return filled<float>(column, count, fill, before);
    case DType::F64: return filled<double>(column, count, fill, before);
    case DType::BF16:
    case DType::F16: break;
  }
  throw ArrayError(ArrayErrorKind::UnsupportedDType, "no storage for " + std::string(dtype_name(column.dtype())));
}

}  // namespace

std::string dtype_label(DType dtype) {
  return quenlor::ascii_upper(dtype_name(dtype));
}

Array append_fill(const Array& column, std::size_t count, double fill) {
  // A count of 0 returns before the rank and type checks, so a column that fill_column would
  // refuse passes through unchanged.
  return count == 0 ? column : fill_column(column, count, fill, false);
}

Array prepend_fill(const Array& column, std::size_t count, double fill) {
  return count == 0 ? column : fill_column(column, count, fill, true);
}

void for_each_column(std::size_t count, const std::function<void(std::size_t)>& job) {
  // One slot per index lets the jobs record failures without a lock.
  std::vector<std::exception_ptr> failures(count);
  quenlor::parallel::for_each_index(0, count, [&](std::size_t i) {
    try {
      job(i);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  });
  // Scanning upwards picks the lowest index: if jobs 2 and 5 fail, the failure of 2 is thrown even
  // if 5 failed first.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace zir::context_detail
