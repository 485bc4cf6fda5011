#pragma once
// What both bridge services do the same way around a launch: wait until a
// started bridge takes connections on its two ports, and read its log.
//
// wait_until_listening: whether something accepts TCP connections on
// 127.0.0.1 at both ports within `limit` (checked every 20 ms). A
// subscriber that connects before the publish port is bound retries only
// later, and a reply published meanwhile would be lost to it; so the
// services wait before they wire themselves to a bridge they just started.
//
// read_bridge_log: the log file whose path the slot holds, the slot's lock
// held while it is read (on the blocking pool, after the log writers have
// written what is queued): at most its last kBridgeLogReadLimit bytes, cut
// at a line start and then led by "[... {n} earlier bytes not shown]\n".
//
// Errors: read_bridge_log throws AppError "Log file path not found." while
// the slot is empty, else the file system's text ("stream did not contain
// valid UTF-8" for text that is not). This header brings in Boost.Asio.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/async/async_locked.h"

namespace quenlor::app {

class App;

inline constexpr std::chrono::milliseconds kBridgeListenWait{5000};
inline constexpr std::uint64_t kBridgeLogReadLimit = 16ULL << 20;

bool wait_until_listening(std::uint16_t pub, std::uint16_t cmd, std::chrono::milliseconds limit);

// The last `limit` bytes of the file as read_bridge_log gives them.
std::string read_log_tail(const std::filesystem::path& path, std::uint64_t limit);

boost::asio::awaitable<std::string> read_bridge_log(App& app,
                                                    async::AsyncLocked<std::optional<std::string>>& path_slot);

}  // namespace quenlor::app
