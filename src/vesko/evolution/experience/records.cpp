/*
 * Turns one parent-to-child step into a record, deriving the score change, its percentage and a
 * line diff from the two scripts and their metrics. ImprovementRecord::make calls the diff and
 * percentage helpers; sorting and truncation stand apart, for callers that keep lists of records
 * or shorten scripts beforehand. Nothing here holds state between calls.
 */
#include "vesko/evolution/experience/records.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/codec/utf8.h"
#include "vesko/evolution/text.h"
#include "vesko/evolution/total_order.h"

namespace vesko::evolution::experience {

void sort_largest_first(std::vector<ImprovementRecord>& records) {
  // Comparing keys instead of the raw doubles keeps the order consistent when a score is NaN,
  // which std::stable_sort needs from its comparator.
  std::stable_sort(records.begin(), records.end(), [](const ImprovementRecord& a, const ImprovementRecord& b) {
    return total_order_key(a.score_improvement) > total_order_key(b.score_improvement);
  });
}

double improvement_percentage(double parent_score, double child_score) noexcept {
  const double change = child_score - parent_score;
  // Dividing by the magnitude keeps the sign of the change: -2 to -1 gives 1 / 2 * 100 = 50, not
  // -50. A NaN parent fails this test and the next, so it yields 0.
  if (std::fabs(parent_score) > 1e-10) return change / std::fabs(parent_score) * 100.0;
  return change > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

std::optional<std::string> line_diff(std::string_view parent, std::string_view child) {
  if (parent == child) return std::nullopt;
  const std::vector<std::string_view> before = text::split_lines(parent);
  const std::vector<std::string_view> after = text::split_lines(child);
  std::string diff;
  bool any = false;
  const auto emit = [&](std::string_view marker, std::string_view line) {
    if (any) diff.push_back('\n');
    any = true;
    diff.append(marker).append(line);
  };
  for (std::size_t i = 0; i < std::max(before.size(), after.size()); ++i) {
    // A side that has run out counts as an empty line, so extra blank lines at the end show
    // nothing. Pairing is by index alone: one line inserted at the top shifts all later pairs.
    const std::string_view old_line = i < before.size() ? before[i] : std::string_view();
    const std::string_view new_line = i < after.size() ? after[i] : std::string_view();
    if (old_line == new_line) continue;
    if (!old_line.empty()) emit("- ", old_line);
    if (!new_line.empty()) emit("+ ", new_line);
  }
  if (!any) return std::nullopt;
  return diff;
}

std::string truncate_content(std::string_view script, std::size_t limit) {
  if (script.size() <= limit) return std::string(script);
  // The marker comes on top of the limit, so a cut at 500 bytes can return up to 515.
  std::string out(quenlor::codec::utf8_prefix(script, limit));
  out.append("... [truncated]");
  return out;
}

ImprovementRecord ImprovementRecord::make(const Uuid& id, WallTime timestamp, const Uuid& parent_id,
                                          const Uuid& child_id, std::uint64_t generation, std::string parent_content,
                                          std::string child_content, traits::EvaluationMetrics parent_metrics,
                                          traits::EvaluationMetrics child_metrics) {
  ImprovementRecord record;
  record.id = id.to_string();
  record.parent_id = parent_id;
  record.child_id = child_id;
  record.generation = generation;
  // Must run before the two scripts are moved into the record.
  record.diff = line_diff(parent_content, child_content);
  record.parent_content = std::move(parent_content);
  record.child_content = std::move(child_content);
  record.score_improvement = child_metrics.primary_score - parent_metrics.primary_score;
  // Qualified because the data member of the same name hides the free function here.
  record.improvement_percentage = experience::improvement_percentage(parent_metrics.primary_score, child_metrics.primary_score);
  record.parent_metrics = std::move(parent_metrics);
  record.child_metrics = std::move(child_metrics);
  record.timestamp = RecordTime{timestamp};
  return record;
}

std::map<std::string, MetricDirection> default_metric_directions() {
  std::map<std::string, MetricDirection> directions;
  for (const char* name : {"loss", "error", "mse", "mae", "rmse", "cost", "cpa", "cpc", "latency", "turnover",
                           "volatility", "risk"}) {
    directions.emplace(name, MetricDirection::LowerIsBetter);
  }
  directions.emplace("max_drawdown", MetricDirection::HigherIsBetter);
  directions.emplace("drawdown", MetricDirection::HigherIsBetter);
  return directions;
}

}  // namespace vesko::evolution::experience
