#pragma once
// Clocks of the live runtime.
//
//   MonotonicClock  the source of local monotonic time and the one way a live
//                   component waits for a deadline: the steady clock in
//                   production, ManualClock in tests and simulated runs.
//   ManualClock     monotonic time that moves only when advance() is called;
//                   advance() wakes every wait on it.
//   LiveClock       the provider's (broker's) time as last reported, carried
//                   forward on a monotonic clock, so that bar boundaries,
//                   session edges and deadlines are judged in provider time
//                   even when the machine's wall clock is wrong or jumps.
//
// Waiting: a component that waits for a deadline keeps its state under one
// mutex beside a condition variable, both in a shared WaitPoint. Whoever
// changes the state notifies the condition variable under the mutex; the
// clock adds the deadline (MonotonicClock::wait_until). A ManualClock knows
// the wait points that have waited on it and, after moving its time, takes
// each one's mutex and notifies it, so a wait never misses an advance.
//
// Nothing here fails; no operation throws.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "zir/market/utc_time.h"

namespace zir {

// The mutex and condition variable of one waiting component, shared with the
// clocks that may have to wake it.
struct WaitPoint {
  std::mutex mutex;
  std::condition_variable_any cv;
};

class MonotonicClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  virtual ~MonotonicClock();

  virtual Instant now() const noexcept = 0;

  // With `lock` holding `point->mutex`: waits on `point->cv` until `ready()`
  // holds, this clock reaches `deadline` or `stop` is requested; returns
  // ready() as last evaluated. `ready` runs under the lock.
  virtual bool wait_until(const std::shared_ptr<WaitPoint>& point, std::unique_lock<std::mutex>& lock,
                          Instant deadline, std::stop_token stop, const std::function<bool()>& ready) const = 0;

 protected:
  MonotonicClock() = default;
  MonotonicClock(const MonotonicClock&) = default;
  MonotonicClock& operator=(const MonotonicClock&) = default;
};

// The process's steady clock.
class SteadyMonotonicClock final : public MonotonicClock {
 public:
  Instant now() const noexcept override { return std::chrono::steady_clock::now(); }
  bool wait_until(const std::shared_ptr<WaitPoint>& point, std::unique_lock<std::mutex>& lock, Instant deadline,
                  std::stop_token stop, const std::function<bool()>& ready) const override;
};

// The one steady clock every production component shares.
std::shared_ptr<const MonotonicClock> steady_monotonic_clock();

// Time that moves only by advance(). Starts at `start` (by default one hour
// after the steady clock's epoch, so that instants an hour or so before the
// start are still representable).
class ManualClock final : public MonotonicClock {
 public:
  explicit ManualClock(Instant start = Instant{} + std::chrono::hours(1));

  Instant now() const noexcept override;
  bool wait_until(const std::shared_ptr<WaitPoint>& point, std::unique_lock<std::mutex>& lock, Instant deadline,
                  std::stop_token stop, const std::function<bool()>& ready) const override;

  // Moves the time forward by `by` (a negative step is ignored: monotonic
  // time never goes back) and wakes every wait on this clock. Must not be
  // called while holding the mutex of a wait point.
  void advance(std::chrono::nanoseconds by);

  // Blocks until some wait on this clock is asleep with exactly `deadline`
  // (it found its condition false and went to sleep, and nothing has woken
  // it since; advance() wakes them all). Tests use it as a latch ("the
  // consumer now waits for its window to end"), never a sleep. False when
  // `real_timeout` of steady time passed first: a safety net against a hung
  // test only.
  bool await_sleeper(Instant deadline, std::chrono::milliseconds real_timeout = std::chrono::seconds(20)) const;
  // How many waits are asleep on this clock now.
  std::size_t sleepers() const;

 private:
  void remember(const std::shared_ptr<WaitPoint>& point) const;

  // The time and the count of advances change together under state_mutex_
  // (read without it by now() and by a sleeping wait's predicate); the
  // sleepers are kept under it too.
  mutable std::mutex state_mutex_;
  std::atomic<std::int64_t> now_ns_;
  std::atomic<std::uint64_t> advances_{0};
  mutable std::mutex registry_mutex_;
  mutable std::vector<std::weak_ptr<WaitPoint>> points_;
  mutable std::condition_variable sleepers_cv_;
  mutable std::map<std::uint64_t, Instant> sleepers_;
  mutable std::uint64_t next_ticket_ = 0;
};

// The provider's clock: the provider time reported at a monotonic instant,
// carried forward on that monotonic clock. A plain value; replace it
// whenever the provider reports its time again. An owner that shares one
// between threads keeps it under its own mutex (absent until the first
// synchronisation) and copies it out before calling now().
class LiveClock {
 public:
  // A clock whose anchor is `clock`'s current instant and whose provider
  // time is `provider_time`.
  static LiveClock synced(UtcDateTime provider_time,
                          std::shared_ptr<const MonotonicClock> clock = steady_monotonic_clock());

  // provider_time plus the monotonic time elapsed since the anchor, at
  // nanosecond precision; provider_time itself when the sum cannot be held.
  // Never goes backwards between calls on one clock.
  UtcDateTime now() const noexcept;

  MonotonicClock::Instant anchor() const noexcept { return anchor_; }
  UtcDateTime provider_time() const noexcept { return provider_time_; }
  const std::shared_ptr<const MonotonicClock>& monotonic() const noexcept { return clock_; }

 private:
  LiveClock(MonotonicClock::Instant anchor, UtcDateTime provider_time, std::shared_ptr<const MonotonicClock> clock)
      : anchor_(anchor), provider_time_(provider_time), clock_(std::move(clock)) {}

  MonotonicClock::Instant anchor_;
  UtcDateTime provider_time_;
  std::shared_ptr<const MonotonicClock> clock_;
};

}  // namespace zir
