#pragma once
// Small rules the chart and dashboard commands share.
//
// Exploration rows and their history: a row's key is its "Date" text (or
// the "data" text of a "Date" object; no key without one, or when empty)
// with its "Ticker" text likewise (empty when absent). Merging keeps every
// current row, appends each history row whose key is new (first one wins),
// reshaped to the columns (null for a missing cell, other members
// dropped), then sorts all rows stably: date descending, ticker ascending,
// bytewise; rows without a key last. This order is the exploration table's.
//
// grafyn_history_start: the start of a live chart's intraday history: the
// recorded backtest start ("backtest_arguments" -> "start_date", RFC 3339 or
// "%Y-%m-%d", not after the end) or the end minus the bar size's default
// look-back (not before the fallback start), less the script's warm-up
// (floor((7h + 4) / 5) + 3 days for an intraday look-back of h >= 1 days),
// never before the end minus 400 days: there the floor is returned and a
// warning logged. Daily and longer bars: the fallback start unchanged.
//
// selected_grafyn_symbol: the first of "selectedSymbol", "selected_symbol",
// "activeSymbol", "active_symbol" present at the top (else in
// "dataSourceConfig"), a text, trimmed, matched ASCII case-insensitively
// against the list; the list's spelling.
//
// canonicalize_json_numbers: common/codec/json_numbers.h.
// Nothing here fails.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/codec/json_numbers.h"
#include "common/codec/json_value_codec.h"
#include "zir/market/bar_size.h"
#include "zir/market/utc_time.h"

namespace quenlor::app {

class App;

using codec::canonicalize_json_numbers;

inline constexpr std::string_view kGrafynHistoryCappedText =
    "Grafyn monitor history capped; the recorded backtest window exceeds the intraday limit";

std::optional<std::pair<std::string, std::string>> explore_row_key(const codec::JsonValue& row);
// The exploration rows' order (see above), stable.
void sort_explore_rows(std::vector<codec::JsonValue>& rows);
void merge_history_into_rows(const std::vector<std::string>& columns, std::vector<codec::JsonValue>& rows,
                             std::vector<codec::JsonValue> history);
// With the dashboard history of `dashboard_id` (nothing for an empty id,
// no columns or no "Date" column).
void merge_dashboard_history_rows(const App& app, std::string_view dashboard_id,
                                  const std::vector<std::string>& columns, std::vector<codec::JsonValue>& rows);

// The default look-back of an intraday bar size, in seconds.
std::int64_t default_lookback_seconds(zir::BarSize bar_size) noexcept;
zir::UtcDateTime grafyn_history_start(const codec::JsonValue& request, std::string_view script, zir::BarSize bar_size,
                                      zir::UtcDateTime fallback_start, zir::UtcDateTime end);
// The same with the script's look-back in days given (tests, callers that
// have it).
zir::UtcDateTime grafyn_history_start_with_lookback(const codec::JsonValue& request, std::int64_t lookback_days,
                                                    zir::BarSize bar_size, zir::UtcDateTime fallback_start,
                                                    zir::UtcDateTime end);

std::optional<std::string> selected_grafyn_symbol(const codec::JsonValue& request,
                                                  const std::vector<std::string>& symbols);

}  // namespace quenlor::app
