#pragma once
// One row of values per ticker on the run's date axis (prices, data flags),
// read in place from the context's bar arrays where they already hold the
// row as it is wanted: those arrays never change and share their buffers, so
// a row is a view kept alive by the array it views, and preparing a run
// copies nothing. A row that had to be converted or padded owns its values.
// A write (a split adjusting earlier prices) first gives the row its own
// copy, so the context's arrays are never touched.
//
// A row reads like a const list: size, indexing, at, data, iteration, a span,
// comparison with a std::vector.
//
// Nothing here fails except by running out of memory and at() past the end
// (std::out_of_range with std::vector::at's text); a row index must be below
// size() except in at().
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "zir/array/array.h"

namespace zir {

// The error std::vector::at gives, word for word.
[[noreturn]] inline void throw_out_of_range(std::size_t index, std::size_t size) {
  throw std::out_of_range("vector::_M_range_check: __n (which is " + std::to_string(index) +
                          ") >= this->size() (which is " + std::to_string(size) + ")");
}

template <class T>
class BarRows {
 public:
  class Row {
   public:
    using value_type = T;
    using const_iterator = const T*;
    using iterator = const T*;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const T& operator[](std::size_t j) const noexcept { return data_[j]; }
    const T& at(std::size_t j) const {
      if (j >= size_) throw_out_of_range(j, size_);
      return data_[j];
    }
    const T* data() const noexcept { return data_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }
    operator std::span<const T>() const noexcept { return {data_, size_}; }  // NOLINT(google-explicit-constructor)

    friend bool operator==(const Row& row, const std::vector<T>& values) {
      if (row.size_ != values.size()) return false;
      for (std::size_t j = 0; j < row.size_; ++j) {
        if (!(row.data_[j] == values[j])) return false;
      }
      return true;
    }

   private:
    friend class BarRows;
    const T* data_ = nullptr;
    std::size_t size_ = 0;
  };

  BarRows() = default;
  BarRows(const BarRows& other) : rows_(other.rows_), shared_(other.shared_), owned_(other.owned_) { repoint(); }
  BarRows& operator=(const BarRows& other) {
    if (this != &other) {
      rows_ = other.rows_;
      shared_ = other.shared_;
      owned_ = other.owned_;
      repoint();
    }
    return *this;
  }
  BarRows(BarRows&&) noexcept = default;  // the owned rows' buffers move along
  BarRows& operator=(BarRows&&) noexcept = default;
  ~BarRows() = default;

  // `count` empty rows.
  explicit BarRows(std::size_t count) : rows_(count), shared_(count), owned_(count) {}
  // The same in the memory these rows had (what they read is let go).
  void reset(std::size_t count) {
    rows_.assign(count, Row());
    shared_.clear();
    shared_.resize(count);
    owned_.clear();
    owned_.resize(count);
  }

  std::size_t size() const noexcept { return rows_.size(); }
  bool empty() const noexcept { return rows_.empty(); }
  const Row& operator[](std::size_t t) const noexcept { return rows_[t]; }
  const Row& at(std::size_t t) const {
    if (t >= rows_.size()) throw_out_of_range(t, rows_.size());
    return rows_[t];
  }

  // Row t reads `values`, which `owner` holds.
  void share(std::size_t t, Array owner, std::span<const T> values) {
    owned_[t] = {};
    shared_[t] = std::move(owner);
    rows_[t].data_ = values.data();
    rows_[t].size_ = values.size();
  }
  // Row t holds `values`.
  void own(std::size_t t, std::vector<T> values) {
    shared_[t] = Array();
    owned_[t] = std::move(values);
    rows_[t].data_ = owned_[t].data();
    rows_[t].size_ = owned_[t].size();
  }
  // The array row t reads in place (empty for a row of its own values).
  const Array& owner(std::size_t t) const noexcept { return shared_[t]; }
  // Row t's values to write; a shared row is copied first.
  T* writable(std::size_t t) {
    if (shared_[t].element_count() != 0 || owned_[t].data() != rows_[t].data_) {
      own(t, std::vector<T>(rows_[t].begin(), rows_[t].end()));
    }
    return owned_[t].data();
  }

 private:
  void repoint() {
    for (std::size_t t = 0; t < rows_.size(); ++t) {
      if (shared_[t].element_count() == 0) {
        rows_[t].data_ = owned_[t].data();
        rows_[t].size_ = owned_[t].size();
      }
    }
  }

  std::vector<Row> rows_;
  std::vector<Array> shared_;          // the array a shared row reads, else empty
  std::vector<std::vector<T>> owned_;  // an owned row's values
};

}  // namespace zir
