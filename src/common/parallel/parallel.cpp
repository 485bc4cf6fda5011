#include "common/parallel/parallel.h"

#ifndef QUENLOR_PARALLEL_STD_THREADS
#include <tbb/task_arena.h>

#include <memory>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#endif

namespace quenlor::parallel {

#ifdef QUENLOR_PARALLEL_STD_THREADS

void enqueue(std::function<void()> task) {
  if (serial_on_this_thread()) return task();
  threads::enqueue(std::move(task));
}

std::size_t default_concurrency() { return threads::worker_count() + 1; }

#else

// Into the caller's arena, where the pool threads that run its loops take
// it up when they are free. An arena of one thread (a process confined to
// one CPU) has no pool thread to hand it to: each thread that calls from
// outside the pool has an arena of its own, and a task queued in one that
// its thread does not enter again waits until the process goes idle. A
// blocking pool's threads take runs in turn, so every run's queued frees
// would pile up meanwhile: such a task runs on the caller instead.
void enqueue(std::function<void()> task) {
  if (serial_on_this_thread() || tbb::this_task_arena::max_concurrency() <= 1) return task();
#if defined(__SANITIZE_ADDRESS__)
  // The arena keeps its queue in memory the leak checker does not scan: a
  // task still queued when the process ends (nothing waits for a queued
  // task) would read as leaked, with everything it holds. Its holder is
  // marked as a root instead.
  auto* held = new std::function<void()>(std::move(task));
  __lsan_ignore_object(held);
  tbb::this_task_arena::enqueue([held]() noexcept {
    const std::unique_ptr<std::function<void()>> own(held);
    (*own)();
  });
#else
  tbb::this_task_arena::enqueue([task = std::move(task)]() noexcept { task(); });
#endif
}

std::size_t default_concurrency() { return static_cast<std::size_t>(tbb::info::default_concurrency()); }

#endif

}  // namespace quenlor::parallel
