#pragma once
// The TWS client's connection to the bridge and the lowest layer of its
// traffic, shared by every TWS operation (history, live feeds, accounts,
// and the order and account operations built on it):
//
//   with_connection     stores the endpoint, clears the live clock, raises
//                       the connection generation and makes the connection
//                       socket (a request socket, connect time-out 2000 ms,
//                       never used to send: its presence means "connected")
//   is_connected        false without an endpoint; true within 30 s of an
//                       accepted acknowledgement or probe; else a probe
//                       (a current-time request, 4000 ms) under the sync lock
//   send_tws_cmd_ack    one command on a fresh request socket; accepted only
//                       when the trimmed acknowledgement is exactly "OK"
//   run_tws_sync_cmd_blocking
//                       the synchronous exchange: subscribe to "ibtws:sync",
//                       80 ms, send, then the first reply before the deadline
//                       that is not plainly another request's; one at a time
//                       per bridge (the sync turn, which the application's
//                       own exchange takes too)
//   subscribe_tws_push_topic, recv_tws_push_event, collect_tws_push_events
//                       publications of a topic against a deadline
//
// Every wait has a time-out; sockets are made per call and closed on every
// path; no lock but the sync lock is held across network traffic.
//
// Errors: InterpreterError, Runtime variant, with these texts ({e} the
// ZeroMQ library's description of the error):
//   "{e}"                                       a socket option or subscriber step
//   "TWS cmd socket connection failed: {e}"
//   "TWS cmd socket is not initialized (service not connected?)"
//   "TWS command socket creation failed: {e}"   "TWS command connect failed: {e}"
//   "TWS command send failed: {e}"              "TWS command ACK receive failed: {e}"
//   "TWS command rejected by sidecar: {acknowledgement}"
//   "TWS provider is not connected (pub_port=0)"
//   "Operation timed out"                       "TWS reply was not valid UTF-8: {e}"
//   "Timed out waiting for TWS topic {topic}"   "{UTF-8 error}"
//   "TWS {topic} collection exceeded 100000 events"   (nothing collected is returned)

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zir/bridge/zmq_socket.h"
#include "zir/bridge/tws/tws_commands.h"
#include "zir/bridge/tws/tws_replies.h"
#include "zir/live/clock.h"

namespace zir {

// When the bridge last answered, shared with worker threads.
class BridgeActivity {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  void mark(Instant now = std::chrono::steady_clock::now());
  std::optional<Instant> last() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Instant> last_;
};

// The turn of one synchronous exchange on the bridge's "ibtws:sync" topic,
// whose replies carry no request id: whoever holds it is the only one
// listening there for a reply. Any thread may release it, so a caller whose
// exchange moves between threads (the application's, step by step on its
// blocking pool) can hold it across the steps.
class SyncTurn {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

// The topic of the bridge's error events.
inline constexpr std::string_view kTwsErrorTopic = "ibtws:error";

using TwsEndpoint = bridge::BridgeEndpoint;

struct TwsPushEvent {
  std::string topic;
  nlohmann::ordered_json payload;  // a payload that is not JSON: its text as a JSON string
};

class TwsBridgeLink {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // Events one collection may hold before its end marker.
  static constexpr std::size_t kMaxCollectedEvents = 100'000;
  // The reply wait of a synchronous exchange given no time-out.
  static constexpr std::int32_t kDefaultSyncReplyMs = 30'000;

  TwsBridgeLink();
  ~TwsBridgeLink();
  TwsBridgeLink(const TwsBridgeLink&) = delete;
  TwsBridgeLink& operator=(const TwsBridgeLink&) = delete;

  // `token`: the bridge's launch token (empty: none), sent with every command.
  void with_connection(std::string host, std::uint16_t pub_port, std::uint16_t cmd_port, std::string token = {});
  bool is_connected();
  void mark_connected();
  void clear_connection();

  // Whether the connection socket exists.
  bool has_command_socket() const;
  TwsEndpoint endpoint() const;
  std::uint64_t connection_generation() const noexcept { return generation_.load(); }
  const std::shared_ptr<BridgeActivity>& activity() const noexcept { return activity_; }

  // The provider clock from the last synchronisation; cleared whenever the
  // connection changes.
  std::optional<LiveClock> live_clock() const;
  void set_live_clock(LiveClock clock);

  void send_tws_cmd_ack(const TwsCommand& command, std::int32_t timeout_ms);
  // `ours`, when given, tells a reply to this command from another
  // request's that came late: those are skipped as well.
  std::string run_tws_sync_cmd_blocking(const TwsCommand& command, std::optional<std::int32_t> timeout_ms,
                                        TwsSyncReply expected = TwsSyncReply::Any,
                                        const std::function<bool(std::string_view)>& ours = {});
  // The turn every synchronous exchange of this bridge takes, shared with
  // other clients of the same bridge (the application's own exchange).
  SyncTurn& sync_turn() noexcept { return sync_lock_; }
  // How long to wait before the next current-time request: every call
  // reserves a slot 1.05 s after the previous one (or now).
  std::chrono::nanoseconds current_time_request_delay();

  bridge::Socket subscribe_tws_push_topic(std::string_view topic, std::int32_t timeout_ms);
  TwsPushEvent recv_tws_push_event(bridge::Socket& subscriber, std::string_view topic, Instant deadline);
  std::vector<TwsPushEvent> collect_tws_push_events(const TwsCommand& command, std::string_view topic,
                                                    std::optional<std::string_view> end_topic,
                                                    std::int32_t timeout_ms,
                                                    std::size_t max_events = kMaxCollectedEvents);

 private:
  mutable std::mutex endpoint_mutex_;
  TwsEndpoint endpoint_;
  mutable std::mutex socket_mutex_;
  bridge::Socket cmd_socket_;
  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex clock_mutex_;
  std::optional<LiveClock> live_clock_;
  SyncTurn sync_lock_;
  std::shared_ptr<BridgeActivity> activity_;
  std::mutex pacing_mutex_;
  std::optional<Instant> next_current_time_at_;
};

}  // namespace zir
