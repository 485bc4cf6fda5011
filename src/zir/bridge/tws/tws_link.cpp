/*
 * Holds the connection details of the TWS bridge and runs command exchanges against it: one reply
 * on the shared sync topic, or a series of events on a topic the caller names. An exchange
 * subscribes first, pauses for the subscription to take hold, sends its command and then reads
 * until a deadline. The endpoint, the live clock, the command socket and the request spacing each
 * have a mutex of their own, while sync exchanges take turns through a separate lock. An accepted
 * command marks activity, and is_connected relies on a recent mark before it resorts to a probe.
 */
#include "zir/bridge/tws/tws_link.h"

#include <thread>

#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "zir/bridge/command_exchange.h"
#include "zir/bridge/push_receive.h"
#include "zir/bridge/text_frames.h"
#include "zir/bridge/tws/tws_errors.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSyncTopic = "ibtws:sync";
// ZeroMQ subscriptions take effect asynchronously, so a command sent at once could be answered
// before the subscriber is listening.
constexpr auto kSubscriptionSettle = 80ms;
constexpr auto kActivityGrace = 30s;
// The least distance between two current-time requests, kept by current_time_request_delay.
constexpr auto kCurrentTimeSpacing = 1050ms;

std::chrono::milliseconds ms(std::int32_t value) { return std::chrono::milliseconds(value); }

}  // namespace

void BridgeActivity::mark(Instant now) {
  std::lock_guard guard(mutex_);
  last_ = now;
}

// Empty until the first mark, which is_connected treats as having no recent activity.
std::optional<BridgeActivity::Instant> BridgeActivity::last() const {
  std::lock_guard guard(mutex_);
  return last_;
}

// The activity object is shared because a historical fetch job keeps its own pointer to it and
// marks it from outside this class.
TwsBridgeLink::TwsBridgeLink() : activity_(std::make_shared<BridgeActivity>()) {}
TwsBridgeLink::~TwsBridgeLink() = default;

// Replaces the endpoint first and then opens a new command socket for it. If opening or connecting
// throws, the new endpoint stays in place but the socket stays closed, so has_command_socket()
// returns false. The mutexes are taken one after another, never nested.
void TwsBridgeLink::with_connection(std::string host, std::uint16_t pub_port, std::uint16_t cmd_port,
                                    std::string token) {
  {
    std::lock_guard guard(endpoint_mutex_);
    endpoint_ = TwsEndpoint{std::move(host), pub_port, cmd_port, std::move(token)};
  }
  {
    // The clock reading belongs to the former connection and must not outlive it.
    std::lock_guard guard(clock_mutex_);
    live_clock_.reset();
  }
  // Advances on every call, even when the connect below fails.
  generation_.fetch_add(1);
  const TwsEndpoint target = endpoint();
  std::lock_guard guard(socket_mutex_);
  cmd_socket_.close();
  bridge::ZmqStatus status;
  bridge::Socket socket = bridge::Socket::open(bridge::SocketKind::Request, status);
  if (!status.ok()) tws_runtime(status.text());
  if (status = socket.set_connect_timeout(2000ms); !status.ok()) tws_runtime(status.text());
  quenlor::log::debug("Connecting to TWS cmd socket: " + target.host + ":" + std::to_string(target.cmd_port));
  // A ZeroMQ connect finishes in the background, so success here does not show that a service is
  // listening; that takes an acknowledged command.
  if (status = socket.connect(target.cmd_endpoint()); !status.ok()) {
    tws_runtime("TWS cmd socket connection failed: " + status.text());
  }
  cmd_socket_ = std::move(socket);
  quenlor::log::debug("TWS cmd socket connected; the first command ACK will validate the service");
}

// Tells only that the socket is open, not that the bridge answers; is_connected does the probing.
bool TwsBridgeLink::has_command_socket() const {
  std::lock_guard guard(socket_mutex_);
  return cmd_socket_.is_open();
}

// Returns a copy taken under the lock, so a caller works with host, ports and token of one
// connection even if another thread reconnects meanwhile.
TwsEndpoint TwsBridgeLink::endpoint() const {
  std::lock_guard guard(endpoint_mutex_);
  return endpoint_;
}

void TwsBridgeLink::mark_connected() { activity_->mark(); }

// The activity mark stays as it was, so is_connected has to look at the endpoint before it
// considers recent activity.
void TwsBridgeLink::clear_connection() {
  {
    std::lock_guard guard(socket_mutex_);
    cmd_socket_.close();
  }
  {
    std::lock_guard guard(endpoint_mutex_);
    endpoint_ = TwsEndpoint{};
  }
  std::lock_guard guard(clock_mutex_);
  live_clock_.reset();
}

