/*
 * Picks two ports by calling the picker in turn: the first answer is kept as pub, and only cmd is
 * asked for again when it collides. Answers of 5000, 5000 and 5001 give {5000, 5001} on the second
 * attempt.
 */
#include "app/shell/sidecar_ports.h"

#include "app/shell/free_port.h"

namespace quenlor::app {

Result<BridgePorts, std::string> pick_distinct_bridge_ports(const PortPicker& picker) {
  const auto pub = picker();
  if (!pub) return std::string("No available port for pub socket");
  for (int attempt = 0; attempt < kBridgePortAttempts; ++attempt) {
    const auto cmd = picker();
    // An empty answer ends the search at once; only a duplicate uses up an attempt.
    if (!cmd) return std::string("No available port for cmd socket");
    if (*cmd != *pub) return BridgePorts{*pub, *cmd};
  }
  return "Could not allocate distinct pub/cmd ports after " + std::to_string(kBridgePortAttempts) + " attempts";
}

Result<BridgePorts, std::string> pick_distinct_bridge_ports() { return pick_distinct_bridge_ports(free_local_port); }

}  // namespace quenlor::app
