#pragma once
// Broker status alerts: a status of "tws" or "futu" that stood for the
// settle time is judged once against the broker's track. A problem
// ("degraded", "disconnected") is announced only after the broker has
// settled as "connected" once, and each condition only once; the next
// settled "connected" announces the restoration and re-arms it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/status/broker_table.h"
#include "app/trade_alerts/fill_alerts.h"

namespace quenlor::app::trade_alerts {

// How long a changed status must stand before it is judged.
inline constexpr std::chrono::seconds kBrokerSettle{6};

// Updates the track's alerted key and connected flag; the alert to raise, if any.
std::optional<TradeAlert> settled_broker_alert(BrokerTrack& track, std::string_view broker_id,
                                               std::string_view status, const std::optional<std::string>& detail);

}  // namespace quenlor::app::trade_alerts
