#pragma once
// What the bridge clients' commands (zir tws, zir futu) share: one JSON line
// out, the history window of --bar-size, --from, --to, --rth and --adjust,
// the bars of a history, and a live subscription printed slice by slice.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "broker_subcommands.h"
#include "common/codec/json_value_codec.h"
#include "zir/market/data_provider.h"
#include "zir/market/ticker_data.h"

namespace zir_tool {

// The value as one line of JSON on standard output, flushed.
void print_json_line(const quenlor::codec::JsonValue& value);

// A decimal whole number of at least 1.
std::optional<std::size_t> positive_whole_number(const std::string& text);

// The request of --bar-size, --from, --to (required), --rth and --adjust
// none|split|split-dividend, its ticker left empty; or the usage problem.
std::variant<zir::DataRequest, std::string> history_window_request(const ToolOptions& options);

// [{"o","h","l","c","v","t"}, ...] in time order.
quenlor::codec::JsonValue history_bars_json(const zir::TickerData& data);

// subscribe --ticker T --bar-size S [--native] [--slices N] [--seconds S]:
// a line per slice {"timestamp","bars":{TEXT:BAR},"working_bars":{...}}
// (N slices, 1 unless given, or S seconds, 60 unless given), then
// unsubscribes. A feed that fails prints "zir {command}: " and its error
// (exit 1); a bad option goes to `usage`.
int run_live_subscription(zir::DataFeed& provider, const zir::Ticker& ticker, const ToolOptions& options,
                          std::string_view command, const std::function<int(const std::string&)>& usage);

}  // namespace zir_tool
