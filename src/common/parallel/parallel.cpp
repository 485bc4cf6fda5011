#include "common/parallel/parallel.h"

#ifndef QUENLOR_PARALLEL_STD_THREADS
#include <tbb/task_arena.h>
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
// it up when they are free.
void enqueue(std::function<void()> task) {
  if (serial_on_this_thread()) return task();
  tbb::this_task_arena::enqueue([task = std::move(task)]() noexcept { task(); });
}

std::size_t default_concurrency() { return static_cast<std::size_t>(tbb::info::default_concurrency()); }

#endif

}  // namespace quenlor::parallel
