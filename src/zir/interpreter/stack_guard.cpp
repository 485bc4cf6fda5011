#include "zir/interpreter/stack_guard.h"

#include <pthread.h>

namespace zir {
namespace {

// Room kept free for what runs below the last check: an expression of the
// deepest nesting the parser allows, a built-in, the error path.
constexpr std::uintptr_t kReserveBytes = 512 * 1024;
// Used when the thread's stack cannot be measured: how far below the
// guard's own frame the evaluator may go.
constexpr std::uintptr_t kFallbackBudgetBytes = 1024 * 1024;

}  // namespace

StackGuard::StackGuard() noexcept {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  pthread_attr_t attributes;
  void* lowest = nullptr;
  std::size_t size = 0;
  bool measured = false;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    measured = pthread_attr_getstack(&attributes, &lowest, &size) == 0 && lowest != nullptr && size > 0;
    pthread_attr_destroy(&attributes);
  }
  const auto bottom = reinterpret_cast<std::uintptr_t>(lowest);
  if (measured && here > bottom) {
    limit_ = bottom + kReserveBytes;
  } else {
    limit_ = here > kFallbackBudgetBytes ? here - kFallbackBudgetBytes : 0;
  }
}

const StackGuard& this_thread_stack_guard() noexcept {
  thread_local const StackGuard guard;
  return guard;
}

}  // namespace zir
