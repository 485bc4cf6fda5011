#pragma once
// The chart payload of an evaluated run: what the view's chart component
// draws of a script run over one ticker. It reads the run's context and
// evaluates nothing:
//
//   {"symbol": S,
//    "data": [one row per bar: "Date", the trace lanes' "~t<k>", "Volume",
//             then each plot's entries],
//    "config": {"plots": [descriptors], "traces": [descriptors]?},
//    "timezone": Z}
//
// Rows: "Date" is "%Y%m%d" of the UTC date for daily and longer bars, else
// "%Y%m%d %H:%M:%S " + the zone name, the time converted to that zone (an
// unknown name converts as UTC and is written as given). A trace lane's
// value is a number or null. "Volume" (the run's volume, when no plot is
// named "Volume" and the series covers every bar) is left out of a row
// whose value is not finite. A plot writes "Open"/"High"/"Low"/"Close"
// (named exactly "OHLC" or "Heikin Ashi"), "{name}_top"/"{name}_bot" (Area
// style over two-row data), "{name}_value"/"{name}_shape" (a shape plot)
// or "{name}" (64-bit floats as numbers, null when not finite; 64-bit
// integers as integers; other element types write nothing), then
// "{name}_color" ("#" + upper-case hex of at least six digits) for a
// per-bar colour.
//
// Plot descriptor: "data" (the row keys), "name", "colorHex" (a fixed
// colour, else null), "color" (the per-bar colour's row key, else null),
// "style" (the style flags' names in flag order), "xShift", "zOrder",
// "width". The volume plot, first when added: ["Volume"], "Volume", null,
// null, ["Histogram","OwnScale"], 0, 0, 1. Trace descriptor: "key"
// ("~t" + the count of lanes accepted before it), "name", "group", "kind"
// ("trace", "operand", "signal"), "signal", "combine" ("and", "or",
// "filter"), "color" (null when absent); a lane whose values do not cover
// the bars is dropped (logged at debug) and takes no key.
//
// Outcomes: a payload; nothing (no bars; unreadable dates, logged as the
// warning "chart payload: get_dates failed"); or an error text: a plot of
// 64-bit values shorter than the bars (the array's read error), an OHLC,
// Heikin Ashi, Area or shape plot whose data does not cover the bars
// ("Plot {name} does not cover {n} bars"), a per-bar colour that cannot be
// read as an integer ("Failed to get color value"). Callers treat an error
// as no payload; nothing here throws but std::bad_alloc.

#include <optional>
#include <string>
#include <string_view>

#include "common/codec/json_value_codec.h"
#include "zir/market/bar_size.h"

namespace zir {
class ZirContext;
class ZirInterpreter;
}  // namespace zir

namespace quenlor::app {

struct ChartPayloadOutcome {
  std::optional<codec::JsonValue> payload;
  std::optional<std::string> error;  // set when the payload could not be built
};

ChartPayloadOutcome build_chart_payload_from_interp(const zir::ZirContext& run, std::string_view symbol,
                                                    zir::BarSize bar_size, std::string_view timezone);
ChartPayloadOutcome build_chart_payload_from_interp(const zir::ZirInterpreter& run, std::string_view symbol,
                                                    zir::BarSize bar_size, std::string_view timezone);

}  // namespace quenlor::app
