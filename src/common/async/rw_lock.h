#pragma once
// RwLock: a fair readers-writer lock for coroutines. Waiting suspends the
// coroutine, never its thread; a guard releases the lock when it goes.
//
//   RwLock lock;
//   {
//     auto shared = co_await lock.read();     // many readers at once
//     ...
//   }
//   {
//     auto sole = co_await lock.write();      // alone
//     ...
//   }
//
// Fair: requests are granted in arrival order, so a waiting writer holds
// back readers that come after it (no writer starves behind a stream of
// readers), and the readers queued together behind a writer are let in
// together when it leaves. A granted waiter resumes on its own executor.
// Thread-safe; the lock must outlive its guards and waiters.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quenlor::async {

class RwLock {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)), writer_(other.writer_) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        lock_ = std::exchange(other.lock_, nullptr);
        writer_ = other.writer_;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }
    void unlock() noexcept {
      if (lock_) std::exchange(lock_, nullptr)->release(writer_);
    }

   private:
    friend class RwLock;
    Guard(RwLock* lock, bool writer) : lock_(lock), writer_(writer) {}
    RwLock* lock_ = nullptr;
    bool writer_ = false;
  };

  RwLock() = default;
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  boost::asio::awaitable<Guard> read() { return acquire(false); }
  boost::asio::awaitable<Guard> write() { return acquire(true); }

 private:
  struct Waiter {
    bool writer;
    std::function<void()> resume;  // posts the waiting coroutine's handler
  };

  boost::asio::awaitable<Guard> acquire(bool writer) {
    {
      std::lock_guard held(mutex_);
      if (grantable(writer) && queue_.empty()) {
        take(writer);
        co_return Guard(this, writer);
      }
    }
    auto initiate = [this, writer](auto handler) {
      auto caller = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
      auto shared = std::make_shared<decltype(handler)>(std::move(handler));
      Waiter waiter{writer, [shared, caller] {
                      boost::asio::post(caller, [shared] { std::move (*shared)(); });
                    }};
      std::function<void()> now;
      {
        std::lock_guard held(mutex_);
        // Granted meanwhile: the lock is taken here, the handler still
        // resumes through the executor.
        if (grantable(writer) && queue_.empty()) {
          take(writer);
          now = std::move(waiter.resume);
        } else {
          queue_.push_back(std::move(waiter));
        }
      }
      if (now) now();
    };
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(initiate,
                                                                                     boost::asio::use_awaitable);
    co_return Guard(this, writer);
  }

  bool grantable(bool writer) const { return writer ? !writer_ && readers_ == 0 : !writer_; }
  void take(bool writer) {
    if (writer) {
      writer_ = true;
    } else {
      ++readers_;
    }
  }

  void release(bool writer) noexcept {
    std::vector<std::function<void()>> woken;
    {
      std::lock_guard held(mutex_);
      if (writer) {
        writer_ = false;
      } else {
        --readers_;
      }
      while (!queue_.empty() && grantable(queue_.front().writer)) {
        take(queue_.front().writer);
        woken.push_back(std::move(queue_.front().resume));
        queue_.pop_front();
        if (writer_) break;
      }
    }
    for (auto& resume : woken) resume();
  }

  std::mutex mutex_;
  int readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> queue_;
};

}  // namespace quenlor::async
