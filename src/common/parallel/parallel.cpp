#include "common/parallel/parallel.h"

#ifndef QUENLOR_PARALLEL_STD_THREADS
#include <tbb/task_arena.h>
#endif

namespace quenlor::parallel {

#ifdef QUENLOR_PARALLEL_STD_THREADS

void enqueue(std::function<void()> task) { threads::enqueue(std::move(task)); }

std::size_t default_concurrency() { return threads::worker_count() + 1; }

#else

namespace {
// Queued tasks share one arena of their own: a thread waiting in a loop of
// its own arena does not pick them up.
tbb::task_arena& queued_arena() {
  static tbb::task_arena arena;
  return arena;
}
}  // namespace

void enqueue(std::function<void()> task) {
  queued_arena().enqueue([task = std::move(task)]() noexcept { task(); });
}

std::size_t default_concurrency() { return static_cast<std::size_t>(tbb::info::default_concurrency()); }

#endif

}  // namespace quenlor::parallel
