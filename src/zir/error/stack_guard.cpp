#include "zir/error/stack_guard.h"

#include <pthread.h>

namespace zir {
namespace {

// Used when the thread's stack cannot be measured: how far below the
// guard's own frame the evaluator may go before its reserve.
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
    bottom_ = bottom;
  } else {
    const std::uintptr_t budget = kFallbackBudgetBytes + kDefaultReserveBytes;
    bottom_ = here > budget ? here - budget : 0;
  }
}

const StackGuard& this_thread_stack_guard() noexcept {
  thread_local const StackGuard guard;
  return guard;
}

}  // namespace zir
