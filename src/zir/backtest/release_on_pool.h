#pragma once
// Hands the last reference to something built on the compute pool back to the
// pool, so that its many lists are freed there and not on the thread that
// waits for the run. Nothing may wait on the object any more.
#include <memory>
#include <utility>

#include "common/parallel/parallel.h"

namespace zir {

template <class T>
void release_on_pool(std::shared_ptr<T> held) {
  if (!held) return;
  quenlor::parallel::enqueue([held = std::move(held)]() mutable noexcept { held.reset(); });
}

}  // namespace zir
