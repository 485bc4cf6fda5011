#include "common/parallel/thread_pool.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace quenlor::parallel::threads {

namespace {

// Enough threads for the work to overlap, few enough that a sanitized test
// suite running many processes at once stays responsive.
std::size_t pool_size() {
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(hardware - 1, 2, 3);
}

class Pool {
 public:
  static Pool& instance() {
    static Pool pool(pool_size());
    return pool;
  }

  explicit Pool(std::size_t threads) : owner_(::getpid()) {
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }

  // Runs what is queued, then ends the threads. A child made by fork() has
  // none of the parent's threads: there is nothing to wait for.
  ~Pool() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    const bool forked = ::getpid() != owner_;
    for (std::thread& worker : workers_) {
      if (forked) {
        worker.detach();
      } else {
        worker.join();
      }
    }
  }

  std::size_t size() const { return workers_.size(); }

  void submit(std::function<void()> job) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }

  const pid_t owner_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

std::mutex& limits_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::multiset<std::size_t>& live_limits() {
  static std::multiset<std::size_t> limits;
  return limits;
}

// One loop's shared state: the pieces are claimed in order by whoever asks
// next (the caller or a pool thread); the caller waits until every piece
// has ended. A pool thread that comes after the last claim touches nothing
// but the counter, so the state outlives the caller's body only harmlessly.
class Loop {
 public:
  Loop(std::size_t begin, std::size_t end, std::size_t piece, std::size_t pieces, RangeCall body)
      : begin_(begin), end_(end), piece_(piece), pieces_(pieces), body_(body) {}

  void work() {
    for (;;) {
      const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
      if (index >= pieces_) return;
      if (!cancelled_.load(std::memory_order_relaxed)) {
        const std::size_t first = begin_ + index * piece_;
        const std::size_t last = std::min(end_, first + piece_);
        try {
          body_.call(body_.body, IndexRange(first, last));
        } catch (...) {
          const std::lock_guard<std::mutex> lock(mutex_);
          if (!failure_) failure_ = std::current_exception();
          cancelled_.store(true, std::memory_order_relaxed);
        }
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      if (++ended_ == pieces_) all_ended_.notify_all();
    }
  }

  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    all_ended_.wait(lock, [&] { return ended_ == pieces_; });
    // Taken out, not copied: a late pool thread may drop the last reference
    // to this state, and the exception's own reference count lives in code
    // the sanitizer cannot see into.
    if (std::exception_ptr failure = std::exchange(failure_, nullptr)) std::rethrow_exception(failure);
  }

 private:
  const std::size_t begin_;
  const std::size_t end_;
  const std::size_t piece_;
  const std::size_t pieces_;
  const RangeCall body_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable all_ended_;
  std::size_t ended_ = 0;
  std::exception_ptr failure_;
};

}  // namespace

std::size_t worker_count() { return Pool::instance().size(); }

std::size_t allowed_concurrency() {
  std::size_t allowed = worker_count() + 1;
  const std::lock_guard<std::mutex> lock(limits_mutex());
  if (!live_limits().empty()) allowed = std::min(allowed, *live_limits().begin());
  return allowed;
}

void for_ranges(std::size_t begin, std::size_t end, std::size_t grain, RangeCall body) {
  if (begin >= end) return;
  grain = std::max<std::size_t>(grain, 1);
  const std::size_t count = end - begin;
  const std::size_t threads = allowed_concurrency();
  // A few pieces per thread, so that uneven pieces still keep all busy.
  const std::size_t wanted = (count + threads * 4 - 1) / (threads * 4);
  const std::size_t piece = std::max(grain, wanted);
  const std::size_t pieces = (count + piece - 1) / piece;
  if (threads <= 1 || pieces <= 1) {
    body.call(body.body, IndexRange(begin, end));
    return;
  }
  auto loop = std::make_shared<Loop>(begin, end, piece, pieces, body);
  const std::size_t helpers = std::min(threads - 1, pieces - 1);
  Pool& pool = Pool::instance();
  for (std::size_t i = 0; i < helpers; ++i) pool.submit([loop] { loop->work(); });
  loop->work();
  loop->wait();
}

void enqueue(std::function<void()> task) {
  Pool::instance().submit([task = std::move(task)]() noexcept { task(); });
}

struct TaskGroup::State {
  std::mutex mutex;
  std::condition_variable idle;
  std::deque<std::function<void()>> pending;
  std::size_t running = 0;
  bool cancelled = false;
  std::exception_ptr failure;

  // Runs the next task not yet started; false when there was none.
  bool run_next() {
    std::function<void()> task;
    bool skip = false;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      if (pending.empty()) return false;
      task = std::move(pending.front());
      pending.pop_front();
      ++running;
      skip = cancelled;
    }
    std::exception_ptr thrown;
    if (!skip) {
      try {
        task();
      } catch (...) {
        thrown = std::current_exception();
      }
    }
    task = nullptr;  // what the task held goes before the group hears it ended
    const std::lock_guard<std::mutex> lock(mutex);
    if (thrown && !failure) {
      // Moved, not copied: this thread keeps no reference that it could drop
      // after the waiter has read the error, freeing it under the reader
      // (the count lives in the C++ runtime, where the sanitizer cannot see).
      failure = std::move(thrown);
      cancelled = true;
    }
    if (--running == 0 && pending.empty()) idle.notify_all();
    return true;
  }
};

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() {
  try {
    wait();
  } catch (...) {
  }
}

void TaskGroup::add(std::function<void()> task) {
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->pending.push_back(std::move(task));
  }
  if (allowed_concurrency() > 1) {
    Pool::instance().submit([state = state_] { state->run_next(); });
  }
}

void TaskGroup::wait() {
  while (state_->run_next()) {
  }
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->idle.wait(lock, [&] { return state_->running == 0 && state_->pending.empty(); });
  std::exception_ptr failure = std::exchange(state_->failure, nullptr);
  state_->cancelled = false;
  if (failure) std::rethrow_exception(failure);
}

ConcurrencyLimit::ConcurrencyLimit(std::size_t threads) : threads_(std::max<std::size_t>(threads, 1)) {
  const std::lock_guard<std::mutex> lock(limits_mutex());
  live_limits().insert(threads_);
}

ConcurrencyLimit::~ConcurrencyLimit() {
  const std::lock_guard<std::mutex> lock(limits_mutex());
  live_limits().erase(live_limits().find(threads_));
}

}  // namespace quenlor::parallel::threads
