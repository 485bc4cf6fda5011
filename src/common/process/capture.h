#pragma once
// One command run to its end with both output streams captured, for the
// small helper runs of the agent (a login shell's snapshot, git queries):
//
//   Captured r = run_and_capture(std::move(request), {.timeout = 10s});
//   if (r.timed_out) ...; else if (r.status && exited_normally(*r.status)) use(r.out);
//
// The request's stdout and stderr are piped whatever it says. Each stream
// keeps its first `max_bytes` and drains the rest (counted in *_dropped).
// At the time-out the child's whole process group is killed. After the
// child has ended (or been killed), streams that other processes still hold
// open are read for at most `drain` more, then let go.
//
// With `on_out`, standard output goes to it as it is read (within the
// same `max_bytes`) instead of into `out`, so a caller can work on it while
// the command still runs.
//
// Errors: std::system_error from the spawn (the command did not start) or
// from reading; what `on_out` throws passes through (the child's group is
// then killed).

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/process/process.h"

namespace quenlor::process {

struct CaptureLimits {
  std::chrono::milliseconds timeout{10'000};
  std::size_t max_bytes = 16u << 20;
  std::chrono::milliseconds drain{2'000};
  std::function<void(std::string_view)> on_out;
};

struct Captured {
  std::optional<int> status;  // the raw wait status; nothing when the child could not be reaped in time
  bool timed_out = false;
  std::string out, err;
  std::size_t out_dropped = 0, err_dropped = 0;
};

Captured run_and_capture(SpawnRequest request, const CaptureLimits& limits);

}  // namespace quenlor::process
