#include "zir/backtest/statistics_table.h"

namespace zir {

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

Stats Stats::create(std::uint8_t type_id) {
  Stats stats;
  stats.type_id = type_id;
  stats.values.reserve(standard_statistic_names().size());
  for (const std::string_view name : standard_statistic_names()) stats.values.emplace(name, 0.0);
  return stats;
}

std::optional<double> Stats::get_value(std::string_view name) const {
  const std::string key(name);
  if (const auto found = values.find(key); found != values.end()) return found->second;
  if (const auto found = custom_metrics.find(key); found != custom_metrics.end()) return found->second.value;
  return std::nullopt;
}

void Stats::set_value(std::string_view name, double x) {
  const std::string key(name);
  if (const auto found = values.find(key); found != values.end()) {
    found->second = x;
    return;
  }
  custom_metrics.insert_or_assign(key, CustomMetric{x, 2});
}

}  // namespace zir
