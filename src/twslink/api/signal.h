#pragma once
// Signal: the wake-up between the threads that feed the message loop (the
// reader, the command intake) and the loop itself. issueSignal may be
// called from any thread; waitForSignal returns once a signal was issued
// since the last wait returned, or after the wait time-out.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace twslink::api {

class Signal {
 public:
  explicit Signal(std::chrono::milliseconds wait_timeout = std::chrono::milliseconds(2000))
      : wait_timeout_(wait_timeout) {}

  void issueSignal() {
    {
      std::lock_guard held(mutex_);
      raised_ = true;
    }
    changed_.notify_one();
  }

  // True when woken by a signal, false after the time-out.
  bool waitForSignal() {
    std::unique_lock held(mutex_);
    const bool woken = changed_.wait_for(held, wait_timeout_, [this] { return raised_; });
    raised_ = false;
    return woken;
  }

  std::chrono::milliseconds wait_timeout() const noexcept { return wait_timeout_; }

 private:
  const std::chrono::milliseconds wait_timeout_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

}  // namespace twslink::api
