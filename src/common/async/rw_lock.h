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
//
// A wait can be cancelled (terminal, partial or total cancellation, as an
// `||` whose other branch won or or_cancel deliver): the waiter leaves the
// queue, throws boost::system::system_error (operation_aborted), and those
// it held back are let in if they now can. A wait granted before the
// cancellation arrives is a grant.
// Thread-safe; the lock must outlive its guards and waiters.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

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
  // The write lock now, when nobody holds or waits for the lock; else none.
  // For an owner that must be first in before its work can be asked for.
  std::optional<Guard> try_write() {
    std::lock_guard held(mutex_);
    if (!grantable(true) || !queue_.empty()) return std::nullopt;
    take(true);
    return Guard(this, true);
  }

 private:
  struct Waiter {
    std::uint64_t id;
    bool writer;
    std::function<void(boost::system::error_code)> complete;  // posts the waiting coroutine's handler
  };

  // Takes the waiter `id` out of the queue when it is still there; it
  // then completes with operation_aborted, and the waiters behind it are
  // granted if they now can be.
  void abandon(std::uint64_t id) noexcept {
    std::function<void(boost::system::error_code)> aborted;
    std::vector<std::function<void(boost::system::error_code)>> woken;
    {
      std::lock_guard held(mutex_);
      for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->id == id) {
          aborted = std::move(it->complete);
          queue_.erase(it);
          break;
        }
      }
      if (!aborted) return;  // granted already
      grant_waiting(woken);
    }
    aborted(boost::asio::error::operation_aborted);
    for (auto& complete : woken) complete({});
  }

  boost::asio::awaitable<Guard> acquire(bool writer) {
    {
      std::lock_guard held(mutex_);
      if (grantable(writer) && queue_.empty()) {
        take(writer);
        co_return Guard(this, writer);
      }
    }
    auto initiate = [this, writer](auto handler) {
      using Handler = decltype(handler);
      auto slot = boost::asio::get_associated_cancellation_slot(handler);
      auto caller = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
      auto shared = std::make_shared<Handler>(std::move(handler));
      auto complete = [shared, caller](boost::system::error_code ec) {
        boost::asio::post(caller, [shared, ec] {
          boost::asio::get_associated_cancellation_slot(*shared).clear();
          std::move (*shared)(ec);
        });
      };
      bool now = false;
      {
        std::lock_guard held(mutex_);
        // Granted meanwhile: the lock is taken here, the handler still
        // resumes through the executor.
        if (grantable(writer) && queue_.empty()) {
          take(writer);
          now = true;
        } else {
          const std::uint64_t id = ++last_id_;
          // Before the waiter is queued, so no grant can race the slot.
          if (slot.is_connected()) {
            slot.assign([this, id](boost::asio::cancellation_type type) {
              using boost::asio::cancellation_type;
              if ((type & (cancellation_type::terminal | cancellation_type::partial | cancellation_type::total)) ==
                  cancellation_type::none) {
                return;
              }
              abandon(id);
            });
          }
          queue_.push_back(Waiter{id, writer, complete});
        }
      }
      if (now) complete({});
    };
    const auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    auto [ec] = co_await boost::asio::async_initiate<const decltype(boost::asio::as_tuple(boost::asio::use_awaitable))&,
                                                     void(boost::system::error_code)>(initiate, token);
    if (ec) throw boost::system::system_error(boost::asio::error::operation_aborted);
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

  // Under mutex_: grants the queue's head while it can be, in order.
  void grant_waiting(std::vector<std::function<void(boost::system::error_code)>>& woken) {
    while (!queue_.empty() && grantable(queue_.front().writer)) {
      take(queue_.front().writer);
      woken.push_back(std::move(queue_.front().complete));
      queue_.pop_front();
      if (writer_) break;
    }
  }

  void release(bool writer) noexcept {
    std::vector<std::function<void(boost::system::error_code)>> woken;
    {
      std::lock_guard held(mutex_);
      if (writer) {
        writer_ = false;
      } else {
        --readers_;
      }
      grant_waiting(woken);
    }
    for (auto& complete : woken) complete({});
  }

  std::mutex mutex_;
  int readers_ = 0;
  bool writer_ = false;
  std::uint64_t last_id_ = 0;
  std::deque<Waiter> queue_;
};

}  // namespace quenlor::async
