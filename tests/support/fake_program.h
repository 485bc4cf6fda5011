#pragma once
// What the programs of the local fakes share: a port from the command line,
// the stop signals taken by sigwait (never by a handler), and the script
// file's text.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace test_support {

// A port number 0 to 65535, or nothing.
inline std::optional<std::uint16_t> port_value(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Blocks SIGTERM and SIGINT in the calling thread, and so in every thread
// started after; wait() returns once one of them arrives.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  }
  void wait() {
    int received = 0;
    sigwait(&signals_, &received);
  }

 private:
  sigset_t signals_;
};

// The whole file, or nothing when it cannot be read.
inline std::optional<std::string> read_script(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace test_support
