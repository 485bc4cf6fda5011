/*
 * Runs the receive loop that turns one subscription's bridge messages into tick events. Each
 * reader body builds its own filter and passes it, inside a lambda, to run_reader, which owns the
 * socket and loops until the stop flag or a receive error. The subscribe functions put such a body
 * on a registry thread through start_counted. The gauge goes up before the thread exists and comes
 * down as run_reader returns.
 */
#include "app/realtime/readers.h"

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/realtime/tick_events.h"
#include "common/log/log.h"
#include "zir/bridge/zmq_socket.h"

namespace quenlor::app {
namespace readers_detail {

using zir::bridge::Socket;
using zir::bridge::SocketKind;
using zir::bridge::ZmqStatus;

// What differs between the two readers.
struct ReaderKind {
  std::string_view topic;
  std::string_view create_failed;  // "Failed to create ZMQ SUB socket for ...: "
  std::string_view name;           // "TWS tick-by-tick" or "Futu RT"
  std::string_view recv_failed;    // "ZMQ recv error in ...: "
};

constexpr ReaderKind kTws{kTwsTickTopic, "Failed to create ZMQ SUB socket for TWS ticks: ", "TWS tick-by-tick",
                          "ZMQ recv error in TWS tick subscriber: "};
constexpr ReaderKind kFutu{kFutuRtTopic, "Failed to create ZMQ SUB socket for Futu RT: ", "Futu RT",
                           "ZMQ recv error in Futu RT subscriber: "};

// Counts the reader out however its body ends.
struct GaugeRelease {
  ReaderGauge* gauge;
  ~GaugeRelease() {
    // A null gauge is accepted for a body run directly; start_counted needs a real one.
    if (gauge != nullptr) gauge->ended();
  }
};

// A refused event is logged and dropped, and the reader carries on with the next one.
void emit_event(TickSink& sink, const RealtimeTickEvent& event) {
  if (const auto refused = sink.emit(kRealtimeTickEvent, tick_event_payload(event))) {
    log::error("Failed to emit realtime:tick event: " + *refused);
  }
}

// The skeleton both readers share; `handle` takes each message's JSON text.
void run_reader(const ReaderContext& context, const ReaderKind& kind, const std::string& started,
                const std::function<void(std::string_view)>& handle) {
  // Declared before the socket and so destroyed after it: once the gauge drops, this reader's
  // socket is already gone. It also covers the early returns below.
  GaugeRelease counted{context.gauge.get()};
  ZmqStatus status;
  Socket socket = Socket::open(SocketKind::Subscriber, status);
  if (!status.ok()) {
    log::error(std::string(kind.create_failed) + status.text());
    return;
  }
  if (status = socket.connect("tcp://localhost:" + std::to_string(context.pub_port)); !status.ok()) {
    log::error("Failed to connect ZMQ SUB socket: " + status.text());
    return;
  }
  if (status = socket.subscribe(kind.topic); !status.ok()) {
    log::error("Failed to set ZMQ subscription: " + status.text());
    return;
  }
  // Without a time-out, a quiet topic would block the receive for good and the stop flag would not
  // be read again.
  if (status = socket.set_receive_timeout(std::chrono::milliseconds(kReaderReceiveTimeoutMs)); !status.ok()) {
    log::error("Failed to set rcvtimeo: " + status.text());
    return;
  }
  log::info(started);
  std::vector<std::string> frames;
  for (;;) {
    // The acquire load pairs with the release stores made by whoever cancels the subscription.
    if (context.stop->load(std::memory_order_acquire)) {
      log::info(std::string(kind.name) + " subscriber cancelled for '" + context.subscription_id + "'");
      break;
    }
    status = socket.receive_message(frames);
    if (status.timed_out()) continue;
    if (!status.ok()) {
      log::error(std::string(kind.recv_failed) + status.text());
      break;
    }
    // This guards frames[1] below, which a message of one frame does not have.
    if (frames.size() < 2) continue;
    handle(frames[1]);
  }
  log::info(std::string(kind.name) + " subscriber exiting for '" + context.subscription_id + "'");
}

Result<ReaderThread, std::string> start_counted(RealtimeStreamState& registry, const ReaderContext& context,
                                                std::function<void()> body) {
  // Counted before the thread can run. If a quick reader ended first, ended() would leave the
  // count at 0, and the later started() would hold it at 1 for good.
  context.gauge->started();
  auto thread = registry.start_thread(std::move(body));
  // No body ran, so no GaugeRelease will undo the count.
  if (!thread) context.gauge->ended();
  return thread;
}

}  // namespace readers_detail

using namespace readers_detail;

void run_tws_reader(const ReaderContext& context) {
  TwsTickFilter filter(context.subscription_id, context.req_id);
  const std::string started = "TWS tick-by-tick subscriber started for '" + context.subscription_id +
                              "' (reqId=" + std::to_string(context.req_id) + ")";
  run_reader(context, kTws, started, [&](std::string_view text) {
    if (auto event = filter.accept(text)) emit_event(*context.sink, *event);
  });
}

void run_futu_reader(const ReaderContext& context) {
  FutuRtFilter filter(context.subscription_id, context.futu_code);
  const std::string started = "Futu RT subscriber started for '" + context.subscription_id +
                              "' (reqId=" + std::to_string(context.req_id) + ", " + context.futu_market + "." +
                              context.futu_code + ")";
  run_reader(context, kFutu, started, [&](std::string_view text) {
    // One Futu message can give several events, which go out in the filter's order.
    for (const RealtimeTickEvent& event : filter.accept(text)) emit_event(*context.sink, event);
  });
}

Result<ReaderThread, std::string> subscribe_tws(RealtimeStreamState& registry, ReaderContext context) {
  // The thread owns this copy, as the caller's context may be gone long before the reader ends.
  // Sink, gauge and stop flag remain shared through their pointers. The copy is not const, so the
  // capture can move it.
  ReaderContext copy = context;
  return start_counted(registry, context, [copy = std::move(copy)] { run_tws_reader(copy); });
}

Result<ReaderThread, std::string> subscribe_futu(RealtimeStreamState& registry, ReaderContext context) {
  ReaderContext copy = context;
  return start_counted(registry, context, [copy = std::move(copy)] { run_futu_reader(copy); });
}

}  // namespace quenlor::app
