// The array library's throw helpers: every failing array operation ends here.
#include "zir/array/kernels.h"

namespace zir {
namespace array_detail {

void throw_error(ArrayErrorKind kind, const std::string& message) {
  throw ArrayError(kind, message);
}

// Raised for bf16 and f16, the element types that exist only as names.
void throw_no_storage(DType dtype) {
  throw ArrayError(ArrayErrorKind::UnsupportedDType,
                   "unsupported dtype " + std::string(dtype_name(dtype)) +
                       ": arrays of this element type cannot be built");
}

// The order of the shapes shows in the message: stack passes its first array as lhs and the part
// that differs as rhs.
void throw_shape_mismatch(const char* operation, const Shape& a, const Shape& b) {
  throw ArrayError(ArrayErrorKind::ShapeMismatch, std::string("shape mismatch in ") + operation +
                                                      ", lhs: " + a.to_string() +
                                                      ", rhs: " + b.to_string());
}

void throw_division_by_zero(const char* operation) {
  throw ArrayError(ArrayErrorKind::IntegerDivisionByZero,
                   std::string("integer division by zero in ") + operation);
}

// Both parameters have the same type, so swapping them compiles but reverses the message.
// values<T>() passes T's type first, then the array's own.
void throw_dtype_mismatch(DType expected, DType actual) {
  throw ArrayError(ArrayErrorKind::DTypeMismatch,
                   "dtype mismatch: expected " + std::string(dtype_name(expected)) +
                       ", the array is " + std::string(dtype_name(actual)));
}

// Covers too few and too many elements alike: 4 values for a shape of 6 elements are refused by
// from_vector and from_span, never padded or cut.
void throw_count_mismatch(std::size_t count, const Shape& shape) {
  throw ArrayError(ArrayErrorKind::ShapeMismatch,
                   std::to_string(count) + " elements do not fill shape " + shape.to_string() +
                       " of " + std::to_string(shape.element_count()) + " elements");
}

}  // namespace array_detail
}  // namespace zir
