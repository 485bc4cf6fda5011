#pragma once
// Publications of a bridge: two-frame messages [topic, payload] read from a
// subscriber socket against a deadline.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zir/bridge/zmq_socket.h"

namespace zir::bridge {

struct PushMessage {
  std::string topic;    // frame 1, raw bytes
  std::string payload;  // frame 2, raw bytes
};

// A subscriber connected to `endpoint` and subscribed to each prefix in
// order, with the receive time-out set; closed on failure with the error in
// `status`.
Socket open_subscriber(const std::string& endpoint, const std::vector<std::string>& topics,
                       std::chrono::milliseconds receive_timeout, ZmqStatus& status);

struct PushOutcome {
  ZmqStatus status;                    // EAGAIN: nothing arrived by the deadline
  std::optional<PushMessage> message;  // set when status is ok
};

// The next two-frame message before `deadline`; messages of another frame
// count are skipped (the wait goes on to the same deadline).
PushOutcome receive_push_until(Socket& subscriber, std::chrono::steady_clock::time_point deadline);

}  // namespace zir::bridge
