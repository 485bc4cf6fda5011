#include "app/live/supervisor/session_worker.h"

#include <thread>

#include "common/log/log.h"
#include "common/parallel/parallel.h"

namespace quenlor::app {

BrokerCallTimedOut::BrokerCallTimedOut(std::string operation_name, std::chrono::seconds waited)
    : std::runtime_error("broker " + operation_name + " timed out after " + std::to_string(waited.count()) +
                         " seconds; checkpoint preserved for reconciliation"),
      operation(std::move(operation_name)),
      limit(waited) {}

namespace {
constexpr std::chrono::microseconds kSpinBeforeSleep{50};
}  // namespace

struct SessionWorker::Queue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> jobs;
  std::vector<std::shared_ptr<void>> held;
  bool closed = false;
};

std::shared_ptr<SessionWorker> SessionWorker::start() {
  auto queue = std::make_shared<Queue>();
  std::shared_ptr<SessionWorker> worker(new SessionWorker(queue));
  async::Latch idle = worker->idle_;
  // Detached: a call stuck in a broker keeps only this thread, never the
  // session or the runtime.
  std::thread([queue, idle] {
    // A session is one of many running side by side, each on a worker of
    // its own, and a slice's work is small: the engine's parallel loops run
    // here, in order, rather than waking the pool's threads for every slice
    // (which costs more than the work they would share).
    quenlor::parallel::SerialScope serial;
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(queue->mutex);
        // The next job of a busy session (the next slice of a feed that
        // fell behind) usually follows within microseconds: it is taken
        // without a sleep and a wake-up between.
        if (queue->jobs.empty() && !queue->closed) {
          const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
          while (queue->jobs.empty() && !queue->closed && std::chrono::steady_clock::now() < until) {
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
          }
        }
        queue->changed.wait(lock, [&] { return queue->closed || !queue->jobs.empty(); });
        if (queue->jobs.empty()) break;
        job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
      }
      try {
        job();
      } catch (const std::exception& e) {
        log::error(std::string("live session worker job failed: ") + e.what());
      }
    }
    std::vector<std::shared_ptr<void>> held;
    {
      std::lock_guard lock(queue->mutex);
      held.swap(queue->held);
    }
    held.clear();
    idle.set();
  }).detach();
  return worker;
}

SessionWorker::SessionWorker(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

SessionWorker::~SessionWorker() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
  }
  queue_->changed.notify_all();
}

void SessionWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->jobs.push_back(std::move(job));
  }
  queue_->changed.notify_all();
}

void SessionWorker::keep_until_idle(std::shared_ptr<void> held) {
  std::lock_guard lock(queue_->mutex);
  queue_->held.push_back(std::move(held));
}

}  // namespace quenlor::app
