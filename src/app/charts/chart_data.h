#pragma once
// The chart data command: the dataset a chart draws, as compact JSON text.
// It computes nothing: a "runtime-<id>-..." chart or a data-source id names
// a cached dataset; any other chart gets the fixed sample for its kind (the
// id's text before the first "-") and "viz_type". A missing "ds-" dataset
// fails with "DASHBOARD_DATASET_MISSING:" + the id (the run's dataset was
// evicted or never stored); a missing runtime chart answers the empty
// dataset. Also the sample dashboards' command, and the bar index of a
// trade's time text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/charts/run_caches.h"
#include "zir/market/utc_time.h"

namespace quenlor::app {

inline constexpr std::string_view kEmptyChartDataset = R"({"colnames":[],"coltypes":[],"data":[]})";
inline constexpr std::string_view kDatasetMissingPrefix = "DASHBOARD_DATASET_MISSING:";

std::string chart_kind(std::string_view chart_id);

// A command's answer: its JSON text, or the failure's text.
struct TextAnswer {
    std::string text;
    bool ok = true;
    static TextAnswer failure(std::string text) { return {std::move(text), false}; }
};

TextAnswer get_chart_data(RunCaches& caches, std::string_view chart_id,
                                                const codec::JsonValue& form_data,
                                                const std::optional<std::string>& data_source_id);

TextAnswer get_dashboard_data(std::string_view kind, std::string_view id);

// The bar of a time text: the exact map's index, else the nearest bar (the
// lower index on a tie); 0 for an empty or unreadable text or no bars.
// Readings: RFC 3339 with an offset, then "%Y-%m-%dT%H:%M:%S",
// "%Y-%m-%d %H:%M:%S", "%Y-%m-%d", "%Y/%m/%d" (each as a date-time, then as
// a date at midnight UTC), the whole text matched.
// The nearest bar is found by halving when the bars' times ascend (equal
// times allowed), by a pass over them otherwise: the same answer.
std::size_t parse_any_ts_to_index(std::string_view text, const std::unordered_map<std::int64_t, std::size_t>& exact,
                                  const std::vector<zir::UtcDateTime>& bars);

// The same over bars looked at once, for many texts.
class BarIndex {
 public:
    explicit BarIndex(const std::vector<zir::UtcDateTime>& bars);
    std::size_t index_of(std::string_view text, const std::unordered_map<std::int64_t, std::size_t>& exact) const;
    // The nearest bar to a time in milliseconds (the lower index on a tie).
    std::size_t nearest(std::int64_t millis) const;

 private:
    std::vector<std::int64_t> millis_;  // each bar's time in whole milliseconds
    bool ascending_ = true;
};

// Milliseconds since 1970 of an instant, cut toward the past.
std::int64_t unix_millis(zir::UtcDateTime time);

}  // namespace quenlor::app
