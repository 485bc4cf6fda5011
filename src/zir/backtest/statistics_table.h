#pragma once
// Stats: one statistics table of a backtest (all, long or short trades): the
// standard statistics by name, and the metrics scripts add. Capture: how
// much of the market's large moves one side caught at one level.
//
// A script works on a copy of a table; assigning one of the copy's entries
// writes that one entry back into the backtester's table
// (sync_entry_to_backtester). Writing back the whole copy would put the
// copy's stale values over the fresh ones of a later post-processing.
//
// Export: a run's result carries the all-trades table as export_json()
// gives it (names, values, and custom metrics with their decimals).
//
// Errors: only sync_entry_to_backtester fails (texts there).
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/codec/record.h"
#include "zir/backtest/trade.h"

namespace zir {

class ZirContext;

// The 51 standard statistics a new table holds, each at 0.
const std::array<std::string_view, 51>& standard_statistic_names();

struct Stats {
  std::uint8_t type_id = 0;  // 0 all trades, 1 long trades, 2 short trades
  std::unordered_map<std::string, double> values;
  std::unordered_map<std::string, CustomMetric> custom_metrics;

  // A table of the given type with every standard statistic at 0.
  static Stats create(std::uint8_t type_id);

  // The standard entry of that name, else the custom metric's value.
  std::optional<double> get_value(std::string_view name) const;
  // Replaces a standard entry, else stores the custom metric (x, 2 decimals).
  void set_value(std::string_view name, double x);
  // Writes this table's standard entry `name` into the table of the same
  // type of the context's "*Backtester" (nothing for a name the table does
  // not hold as a standard entry). Throws TypeError "Backtester object is not
  // found", "Expected *Backtester object", "Invalid stats type".
  void sync_entry_to_backtester(ZirContext& context, std::string_view name) const;

  // The entries in display order: by name, comparing bytes as unsigned
  // values, a prefix before the longer name ("CAR", "CAR/MDD",
  // "EndingCapital"; "A", "AB", "B", "b").
  std::vector<std::pair<std::string, double>> ordered_values() const;
  std::vector<std::pair<std::string, CustomMetric>> ordered_custom_metrics() const;

  // The exported form of a run's table, as JSON object text: every entry of
  // `values` in display order as "name": number (null when not finite), then,
  // only when there are custom metrics, "customMetrics": {"name": {"value":
  // number-or-null, "decimals": integer}, ...} in display order.
  std::string export_json() const;

  QUENLOR_RECORD(Stats,
                 QUENLOR_FIELD(type_id, "type_id"),
                 QUENLOR_FIELD(values, "values"),
                 QUENLOR_FIELD(custom_metrics, "custom_metrics"))
  bool operator==(const Stats&) const = default;
};

// Statistics by name in byte order of the names: the all-trades table of a
// run as its result row. Rows made alike (the combinations of an
// optimisation on one worker) share one list of names, each row holding its
// values alone. Iterating gives (name, value) entries in that order.
class StatisticsRow {
 public:
  struct Entry {
    const std::string& first;
    double second;
  };
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using reference = Entry;
    using pointer = void;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const StatisticsRow* row, std::size_t at) : row_(row), at_(at) {}
    Entry operator*() const { return {row_->name(at_), row_->value(at_)}; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    const StatisticsRow* row_ = nullptr;
    std::size_t at_ = 0;
  };

  StatisticsRow() = default;
  // `names` in byte order, a value for each.
  StatisticsRow(std::shared_ptr<const std::vector<std::string>> names, std::vector<double> values);
  // Entries in byte order of their names.
  explicit StatisticsRow(const std::vector<std::pair<std::string, double>>& entries);

  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  const std::string& name(std::size_t i) const { return (*names_)[i]; }
  // The list of names, shared with the rows made alike (null for a row made
  // empty).
  const std::shared_ptr<const std::vector<std::string>>& names() const { return names_; }
  double value(std::size_t i) const { return values_[i]; }
  // The value of that name, or null.
  const double* find(std::string_view name) const;
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, values_.size()}; }

 private:
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<double> values_;
};

struct Capture {
  std::uint64_t opportunities = 0;  // legs of at least the level
  std::uint64_t caught = 0;         // legs the trades caught
  double offered_return = 0;        // sum of the legs' returns (fractions)
  double captured_return = 0;       // sum of what the trades took within them

  QUENLOR_RECORD(Capture,
                 QUENLOR_FIELD(opportunities, "opportunities"),
                 QUENLOR_FIELD(caught, "caught"),
                 QUENLOR_FIELD(offered_return, "offered_return"),
                 QUENLOR_FIELD(captured_return, "captured_return"))
  bool operator==(const Capture&) const = default;
};

// The statistics take their wider (AVX) walks where the processor runs
// them, with the same figures as the two-lane walks; tests turn them off
// (true again: where available) to hold those to the same figures.
void use_wide_statistics_walks(bool on);

}  // namespace zir
