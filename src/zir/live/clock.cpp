#include "zir/live/clock.h"

#include <limits>

namespace zir {

MonotonicClock::~MonotonicClock() = default;

bool SteadyMonotonicClock::wait_until(const std::shared_ptr<WaitPoint>& point, std::unique_lock<std::mutex>& lock,
                                      Instant deadline, std::stop_token stop,
                                      const std::function<bool()>& ready) const {
  return point->cv.wait_until(lock, std::move(stop), deadline, ready);
}

std::shared_ptr<const MonotonicClock> steady_monotonic_clock() {
  static const std::shared_ptr<const MonotonicClock> clock = std::make_shared<SteadyMonotonicClock>();
  return clock;
}

ManualClock::ManualClock(Instant start) : now_ns_(start.time_since_epoch().count()) {}

MonotonicClock::Instant ManualClock::now() const noexcept {
  return Instant{Instant::duration{now_ns_.load(std::memory_order_acquire)}};
}

void ManualClock::remember(const std::shared_ptr<WaitPoint>& point) const {
  std::lock_guard guard(registry_mutex_);
  for (const std::weak_ptr<WaitPoint>& known : points_) {
    if (!known.owner_before(point) && !point.owner_before(known)) return;
  }
  points_.push_back(point);
}

bool ManualClock::wait_until(const std::shared_ptr<WaitPoint>& point, std::unique_lock<std::mutex>& lock,
                             Instant deadline, std::stop_token stop, const std::function<bool()>& ready) const {
  // Known before the first look at the time: an advance after that look
  // takes this point's mutex to notify, so it cannot slip in unseen.
  remember(point);
  for (;;) {
    if (ready()) return true;
    if (stop.stop_requested()) return false;
    std::uint64_t seen = 0;
    std::uint64_t ticket = 0;
    {
      // The look at the time, the advance count this sleep waits to change
      // and the entry among the sleepers are one step under the lock that
      // advance() moves the time under. Read apart, an advance landing
      // between the look and the count would leave this wait asleep past
      // its deadline: the old time judged, the new count taken as seen.
      std::lock_guard guard(state_mutex_);
      if (now() >= deadline) return false;
      seen = advances_.load(std::memory_order_relaxed);
      ticket = next_ticket_++;
      sleepers_.emplace(ticket, deadline);
    }
    sleepers_cv_.notify_all();
    point->cv.wait(lock, stop, [&] { return ready() || advances_.load(std::memory_order_acquire) != seen; });
    std::lock_guard guard(state_mutex_);
    sleepers_.erase(ticket);
  }
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  {
    std::lock_guard guard(state_mutex_);
    if (by.count() > 0) {
      const std::int64_t current = now_ns_.load(std::memory_order_relaxed);
      const std::int64_t room = std::numeric_limits<std::int64_t>::max() - current;
      now_ns_.store(current + (by.count() < room ? by.count() : room), std::memory_order_release);
    }
    advances_.fetch_add(1, std::memory_order_release);
    // Every sleeper registered so far saw an older count: all of them wake.
    sleepers_.clear();
  }
  std::vector<std::shared_ptr<WaitPoint>> points;
  {
    std::lock_guard guard(registry_mutex_);
    std::erase_if(points_, [&](const std::weak_ptr<WaitPoint>& weak) {
      std::shared_ptr<WaitPoint> point = weak.lock();
      if (!point) return true;
      points.push_back(std::move(point));
      return false;
    });
  }
  for (const std::shared_ptr<WaitPoint>& point : points) {
    std::lock_guard guard(point->mutex);
    point->cv.notify_all();
  }
}

bool ManualClock::await_sleeper(Instant deadline, std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(state_mutex_);
  return sleepers_cv_.wait_for(lock, real_timeout, [&] {
    for (const auto& [ticket, asleep_until] : sleepers_) {
      if (asleep_until == deadline) return true;
    }
    return false;
  });
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard guard(state_mutex_);
  return sleepers_.size();
}

LiveClock LiveClock::synced(UtcDateTime provider_time, std::shared_ptr<const MonotonicClock> clock) {
  const MonotonicClock::Instant anchor = clock->now();
  return LiveClock(anchor, provider_time, std::move(clock));
}

UtcDateTime LiveClock::now() const noexcept {
  const std::int64_t elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now() - anchor_).count();
  if (elapsed <= 0) return provider_time_;
  const std::int64_t base = provider_time_.time_since_epoch().count();
  if (base > std::numeric_limits<std::int64_t>::max() - elapsed) return provider_time_;
  return UtcDateTime{std::chrono::nanoseconds{base + elapsed}};
}

}  // namespace zir
