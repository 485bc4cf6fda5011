#pragma once
// A TCP port on 127.0.0.1 that is free now: the system's choice for a
// socket bound to port 0, closed again at once. Nothing when no socket can
// be bound. Another process may take the port before the caller binds it;
// where the caller can, it should bind port 0 itself.

#include <cstdint>
#include <optional>

namespace quenlor::app {

std::optional<std::uint16_t> free_local_port();

}  // namespace quenlor::app
