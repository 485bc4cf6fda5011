#include "common/async/blocking_pool.h"

#include <algorithm>
#include <stdexcept>

namespace quenlor::async {

namespace blocking_pool_detail {
std::size_t checked_thread_count(std::size_t threads) {
  if (threads == 0) throw std::invalid_argument("A blocking pool needs at least one thread");
  return threads;
}
}  // namespace blocking_pool_detail

// A thread's own wake-up and the call handed straight to it.
struct BlockingPool::Worker {
  std::condition_variable wake;
  std::optional<Task> handed;
  bool idle = false;  // in idle_
  bool leave = false;
};

BlockingPool::BlockingPool(std::size_t threads) : threads_(blocking_pool_detail::checked_thread_count(threads)) {
  workers_.reserve(threads_);
  threads_running_.reserve(threads_);
  for (std::size_t i = 0; i < threads_; ++i) workers_.push_back(std::make_unique<Worker>());
  for (std::size_t i = 0; i < threads_; ++i) {
    threads_running_.emplace_back([this, worker = workers_[i].get()] { work(*worker); });
  }
  // Every thread waits in the idle list before the first call comes, so
  // that a thread starting late cannot take the place of the one a call
  // has just left warm.
  std::unique_lock lock(mutex_);
  all_idle_.wait(lock, [&] { return idle_.size() == threads_; });
}

BlockingPool::~BlockingPool() {
  join();
  // Calls handed over after the join are dropped unrun, here rather than
  // on the thread that handed them over.
  std::deque<Task> dropped;
  const std::lock_guard lock(mutex_);
  dropped.swap(queued_);
}

void BlockingPool::join() {
  const std::lock_guard joining(join_mutex_);
  {
    const std::lock_guard lock(mutex_);
    joining_ = true;
    for (Worker* worker : idle_) {
      worker->idle = false;
      worker->leave = true;
      worker->wake.notify_one();
    }
    idle_.clear();
  }
  for (std::thread& thread : threads_running_) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
}

void BlockingPool::submit(Task task) {
  std::unique_lock lock(mutex_);
  if (!joining_ && !idle_.empty()) {
    Worker* worker = idle_.back();
    idle_.pop_back();
    worker->idle = false;
    worker->handed.emplace(std::move(task));
    lock.unlock();
    worker->wake.notify_one();
    return;
  }
  queued_.push_back(std::move(task));
}

void BlockingPool::work(Worker& self) {
  const auto go_idle = [&] {
    if (self.idle || joining_) return;
    idle_.push_back(&self);
    self.idle = true;
    if (idle_.size() == threads_) all_idle_.notify_all();
  };
  std::unique_lock lock(mutex_);
  for (;;) {
    std::optional<Task> task;
    if (self.handed) {
      task.swap(self.handed);
    } else if (!queued_.empty()) {
      if (self.idle) {
        idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
        self.idle = false;
      }
      task.emplace(std::move(queued_.front()));
      queued_.pop_front();
    } else if (joining_) {
      return;
    } else {
      go_idle();
      self.wake.wait(lock, [&] { return self.handed.has_value() || self.leave; });
      continue;
    }
    lock.unlock();
    Task then = (*task)();
    task.reset();  // what the call held goes before the thread is free again
    lock.lock();
    if (then) {
      // Free before the caller hears back: its next call comes here.
      if (!self.handed && queued_.empty()) go_idle();
      lock.unlock();
      then();
      then = Task();
      lock.lock();
    }
  }
}

}  // namespace quenlor::async
