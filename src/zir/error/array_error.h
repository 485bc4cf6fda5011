#pragma once

// The array library's error. Every failing array operation throws it.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zir {

enum class ArrayErrorKind : std::uint8_t {
  ShapeMismatch,         // operands of different shapes, or a reshape that changes the count
  DTypeMismatch,         // operands of different element types, or a typed read of the wrong type
  UnsupportedDType,      // bf16/f16, or an operation that has no form for the element type
  OutOfRange,            // index, dimension, axis or narrow range outside the array
  InvalidArgument,       // a scalar the element type cannot take, an empty stack, rank above 3
  IntegerDivisionByZero,
  TooLarge,              // element count overflows or the buffer cannot be allocated
};

std::string_view array_error_kind_name(ArrayErrorKind kind) noexcept;

class ArrayError : public std::runtime_error {
 public:
  ArrayError(ArrayErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}

  ArrayErrorKind kind() const noexcept { return kind_; }

  // The text alone, as shown to users.
  std::string_view message() const noexcept { return what(); }

  // Kind and text, for logs: ShapeMismatch("...").
  std::string diagnostic() const;

  // Array errors are never caused by another error.
  const std::exception* source() const noexcept { return nullptr; }

 private:
  ArrayErrorKind kind_;
};

}  // namespace zir
