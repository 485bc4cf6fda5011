#pragma once
// The two local ports a broker bridge (twslink, futulink) binds: its
// publish socket and its command socket, chosen by the application when
// the bridge is started.
//
// pick_distinct_bridge_ports asks the picker for the publish port, then up
// to 32 times for a command port that differs from it. The ports are only
// proposed, not held: another process may bind one before the bridge does,
// and the bridge then reports its failed bind itself.
//
// Errors: values (Result), the texts the start command fails with:
//   "No available port for pub socket"
//   "No available port for cmd socket"
//   "Could not allocate distinct pub/cmd ports after 32 attempts"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace quenlor::app {

// A local port that can be bound now, or nothing when there is none.
using PortPicker = std::function<std::optional<std::uint16_t>()>;

struct BridgePorts {
  std::uint16_t pub = 0;
  std::uint16_t cmd = 0;
};

inline constexpr int kBridgePortAttempts = 32;

Result<BridgePorts, std::string> pick_distinct_bridge_ports(const PortPicker& picker);
// With the system's picker (free_port.h).
Result<BridgePorts, std::string> pick_distinct_bridge_ports();

}  // namespace quenlor::app
