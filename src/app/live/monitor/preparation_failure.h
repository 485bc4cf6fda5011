#pragma once
// A chart session whose preparation fails is not left starting: the text
// is kept on the chart, the status becomes error, and both the session list
// ("live-session-status" with the text) and the chart view ("grafyn:series"
// {"sessionId","symbol","provider","timeframe","live":false,
// "preparationError"}, no "price") are told.
//
// grafyn_history_failure: from the history results of the chart's symbols
// (paired in order; extra entries of the longer list ignored):
//   "Grafyn preparation failed ({context}): {label}: {error}; {label}: provider returned no completed history"
// none when every symbol has bars.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/live/monitor/grafyn_chart.h"
#include "app/live/supervisor/session_records.h"
#include "common/async/async_locked.h"
#include "zir/market/bar.h"

namespace quenlor::app {

class App;

inline constexpr std::string_view kNoCompletedHistory = "provider returned no completed history";

// One symbol's history: its bars, or the failure's text.
using HistoryResult = std::variant<std::vector<zir::Bar>, std::string>;

std::optional<std::string> grafyn_history_failure(const std::vector<HistoryResult>& results,
                                                  const std::vector<GrafynSymbol>& symbols, std::string_view context);

boost::asio::awaitable<void> fail_grafyn_preparation(App& app, std::string session_id, std::string message,
                                                     GrafynChart& chart, async::AsyncLocked<LiveSessionStatus>& status,
                                                     LiveSessionDescriptor descriptor);

}  // namespace quenlor::app
