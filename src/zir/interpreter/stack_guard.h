#pragma once

// Tells when the native stack of the running thread is nearly used up, so
// that deeply nested scripts end with an error instead of a crash. The
// evaluator's depth limits normally stop a script long before; this guard
// covers what they cannot see (a thread with a small stack, an entry that
// was already deep, frames that a sanitizer enlarges).
//
// Errors: nothing here fails.

#include <cstddef>
#include <cstdint>

namespace zir {

class StackGuard {
 public:
  // Measures the calling thread's stack. Use the guard on that thread only.
  StackGuard() noexcept;

  // True when less than the reserve is left below the caller's frame.
  bool exhausted() const noexcept {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here < limit_;
  }

 private:
  std::uintptr_t limit_ = 0;
};

// The guard of the calling thread, measured on its first use there.
const StackGuard& this_thread_stack_guard() noexcept;

}  // namespace zir
