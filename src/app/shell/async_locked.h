#pragma once
// AsyncLocked<T>: a value behind an AsyncMutex (common/async/async_locked.h),
// the form of most fields of the application state. Waiting for it suspends
// the coroutine, never its thread; the guard gives the value while it lives.
//
//   auto host = co_await state.tws_host.lock();
//   *host = "127.0.0.1";
//
// RwLocked<T>: a value behind a std::shared_mutex, for the fields read
// synchronously by every per-user store (never held across a wait).
//
// Neither lock is ever poisoned: a holder that throws releases it.

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "common/async/async_locked.h"

namespace quenlor::app {

// The async kit's, under the name the application state has always used.
template <class T>
using AsyncLocked = async::AsyncLocked<T>;

template <class T>
class RwLocked {
 public:
  RwLocked() = default;
  RwLocked(const RwLocked&) = delete;
  RwLocked& operator=(const RwLocked&) = delete;

  T read() const {
    std::shared_lock held(mutex_);
    return value_;
  }
  void write(T value) {
    std::unique_lock held(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace quenlor::app
