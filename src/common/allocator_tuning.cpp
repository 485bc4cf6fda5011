#include "common/allocator_tuning.h"

#include <malloc.h>

namespace quenlor {

void keep_freed_memory_for_reuse() noexcept {
  // Largest mmap threshold glibc accepts on 64-bit systems: blocks below it
  // come from the heap and are reused after free.
  constexpr int kMmapThreshold = 32 * 1024 * 1024;
  // Return heap memory to the kernel only when this much sits free at the top.
  constexpr int kTrimThreshold = 1024 * 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace quenlor
