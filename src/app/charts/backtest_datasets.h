#pragma once
// The chart datasets of a finished backtest: {"colnames","coltypes","data"}
// (type codes 0 number, 1 text, 2 time stamp in milliseconds since 1970 UTC,
// floored), built from its metrics object and its equity series. Nothing
// here fails: a missing or non-numeric metric reads "-", unusable days are
// skipped, fewer than two changes give an empty distribution.
//
// Fixed decimals are the exact value rounded to even at a tie
// (std::to_chars), never in exponent form: 0.00001 at four decimals is
// "0.0000".

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "zir/market/utc_time.h"

namespace quenlor::app {

inline constexpr std::string_view kPositiveColor = "#16a34a";
inline constexpr std::string_view kNegativeColor = "#dc2626";

// `value` with exactly `decimals` digits after the point.
std::string fixed_decimals(double value, int decimals);

// The member `name` of `metrics`: "{:.2}%" two decimals and "%", "{:.2}"
// two decimals, any other pattern the plain shortest form; "-" when the
// member is absent or not a number.
std::string format_metric_value(const codec::JsonValue& metrics, std::string_view name, std::string_view pattern);

// Milliseconds since 1970-01-01 UTC, floored.
std::int64_t timestamp_millis(zir::UtcDateTime time) noexcept;

// The eight headline rows of the summary card.
codec::JsonValue metrics_to_summary_dataset(const codec::JsonValue& metrics);

// The pairs whose UTC day lies within [start's day, end's day]; both lists
// unchanged when the window ends before it starts or either is empty.
std::pair<std::vector<zir::UtcDateTime>, std::vector<double>> trim_equity_series_to_date_range(
    const std::vector<zir::UtcDateTime>& dates, const std::vector<double>& values, zir::UtcDateTime start,
    zir::UtcDateTime end);
// Whether that trim would keep both lists as they are (a run's series
// mostly lies within its own window), so that they need no copy.
bool equity_series_within_date_range(const std::vector<zir::UtcDateTime>& dates, const std::vector<double>& values,
                                     zir::UtcDateTime start, zir::UtcDateTime end);

// {"__timestamp", "Equity"} rows, one per pair (the shorter list's length).
codec::JsonValue equity_curve_rows(const std::vector<zir::UtcDateTime>& dates, const std::vector<double>& values);
codec::JsonValue build_equity_curve_dataset(const std::vector<zir::UtcDateTime>& dates,
                                            const std::vector<double>& values);

// Daily percent changes, each row coloured by its sign, with the changes.
std::pair<codec::JsonValue, std::vector<double>> build_daily_pnl_percent_dataset(
    const std::vector<zir::UtcDateTime>& dates, const std::vector<double>& values);

// A Gaussian kernel density of the changes on 80 grid points from min - 15 %
// to max + 15 % of their span, bandwidth max(max(sd, 1e-6) * 1.06 *
// n^-0.2, 1e-4) (sd of the population). Each change's kernel is carried
// from its nearest grid point outwards by exact ratios, equal to the
// kernel worked out at every point within rounding (the sum's order at a
// point may differ from the changes' order).
codec::JsonValue build_daily_pnl_distribution_dataset(const std::vector<double>& changes);

// One float per value: numbers as they are, texts trimmed and parsed (0
// when they do not parse), anything else 0.
std::vector<double> read_numeric_series(const codec::JsonValue& values);

// `values` cut or stretched to `length` (the last value repeated, 0 for an
// empty list).
std::vector<double> normalize_numeric_series(std::vector<double> values, std::size_t length);

// The metrics table: one row per metrics member, numbers at four decimals,
// anything else "-".
codec::JsonValue build_metrics_table_dataset(const codec::JsonValue& metrics);

// The trades table around the producer's rows.
codec::JsonValue build_trades_table_dataset(codec::JsonValue rows, std::string_view timeframe, bool intraday);

const std::vector<std::string>& trades_table_columns();

// The same datasets as compact JSON text appended to `out`, written
// directly (the run commands store these texts; the values above are read
// back from them, so both are always alike). The trades table takes its
// rows as the JSON text of an array.
void append_summary_dataset(std::string& out, const codec::JsonValue& metrics);
void append_equity_curve_dataset(std::string& out, const std::vector<zir::UtcDateTime>& dates,
                                 const std::vector<double>& values);
// The daily percent changes alone, as the daily P&L dataset has them.
std::vector<double> daily_pnl_changes(const std::vector<zir::UtcDateTime>& dates, const std::vector<double>& values);
// The daily percent changes.
std::vector<double> append_daily_pnl_percent_dataset(std::string& out, const std::vector<zir::UtcDateTime>& dates,
                                                     const std::vector<double>& values);
void append_daily_pnl_distribution_dataset(std::string& out, const std::vector<double>& changes);
void append_metrics_table_dataset(std::string& out, const codec::JsonValue& metrics);
void append_trades_table_dataset(std::string& out, std::string_view rows_json, std::string_view timeframe,
                                 bool intraday);
// The same in two parts, for a writer that appends the rows itself
// between them.
void open_trades_table_dataset(std::string& out);
void close_trades_table_dataset(std::string& out, std::string_view timeframe, bool intraday);

}  // namespace quenlor::app
