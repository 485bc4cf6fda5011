#pragma once
// The chart of one symbol of a live chart from a bar snapshot (the bars a
// live runner holds, per ticker): build_symbol_chart_payload over an
// in-memory provider of the whole snapshot (so that the script's Foreign
// reads find the other symbols), from the ticker's first bar to its last
// bar plus one day. No payload when the snapshot holds no bar of the
// ticker, or when the provider cannot be built (logged as the warning
// "chart payload: in-memory provider build failed", symbol, error), besides
// build_symbol_chart_payload's own cases. Blocks like that builder: call it
// from a blocking thread.
//
// Nothing here throws but std::bad_alloc.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/charts/symbol_chart.h"
#include "common/codec/json_value_codec.h"
#include "zir/market/bar.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace quenlor::app {

// Bars per ticker, each list in time order.
using BarSnapshot = std::unordered_map<zir::Ticker, std::vector<zir::Bar>>;

// The analysis window of a ticker's bars: its first bar's time to its last
// bar's time plus 86,400 seconds; none without bars.
std::optional<std::pair<zir::UtcDateTime, zir::UtcDateTime>> chart_window_of(const std::vector<zir::Bar>& bars);

// build_symbol_chart_payload's signature, so that callers may put another
// builder in its place.
using SymbolChartBuilder = std::function<std::optional<codec::JsonValue>(
    const zir::Ticker&, const GrafynChartScript&, std::shared_ptr<zir::DataProvider>, std::string_view,
    std::string_view, zir::UtcDateTime, zir::UtcDateTime, zir::BarSize)>;

std::optional<codec::JsonValue> build_active_chart_payload(const GrafynChartScript& chart_script,
                                                           std::string_view strategy_script, const zir::Ticker& ticker,
                                                           std::string_view symbol, const BarSnapshot& snapshot,
                                                           zir::BarSize bar_size,
                                                           const SymbolChartBuilder& builder = {});

}  // namespace quenlor::app
