/*
 * Carries commands to the Futu bridge and brings back its answers. A stored endpoint drives
 * everything: each call takes a copy of it and opens its own sockets, while the member socket only
 * marks the link as connected. The calls are layered: the trade call unwraps the envelope of a
 * synchronous call, which subscribes and then relies on the acknowledged send. Three mutexes guard
 * the endpoint, the clock cache and the member socket separately, and none is taken while another
 * is held.
 */
#include "zir/bridge/futu/futu_link.h"

#include <nlohmann/json.hpp>

#include "common/codec/codec_error.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "zir/bridge/command_exchange.h"
#include "zir/bridge/futu/futu_replies.h"
#include "zir/bridge/push_receive.h"
#include "zir/bridge/text_frames.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

using namespace std::chrono_literals;

// Gives a subscriber opened just before the command time to reach the
// publisher before the bridge answers.
constexpr auto kSendPause = 250ms;

[[noreturn]] void link_error(std::string message) { throw InterpreterError::runtime(std::move(message)); }

// Callers may pass a null fate when they do not care how far the command got.
void note(FutuCommandFate* fate, FutuCommandFate value) {
  if (fate != nullptr) *fate = value;
}

}  // namespace

void FutuBridgeLink::with_connection(std::string host, std::uint16_t pub_port, std::uint16_t cmd_port,
                                     std::string token) {
  {
    std::lock_guard guard(endpoint_mutex_);
    endpoint_ = bridge::BridgeEndpoint{std::move(host), pub_port, cmd_port, std::move(token)};
  }
  {
    // A cached clock was read through the earlier connection, so it must not anchor subscriptions
    // made through the new one.
    std::lock_guard guard(clock_mutex_);
    clock_cache_.reset();
  }
  const bridge::BridgeEndpoint target = endpoint();
  std::lock_guard guard(socket_mutex_);
  // The old socket goes first and the new one is stored only after it has connected, so a throw in
  // between leaves the link reporting that it is not connected.
  cmd_socket_.close();
  bridge::ZmqStatus status;
  bridge::Socket socket = bridge::Socket::open(bridge::SocketKind::Request, status);
  if (!status.ok()) link_error(status.text());
  if (status = socket.set_connect_timeout(2000ms); !status.ok()) link_error(status.text());
  quenlor::log::debug("Connecting to futu cmd socket: " + target.host + ":" + std::to_string(target.cmd_port));
  if (status = socket.connect(target.cmd_endpoint()); !status.ok()) {
    link_error("futu cmd socket connect failed: " + status.text());
  }
  cmd_socket_ = std::move(socket);
}

bool FutuBridgeLink::is_connected() const {
  std::lock_guard guard(socket_mutex_);
  return cmd_socket_.is_open();
}

bridge::BridgeEndpoint FutuBridgeLink::endpoint() const {
  std::lock_guard guard(endpoint_mutex_);
  return endpoint_;
}

std::optional<LiveClock> FutuBridgeLink::clock_cache() const {
  std::lock_guard guard(clock_mutex_);
  return clock_cache_;
}

void FutuBridgeLink::set_clock_cache(LiveClock clock) {
  std::lock_guard guard(clock_mutex_);
  clock_cache_ = std::move(clock);
}

void FutuBridgeLink::send_futu_cmd_ack(const FutuCommand& command, std::int32_t timeout_ms,
                                       FutuCommandFate* fate) const {
  // Written before the first check, so that every early throw leaves a definite value behind.
  note(fate, FutuCommandFate::NotSent);
  if (!is_connected()) link_error("Futu cmd socket is not initialized");
  const bridge::AckOutcome outcome = bridge::exchange_command(endpoint(), command,
                                                              std::chrono::milliseconds(timeout_ms), kSendPause);
  if (!outcome.received()) {
    // A failure while waiting for the acknowledgement comes after the send, so the bridge may have
    // acted. A failure at any other step keeps NotSent.
    if (outcome.failed == bridge::AckStep::Receive) note(fate, FutuCommandFate::Sent);
    link_error(bridge::ack_failure_text("Futu", outcome));
  }
  // An acknowledgement that is not text counts as a refusal named "ERR".
  const std::string ack = quenlor::codec::is_valid_utf8(outcome.frame)
                              ? std::string(bridge::trim_unicode_space(outcome.frame))
                              : std::string("ERR");
  // The match is exact and case-sensitive: "OK" with a trailing newline passes after trimming,
  // "ok" is a refusal. A refusal leaves the fate at NotSent.
  if (ack != "OK") link_error("Futu command rejected by sidecar: " + ack);
  note(fate, FutuCommandFate::Sent);
}

