#pragma once
// Pump: reads a child's output streams on the caller's thread, all at once,
// while also watching descriptors that end the wait (the child's exit, a
// cancellation, an interrupt) and a deadline:
//
//   Pump pump;
//   pump.add(kOut, child.take_stdout());
//   pump.add(kErr, child.take_stderr());
//   const int wake[] = {child.exit_fd(), cancel.fd()};
//   auto r = pump.run(wake, deadline, [&](int id, std::span<const char> bytes) { ... });
//
// run() hands every chunk to the callback as it is read (in the order the
// reads happen, so two streams interleave as they were written) and returns
// at the first of: a stream reached its end (Stop::Closed; the stream is
// then closed), a wake descriptor is readable (Stop::Woken, with its index;
// it is not read), the deadline passed (Stop::Deadline). With nothing open
// to read and nothing to wait for, it returns Closed at once. A negative
// wake descriptor is skipped.
//
// A stream may be read straight into its caller's storage: `place` gives
// the room the next read of that stream may fill (asked before every read;
// empty: the pump's own buffer), and the callback then sees the bytes where
// they were read to; `placed(n)` follows every such read, with n = 0 when it
// gave nothing.
//
// Errors: std::system_error when poll or a read fails (other than being
// interrupted or finding nothing to read); what the callback throws passes
// through.

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/process/unique_fd.h"

namespace quenlor::process {

class Pump {
 public:
  using Clock = std::chrono::steady_clock;
  using OnData = std::function<void(int id, std::span<const char> bytes)>;
  struct Placement {
    std::function<std::span<char>(std::size_t most)> place;
    std::function<void(std::size_t written)> placed;
  };
  enum class Stop { Closed, Woken, Deadline };
  struct Result {
    Stop stop;
    int woken = -1;  // Stop::Woken: the index into the wake descriptors
  };

  static constexpr std::size_t kReadSize = 64 * 1024;

  // Starts reading `fd` (made non-blocking) as stream `id`.
  void add(int id, UniqueFd fd);
  void add(int id, UniqueFd fd, Placement placement);
  bool is_open(int id) const noexcept;
  bool any_open() const noexcept { return !streams_.empty(); }
  // Stops reading stream `id` and closes it.
  void close(int id) noexcept;

  Result run(std::span<const int> wake, std::optional<Clock::time_point> deadline, const OnData& on_data);

 private:
  struct Stream {
    int id;
    UniqueFd fd;
    Placement placement;
  };
  std::vector<Stream> streams_;
  std::vector<char> buffer_;
};

}  // namespace quenlor::process
