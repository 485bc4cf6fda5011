#pragma once
// Table: the columns of a parquet file in memory, one typed column per leaf
// of the file's schema, in schema order.
//
// Column types and where their values are:
//   Int32      int32_values()    INT32, also annotated INT(8|16|32, signed)
//   Date       int32_values()    days since 1970-01-01
//   Int64      int64_values()    INT64, also annotated INT(64, signed)
//   Timestamp  int64_values()    counts of time_unit() since 1970-01-01
//   Float32    float32_values()
//   Float64    float64_values()
//   Utf8       bytes_at(row)     BYTE_ARRAY annotated as text (checked UTF-8)
//   Binary     bytes_at(row)     other BYTE_ARRAY
// A null row holds 0 (or an empty byte string) in the value arrays;
// is_null(row) tells it apart.
//
// Errors: the typed accessors and Table::column throw ParquetError with the
// messages
//   column "x" not found
//   column "x" holds f64 values, not i64
// (type names as type_name() gives them: i32, i64, f32, f64, str, binary,
// date, datetime[ms], datetime[us], datetime[ns]).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zir/parquet/file_metadata.h"

namespace zir::parquet {

enum class ColumnType : std::uint8_t { Int32, Int64, Float32, Float64, Utf8, Binary, Date, Timestamp };

// A growable array of trivially copyable values whose new elements are left
// uninitialised: decoded pages are written straight into it, so zero-filling
// first would only cost time.
template <class T>
class PodBuffer {
 public:
  PodBuffer() = default;
  PodBuffer(PodBuffer&&) noexcept = default;
  PodBuffer& operator=(PodBuffer&&) noexcept = default;

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  T* data() noexcept { return data_.get(); }
  const T* data() const noexcept { return data_.get(); }
  std::span<const T> span() const noexcept { return {data_.get(), size_}; }

  void reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    auto bigger = std::make_unique_for_overwrite<T[]>(capacity);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_ * sizeof(T));
    data_ = std::move(bigger);
    capacity_ = capacity;
  }
  // Grows by `count` uninitialised elements and returns a pointer to them.
  T* grow(std::size_t count) {
    if (size_ + count > capacity_) reserve(std::max(size_ + count, capacity_ + capacity_ / 2));
    T* out = data_.get() + size_;
    size_ += count;
    return out;
  }
  void push_back(T value) { *grow(1) = value; }
  void append(const T* values, std::size_t count) {
    if (count > 0) std::memcpy(grow(count), values, count * sizeof(T));
  }
  void shrink_by(std::size_t count) noexcept { size_ -= count; }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class Column {
 public:
  Column(std::string name, ColumnType type, TimeUnit unit = TimeUnit::Millis, bool adjusted_to_utc = false);

  const std::string& name() const noexcept { return name_; }
  ColumnType type() const noexcept { return type_; }
  TimeUnit time_unit() const noexcept { return unit_; }
  bool adjusted_to_utc() const noexcept { return adjusted_to_utc_; }
  std::string type_name() const;

  std::size_t size() const noexcept { return size_; }
  std::size_t null_count() const noexcept { return null_count_; }
  bool is_null(std::size_t row) const noexcept { return !valid_.empty() && valid_[row] == 0; }

  std::span<const std::int32_t> int32_values() const;
  std::span<const std::int64_t> int64_values() const;
  std::span<const float> float32_values() const;
  std::span<const double> float64_values() const;
  std::string_view bytes_at(std::size_t row) const;

  // ---- building --------------------------------------------------------
  // Bytes per value of a fixed-width column; 0 for Utf8 and Binary.
  std::size_t value_width() const noexcept;
  void reserve(std::size_t rows);
  // Appends `count` rows whose values the caller writes into the returned
  // storage (value_width() bytes each). Fixed-width columns only.
  std::uint8_t* grow_fixed(std::size_t count);
  // Appends one byte-string row. Utf8 and Binary only.
  void append_bytes(std::string_view value);
  // Marks the last `count` rows: valid[i] != 0 for a value, 0 for null.
  void set_validity_of_last(std::span<const std::uint8_t> valid);

 private:
  void fixed_type_error(std::string_view wanted) const;

  std::string name_;
  ColumnType type_;
  TimeUnit unit_;
  bool adjusted_to_utc_;
  std::size_t size_ = 0;
  std::size_t null_count_ = 0;
  PodBuffer<std::int32_t> i32_;
  PodBuffer<std::int64_t> i64_;
  PodBuffer<float> f32_;
  PodBuffer<double> f64_;
  PodBuffer<std::uint64_t> offsets_;  // byte strings: size_ + 1 offsets into bytes_
  PodBuffer<char> bytes_;
  std::vector<std::uint8_t> valid_;  // empty while every row holds a value
};

class Table {
 public:
  Table() = default;
  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}

  std::size_t row_count() const noexcept { return columns_.empty() ? 0 : columns_.front().size(); }
  std::span<const Column> columns() const noexcept { return columns_; }
  std::vector<Column>& mutable_columns() noexcept { return columns_; }

  // The first column of that name, or null.
  const Column* find(std::string_view name) const noexcept;
  // The first column of that name; throws when there is none.
  const Column& column(std::string_view name) const;

 private:
  std::vector<Column> columns_;
};

}  // namespace zir::parquet
