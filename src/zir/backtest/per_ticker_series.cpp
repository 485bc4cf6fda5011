#include "zir/backtest/per_ticker_series.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <utility>

namespace zir {
namespace per_ticker_series_detail {

// Whether a value is the one a row leaves out: +0 exactly (a -0 is kept).
inline bool implied(double value) noexcept { return std::bit_cast<std::uint64_t>(value) == 0; }

}  // namespace per_ticker_series_detail

namespace ptsd = per_ticker_series_detail;

// Values that are not +0 are kept in one of two places; every other bar
// below a row's length reads +0.
//  - The bar log: whole bars appended while the rows are even, one run of
//    (row, value) per bar, runs in bar order covering bars log_first ..
//    log_first + runs - 1, each run sorted by row. Appending a bar writes one
//    short run at the end of one list.
//  - Per row, (bar, value) in bar order: values pushed row by row, and
//    values written through a reference where the log held none.
// A bar the log covers may also have values in the rows' lists (bars grown
// row by row get empty runs); a (row, bar) is in one place only. A change of
// the number of rows moves the log into the rows first.
struct PerTickerSeries::Storage {
  struct Kept {
    std::size_t bar = 0;
    double value = 0;
  };
  // Without default values, so that the log grows by copying its bytes
  // rather than entry by entry.
  struct Logged {
    std::size_t row;
    double value;
  };
  std::vector<Row> rows;
  std::vector<std::vector<Kept>> kept;
  std::vector<Logged> log;
  std::vector<std::size_t> run_start{0};  // run i is log[run_start[i] .. run_start[i + 1])
  std::size_t log_first = 0;
  // While `even`, every row holds `length` values and `lengths` is unused.
  bool even = true;
  std::size_t length = 0;
  std::vector<std::size_t> lengths;

  std::size_t length_of(std::size_t row) const noexcept { return even ? length : lengths[row]; }
  std::size_t runs() const noexcept { return run_start.size() - 1; }
  bool logged(std::size_t bar) const noexcept { return bar >= log_first && bar - log_first < runs(); }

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

  // Moves the log into the rows (bar order is kept: the log's bars come
  // before any value pushed row by row after them, and a value written
  // through a reference into a logged bar went to its row's list in order).
  void close_log() {
    if (runs() == 0) {
      log.clear();
      return;
    }
    std::vector<std::vector<Kept>> merged(kept.size());
    for (std::size_t i = 0; i < runs(); ++i) {
      for (std::size_t k = run_start[i]; k < run_start[i + 1]; ++k) {
        merged[log[k].row].push_back({log_first + i, log[k].value});
      }
    }
    for (std::size_t r = 0; r < kept.size(); ++r) {
      if (merged[r].empty()) continue;
      std::vector<Kept>& list = kept[r];
      std::vector<Kept> both;
      both.reserve(list.size() + merged[r].size());
      std::merge(merged[r].begin(), merged[r].end(), list.begin(), list.end(), std::back_inserter(both),
                 [](const Kept& a, const Kept& b) { return a.bar < b.bar; });
      list = std::move(both);
    }
    log.clear();
    run_start.assign(1, 0);
  }

  const Logged* find_logged(std::size_t row, std::size_t bar) const noexcept {
    if (!logged(bar)) return nullptr;
    const std::size_t i = bar - log_first;
    const auto first = log.begin() + static_cast<std::ptrdiff_t>(run_start[i]);
    const auto last = log.begin() + static_cast<std::ptrdiff_t>(run_start[i + 1]);
    const auto at = std::lower_bound(first, last, row, [](const Logged& entry, std::size_t wanted) { return entry.row < wanted; });
    return at != last && at->row == row ? &*at : nullptr;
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
    if (const Logged* entry = find_logged(row, bar)) return entry->value;
    const Kept* entry = find(row, bar);
    return entry != nullptr ? entry->value : 0.0;
  }