std::string FutuBridgeLink::run_futu_sync_cmd(std::int32_t req_id, const FutuCommand& command,
                                              std::optional<std::int32_t> timeout_ms, FutuCommandFate* fate) const {
  note(fate, FutuCommandFate::NotSent);
  const std::int32_t wait_ms = timeout_ms.value_or(kFutuDefaultReplyMs);
  const std::chrono::milliseconds wait(wait_ms);
  // Without a connection the subscriber would fail on an empty endpoint;
  // say what is wrong instead.
  if (!is_connected()) link_error("Futu cmd socket is not initialized");
  bridge::ZmqStatus status;
  // The subscription must exist before the command goes out, because a publisher does not keep
  // messages for subscribers that come later.
  bridge::Socket subscriber =
      bridge::open_subscriber(endpoint().pub_endpoint(), {std::string(kFutuSyncTopic)}, wait, status);
  if (!status.ok()) link_error(status.text());
  send_futu_cmd_ack(command, wait_ms, fate);
  // The clock starts after the acknowledgement, so time spent on that is not taken from the wait
  // for the reply. One fixed deadline also keeps skipped messages from extending the wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Checked on each pass, since a busy topic could otherwise keep the loop running on other
    // requests' replies.
    if (std::chrono::steady_clock::now() >= deadline) link_error("Operation timed out");
    bridge::PushOutcome reply = bridge::receive_push_until(subscriber, deadline);
    if (reply.status.timed_out()) link_error("Operation timed out");
    if (!reply.status.ok()) link_error(reply.status.text());
    std::string& payload = reply.message->payload;
    // Invalid UTF-8 ends the call, whereas text without a request id is only skipped.
    if (!quenlor::codec::is_valid_utf8(payload)) link_error(bridge::utf8_error(payload));
    const std::optional<std::int32_t> got = futu_sync_req_id(payload);
    if (!got) {
      // The second parse serves only to word the debug line, so it is not paid for at higher log
      // levels.
      if (quenlor::log::enabled(quenlor::log::Level::debug)) {
        std::string reason = "no request id";
        try {
          (void)quenlor::codec::read_json_text<quenlor::codec::JsonValue>(payload);
        } catch (const quenlor::codec::CodecError& error) {
          reason = error.message();
        }
        quenlor::log::debug("Unparseable futu:sync payload skipped: " + reason);
      }
      continue;
    }
    // The payload is a reference into the received message, so it needs an explicit move to avoid
    // a copy.
    if (*got == req_id) return std::move(payload);
    quenlor::log::debug("Skipping unrelated futu:sync response", {{"expected", req_id}, {"got", *got}});
  }
}

quenlor::codec::JsonValue FutuBridgeLink::run_trade_json_command(const FutuCommand& command, std::int32_t req_id,
                                                                 std::string_view name, FutuCommandFate* fate) const {
  const std::string reply = run_futu_sync_cmd(req_id, command, kFutuTradeReplyMs, fate);
  FutuJsonEnvelope envelope;
  try {
    // A reply that cannot be read leaves the fate at Sent: the command went out and its result is
    // unknown.
    envelope = read_futu_json_envelope(reply);
  } catch (const quenlor::codec::CodecError& error) {
    link_error("Invalid futu " + std::string(name) + " response json: " + error.message());
  }
  // Tested before the ok flag, so a reply of another type never sets the fate to Answered.
  if (envelope.type != name) link_error("Unexpected futu response type: " + envelope.type);
  if (!envelope.ok) {
    note(fate, FutuCommandFate::Answered);
    link_error("Futu " + std::string(name) + " failed: " + futu_sync_error_message(envelope.error, envelope.data));
  }
  return envelope.data ? std::move(*envelope.data) : quenlor::codec::JsonValue();
}

}  // namespace zir
