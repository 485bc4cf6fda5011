#include "zir/backtest/per_ticker_series.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>
#include <utility>

namespace zir {

// Row r's value at bar j sits at values[j * rows.size() + r]. Growing the
// room for bars keeps that place, so it only copies the prefix; a change of
// the number of rows lays the values out again.
struct PerTickerSeries::Storage {
  std::unique_ptr<double[]> values;
  std::size_t capacity_bars = 0;
  std::vector<Row> rows;
  // While `even`, every row holds `length` values and `lengths` is unused.
  bool even = true;
  std::size_t length = 0;
  std::vector<std::size_t> lengths;

  std::size_t stride() const noexcept { return rows.size(); }
  std::size_t length_of(std::size_t row) const noexcept { return even ? length : lengths[row]; }

  void make_uneven() {
    if (!even) return;
    lengths.assign(rows.size(), length);
    even = false;
  }

  // Rows even again when their lengths agree.
  bool try_even() {
    if (even) return true;
    if (!lengths.empty() && std::any_of(lengths.begin(), lengths.end(), [&](std::size_t n) { return n != lengths[0]; })) {
      return false;
    }
    length = lengths.empty() ? 0 : lengths[0];
    lengths.clear();
    even = true;
    return true;
  }

  void grow_to(std::size_t bars) {
    if (bars <= capacity_bars || stride() == 0) return;
    const std::size_t capacity = std::max({bars, capacity_bars * 2, std::size_t{16}});
    std::unique_ptr<double[]> grown(new double[capacity * stride()]);
    if (values) std::memcpy(grown.get(), values.get(), capacity_bars * stride() * sizeof(double));
    values = std::move(grown);
    capacity_bars = capacity;
  }

  double* at(std::size_t row, std::size_t bar) const noexcept { return values.get() + bar * stride() + row; }

  void push(std::size_t row, double value) {
    const std::size_t bar = length_of(row);
    grow_to(bar + 1);
    *at(row, bar) = value;
    if (rows.size() == 1 && even) {
      ++length;
      return;
    }
    make_uneven();
    ++lengths[row];
  }

  void rebuild_rows(std::size_t count) {
    rows.clear();
    rows.reserve(count);
    for (std::size_t r = 0; r < count; ++r) rows.emplace_back(RowKey{}, this, r);
  }

