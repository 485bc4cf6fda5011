// The stack guard's measure of a thread's stack, taken on the thread or
// started ahead on a helper.
#include "zir/error/stack_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace zir {
namespace {

TEST(StackGuard, AMeasureStartedAheadIsTheThreadsOwnStack) {
  // A thread of its own (the measure may be started once in a process):
  // its guard, from the measure started ahead, tells the same as one it
  // measures itself, for reserves up to beyond its whole stack.
  std::thread([] {
    measure_this_thread_stack_ahead();
    const StackGuard& ahead = this_thread_stack_guard();
    const StackGuard own;
    bool some_exhausted = false;
    for (std::uintptr_t reserve = 1024; reserve <= (std::uintptr_t{1} << 34); reserve *= 2) {
      EXPECT_EQ(ahead.exhausted(reserve), own.exhausted(reserve)) << reserve;
      some_exhausted = some_exhausted || ahead.exhausted(reserve);
    }
    EXPECT_TRUE(some_exhausted);
    EXPECT_FALSE(ahead.exhausted(1024));
  }).join();
}

}  // namespace
}  // namespace zir
