#pragma once
// The launch token of a broker bridge: a secret of at least 32 bytes that
// whoever starts the bridge writes, as one line, on the bridge's file
// descriptor 3 (an inherited pipe, or `3<FILE` from a shell). The bridge
// reads it once at start and closes the descriptor; it never comes from the
// environment or the command line, which other local users can read
// (/proc/PID/environ, /proc/PID/cmdline). Money-moving commands carry it in
// a frame of their own (command_intake.h).
//
// The token is never logged, printed or written to a file.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quenlor::bridge_intake {

inline constexpr std::size_t kLaunchTokenMinBytes = 32;
// A line longer than this is no token (the read stops there).
inline constexpr std::size_t kLaunchTokenMaxBytes = 4096;
inline constexpr int kLaunchTokenFd = 3;
inline constexpr std::string_view kLaunchTokenMissing =
    "a launch token of at least 32 bytes must be given on file descriptor 3";

// Reads one line from `fd` (up to a line feed, a "\r\n" counting as one, or
// the end), waiting at most `timeout` in all, and closes `fd` whatever
// happens. Nothing when the descriptor is not open, the line is shorter than
// kLaunchTokenMinBytes or longer than kLaunchTokenMaxBytes, or it did not
// come in time.
std::optional<std::string> read_launch_token(int fd = kLaunchTokenFd,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Whether `given` equals `expected`, in time that depends only on their
// lengths (no early exit on the first difference).
bool token_matches(std::string_view given, std::string_view expected) noexcept;

}  // namespace quenlor::bridge_intake
