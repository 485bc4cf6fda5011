#pragma once
// Instrument hours: what the engine asks of an instrument's market when it
// requests bars and cuts them into sessions. The evaluation context and the
// zir tool both take session zones from here, so the same ticker gets the
// same session layout wherever it is run. Zones, regular sessions and the
// per-bar session masks are the built-in market calendars'
// (market_calendar.h), which this header brings along.
//
// Nothing here fails.
#include <optional>
#include <string>
#include <string_view>

#include "zir/instruments/market_calendar.h"
#include "zir/market/ticker.h"

namespace zir {

// The zone of every request for a ticker's own bars, whether it is loaded
// alone or in a batch, so that both find one cache entry (and a provider
// that caches by request reads the ticker once): the venue's zone
// (get_contract_timezone), nothing when it is not known.
std::optional<std::string> request_zone(const Ticker& ticker);

// The zone in which the sessions of a ticker's bars are cut: the zone the
// bars were requested in when the request named one, else the zone of the
// instrument's venue (get_contract_timezone); nothing (sessions in UTC) when
// neither is known.
std::optional<std::string> session_zone(const Ticker& ticker, const std::optional<std::string>& request_zone);

}  // namespace zir
