#include "zir/backtest/per_ticker_series.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

namespace zir {
namespace per_ticker_series_detail {

// Whether a value is the one a row leaves out: +0 exactly (a -0 is kept).
inline bool implied(double value) noexcept { return std::bit_cast<std::uint64_t>(value) == 0; }

}  // namespace per_ticker_series_detail

namespace ptsd = per_ticker_series_detail;

// Each row keeps its values that are not +0 as (bar, value) in bar order;
// every other bar below the row's length reads +0.
struct PerTickerSeries::Storage {
  struct Kept {
    std::size_t bar = 0;
    double value = 0;
  };
  std::vector<Row> rows;
  std::vector<std::vector<Kept>> kept;
  // While `even`, every row holds `length` values and `lengths` is unused.
  bool even = true;
  std::size_t length = 0;
  std::vector<std::size_t> lengths;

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

  // The kept value at the bar, or null.
  const Kept* find(std::size_t row, std::size_t bar) const noexcept {
    const std::vector<Kept>& list = kept[row];
    if (list.empty()) return nullptr;
    if (list.back().bar == bar) return &list.back();  // the common question: the latest bar
    const auto at = std::lower_bound(list.begin(), list.end(), bar,
                                     [](const Kept& entry, std::size_t wanted) { return entry.bar < wanted; });
    return at != list.end() && at->bar == bar ? &*at : nullptr;
  }

  double read(std::size_t row, std::size_t bar) const noexcept {
    const Kept* entry = find(row, bar);
    return entry != nullptr ? entry->value : 0.0;
  }

  double& slot(std::size_t row, std::size_t bar) {
    std::vector<Kept>& list = kept[row];
    if (!list.empty() && list.back().bar == bar) return list.back().value;
    auto at = std::lower_bound(list.begin(), list.end(), bar,
                               [](const Kept& entry, std::size_t wanted) { return entry.bar < wanted; });
    if (at == list.end() || at->bar != bar) at = list.insert(at, Kept{bar, 0.0});
    return at->value;
  }

  void push(std::size_t row, double value) {
    const std::size_t bar = length_of(row);
    if (!ptsd::implied(value)) kept[row].push_back({bar, value});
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
    kept = other.kept;
    even = other.even;
    length = other.length;
    lengths = other.lengths;
  }
};

// --- Row ---------------------------------------------------------------------------

std::size_t PerTickerSeries::Row::size() const noexcept { return storage_->length_of(index_); }

double PerTickerSeries::Row::operator[](std::size_t bar) const noexcept { return storage_->read(index_, bar); }

double& PerTickerSeries::Row::operator[](std::size_t bar) noexcept { return storage_->slot(index_, bar); }

void PerTickerSeries::Row::push_back(double value) { storage_->push(index_, value); }

std::vector<double> PerTickerSeries::Row::to_vector() const {
  std::vector<double> out(size(), 0.0);
  for (const Storage::Kept& entry : storage_->kept[index_]) out[entry.bar] = entry.value;
  return out;
}

bool operator==(const PerTickerSeries::Row& row, const std::vector<double>& values) { return row.equals(values); }

bool PerTickerSeries::Row::equals(const std::vector<double>& values) const {
  if (size() != values.size()) return false;
  const std::vector<Storage::Kept>& kept = storage_->kept[index_];
  std::size_t next = 0;
  for (std::size_t j = 0; j < values.size(); ++j) {
    double value = 0.0;
    if (next < kept.size() && kept[next].bar == j) value = kept[next++].value;
    if (!(value == values[j])) return false;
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
  const std::size_t before = s.rows.size();
  if (rows == before) return;
  if (rows > before && s.even && s.length > 0) s.make_uneven();
  if (!s.even) s.lengths.resize(rows, 0);
  s.kept.resize(rows);
  s.rebuild_rows(rows);
  s.try_even();
}

void PerTickerSeries::clear() { storage_ = std::make_unique<Storage>(); }

void PerTickerSeries::append_zeros() {
  Storage& s = *storage_;
  if (s.rows.empty()) return;
  if (s.try_even()) {
    ++s.length;
    return;
  }
  for (std::size_t r = 0; r < s.rows.size(); ++r) s.push(r, 0.0);
}

void PerTickerSeries::append_bar(std::span<const std::size_t> rows, const double* values) {
  Storage& s = *storage_;
  if (s.rows.empty()) return;
  if (!s.try_even()) {
    // Row by row: a listed row takes its value, any other a 0.
    std::vector<double> bar(s.rows.size(), 0.0);
    for (const std::size_t r : rows) bar[r] = values[r];
    for (std::size_t r = 0; r < s.rows.size(); ++r) s.push(r, bar[r]);
    return;
  }
  for (const std::size_t r : rows) {
    if (!ptsd::implied(values[r])) s.kept[r].push_back({s.length, values[r]});
  }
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
  std::vector<std::vector<double>> out(storage_->rows.size());
  for (std::size_t r = 0; r < out.size(); ++r) out[r] = storage_->rows[r].to_vector();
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
