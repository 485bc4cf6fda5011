/*
 * Pumps a child's two output pipes on the calling thread until it exits or times out, drains what
 * is left, then collects the status. Both pumping loops feed one callback, so the byte limits span
 * them. The drain and the final wait each get a deadline of their own.
 */
#include "common/process/capture.h"

#include <signal.h>

#include "common/process/pump.h"

namespace quenlor::process {

Captured run_and_capture(SpawnRequest request, const CaptureLimits& limits) {
  request.stdout_stream = Stdio::pipe();
  request.stderr_stream = Stdio::pipe();
  Child child = spawn(request);
  Captured result;
  Pump pump;
  pump.add(1, child.take_stdout());
  pump.add(2, child.take_stderr());
  std::size_t out_handed = 0;  // to on_out
  const auto keep = [&](int id, std::span<const char> bytes) {
    std::string& text = id == 1 ? result.out : result.err;
    std::size_t& dropped = id == 1 ? result.out_dropped : result.err_dropped;
    const bool handed = id == 1 && limits.on_out;
    // Bytes handed to on_out never enter text, so their running count stands in for its size.
    const std::size_t held = handed ? out_handed : text.size();
    // With a limit of 10, 8 bytes held and 5 arriving, room is 2: 2 are taken and 3 counted as
    // dropped.
    const std::size_t room = limits.max_bytes - std::min(limits.max_bytes, held);
    const std::size_t taken = std::min(room, bytes.size());
    if (handed) {
      out_handed += taken;
      if (taken > 0) limits.on_out(std::string_view(bytes.data(), taken));
    } else {
      text.append(bytes.data(), taken);
    }
    dropped += bytes.size() - taken;
  };
  const auto deadline = Clock::now() + limits.timeout;
  const int wake[] = {child.exit_fd()};
  for (;;) {
    if (child.try_wait()) break;
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      child.kill_group(SIGKILL);
      break;
    }
    // Without a pidfd the exit is looked for every 20 ms.
    const auto until = child.exit_fd() >= 0 ? deadline : std::min(deadline, Clock::now() + std::chrono::milliseconds(20));
    pump.run(wake, until, keep);
  }
  const auto drain_until = Clock::now() + limits.drain;
  while (pump.any_open()) {
    if (pump.run({}, drain_until, keep).stop == Pump::Stop::Deadline) break;
  }
  result.status = child.wait_until(Clock::now() + limits.drain);
  return result;
}

}  // namespace quenlor::process
