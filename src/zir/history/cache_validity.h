#pragma once
// Until when a freshly stored bar series may be served from the shared
// cache without asking its provider again, by the built-in market hours
// (zir/instruments/market_calendar.h: the zone, open and close of the ticker's
// market; Monday to Friday are trading days). Providers take the rule as a
// CacheValidityResolver, so a rule that knows published trading sessions can
// stand in for it.
//
//   Daily, Weekly, Monthly  the close of the first weekday after the local
//                           date of the last bar
//   intraday                the opening of the next session when the last
//                           bar lies before it; inside a session the earlier
//                           of its close and the last bar plus one bar; the
//                           next 14 local dates are searched
//
// Errors: InterpreterError, Runtime variant:
//   "Failed to resolve fallback intraday cache validity for {ticker} at {t}"

#include <functional>
#include <optional>
#include <string>

#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

// (ticker, the caller's zone name, time of the last bar, bar size) -> instant.
using CacheValidityResolver =
    std::function<UtcDateTime(const Ticker&, const std::optional<std::string>&, UtcDateTime, BarSize)>;

UtcDateTime builtin_cache_valid_until(const Ticker& ticker, const std::optional<std::string>& zone,
                                      UtcDateTime last_bar, BarSize bar_size);

}  // namespace zir
