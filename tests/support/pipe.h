#pragma once
// A pipe whose two ends close with it (or earlier, one at a time): the
// standard input or output of a relay under test, fed or read by the test.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>

namespace test_support {

struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
  // All of `text` into the write end; throws when the pipe breaks.
  void write(std::string_view text) const {
    while (!text.empty()) {
      const ssize_t n = ::write(write_end, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("writing to the pipe failed");
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  int read_end = -1;
  int write_end = -1;
};

}  // namespace test_support
