// join_unless_self: an owner whose thread may be the one that lets it go.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "common/process/thread_join.h"

namespace {

using quenlor::process::join_unless_self;

// An owner of a thread that tells what its destructor's join did.
struct Owner {
  explicit Owner(std::promise<bool>& outcome) : joined(outcome) {}
  ~Owner() { joined.set_value(join_unless_self(thread)); }
  std::promise<bool>& joined;
  std::thread thread;
};

TEST(JoinUnlessSelf, TheLastReferenceDroppedOnTheOwnedThread) {
  // The thread's closure holds the last reference and drops it: a plain join
  // here throws from the destructor and ends the program.
  std::promise<bool> joined;
  std::promise<void> go;
  std::promise<void> ended;
  auto owner = std::make_shared<Owner>(joined);
  owner->thread = std::thread([held = owner, started = go.get_future(), &ended]() mutable {
    started.wait();
    held.reset();
    ended.set_value();  // the detached thread goes on with what is its own
  });
  owner.reset();
  go.set_value();
  auto end = ended.get_future();
  ASSERT_EQ(end.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(joined.get_future().get());
}

TEST(JoinUnlessSelf, ReleasedElsewhereTheThreadIsWaitedFor) {
  std::promise<bool> joined;
  std::atomic<bool> finished{false};
  {
    Owner owner(joined);
    owner.thread = std::thread([&finished] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    });
  }
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(joined.get_future().get());

  std::thread none;
  EXPECT_TRUE(join_unless_self(none));
}

}  // namespace
