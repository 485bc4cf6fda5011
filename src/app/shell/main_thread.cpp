/*
 * Runs posted tasks one by one on the thread that calls run(), with one mutex guarding the queue,
 * the quit flag and the runner's id.
 */
#include "app/shell/main_thread.h"

#include <exception>

#include "common/log/log.h"

namespace quenlor::app {

void run_main_thread_task(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::error("main-thread task failed", {{"error", std::string_view(e.what())}});
  } catch (...) {
    log::error("main-thread task failed");
  }
}

void HeadlessMainThread::post(std::function<void()> task) {
  {
    std::lock_guard held(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void HeadlessMainThread::run() {
  {
    std::lock_guard held(mutex_);
    runner_ = std::this_thread::get_id();
  }
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock held(mutex_);
      wake_.wait(held, [this] { return quit_ || !tasks_.empty(); });
      // An empty queue here means quit() woke the wait, so tasks still queued, even those posted
      // by running tasks, are run first.
      if (tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Called without the lock, so a task may itself call post() or quit().
    run_main_thread_task(task);
  }
  std::lock_guard held(mutex_);
  runner_ = {};
  // Cleared so that run() can be called again.
  quit_ = false;
}

void HeadlessMainThread::quit() {
  {
    std::lock_guard held(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
}

bool HeadlessMainThread::on_main_thread() const {
  std::lock_guard held(mutex_);
  return runner_ == std::this_thread::get_id();
}

}  // namespace quenlor::app
