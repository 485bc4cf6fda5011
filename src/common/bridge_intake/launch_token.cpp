/*
 * Reads the launch token from a descriptor under one overall deadline, and compares a presented
 * token with the expected one. Reading gathers bytes until a line feed or the end of input, closes
 * the descriptor and only then checks the length.
 */
#include "common/bridge_intake/launch_token.h"

#include <fcntl.h>
#include <poll.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>

namespace quenlor::bridge_intake {

std::optional<std::string> read_launch_token(int fd, std::chrono::milliseconds timeout) {
  if (::fcntl(fd, F_GETFD) < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  bool ended = false;
  while (!ended && line.size() <= kLaunchTokenMaxBytes) {
    // Recomputed on each pass, so a slow writer or an interrupted call cannot extend the deadline.
    // Rounding up keeps a last fraction of a millisecond from counting as no time left.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended = true;
      break;
    }
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        ended = true;
        break;
      }
      line.push_back(buffer[i]);
    }
  }
  ::close(fd);
  // A line cut off by the timeout is dropped, even if it is already long enough for a token.
  if (!ended) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() < kLaunchTokenMinBytes || line.size() > kLaunchTokenMaxBytes) return std::nullopt;
  return line;
}

bool token_matches(std::string_view given, std::string_view expected) noexcept {
  // The lengths are not secret; the bytes are compared in constant time.
  if (given.size() != expected.size()) return false;
  return given.empty() || sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace quenlor::bridge_intake
