#pragma once
// Array workloads allocate and free buffers of the same large sizes over and
// over (one per operator per statement per ticker). glibc hands such blocks
// back to the kernel on free by default, so every new array pays page faults
// for memory it just released; on virtual machines that costs more than the
// arithmetic. Programs that evaluate scripts call this once at start-up so
// freed blocks stay in the process for reuse. Memory then peaks at the
// program's high-water mark instead of shrinking between runs. The same
// holds for the programs that allocate with jemalloc: its arenas keep their
// freed pages.

namespace quenlor {

void keep_freed_memory_for_reuse() noexcept;

// Whether keep_freed_memory_for_reuse has been called.
bool freed_memory_kept_for_reuse() noexcept;

}  // namespace quenlor
