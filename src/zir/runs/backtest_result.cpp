#include "zir/runs/backtest_result.h"

#include <algorithm>

#include "common/codec/json_text_writer.h"
#include "zir/market/utc_time.h"

namespace zir {
namespace backtest_result_detail {

// The map's entries in byte order of their names: the entries are put in
// order by address and each name is copied once, into its place.
template <class T>
void assign_by_name(std::vector<std::pair<std::string, T>>& out, const std::unordered_map<std::string, T>& map) {
  std::vector<const std::pair<const std::string, T>*> order;
  order.reserve(map.size());
  for (const auto& entry : map) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  out.clear();
  out.reserve(order.size());
  for (const auto* entry : order) out.emplace_back(entry->first, entry->second);
}

}  // namespace backtest_result_detail

BacktestResult BacktestResult::of(const std::unordered_map<std::string, double>& statistics,
                                  const std::unordered_map<std::string, CustomMetric>& custom_metrics,
                                  const std::vector<AppliedCorporateAction>& corporate_actions) {
  BacktestResult result;
  {
    std::vector<std::pair<std::string, double>> entries;
    backtest_result_detail::assign_by_name(entries, statistics);
    result.statistics = StatisticsRow(entries);
  }
  backtest_result_detail::assign_by_name(result.custom_metrics, custom_metrics);
  result.corporate_actions.reserve(corporate_actions.size());
  for (const AppliedCorporateAction& applied : corporate_actions) {
    result.corporate_actions.push_back(AppliedCorporateActionReport::of(applied));
  }
  return result;
}

const double* BacktestResult::statistic(std::string_view name) const {
  return statistics.find(name);
}

std::string rfc3339_with_offset(UtcDateTime time) {
  std::string text = format_rfc3339_utc(time);
  if (!text.empty() && text.back() == 'Z') {
    text.pop_back();
    text += "+00:00";
  }
  return text;
}

std::string backtest_result_json(const BacktestResult& result) {
  std::string text;
  quenlor::codec::JsonTextWriter out(text);
  write_backtest_result(out, result);
  return text;
}

void write_backtest_result(quenlor::codec::JsonTextWriter& out, const BacktestResult& result) {
  out.begin_object();
  for (const auto& [name, value] : result.statistics) {
    out.key(name);
    out.float64(value);
  }
  if (!result.custom_metrics.empty()) {
    out.key("customMetrics");
    out.begin_object();
    for (const auto& [name, metric] : result.custom_metrics) {
      out.key(name);
      out.begin_object();
      out.key("value");
      out.float64(metric.value);
      out.key("decimals");
      out.int64(metric.decimals);
      out.end_object();
    }
    out.end_object();
  }
  if (!result.corporate_actions.empty()) {
    out.key("CorporateActions");
    out.begin_array();
    for (const AppliedCorporateActionReport& action : result.corporate_actions) {
      out.begin_object();
      out.key("symbol");
      out.string(action.symbol);
      out.key("effectiveAt");
      out.string(action.effective_at);
      out.key("factor");
      out.float64(action.factor);
      out.key("source");
      out.string(action.source);
      out.key("positionsAdjusted");
      out.uint64(action.positions_adjusted);
      out.key("sharesBefore");
      out.uint64(action.shares_before);
      out.key("sharesAfter");
      out.uint64(action.shares_after);
      out.end_object();
    }
    out.end_array();
  }
  out.end_object();
}

}  // namespace zir
