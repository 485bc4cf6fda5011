#pragma once
// Test code on a thread with a native stack of a given size, as the
// secondary threads of other platforms (512 KiB on macOS) or a library's own
// threads would give it.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>

namespace test_support {

// Runs `job` on a new thread whose native stack has `stack_bytes`, and waits
// for it to end.
inline void run_with_stack(std::size_t stack_bytes, const std::function<void()>& job) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
  pthread_t thread;
  const auto body = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&job)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// The smallest stack, in steps of 4 KiB from 256 KiB up to 1 MiB, on which
// `works` returns true; 0 when it fails on all of them.
inline std::size_t smallest_stack_where(const std::function<bool()>& works) {
  for (std::size_t bytes = 256 * 1024; bytes <= 1024 * 1024; bytes += 4096) {
    bool worked = false;
    run_with_stack(bytes, [&] { worked = works(); });
    if (worked) return bytes;
  }
  return 0;
}

}  // namespace test_support