  void copy_from(const Storage& other) {
    rebuild_rows(other.rows.size());
    even = other.even;
    length = other.length;
    lengths = other.lengths;
    capacity_bars = 0;
    values.reset();
    std::size_t longest = even ? length : 0;
    for (const std::size_t n : lengths) longest = std::max(longest, n);
    grow_to(longest);
    if (longest > 0) std::memcpy(values.get(), other.values.get(), longest * stride() * sizeof(double));
  }
};

// --- Row ---------------------------------------------------------------------------

std::size_t PerTickerSeries::Row::size() const noexcept { return storage_->length_of(index_); }

double PerTickerSeries::Row::operator[](std::size_t bar) const noexcept { return *storage_->at(index_, bar); }

double& PerTickerSeries::Row::operator[](std::size_t bar) noexcept { return *storage_->at(index_, bar); }

void PerTickerSeries::Row::push_back(double value) { storage_->push(index_, value); }

std::vector<double> PerTickerSeries::Row::to_vector() const {
  std::vector<double> out(size());
  for (std::size_t j = 0; j < out.size(); ++j) out[j] = (*this)[j];
  return out;
}

bool operator==(const PerTickerSeries::Row& row, const std::vector<double>& values) {
  if (row.size() != values.size()) return false;
  for (std::size_t j = 0; j < values.size(); ++j) {
    if (!(row[j] == values[j])) return false;
  }
  return true;
}

// --- The table ---------------------------------------------------------------------

PerTickerSeries::PerTickerSeries() : storage_(std::make_unique<Storage>()) {}

PerTickerSeries::PerTickerSeries(const PerTickerSeries& other) : storage_(std::make_unique<Storage>()) {
  storage_->copy_from(*other.storage_);
}

PerTickerSeries& PerTickerSeries::operator=(const PerTickerSeries& other) {
  if (this != &other) {
    auto copy = std::make_unique<Storage>();
    copy->copy_from(*other.storage_);
    storage_ = std::move(copy);
  }
  return *this;
}

// A moved-from table is empty and usable: it gets fresh storage.
PerTickerSeries::PerTickerSeries(PerTickerSeries&& other)
    : storage_(std::exchange(other.storage_, std::make_unique<Storage>())) {}

PerTickerSeries& PerTickerSeries::operator=(PerTickerSeries&& other) {
  if (this != &other) storage_ = std::exchange(other.storage_, std::make_unique<Storage>());
  return *this;
}

PerTickerSeries::~PerTickerSeries() = default;

std::size_t PerTickerSeries::size() const noexcept { return storage_->rows.size(); }

void PerTickerSeries::resize(std::size_t rows) {
  Storage& s = *storage_;
  if (rows == s.rows.size()) return;
  Storage next;
  next.rebuild_rows(rows);
  const std::size_t kept = std::min(rows, s.rows.size());
  std::size_t longest = 0;
  for (std::size_t r = 0; r < kept; ++r) longest = std::max(longest, s.length_of(r));
  if (longest == 0) {
    // Nothing to keep: every row starts empty.
    next.even = true;
    next.length = 0;
  } else {
    next.even = false;
    next.lengths.assign(rows, 0);
    next.grow_to(std::max(longest, s.capacity_bars));
    for (std::size_t r = 0; r < kept; ++r) {
      const std::size_t n = s.length_of(r);
      for (std::size_t j = 0; j < n; ++j) *next.at(r, j) = *s.at(r, j);
      next.lengths[r] = n;
    }
    next.try_even();
  }
  if (next.capacity_bars == 0) next.grow_to(s.capacity_bars);
  s.values = std::move(next.values);
  s.capacity_bars = next.capacity_bars;
  s.even = next.even;
  s.length = next.length;
  s.lengths = std::move(next.lengths);
  s.rebuild_rows(rows);
}

void PerTickerSeries::clear() { storage_ = std::make_unique<Storage>(); }

void PerTickerSeries::reserve_bars(std::size_t bars) { storage_->grow_to(bars); }

void PerTickerSeries::append_zeros() {
  Storage& s = *storage_;
  if (s.rows.empty()) return;
  if (s.try_even()) {
    s.grow_to(s.length + 1);
    std::fill_n(s.at(0, s.length), s.stride(), 0.0);
    ++s.length;
    return;
  }
  for (std::size_t r = 0; r < s.rows.size(); ++r) s.push(r, 0.0);
}

void PerTickerSeries::append_values(const double* values) {
  Storage& s = *storage_;
  if (s.rows.empty()) return;
  if (!s.try_even()) {
    for (std::size_t r = 0; r < s.rows.size(); ++r) s.push(r, values[r]);
    return;
  }
  s.grow_to(s.length + 1);
  double* out = s.at(0, s.length);
  const std::size_t count = s.stride();
  std::size_t r = 0;
  if (reinterpret_cast<std::uintptr_t>(out) % 16 != 0) {
    out[0] = values[0];
    r = 1;
  }
  for (; r + 2 <= count; r += 2) _mm_stream_pd(out + r, _mm_loadu_pd(values + r));
  for (; r < count; ++r) out[r] = values[r];
  _mm_sfence();
  ++s.length;
}

PerTickerSeries::Row& PerTickerSeries::operator[](std::size_t row) noexcept { return storage_->rows[row]; }
const PerTickerSeries::Row& PerTickerSeries::operator[](std::size_t row) const noexcept {
  return storage_->rows[row];
}
PerTickerSeries::iterator PerTickerSeries::begin() noexcept { return storage_->rows.begin(); }
PerTickerSeries::iterator PerTickerSeries::end() noexcept { return storage_->rows.end(); }
PerTickerSeries::const_iterator PerTickerSeries::begin() const noexcept { return storage_->rows.cbegin(); }
PerTickerSeries::const_iterator PerTickerSeries::end() const noexcept { return storage_->rows.cend(); }

std::vector<std::vector<double>> PerTickerSeries::to_vectors() const {
  const Storage& s = *storage_;
  std::vector<std::vector<double>> out(s.rows.size());
  for (std::size_t r = 0; r < out.size(); ++r) out[r].resize(s.length_of(r));
  // Eight rows at a time: each bar's eight values are one cache line, read
  // once, written to eight lists that each fill in order.
  constexpr std::size_t kGroup = 8;
  for (std::size_t first = 0; first < out.size(); first += kGroup) {
    const std::size_t last = std::min(first + kGroup, out.size());
    std::size_t longest = 0;
    for (std::size_t r = first; r < last; ++r) longest = std::max(longest, out[r].size());
    for (std::size_t j = 0; j < longest; ++j) {
      const double* bar = s.at(0, j);
      for (std::size_t r = first; r < last; ++r) {
        if (j < out[r].size()) out[r][j] = bar[r];
      }
    }
  }
  return out;
}

bool operator==(const PerTickerSeries& series, const std::vector<std::vector<double>>& rows) {
  if (series.size() != rows.size()) return false;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!(series[r] == rows[r])) return false;
  }
  return true;
}

}  // namespace zir
