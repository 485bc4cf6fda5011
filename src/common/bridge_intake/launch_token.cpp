#include "common/bridge_intake/launch_token.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace quenlor::bridge_intake {

std::optional<std::string> read_launch_token(int fd, std::chrono::milliseconds timeout) {
  if (::fcntl(fd, F_GETFD) < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  bool ended = false;
  while (!ended && line.size() <= kLaunchTokenMaxBytes) {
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
  if (!ended) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() < kLaunchTokenMinBytes || line.size() > kLaunchTokenMaxBytes) return std::nullopt;
  return line;
}

bool token_matches(std::string_view given, std::string_view expected) noexcept {
  // Every byte of the longer text is looked at whatever the others hold.
  const std::size_t n = given.size() > expected.size() ? given.size() : expected.size();
  unsigned char differ = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    differ |= static_cast<unsigned char>(a ^ b);
  }
  // Keeps the compiler from turning the loop into an early exit.
  volatile unsigned char result = differ;
  return result == 0;
}

}  // namespace quenlor::bridge_intake
