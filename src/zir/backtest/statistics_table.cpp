/*
 * Builds a run's tables of named statistics, reads and writes their entries, and turns them into
 * sorted lists, JSON text and compact rows. A table starts with the standard names at 0; later
 * reads and writes by name try those entries first and the custom metrics second. The maps have no
 * order of their own, so listing and export sort by name first. The rows rely on that same byte
 * order, since they find a value by binary search.
 */
#include "zir/backtest/statistics_table.h"

#include <algorithm>

#include "common/codec/json_text_writer.h"

namespace zir {

// The order here is not byte order, so this list cannot serve as it stands as the names of a
// StatisticsRow.
const std::array<std::string_view, 51>& standard_statistic_names() {
  static constexpr std::array<std::string_view, 51> kNames = {
      "InitialCapital",        "EndingCapital",          "Insolvent",
      "MarginInterestPaid",    "NetProfit",              "NetProfitPercent",
      "ExposurePercent",       "NetRAR",                 "CAR",
      "RAR",                   "AllQty",                 "AllPercent",
      "AllAvgProfitLoss",      "AllAvgProfitLossPercent", "AllAvgBarsHeld",
      "WinnersQty",            "WinnersPercent",         "WinnersTotalProfit",
      "WinnersAvgProfit",      "WinnersAvgProfitPercent", "WinnersAvgBarsHeld",
      "WinnersMaxConsecutive", "WinnersLargestWin",      "WinnersLargestWinBars",
      "LosersQty",             "LosersPercent",          "LosersTotalLoss",
      "LosersAvgLoss",         "LosersAvgLossPercent",   "LosersAvgBarsHeld",
      "LosersMaxConsecutive",  "LosersLargestLoss",      "LosersLargestLossBars",
      "MaxTradeDrawdown",      "MaxTradeDrawdownPercent", "MaxSystemDrawdown",
      "MaxSystemDrawdownPercent", "RecoveryFactor",      "CAR/MDD",
      "RAR/MDD",               "ProfitFactor",           "PayoffRatio",
      "StandardError",         "RRR",                    "UlcerIndex",
      "UlcerPerformanceIndex", "SharpeRatioOfTrades",    "SharpeRatio",
      "AnnualizedVolatility",  "KRatio",                 "OpportunitySides"};
  return kNames;
}

// The caller vouches for sorted names and equal lengths, because find uses a position in names_ as
// an index into values_.
StatisticsRow::StatisticsRow(std::shared_ptr<const std::vector<std::string>> names, std::vector<double> values)
    : names_(std::move(names)), values_(std::move(values)) {}

StatisticsRow::StatisticsRow(const std::vector<std::pair<std::string, double>>& entries) {
  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(entries.size());
  values_.reserve(entries.size());
  for (const auto& [name, value] : entries) {
    names->push_back(name);
    values_.push_back(value);
  }
  names_ = std::move(names);
}

// The search gives the first name not below the one sought, so it still has to be compared: among
// "CAR" and "NetProfit", looking for "EndingCapital" lands on index 1 and returns null. A hit
// points into values_ and lasts no longer than the row's values.
const double* StatisticsRow::find(std::string_view name) const {
  // A default row has a null names_, so this must come before the search dereferences it.
  if (values_.empty()) return nullptr;
  const auto found = std::lower_bound(names_->begin(), names_->end(), name,
                                      [](const std::string& entry, std::string_view key) { return entry < key; });
  if (found == names_->end() || *found != name) return nullptr;
  return &values_[static_cast<std::size_t>(found - names_->begin())];
}

namespace statistics_table_detail {

Stats zero_table(std::uint8_t type_id) {
  Stats stats;
  stats.type_id = type_id;
  stats.values.reserve(standard_statistic_names().size());
  for (const std::string_view name : standard_statistic_names()) stats.values.emplace(name, 0.0);
  return stats;
}

}  // namespace statistics_table_detail

Stats Stats::create(std::uint8_t type_id) {
  // Every run makes several tables: copying a ready one takes its entries
  // without hashing their names again.
  static const Stats kZero[3] = {statistics_table_detail::zero_table(0), statistics_table_detail::zero_table(1),
                                 statistics_table_detail::zero_table(2)};
  // Other type ids would index past kZero, so their table is built afresh.
  if (type_id < 3) return kZero[type_id];
  return statistics_table_detail::zero_table(type_id);
}

namespace statistics_table_detail {

// The name as a key of the tables, in room the thread keeps: most names are
// too long to be kept inside the string, and every statistic of every run is
// set and read by name.
const std::string& key_of(std::string_view name) {
  // The next call on the same thread overwrites this string, so a caller must finish with one key
  // before asking for another.
  thread_local std::string key;
  key.assign(name);
  return key;
}

}  // namespace statistics_table_detail

// A standard entry hides a custom metric of the same name; an unknown name gives nullopt, which
// differs from a statistic that is 0.
std::optional<double> Stats::get_value(std::string_view name) const {
  const std::string& key = statistics_table_detail::key_of(name);
  if (const auto found = values.find(key); found != values.end()) return found->second;
  if (const auto found = custom_metrics.find(key); found != custom_metrics.end()) return found->second.value;
  return std::nullopt;
}

void Stats::set_value(std::string_view name, double x) {
  const std::string& key = statistics_table_detail::key_of(name);
  if (const auto found = values.find(key); found != values.end()) {
    found->second = x;
    return;
  }
  // The whole metric is replaced, so one that had 4 decimals goes back to 2.
  custom_metrics.insert_or_assign(key, CustomMetric{x, 2});
}

namespace statistics_table_detail {

template <class T>
std::vector<std::pair<std::string, T>> by_name(const std::unordered_map<std::string, T>& map) {
  // Keys are unique within a map, so no two entries tie and the unstable sort below still gives
  // one fixed order.
  std::vector<std::pair<std::string, T>> out(map.begin(), map.end());
  // std::string compares its bytes as unsigned values.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace statistics_table_detail

std::vector<std::pair<std::string, double>> Stats::ordered_values() const {
  return statistics_table_detail::by_name(values);
}

std::vector<std::pair<std::string, CustomMetric>> Stats::ordered_custom_metrics() const {
  return statistics_table_detail::by_name(custom_metrics);
}

std::string Stats::export_json() const {
  std::string out;
  quenlor::codec::JsonTextWriter writer(out);
  writer.begin_object();
  for (const auto& [name, value] : ordered_values()) {
    writer.key(name);
    writer.float64(value);
  }
  if (!custom_metrics.empty()) {
    writer.key("customMetrics");
    writer.begin_object();
    for (const auto& [name, metric] : ordered_custom_metrics()) {
      writer.key(name);
      writer.begin_object();
      writer.key("value");
      writer.float64(metric.value);
      writer.key("decimals");
      writer.int64(metric.decimals);
      writer.end_object();
    }
    writer.end_object();
  }
  writer.end_object();
  return out;
}

}  // namespace zir
