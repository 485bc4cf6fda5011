#include "common/allocator_tuning.h"

#include <malloc.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdio>

// jemalloc's control interface, where the program allocates with jemalloc
// (zir and the tool server do): absent otherwise.
extern "C" int mallctl(const char* name, void* old_value, std::size_t* old_length, void* new_value,
                       std::size_t new_length) __attribute__((weak));

namespace quenlor {
namespace {
std::atomic<bool> kept{false};

// jemalloc hands freed pages back to the kernel some seconds after they were
// last used: set to keep them instead, in the arenas made so far and in those
// made later (an arena not made yet refuses the setting).
void keep_jemalloc_pages() noexcept {
  if (mallctl == nullptr) return;
  ssize_t never = -1;
  mallctl("arenas.dirty_decay_ms", nullptr, nullptr, &never, sizeof never);
  unsigned arenas = 0;
  std::size_t length = sizeof arenas;
  if (mallctl("arenas.narenas", &arenas, &length, nullptr, 0) != 0) return;
  for (unsigned arena = 0; arena < arenas; ++arena) {
    char name[48];
    std::snprintf(name, sizeof name, "arena.%u.dirty_decay_ms", arena);
    mallctl(name, nullptr, nullptr, &never, sizeof never);
  }
}
}  // namespace

void keep_freed_memory_for_reuse() noexcept {
  // Largest mmap threshold glibc accepts on 64-bit systems: blocks below it
  // come from the heap and are reused after free.
  constexpr int kMmapThreshold = 32 * 1024 * 1024;
  // Return heap memory to the kernel only when this much sits free at the top.
  constexpr int kTrimThreshold = 1024 * 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  keep_jemalloc_pages();
  kept.store(true, std::memory_order_relaxed);
}

bool freed_memory_kept_for_reuse() noexcept { return kept.load(std::memory_order_relaxed); }

}  // namespace quenlor
