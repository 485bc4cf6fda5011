#pragma once

// Tells when the native stack of the running thread is nearly used up, so
// that deeply nested scripts end with an error instead of a crash. The
// parser's and the evaluator's depth limits normally stop a script long
// before; this guard covers what they cannot see (a thread with a small
// stack, an entry that was already deep, frames that a sanitizer enlarges).
// The parser and the evaluator check it at every level they descend, each
// keeping free the room that what runs below its last check may need.
//
// Errors: nothing here fails.

#include <cstddef>
#include <cstdint>

namespace zir {

class StackGuard {
 public:
  // Room the evaluator keeps free below its last check: an expression of
  // the deepest nesting the parser allows, a built-in, the error path.
  static constexpr std::uintptr_t kDefaultReserveBytes = 512 * 1024;

  // Measures the calling thread's stack (or takes the measure started by
  // measure_this_thread_stack_ahead). Use the guard on that thread only.
  StackGuard() noexcept;

  // True when less than `reserve_bytes` is left below the caller's frame.
  bool exhausted(std::uintptr_t reserve_bytes = kDefaultReserveBytes) const noexcept {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here < bottom_ || here - bottom_ < reserve_bytes;
  }

 private:
  std::uintptr_t bottom_ = 0;  // the lowest usable address
};

// The guard of the calling thread, measured on its first use there.
const StackGuard& this_thread_stack_guard() noexcept;

// Starts measuring the calling thread's stack on a helper thread, for that
// thread's guard to take on its first use instead of measuring there. For a
// program's main thread, early in main: its stack is found in the process's
// whole map of memory, which takes a while to read in a process of many
// libraries, and the guard is first used when a script runs. Call at most
// once in a process.
void measure_this_thread_stack_ahead() noexcept;

}  // namespace zir
