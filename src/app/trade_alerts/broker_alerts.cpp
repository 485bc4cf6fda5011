/*
 * Turns a settled broker status into at most one alert, taking names and clips from a small
 * per-broker table. The caller's track is the only state kept between calls: was_connected lets
 * problem alerts through, and alerted_key remembers the last condition announced. Calls for one
 * broker must therefore come in order, on the same track.
 */
#include "app/trade_alerts/broker_alerts.h"

#include "app/trade_alerts/alert_text.h"

namespace quenlor::app::trade_alerts {
namespace {

using text::replaced;
using text::trimmed;

struct BrokerNames {
  const char* name;
  const char* long_name;
  AlertClip disconnected;
  AlertClip degraded;
  AlertClip restored;
};

// An unknown broker id yields nothing, which makes settled_broker_alert return before it touches
// the track.
std::optional<BrokerNames> names_of(std::string_view broker_id) {
  if (broker_id == "tws") {
    return BrokerNames{"IB TWS", "Interactive Brokers", AlertClip::TwsDisconnected, AlertClip::TwsDegraded,
                       AlertClip::TwsRestored};
  }
  if (broker_id == "futu") {
    return BrokerNames{"Futu OpenD", "Futu", AlertClip::FutuDisconnected, AlertClip::FutuDegraded,
                       AlertClip::FutuRestored};
  }
  return std::nullopt;
}

constexpr std::string_view kStalled = "Market data stream stalled";

// Rewords a message for the voice: a stall loses its stream text, and "Data farm(s) broken: x"
// becomes "Data farm broken: x". The "IB↔TWS" pair must be replaced before the bare arrow, or its
// longer wording would never match. Final full stops go because the caller appends its own.
std::string spoken_detail(const std::string& message) {
  if (message.starts_with(kStalled)) return std::string(kStalled);
  std::string out = replaced(message, "IB↔TWS", "Interactive Brokers to T W S");
  out = replaced(out, "↔", " to ");
  out = replaced(out, "farm(s)", "farm");
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

}  // namespace

std::optional<TradeAlert> settled_broker_alert(BrokerTrack& track, std::string_view broker_id,
                                               std::string_view status, const std::optional<std::string>& detail) {
  const auto names = names_of(broker_id);
  if (!names) return std::nullopt;
  const std::string name = names->name;
  const std::string long_name = names->long_name;
  if (status == "connected") {
    track.was_connected = true;
    if (!track.alerted_key) return std::nullopt;
    track.alerted_key.reset();
    return TradeAlert{name + " restored", name + " is connected and healthy again.",
                      long_name + " connection is restored.", AlertSeverity::Success, names->restored};
  }
  // Statuses such as "connecting" leave the track as it is, so a problem already announced stays
  // announced through a reconnect.
  if (status != "degraded" && status != "disconnected") return std::nullopt;
  if (!track.was_connected) return std::nullopt;
  const std::string trimmed_detail = detail ? std::string(trimmed(*detail)) : std::string();
  // Stalls of different streams share the key "degraded:Market data stream stalled", so a change
  // of stream is not announced again.
  const std::string key = std::string(status) + ":" +
                          (trimmed_detail.starts_with(kStalled) ? std::string(kStalled) : trimmed_detail);
  if (track.alerted_key == key) return std::nullopt;
  track.alerted_key = key;
  if (status == "disconnected") {
    return TradeAlert{name + " disconnected",
                      name + " is disconnected. Live strategies on it receive no data and cannot send orders.",
                      "Attention. " + long_name + " is disconnected.", AlertSeverity::Danger, names->disconnected};
  }
  const std::string message = trimmed_detail.empty() ? std::string("Connection degraded") : trimmed_detail;
  return TradeAlert{name + " degraded", message,
                    "Attention. " + long_name + " connection problem. " + spoken_detail(message) + ".",
                    AlertSeverity::Warning, names->degraded};
}

}  // namespace quenlor::app::trade_alerts
