#pragma once
// Log spans of the context's data side, at debug level: which batch, which
// ticker and which provider fetch a run was in when something went slow or
// wrong. The fields are only rendered when debug logging is on.
#include <optional>
#include <string_view>

#include "common/log/log.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir::data_log {

using OptionalSpan = std::optional<quenlor::log::Span>;

// "<name> begin bar_size=... start_date=... end_date=..." (and ticker= when given).
inline void open_window_span(OptionalSpan& span, std::string_view name, BarSize bar_size, UtcDateTime start,
                             UtcDateTime end, const Ticker* ticker = nullptr) {
  if (!quenlor::log::enabled(quenlor::log::Level::debug)) return;
  const std::string size = bar_size.to_string();
  const std::string from = format_rfc3339_utc(start);
  const std::string to = format_rfc3339_utc(end);
  if (ticker != nullptr) {
    span.emplace(name, quenlor::log::Fields{
                           {"ticker", ticker->to_string()}, {"bar_size", size}, {"start_date", from}, {"end_date", to}});
  } else {
    span.emplace(name, quenlor::log::Fields{{"bar_size", size}, {"start_date", from}, {"end_date", to}});
  }
}

// "data_provider begin stage=get_ticker_data symbol=..." around one provider fetch.
inline void open_provider_span(OptionalSpan& span, const Ticker& ticker) {
  if (!quenlor::log::enabled(quenlor::log::Level::debug)) return;
  span.emplace("data_provider", quenlor::log::Fields{{"stage", "get_ticker_data"}, {"symbol", ticker.to_string()}});
}

}  // namespace zir::data_log