  double& slot(std::size_t row, std::size_t bar) {
    if (const Logged* entry = find_logged(row, bar)) return const_cast<Logged*>(entry)->value;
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

  // Starts bar `length` in the log (the rows are even). Bars since the log's
  // last one were grown row by row: they get empty runs, their values stay
  // in the rows' lists.
  void open_run() {
    if (runs() == 0) {
      log_first = length;
      return;
    }
    while (log_first + runs() < length) run_start.push_back(log.size());
  }

  // Writes `row`'s values of the bar into `out` (sized to the row's length).
  void copy_row(std::size_t row, std::vector<double>& out) const {
    for (std::size_t i = 0; i < runs() && log_first + i < out.size(); ++i) {
      if (const Logged* entry = find_logged(row, log_first + i)) out[log_first + i] = entry->value;
    }
    for (const Kept& entry : kept[row]) out[entry.bar] = entry.value;
  }

  void rebuild_rows(std::size_t count) {
    rows.clear();
    rows.reserve(count);
    for (std::size_t r = 0; r < count; ++r) rows.emplace_back(RowKey{}, this, r);
  }

  void copy_from(const Storage& other) {
    rebuild_rows(other.rows.size());
    kept = other.kept;
    log = other.log;
    run_start = other.run_start;
    log_first = other.log_first;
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
  storage_->copy_row(index_, out);
  return out;
}

bool operator==(const PerTickerSeries::Row& row, const std::vector<double>& values) { return row.equals(values); }

bool PerTickerSeries::Row::equals(const std::vector<double>& values) const {
  if (size() != values.size()) return false;
  const std::vector<double> mine = to_vector();
  for (std::size_t j = 0; j < values.size(); ++j) {
    if (!(mine[j] == values[j])) return false;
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
  s.close_log();  // the log names rows by index
  if (rows > before && s.even && s.length > 0) s.make_uneven();
  if (!s.even) s.lengths.resize(rows, 0);
  s.kept.resize(rows);
  s.rebuild_rows(rows);
  s.try_even();
}

void PerTickerSeries::clear() {
  // A table with nothing in it stays as it is: a run without the series
  // clears its empty tables once per run, and fresh storage would cost two
  // allocations and two frees each time.
  const Storage& s = *storage_;
  if (s.rows.empty() && s.kept.empty() && s.log.empty() && s.runs() == 0 && s.run_start.front() == 0 &&
      s.log_first == 0 && s.even && s.length == 0 && s.lengths.empty()) {
    return;
  }
  storage_ = std::make_unique<Storage>();
}

void PerTickerSeries::append_zeros() {
  Storage& s = *storage_;
  if (s.rows.empty()) return;
  if (s.try_even()) {
    s.open_run();
    s.run_start.push_back(s.log.size());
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
  s.open_run();
  const std::size_t first = s.log.size();
  // Rows given in order (as the bar records give them) need no sort.
  bool in_order = true;
  std::size_t previous = 0;
  for (const std::size_t r : rows) {
    in_order = in_order && (r >= previous);
    previous = r;
    if (!ptsd::implied(values[r])) s.log.push_back({r, values[r]});
  }
  if (!in_order) {
    const auto by_row = [](const Storage::Logged& a, const Storage::Logged& b) { return a.row < b.row; };
    std::sort(s.log.begin() + static_cast<std::ptrdiff_t>(first), s.log.end(), by_row);
  }
  s.run_start.push_back(s.log.size());
  ++s.length;
}

void PerTickerSeries::reserve_bars(std::size_t bars, std::size_t rows_per_bar) {
  constexpr std::size_t kMostReservedValues = std::size_t{1} << 22;
  Storage& s = *storage_;
  if (rows_per_bar != 0 && bars <= kMostReservedValues / rows_per_bar) {
    s.log.reserve(s.log.size() + bars * rows_per_bar);
  }
  if (bars <= kMostReservedValues) s.run_start.reserve(s.run_start.size() + bars);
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
  for (std::size_t r = 0; r < out.size(); ++r) out[r].assign(s.length_of(r), 0.0);
  for (std::size_t i = 0; i < s.runs(); ++i) {
    const std::size_t bar = s.log_first + i;
    for (std::size_t k = s.run_start[i]; k < s.run_start[i + 1]; ++k) {
      const Storage::Logged& entry = s.log[k];
      if (bar < out[entry.row].size()) out[entry.row][bar] = entry.value;
    }
  }
  for (std::size_t r = 0; r < out.size(); ++r) {
    for (const Storage::Kept& entry : s.kept[r]) out[r][entry.bar] = entry.value;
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
