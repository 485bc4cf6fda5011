#pragma once
// Hands the last reference to something built on the oneTBB pool back to the
// pool, so that its many lists are freed there and not on the thread that
// waits for the run. Nothing may wait on the object any more.
#include <memory>
#include <utility>

#include <tbb/task_arena.h>

namespace zir {

template <class T>
void release_on_pool(std::shared_ptr<T> held) {
  if (!held) return;
  struct Release {
    mutable std::shared_ptr<T> held;
    void operator()() const noexcept { held.reset(); }
  };
  tbb::this_task_arena::enqueue(Release{std::move(held)});
}

}  // namespace zir
