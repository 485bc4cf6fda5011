#pragma once
// What a realtime reader makes of one published message: the ticks it
// carries for its subscription, as the "realtime:tick" events the views get.
//
// Event payload, keys in this order: {"subscriptionId", "provider" ("tws"
// or "futu"), "time" (whole seconds since 1970 UTC, 0 when unknown),
// "price", "size" (traded size, or the Futu volume increment), "tickType"
// ("Last" or "AllLast"; "RT" for Futu)}; a price or size that is not finite
// is null.
//
// TWS ("ibtws:ticks:by_tick", every subscription's ticks): a message whose
// JSON is not one object with its own "reqId" (an integer) is dropped, and
// so is a "tickType" other than exactly "Last" or "AllLast" (BidAsk and
// MidPoint come on the same topic); no "tickType", or one that is no text,
// is "Last". "time" an integer that fits 64 bits (else 0); "price" a number
// (else 0); "size" the decimal in a text ("100"; a number, or text that
// does not read, is 0). Only top-level members count; of a repeated key the
// last one. The first tick a filter accepts logs "TWS tick-by-tick first
// tick for '{id}' (reqId={n}) time={t} price={p}".
//
// Futu ("futu:quote:rt", every security's minute data): used only with
// "ok" true; the rows the first of /data/s2c/rtList, /data/s_2c/rtList,
// /data/s2c/rt_list, /data/s_2c/rt_list that exists; when
// /data/s2c/security (else /data/s_2c/security) exists, its "code" must be
// the subscription's byte for byte. A row: "price" and "volume" numbers
// (else 0); its time "timestamp" when a number (cut toward zero), else
// parse_futu_time of "time"; its size the volume minus the last row's when
// there was one and the volume did not fall, else 0 (the filter keeps the
// last volume across messages).
//
// parse_futu_time: "%Y-%m-%d %H:%M:%S" read as UTC, the seconds since
// 1970; 0 for a text that does not read so (whole text).
//
// Nothing here fails: what cannot be read is dropped or defaulted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::app {

struct RealtimeTickEvent {
  std::string subscription_id;
  std::string provider;
  std::int64_t time = 0;
  double price = 0;
  double size = 0;
  std::string tick_type;

  bool operator==(const RealtimeTickEvent&) const = default;
};

inline constexpr std::string_view kRealtimeTickEvent = "realtime:tick";
inline constexpr std::string_view kTwsTickTopic = "ibtws:ticks:by_tick";
inline constexpr std::string_view kFutuRtTopic = "futu:quote:rt";

codec::JsonValue tick_event_payload(const RealtimeTickEvent& event);

std::int64_t parse_futu_time(std::string_view text);

class TwsTickFilter {
 public:
  TwsTickFilter(std::string subscription_id, std::int32_t req_id);
  // The event of one message's JSON text, or nothing when it is dropped.
  std::optional<RealtimeTickEvent> accept(std::string_view json_text);

 private:
  std::string subscription_id_;
  std::int32_t req_id_;
  bool seen_first_ = false;
};

class FutuRtFilter {
 public:
  FutuRtFilter(std::string subscription_id, std::string code);
  // The events of one message's rows, in row order (empty when dropped).
  std::vector<RealtimeTickEvent> accept(std::string_view json_text);

 private:
  std::string subscription_id_;
  std::string code_;
  std::optional<double> last_volume_;
};

}  // namespace quenlor::app
