#pragma once
// The process-wide reaper: children that were let go while they may still
// run are waited for on one background thread, so that nobody who drops a
// child ever blocks on it and no child stays a zombie. Each child is waited
// for by its own pid only, never with "any child", so children that other
// code waits for itself are left alone.

#include <sys/types.h>

#include <cstddef>

#include "common/process/unique_fd.h"

namespace quenlor::process {

// Takes over waiting for `pid`; `exit_fd` is its pidfd (empty: the reaper
// polls for it). Never blocks and never fails.
void reap_in_background(pid_t pid, UniqueFd exit_fd) noexcept;

// How many handed-over children have not been reaped yet.
std::size_t children_awaiting_reaping() noexcept;

}  // namespace quenlor::process
