/*
 * Fills a buffer from the kernel's random source and spells each byte as two hexadecimal digits,
 * high half first, so 0xa7 becomes "a7".
 */
#include "app/bridges/launch_token.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "common/file_io.h"

namespace quenlor::app {

std::string make_launch_token() {
  std::array<std::uint8_t, kLaunchTokenBytes> bytes{};
  std::size_t got = 0;
  // One call may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // from got until full.
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("no random bytes for the launch token: " + files::error_text(errno));
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * bytes.size());
  for (const std::uint8_t byte : bytes) {
    token.push_back(kDigits[byte >> 4]);
    token.push_back(kDigits[byte & 0xf]);
  }
  return token;
}

}  // namespace quenlor::app
