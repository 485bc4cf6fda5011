#include "common/allocator_tuning.h"

#include <malloc.h>

#include <atomic>

namespace quenlor {
namespace {
std::atomic<bool> kept{false};
}  // namespace

void keep_freed_memory_for_reuse() noexcept {
  // Largest mmap threshold glibc accepts on 64-bit systems: blocks below it
  // come from the heap and are reused after free.
  constexpr int kMmapThreshold = 32 * 1024 * 1024;
  // Return heap memory to the kernel only when this much sits free at the top.
  constexpr int kTrimThreshold = 1024 * 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  kept.store(true, std::memory_order_relaxed);
}

bool freed_memory_kept_for_reuse() noexcept { return kept.load(std::memory_order_relaxed); }

}  // namespace quenlor
