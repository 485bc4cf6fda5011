#include "common/allocator_tuning.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

extern "C" int mallctl(const char* name, void* old_value, std::size_t* old_length, void* new_value,
                       std::size_t new_length) __attribute__((weak));

namespace {

ssize_t decay_of(const std::string& name) {
  ssize_t value = 0;
  std::size_t length = sizeof value;
  EXPECT_EQ(mallctl(name.c_str(), &value, &length, nullptr, 0), 0) << name;
  return value;
}

// The programs that run scripts allocate with jemalloc; once they ask for it,
// freed pages stay with the process in the arenas that exist and in those
// made later, as they do with glibc's allocator.
TEST(AllocatorTuning, JemallocKeepsFreedPagesInEveryArena) {
  if (mallctl == nullptr) GTEST_SKIP() << "not allocating with jemalloc here (a sanitizer build)";
  ASSERT_GE(decay_of("arenas.dirty_decay_ms"), 0) << "the default hands pages back after a while";
  quenlor::keep_freed_memory_for_reuse();
  EXPECT_TRUE(quenlor::freed_memory_kept_for_reuse());
  EXPECT_EQ(decay_of("arenas.dirty_decay_ms"), -1);
  EXPECT_EQ(decay_of("arena.0.dirty_decay_ms"), -1);
  unsigned made = 0;
  std::size_t length = sizeof made;
  ASSERT_EQ(mallctl("arenas.create", &made, &length, nullptr, 0), 0);
  EXPECT_EQ(decay_of("arena." + std::to_string(made) + ".dirty_decay_ms"), -1);
}

}  // namespace
