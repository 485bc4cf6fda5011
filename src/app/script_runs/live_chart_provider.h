#pragma once
// The bars a live chart sends with a portfolio chart request, and the
// in-memory data provider that serves them to the run instead of history.
//
// live_chart_bars_from_params: the array under the first present key of
// "livePriceBars", "live_price_bars", "liveBars", "live_bars" (a first
// present key whose value is not an array gives no bars; later keys are
// not read), each element read by parse_live_chart_bar (unreadable ones
// dropped), sorted by time (stably) and with every bar at the time of the
// bar before it dropped (the first one supplied stays).
//
// parse_live_chart_bar, an object; for each field the first present key
// decides, even when its value is unusable:
//   time    "Date", "date", "time", "t": an integer is milliseconds since
//           1970, a decimal number seconds (cut toward zero to the
//           millisecond), a text RFC 3339 (any offset) or "%Y-%m-%d" at
//           midnight UTC; anything else, or an instant outside the
//           calendar, gives nothing
//   prices  "Open"/"open"/"o", "High"/"high"/"h", "Low"/"low"/"l",
//           "Close"/"close"/"c": a number, or a text of a decimal number;
//           missing, another type, unreadable or not finite: nothing
//   volume  "Volume"/"volume"/"v" read the same way, but 0 when missing or
//           unreadable, raised to 0 when negative or NaN, cut toward zero,
//           at most the largest 64-bit integer
//
// live_chart_simulation_window: the bars to run and the window. Daily and
// longer: all bars, from the first bar to the earlier of the end and the
// last bar (never before the first). Intraday: the warm-up start is the
// start's UTC date moved back one weekday per day of the script's
// IntradayLookbackDays (Saturdays and Sundays stepped over), at the
// start's time of day; bars before it are dropped, and the window runs
// from the later of the start and the first bar kept to the earlier of
// the end and the last bar; when no bar lies at or after the warm-up
// start, or every bar lies before the start, all bars from the first to
// the last.
//
// live_chart_universe: the ticker and symbol at the position of the first
// symbol equal to the selected one (trimmed, ASCII case ignored), each as
// a list of one; otherwise the lists as given.
//
// build_live_chart_data_provider: a LiveChartDataProvider
// (zir/market/in_memory_providers.h) of the tickers, plus a symbol ticker
// of the trimmed chart symbol when it is not listed, over one series of
// the bars. Errors: AppError "No valid live chart bars supplied" and the
// series builder's text.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "zir/market/bar.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {
class DataProvider;
}

namespace quenlor::app {

// One supplied bar: its start, four finite prices, a volume of at least 0.
using LiveChartBar = zir::Bar;

std::vector<LiveChartBar> live_chart_bars_from_params(const codec::JsonValue& params);
std::optional<LiveChartBar> parse_live_chart_bar(const codec::JsonValue& element);

struct LiveChartWindow {
  std::vector<LiveChartBar> bars;
  zir::UtcDateTime start{};
  zir::UtcDateTime end{};
};
LiveChartWindow live_chart_simulation_window(std::vector<LiveChartBar> bars, std::string_view script,
                                             zir::BarSize bar_size, zir::UtcDateTime start, zir::UtcDateTime end);

struct LiveChartUniverse {
  std::vector<zir::Ticker> tickers;
  std::vector<std::string> symbols;
};
LiveChartUniverse live_chart_universe(std::vector<zir::Ticker> tickers, std::vector<std::string> symbols,
                                      const std::optional<std::string>& selected);

std::shared_ptr<zir::DataProvider> build_live_chart_data_provider(std::vector<zir::Ticker> tickers,
                                                                  std::string_view chart_symbol,
                                                                  std::vector<LiveChartBar> bars,
                                                                  zir::BarSize bar_size);

}  // namespace quenlor::app
