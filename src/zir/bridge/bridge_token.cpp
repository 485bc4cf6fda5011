/*
 * Loads a launch token from a file path, given directly or taken from an environment variable. The
 * file is opened once; its type, mode bits and bytes all come from that one descriptor, which each
 * return after the open closes first. Only the first line is kept, and its length is checked last.
 */
#include "zir/bridge/bridge_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zir::bridge {

namespace {

constexpr std::size_t kMinTokenBytes = 32;
constexpr std::size_t kMaxTokenFileBytes = 4096;

std::string system_text(int code) { return std::strerror(code); }

}  // namespace

quenlor::Result<std::string, BridgeTokenError> read_bridge_token_file(const std::filesystem::path& path) {
  const std::string name = path.string();
  // Checked on the descriptor read from, so the file judged is the file read.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return BridgeTokenError{"cannot read bridge token file " + name + ": " + system_text(errno)};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved first, since close() may overwrite errno.
    const int code = errno;
    ::close(fd);
    return BridgeTokenError{"cannot read bridge token file " + name + ": " + system_text(code)};
  }
  // O_NONBLOCK lets the open of a FIFO return without waiting for a writer, so a FIFO reaches this
  // test and is refused here.
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return BridgeTokenError{"bridge token file " + name + " is not a regular file"};
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    return BridgeTokenError{"bridge token file " + name + " can be read or written by other users; chmod 600 it"};
  }
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int code = errno;
      ::close(fd);
      return BridgeTokenError{"cannot read bridge token file " + name + ": " + system_text(code)};
    }
    // The size is tested before the append, so a huge file ends the loop with at most 4096 + 1024
    // = 5120 bytes held.
    if (got == 0 || text.size() > kMaxTokenFileBytes) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (const std::size_t end = text.find('\n'); end != std::string::npos) text.resize(end);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.size() < kMinTokenBytes || text.size() > kMaxTokenFileBytes) {
    return BridgeTokenError{"bridge token file " + name + " holds no token of at least 32 bytes"};
  }
  return text;
}

quenlor::Result<std::string, BridgeTokenError> bridge_token_from_environment(std::string_view variable) {
  const char* value = std::getenv(std::string(variable).c_str());
  // Success with an empty token, so callers can tell an unset variable from a file that failed.
  if (value == nullptr || *value == '\0') return std::string();
  return read_bridge_token_file(value);
}

}  // namespace zir::bridge
