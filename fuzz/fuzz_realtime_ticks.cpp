// What the realtime readers take from a bridge's publish socket: any text
// as the second frame of a TWS tick-by-tick message or of a Futu minute
// push. The first byte picks the reader (even: TWS, odd: Futu), the rest is
// the text. Checks: no crash or sanitizer report; a TWS event is a trade
// tick ("Last" or "AllLast") of the reader's own subscription; Futu events
// are "RT" rows with sizes never negative (a volume that falls starts
// again); every event writes as a payload of its six keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/realtime/tick_events.h"

namespace {

void check_payload(const quenlor::app::RealtimeTickEvent& event) {
  const quenlor::codec::JsonValue payload = quenlor::app::tick_event_payload(event);
  if (payload.size() != 6 || payload["subscriptionId"] != event.subscription_id) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    quenlor::app::TwsTickFilter filter("s", 50001);
    if (const auto event = filter.accept(text)) {
      if (event->provider != "tws" || (event->tick_type != "Last" && event->tick_type != "AllLast")) std::abort();
      check_payload(*event);
    }
  } else {
    quenlor::app::FutuRtFilter filter("s", "AAPL");
    for (int round = 0; round < 2; ++round) {
      for (const auto& event : filter.accept(text)) {
        if (event.provider != "futu" || event.tick_type != "RT" || event.size < 0) std::abort();
        check_payload(event);
      }
    }
  }
  return 0;
}
