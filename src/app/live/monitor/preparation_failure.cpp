/*
 * Turns failed preparation into one readable message and makes a message known to the session's
 * observers. The first function only builds text; the second stores a given text on the chart and
 * sets the status before it emits, so whoever reacts to an event finds the stored state already
 * matching it.
 */
#include "app/live/monitor/preparation_failure.h"

#include <algorithm>

#include "app/shell/app.h"

namespace quenlor::app {

// Symbols with bars are skipped. For A with bars, B with the error "timeout" and C with an empty
// list, the lines read "B: timeout; C: provider returned no completed history".
std::optional<std::string> grafyn_history_failure(const std::vector<HistoryResult>& results,
                                                  const std::vector<GrafynSymbol>& symbols, std::string_view context) {
  std::string lines;
  const std::size_t n = std::min(results.size(), symbols.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::string line;
    if (const auto* error = std::get_if<std::string>(&results[i])) {
      line = symbols[i].second + ": " + *error;
    } else if (std::get<std::vector<zir::Bar>>(results[i]).empty()) {
      line = symbols[i].second + ": " + std::string(kNoCompletedHistory);
    } else {
      continue;
    }
    if (!lines.empty()) lines += "; ";
    lines += line;
  }
  if (lines.empty()) return std::nullopt;
  return "Grafyn preparation failed (" + std::string(context) + "): " + lines;
}

boost::asio::awaitable<void> fail_grafyn_preparation(App& app, std::string session_id, std::string message,
                                                     GrafynChart& chart, async::AsyncLocked<LiveSessionStatus>& status,
                                                     LiveSessionDescriptor descriptor) {
  chart.set_preparation_error(message);
  {
    // The inner scope releases the status lock before the events go out, so it is not held while
    // they are emitted.
    auto held = co_await status.lock();
    *held = LiveSessionStatus::Error;
  }
  emit_session_status(app, session_id, LiveSessionStatus::Error, descriptor, message);
  codec::JsonValue payload = codec::JsonValue::object();
  payload["sessionId"] = session_id;
  payload["symbol"] = chart.active_symbol();
  payload["provider"] = chart.provider;
  payload["timeframe"] = chart.bar_size.to_string();
  payload["live"] = false;
  payload["preparationError"] = message;
  (void)app.emit("grafyn:series", payload);
}

}  // namespace quenlor::app
