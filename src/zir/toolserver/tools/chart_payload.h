#pragma once
// The chart sections of zir_analyze, built from a finished run's bar dates
// and plots:
//   "dates"   the bar times, RFC 3339 with "+00:00" (a fraction of a second
//             only when it is not zero)
//   "plots"   plot name -> the full series (numbers, or one array per row
//             of a matrix plot); NaN and infinities as null
//   "data"    one row per bar: "Date", then every chart column that reaches
//             that bar
//   "config"  {"plots": [metadata per plot]}: "data" (its column names),
//             "name", "colorHex", "color" (its colour column), "styles"
//             (sorted), "minValue", "maxValue", "xShift", "zOrder", "width"
// Columns: a plot named "OHLC" or "Heikin Ashi" (or a Candle plot of a
// [4, N] matrix) gives Open, High, Low, Close; an Area plot of a matrix
// gives {name}_top and {name}_bot; a shape plot {name}_value and
// {name}_shape; a per-bar colour adds {name}_color ("#RRGGBB" of the low 24
// bits: 255 -> "#0000FF", -1 -> "#FFFFFF"); any other plot one column
// named like it.
//
// Errors: ToolError, the whole conversion failing: "Failed to convert plot
// series to f64", "Failed to extract plot series as f64 matrix", "Failed to
// extract plot series as f64 vec", "Unsupported plot series rank: [d, ...]",
// "Failed to extract matrix plot data", "Failed to extract shape values",
// and the array library's text for an unreadable shape code or colour.
#include <vector>

#include "common/jsonrpc/jsonrpc.h"
#include "zir/market/utc_time.h"
#include "zir/records/plot_records.h"

namespace zir::toolserver {

using Json = quenlor::jsonrpc::Json;

struct ChartPayload {
  Json dates;   // array
  Json plots;   // object
  Json data;    // array
  Json config;  // object
};

ChartPayload build_chart_payload(const std::vector<UtcDateTime>& dates, const PlotMap& plots);

// "#RRGGBB" of the low 24 bits of a colour value.
std::string chart_color_hex(std::int64_t color);

}  // namespace zir::toolserver