std::optional<LiveClock> TwsBridgeLink::live_clock() const {
  std::lock_guard guard(clock_mutex_);
  return live_clock_;
}

void TwsBridgeLink::set_live_clock(LiveClock clock) {
  std::lock_guard guard(clock_mutex_);
  live_clock_ = std::move(clock);
}

// Waits on a flag, so mutex_ is held only briefly and not for the whole turn. It is not reentrant:
// a thread that locks twice waits for itself forever.
void SyncTurn::lock() {
  std::unique_lock held(mutex_);
  released_.wait(held, [this] { return !held_; });
  held_ = true;
}

void SyncTurn::unlock() {
  {
    std::lock_guard held(mutex_);
    held_ = false;
  }
  released_.notify_one();
}

// May block for several seconds when there is no recent activity, first for its turn and then for
// the probe. InterpreterErrors raised by the probe become false.
bool TwsBridgeLink::is_connected() {
  const TwsEndpoint target = endpoint();
  if (target.host.empty() || target.pub_port == 0 || target.cmd_port == 0) return false;
  if (const std::optional<Instant> last = activity_->last();
      last && std::chrono::steady_clock::now() - *last < kActivityGrace) {
    return true;
  }
  // The probe's answer arrives on the sync topic, where a sync command running at the same time
  // could take it for its own reply.
  std::lock_guard sync(sync_lock_);
  try {
    bridge::ZmqStatus status;
    bridge::Socket subscriber =
        bridge::open_subscriber(target.pub_endpoint(), {std::string(kSyncTopic)}, 4000ms, status);
    if (!status.ok()) return false;
    // One sleep covers both needs: with no spacing delay it lasts 80 ms, with a delay of 700 ms it
    // lasts 700 ms.
    std::this_thread::sleep_for(std::max<std::chrono::nanoseconds>(current_time_request_delay(), kSubscriptionSettle));
    send_tws_cmd_ack(build_req_current_time_command(), 4000);
    // Any publication on the topic before the deadline proves the bridge alive; its content is not
    // examined.
    const bridge::PushOutcome reply =
        bridge::receive_push_until(subscriber, std::chrono::steady_clock::now() + 4000ms);
    if (!reply.status.ok()) return false;
  } catch (const InterpreterError&) {
    return false;
  }
  mark_connected();
  return true;
}

// cmd_socket_ is only tested for being open; the command itself goes through exchange_command with
// the current endpoint. A missing acknowledgement and a refused command throw different texts, and
// only an accepted command marks activity.
void TwsBridgeLink::send_tws_cmd_ack(const TwsCommand& command, std::int32_t timeout_ms) {
  if (!has_command_socket()) tws_runtime("TWS cmd socket is not initialized (service not connected?)");
  const bridge::AckOutcome outcome = bridge::exchange_command(endpoint(), command, ms(timeout_ms));
  if (!outcome.received()) tws_runtime(bridge::ack_failure_text("TWS", outcome));
  if (!outcome.accepted()) tws_runtime("TWS command rejected by sidecar: " + outcome.ack);
  mark_connected();
}

// Returns the raw payload of the first reply that passes both filters; an empty ours lets every
// payload through. The waits for acknowledgement and reply are separate, so a timeout of 3000 ms
// can take about 6 s in all.
std::string TwsBridgeLink::run_tws_sync_cmd_blocking(const TwsCommand& command, std::optional<std::int32_t> timeout_ms,
                                                     TwsSyncReply expected,
                                                     const std::function<bool(std::string_view)>& ours) {
  // Held until the reply is in, so that two sync commands never wait on the topic together.
  std::lock_guard sync(sync_lock_);
  const TwsEndpoint target = endpoint();
  if (target.pub_port == 0) tws_runtime("TWS provider is not connected (pub_port=0)");
  const std::int32_t reply_ms = timeout_ms.value_or(kDefaultSyncReplyMs);
  bridge::ZmqStatus status;
  bridge::Socket subscriber =
      bridge::open_subscriber(target.pub_endpoint(), {std::string(kSyncTopic)}, ms(reply_ms), status);
  if (!status.ok()) tws_runtime(status.text());
  std::this_thread::sleep_for(kSubscriptionSettle);
  send_tws_cmd_ack(command, timeout_ms.value_or(5000));
  // The reply is the next publication on the topic that is not plainly
  // another request's; these replies carry no request id.
  const Instant deadline = std::chrono::steady_clock::now() + ms(reply_ms);
  // The deadline is fixed before the loop, so skipped replies do not extend the wait.
  for (;;) {
    bridge::PushOutcome reply = bridge::receive_push_until(subscriber, deadline);
    if (reply.status.timed_out()) tws_runtime("Operation timed out");
    if (!reply.status.ok()) tws_runtime(reply.status.text());
    std::string& payload = reply.message->payload;
    if (!quenlor::codec::is_valid_utf8(payload)) {
      tws_runtime("TWS reply was not valid UTF-8: " + bridge::utf8_error(payload));
    }
    if (is_foreign_sync_reply(expected, payload) || (ours && !ours(payload))) {
      quenlor::log::debug("TWS sync reply of another request skipped", {{"payload_bytes", payload.size()}});
      continue;
    }
    return std::move(payload);
  }
}

