/*
 * Kills the process at a chosen pass through a named point, and can log the passes. The
 * environment is parsed once into a shared Settings object, by check_environment or by the first
 * hit, whichever comes first. Each hit then writes its trace line, compares its name with the
 * armed one, and counts only matching passes until the chosen one is reached.
 */
#include "common/crash/crash_point.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace quenlor::crash {
namespace {

struct Settings {
  std::string armed;          // the name of QUENLOR_CRASH_AT, empty when unset
  std::uint64_t armed_hit = 1;
  std::string trace;          // QUENLOR_CRASH_TRACE, empty when unset
  std::atomic<std::uint64_t> hits{0};
};

// Writes the whole text to `fd`, ignoring failures: nothing here may fail
// the program that passes a point.
void write_text(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void refuse(const std::string& message) noexcept {
  write_text(STDERR_FILENO, message + "\n");
  ::_exit(2);
}

Settings& settings() noexcept {
  // The static initializer runs once even when threads race here. The object is never deleted, so
  // points passed during static destruction can still read it.
  static Settings* const loaded = [] {
    auto* s = new Settings();
    if (const char* at = std::getenv("QUENLOR_CRASH_AT"); at != nullptr && *at != '\0') {
      std::string_view text(at);
      std::string_view name = text;
      if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        name = text.substr(0, colon);
        const std::string_view count = text.substr(colon + 1);
        std::uint64_t n = 0;
        const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), n);
        // from_chars stops at the first non-digit, so the end test is what refuses "3x".
        if (count.empty() || error != std::errc() || end != count.data() + count.size() || n == 0) {
          refuse("invalid crash point count: " + std::string(count));
        }
        s->armed_hit = n;
      }
      if (!is_crash_point(name)) refuse("unknown crash point " + std::string(name));
      s->armed = std::string(name);
    }
    if (const char* trace = std::getenv("QUENLOR_CRASH_TRACE"); trace != nullptr) s->trace = trace;
    return s;
  }();
  return *loaded;
}

}  // namespace

bool compiled_in() noexcept {
#if defined(QUENLOR_CRASH_POINTS)
  return true;
#else
  return false;
#endif
}

void check_environment() noexcept {
#if defined(QUENLOR_CRASH_POINTS)
  (void)settings();
#endif
}

void hit(std::string_view name) noexcept {
  Settings& s = settings();
  // Traced before the kill, so the fatal pass can appear in the file too.
  if (!s.trace.empty()) {
    // One append per line: lines of concurrent writers never interleave.
    const int fd = ::open(s.trace.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      write_text(fd, std::string(name) + "\n");
      ::close(fd);
    }
  }
  if (s.armed.empty() || s.armed != name) return;
  // fetch_add returns the count before this hit: with armed_hit 3, the third pass gets 2 and goes
  // on. Among concurrent threads only one sees that value.
  if (s.hits.fetch_add(1) + 1 != s.armed_hit) return;
  write_text(STDERR_FILENO, "crash point " + std::string(name) + "\n");
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);  // not reached: SIGKILL cannot be caught
}

}  // namespace quenlor::crash
