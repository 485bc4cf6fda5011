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
  enum class Stop { Closed, Woken, Deadline };
  struct Result {
    Stop stop;
    int woken = -1;  // Stop::Woken: the index into the wake descriptors
  };

  static constexpr std::size_t kReadSize = 64 * 1024;

  // Starts reading `fd` (made non-blocking) as stream `id`.
  void add(int id, UniqueFd fd);
  bool is_open(int id) const noexcept;
  bool any_open() const noexcept { return !streams_.empty(); }
  // Stops reading stream `id` and closes it.
  void close(int id) noexcept;

  Result run(std::span<const int> wake, std::optional<Clock::time_point> deadline, const OnData& on_data);

 private:
  struct Stream {
    int id;
    UniqueFd fd;
  };
  std::vector<Stream> streams_;
  std::vector<char> buffer_;
};

}  // namespace quenlor::process
