#pragma once
// RestartHook: a restart a command asks for, carried out by the program
// hosting the App once that command's reply is out (`quenlor ipc` writes
// and flushes the reply, then runs it). Managed by the host; without one
// the asker restarts at once.

#include <functional>
#include <mutex>
#include <utility>

namespace quenlor::app {

class RestartHook {
 public:
  void request(std::function<void()> restart) {
    std::lock_guard held(mutex_);
    pending_ = std::move(restart);
  }
  // The restart asked for, taken; empty when none is.
  std::function<void()> take() {
    std::lock_guard held(mutex_);
    return std::exchange(pending_, nullptr);
  }

 private:
  std::mutex mutex_;
  std::function<void()> pending_;
};

}  // namespace quenlor::app
