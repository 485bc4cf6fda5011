/*
 * Decides how long a stored bar series stays valid by handing daily and longer bars to the
 * market-close rule and intraday bars to the session rule.
 */
#include "zir/history/cache_validity.h"

#include "zir/instruments/cache_validity.h"
#include "zir/instruments/market_calendar.h"

namespace zir {

UtcDateTime builtin_cache_valid_until(const Ticker& ticker, const std::optional<std::string>& zone_name,
                                      UtcDateTime last_bar, BarSize bar_size) {
  // The built-in calendar's answer, without asking the trading-hours service.
  const std::optional<std::string_view> zone =
      zone_name ? std::optional<std::string_view>(*zone_name) : std::nullopt;
  if (!bar_size.is_intraday()) return fallback_next_market_close(ticker, zone, last_bar);
  // Only this rule needs the bar's length, to reach past last_bar.
  return fallback_intraday_cache_valid_until(ticker, zone, last_bar, intraday_bar_extension(bar_size));
}

}  // namespace zir
