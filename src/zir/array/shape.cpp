/*
 * Builds a shape from a list of sizes, checking the rank and computing the element count once so
 * later reads are free. Both constructors end in the span version, and the error texts are
 * formatted by to_string.
 */
#include "zir/array/shape.h"

#include <limits>

#include "zir/array/kernels.h"

namespace zir {

Shape::Shape(std::initializer_list<std::size_t> dims)
    : Shape(std::span<const std::size_t>(dims.begin(), dims.size())) {}

Shape::Shape(std::span<const std::size_t> dims) {
  // Must precede the loop, which writes into the fixed dims_ array.
  if (dims.size() > kMaxRank)
    array_detail::throw_error(ArrayErrorKind::InvalidArgument,
                              "arrays have at most 3 dimensions, got " +
                                  std::to_string(dims.size()));
  std::size_t count = 1;
  bool overflow = false;
  bool empty = false;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    dims_[i] = dims[i];
    // The zero test also guards the division in the overflow check.
    if (dims[i] == 0) empty = true;
    else if (count > std::numeric_limits<std::size_t>::max() / dims[i]) overflow = true;
    count *= dims[i];
  }
  rank_ = static_cast<std::uint8_t>(dims.size());
  // A zero dimension anywhere makes the count 0 whatever the others are.
  count_ = empty ? 0 : count;
  // Thrown only after dims_ and rank_ are set, because to_string reads them. A shape like [2^40,
  // 2^40, 0] passes with count 0.
  if (overflow && !empty)
    array_detail::throw_error(ArrayErrorKind::TooLarge,
                              "the element count of shape " + to_string() + " overflows");
}

std::size_t Shape::dim(std::size_t i) const {
  if (i >= rank_)
    array_detail::throw_error(ArrayErrorKind::OutOfRange,
                              "dimension " + std::to_string(i) + " out of range for shape " +
                                  to_string() + " of rank " + std::to_string(rank_));
  return dims_[i];
}

std::string Shape::to_string() const {
  std::string text = "[";
  for (std::size_t i = 0; i < rank_; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(dims_[i]);
  }
  text += "]";
  return text;
}

}  // namespace zir
