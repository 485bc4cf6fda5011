#pragma once
// One command to a bridge on a request socket of its own: connect, send the
// command bytes as one frame (after a frame of the bridge's launch token when
// the endpoint holds one), receive one acknowledgement frame, close.
// Every step is bounded by the time-out (connect, send and receive); with
// linger 0 nothing outlives the close, so a bridge that never answers costs
// the caller one time-out and nothing else.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zir/bridge/zmq_socket.h"

namespace zir::bridge {

// The step that failed.
enum class AckStep : std::uint8_t { None, Create, Option, Connect, Send, Receive };

struct AckOutcome {
  AckStep failed = AckStep::None;
  ZmqStatus status;  // the failed step's error
  std::string ack;   // the acknowledgement's text (decode_ack) when no step failed
  std::string frame; // the acknowledgement frame's bytes as received

  bool received() const noexcept { return failed == AckStep::None; }
  // Received and exactly "OK".
  bool accepted() const noexcept { return received() && ack == "OK"; }
};

// The socket's options are set in this order: connect time-out, receive
// time-out, send time-out (linger is 0 from its creation). With a pause the
// command waits that long after the connect before it is sent (a subscriber
// opened just before then reaches the publisher first).
AckOutcome exchange_command(const BridgeEndpoint& bridge, std::span<const std::byte> command,
                            std::chrono::milliseconds timeout,
                            std::chrono::milliseconds pause_before_send = std::chrono::milliseconds(0));

// The text of a failed step, in the words both bridge clients use ({bridge}
// "TWS" or "Futu", {e} the ZeroMQ description):
//   Create   "{bridge} command socket creation failed: {e}"
//   Option   "{e}"
//   Connect  "{bridge} command connect failed: {e}"
//   Send     "{bridge} command send failed: {e}"
//   Receive  "{bridge} command ACK receive failed: {e}"
// Empty when no step failed. A Receive failure is the one that comes after
// the command left: the bridge may have acted on it.
std::string ack_failure_text(std::string_view bridge, const AckOutcome& outcome);

}  // namespace zir::bridge
