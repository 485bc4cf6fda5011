#pragma once
// The realtime reader threads: one per subscription, each with a
// subscriber socket of its own on the publish port of its bridge, turning
// the messages of its subscription into "realtime:tick" events
// (tick_events.h).
//
// Set-up: a subscriber socket on the process-wide ZeroMQ context,
// connected to "tcp://localhost:{pub port}", subscribed to the reader's
// topic ("ibtws:ticks:by_tick", "futu:quote:rt"), a receive time-out of
// 1000 ms; then "TWS tick-by-tick subscriber started for '{id}'
// (reqId={n})" or "Futu RT subscriber started for '{id}' (reqId={n},
// {market}.{code})". A failing step logs (error) "Failed to create ZMQ SUB
// socket for TWS ticks: {e}" / "... for Futu RT: {e}", "Failed to connect
// ZMQ SUB socket: {e}", "Failed to set ZMQ subscription: {e}" or "Failed to
// set rcvtimeo: {e}" and ends the reader.
//
// Loop: the stop flag is read before each receive (set: "... subscriber
// cancelled for '{id}'" and the loop ends); a receive that times out goes
// round again; another receive error logs "ZMQ recv error in TWS tick
// subscriber: {e}" / "ZMQ recv error in Futu RT subscriber: {e}" and ends
// the loop. A message of fewer than two frames is dropped; the second frame
// is the JSON text. Each event is emitted at once ("Failed to emit
// realtime:tick event: {e}" when the views refuse it). At the end "...
// subscriber exiting for '{id}'", and the socket closes. A stop is seen
// within one receive time-out plus the handling of one message.
//
// The reader never touches the registry; it counts itself on the gauge
// until its body ends.

#include <cstdint>
#include <memory>
#include <string>

#include "app/realtime/stream_state.h"

namespace quenlor::app {

inline constexpr int kReaderReceiveTimeoutMs = 1000;

struct ReaderContext {
  std::shared_ptr<TickSink> sink;
  std::shared_ptr<ReaderGauge> gauge;
  std::string subscription_id;
  StopFlag stop;
  std::int32_t req_id = 0;
  std::uint16_t pub_port = 0;
  // Futu only.
  std::string futu_code;
  std::string futu_market;
};

// The bodies of the reader threads (run on the calling thread).
void run_tws_reader(const ReaderContext& context);
void run_futu_reader(const ReaderContext& context);

// The reader started on a thread of the registry's (counted on its gauge
// from before the start); the thread's failure text otherwise.
Result<ReaderThread, std::string> subscribe_tws(RealtimeStreamState& registry, ReaderContext context);
Result<ReaderThread, std::string> subscribe_futu(RealtimeStreamState& registry, ReaderContext context);

}  // namespace quenlor::app
