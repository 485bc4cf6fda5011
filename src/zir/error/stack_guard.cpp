#include "zir/error/stack_guard.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace zir {
namespace {

// Used when the thread's stack cannot be measured: how far below the
// guard's own frame the evaluator may go before its reserve.
constexpr std::uintptr_t kFallbackBudgetBytes = 1024 * 1024;

struct Stack {
  std::uintptr_t lowest = 0;
  std::uintptr_t size = 0;
  bool holds(std::uintptr_t address) const { return address > lowest && address - lowest < size; }
};

// A thread's stack, when it can be found (any thread may ask for any
// other's).
std::optional<Stack> stack_of(pthread_t thread) noexcept {
  pthread_attr_t attributes;
  void* lowest = nullptr;
  std::size_t size = 0;
  bool measured = false;
  if (pthread_getattr_np(thread, &attributes) == 0) {
    measured = pthread_attr_getstack(&attributes, &lowest, &size) == 0 && lowest != nullptr && size > 0;
    pthread_attr_destroy(&attributes);
  }
  if (!measured) return std::nullopt;
  return Stack{reinterpret_cast<std::uintptr_t>(lowest), size};
}

// A measure started by measure_this_thread_stack_ahead, taken once by the
// thread it measures. Never destroyed: the helper, which goes on its own,
// may still be measuring when the process ends.
struct Ahead {
  std::mutex mutex;
  std::condition_variable measured;
  bool started = false;
  bool done = false;
  bool taken = false;
  pthread_t thread{};
  std::optional<Stack> stack;
};

Ahead& the_ahead() noexcept {
  static Ahead& ahead = *new Ahead;
  return ahead;
}

// The stack measured ahead for the calling thread, waited for; nothing when
// none was started for it. A thread that takes another's handle once that
// has ended finds its frame outside the measured stack, and measures its own.
std::optional<Stack> measured_ahead(std::uintptr_t here) noexcept {
  Ahead& ahead = the_ahead();
  std::unique_lock<std::mutex> lock(ahead.mutex);
  if (!ahead.started || ahead.taken || pthread_equal(ahead.thread, pthread_self()) == 0) return std::nullopt;
  ahead.measured.wait(lock, [&] { return ahead.done; });
  ahead.taken = true;
  if (!ahead.stack || !ahead.stack->holds(here)) return std::nullopt;
  return ahead.stack;
}

}  // namespace

StackGuard::StackGuard() noexcept {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  std::optional<Stack> stack = measured_ahead(here);
  if (!stack) stack = stack_of(pthread_self());
  if (stack && here > stack->lowest) {
    bottom_ = stack->lowest;
  } else {
    const std::uintptr_t budget = kFallbackBudgetBytes + kDefaultReserveBytes;
    bottom_ = here > budget ? here - budget : 0;
  }
}

void measure_this_thread_stack_ahead() noexcept {
  Ahead& ahead = the_ahead();
  const std::lock_guard<std::mutex> lock(ahead.mutex);
  if (ahead.started) return;
  ahead.thread = pthread_self();
  try {
    std::thread([&ahead, thread = ahead.thread] {
      std::optional<Stack> stack = stack_of(thread);
      {
        const std::lock_guard<std::mutex> done(ahead.mutex);
        ahead.stack = stack;
        ahead.done = true;
      }
      ahead.measured.notify_all();
    }).detach();
    ahead.started = true;
  } catch (...) {
    // Not started: the thread measures its own stack, as without this call.
  }
}

const StackGuard& this_thread_stack_guard() noexcept {
  thread_local const StackGuard guard;
  return guard;
}

}  // namespace zir