// Reserves a slot, and the caller must sleep for the returned time. The stored instant is the last
// slot given out: a first call at 0 ms returns 0, one at 300 ms gets slot 1050 and returns 750,
// and one at 400 ms gets slot 2100 and returns 1700.
std::chrono::nanoseconds TwsBridgeLink::current_time_request_delay() {
  std::lock_guard guard(pacing_mutex_);
  const Instant now = std::chrono::steady_clock::now();
  const Instant slot = next_current_time_at_ ? std::max(now, *next_current_time_at_ + kCurrentTimeSpacing) : now;
  next_current_time_at_ = slot;
  return slot - now;
}

// Call this before sending the command whose events are wanted; the pause at the end lets the
// subscription take hold.
bridge::Socket TwsBridgeLink::subscribe_tws_push_topic(std::string_view topic, std::int32_t timeout_ms) {
  const TwsEndpoint target = endpoint();
  if (target.pub_port == 0) tws_runtime("TWS provider is not connected (pub_port=0)");
  bridge::ZmqStatus status;
  bridge::Socket subscriber = bridge::open_subscriber(target.pub_endpoint(), {std::string(topic)}, ms(timeout_ms), status);
  if (!status.ok()) tws_runtime(status.text());
  std::this_thread::sleep_for(kSubscriptionSettle);
  return subscriber;
}

TwsPushEvent TwsBridgeLink::recv_tws_push_event(bridge::Socket& subscriber, std::string_view topic,
                                                Instant deadline) {
  const std::string timed_out = "Timed out waiting for TWS topic " + std::string(topic);
  // Tested before reading, so a steady stream of events cannot carry a collection past its
  // deadline.
  if (std::chrono::steady_clock::now() >= deadline) tws_runtime(timed_out);
  bridge::PushOutcome outcome = bridge::receive_push_until(subscriber, deadline);
  if (outcome.status.timed_out()) tws_runtime(timed_out);
  if (!outcome.status.ok()) tws_runtime(outcome.status.text());
  bridge::PushMessage& message = *outcome.message;
  for (const std::string* frame : {&message.topic, &message.payload}) {
    if (!quenlor::codec::is_valid_utf8(*frame)) tws_runtime(bridge::utf8_error(*frame));
  }
  TwsPushEvent event;
  event.topic = std::move(message.topic);
  // A payload that is not JSON is kept as plain text. It is moved only in the handler, after
  // parsing has failed.
  try {
    event.payload = quenlor::codec::read_json_text<quenlor::codec::JsonValue>(message.payload);
  } catch (const quenlor::codec::CodecError&) {
    event.payload = std::move(message.payload);
  }
  return event;
}

// Without an end topic exactly one event is returned. With one, events are gathered until it
// arrives, and the closing event itself is left out.
std::vector<TwsPushEvent> TwsBridgeLink::collect_tws_push_events(const TwsCommand& command, std::string_view topic,
                                                                 std::optional<std::string_view> end_topic,
                                                                 std::int32_t timeout_ms, std::size_t max_events) {
  // Only topic is subscribed, and ZeroMQ matches by prefix, so the end topic is received only if
  // it begins with the same text.
  bridge::Socket subscriber = subscribe_tws_push_topic(topic, timeout_ms);
  send_tws_cmd_ack(command, timeout_ms);
  // One deadline covers the whole collection, not each event. The floor of 1 ms keeps a zero or
  // negative timeout from giving a deadline already past.
  const Instant deadline = std::chrono::steady_clock::now() + ms(std::max(timeout_ms, 1));
  std::vector<TwsPushEvent> events;
  if (!end_topic) {
    events.push_back(recv_tws_push_event(subscriber, topic, deadline));
    return events;
  }
  for (;;) {
    TwsPushEvent event = recv_tws_push_event(subscriber, topic, deadline);
    if (event.topic == *end_topic) return events;
    // Too many events throw instead of returning a shortened list. With a limit of 2, an end event
    // after two is fine, while a third event fails.
    if (events.size() >= max_events) {
      tws_runtime("TWS " + std::string(topic) + " collection exceeded " + std::to_string(max_events) +
                  " events");
    }
    events.push_back(std::move(event));
  }
}

}  // namespace zir
