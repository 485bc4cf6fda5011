#pragma once

// The dimensions of an array: rank 0 (a single value) to rank 3.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

namespace zir {

class Shape {
 public:
  static constexpr std::size_t kMaxRank = 3;

  // Rank 0: one value, no dimensions.
  Shape() noexcept = default;

  // Throws ArrayError (InvalidArgument) above rank 3, (TooLarge) when the
  // element count does not fit in std::size_t.
  Shape(std::initializer_list<std::size_t> dims);
  explicit Shape(std::span<const std::size_t> dims);

  static Shape vector(std::size_t length) { return Shape{length}; }

  std::size_t rank() const noexcept { return rank_; }
  std::span<const std::size_t> dims() const noexcept { return {dims_.data(), rank_}; }
  // Throws ArrayError (OutOfRange) for i >= rank().
  std::size_t dim(std::size_t i) const;
  // Size of the last dimension; 1 for rank 0.
  std::size_t last_dim() const noexcept { return rank_ == 0 ? 1 : dims_[rank_ - 1]; }
  std::size_t element_count() const noexcept { return count_; }

  // "[3, 4]"; "[]" for rank 0.
  std::string to_string() const;

  friend bool operator==(const Shape& a, const Shape& b) noexcept {
    if (a.rank_ != b.rank_) return false;
    for (std::size_t i = 0; i < a.rank_; ++i)
      if (a.dims_[i] != b.dims_[i]) return false;
    return true;
  }

 private:
  std::array<std::size_t, kMaxRank> dims_{};
  std::uint8_t rank_ = 0;
  std::size_t count_ = 1;
};

}  // namespace zir
