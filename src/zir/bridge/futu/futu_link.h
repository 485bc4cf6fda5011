#pragma once
// The Futu client's wire to the bridge, shared by every Futu operation:
//
//   with_connection     stores the endpoint, clears the clock cache and makes
//                       the connection socket (a request socket, connect
//                       time-out 2000 ms, never used to send: its presence
//                       means "connected")
//   send_futu_cmd_ack   one command on a fresh request socket: connect, a
//                       250 ms pause (a subscriber opened just before then
//                       reaches the publisher), send, and the acknowledgement,
//                       accepted only when its trimmed text is exactly "OK"
//   run_futu_sync_cmd   subscribe to "futu:sync", send with its
//                       acknowledgement, then wait until the deadline for the
//                       reply whose "req_id" is the command's; replies of
//                       other requests and payloads that are not JSON are
//                       skipped (debug lines)
//   run_trade_json_command
//                       the round trip of a trade or account command (15 s)
//                       and its envelope: the reply's "data" (null when
//                       absent) when "ok" is true
//
// Every wait has a time-out; every socket is made per call and closed on
// every path; no lock is held across network traffic. Request ids must be
// unique among the commands in flight (next_live_req_id).
//
// Errors: InterpreterError, Runtime variant ({e} the ZeroMQ library's text):
//   "{e}"                                      a socket option or subscriber step
//   "futu cmd socket connect failed: {e}"      with_connection
//   "Futu cmd socket is not initialized"       no connection
//   "Futu command socket creation failed: {e}" "Futu command connect failed: {e}"
//   "Futu command send failed: {e}"            "Futu command ACK receive failed: {e}"
//   "Futu command rejected by sidecar: {acknowledgement, ERR when not UTF-8}"
//   "Operation timed out"                      no reply by the deadline
//   "{UTF-8 error}"                            a reply that is not UTF-8
//   "Invalid futu {N} response json: {e}"      "Unexpected futu response type: {type}"
//   "Futu {N} failed: {futu_sync_error_message}"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only
#include "zir/bridge/futu/futu_commands.h"
#include "zir/bridge/zmq_socket.h"
#include "zir/live/clock.h"

namespace zir {

inline constexpr std::string_view kFutuSyncTopic = "futu:sync";
inline constexpr std::int32_t kFutuDefaultReplyMs = 5000;
inline constexpr std::int32_t kFutuTradeReplyMs = 15000;

// How far a failed command got, for callers that must tell a command that
// never left from one the bridge may have acted on.
enum class FutuCommandFate : std::uint8_t {
  NotSent,    // failed before it left, or the bridge refused it
  Sent,       // it left; what the bridge did is not known
  Answered,   // the reply said it failed ("ok" false)
};

class FutuBridgeLink {
 public:
  FutuBridgeLink() = default;
  FutuBridgeLink(const FutuBridgeLink&) = delete;
  FutuBridgeLink& operator=(const FutuBridgeLink&) = delete;

  // `token`: the bridge's launch token (empty: none), sent with every command.
  void with_connection(std::string host, std::uint16_t pub_port, std::uint16_t cmd_port, std::string token = {});
  // Whether the connection socket exists.
  bool is_connected() const;
  bridge::BridgeEndpoint endpoint() const;

  // The provider clock of the last synchronisation; cleared whenever the
  // connection changes.
  std::optional<LiveClock> clock_cache() const;
  void set_clock_cache(LiveClock clock);

  // With `fate`, how far the command got is written there before a failure
  // is thrown.
  void send_futu_cmd_ack(const FutuCommand& command, std::int32_t timeout_ms, FutuCommandFate* fate = nullptr) const;
  // The reply's text.
  std::string run_futu_sync_cmd(std::int32_t req_id, const FutuCommand& command,
                                std::optional<std::int32_t> timeout_ms = std::nullopt,
                                FutuCommandFate* fate = nullptr) const;
  quenlor::codec::JsonValue run_trade_json_command(const FutuCommand& command, std::int32_t req_id,
                                                   std::string_view name, FutuCommandFate* fate = nullptr) const;

 private:
  mutable std::mutex endpoint_mutex_;
  bridge::BridgeEndpoint endpoint_;
  mutable std::mutex socket_mutex_;
  bridge::Socket cmd_socket_;
  mutable std::mutex clock_mutex_;
  std::optional<LiveClock> clock_cache_;
};

}  // namespace zir
