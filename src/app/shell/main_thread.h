#pragma once
// MainThread: the one loop of the process's main thread, which runs the
// input of `quenlor ipc`, the main-thread commands and the window tasks,
// one at a time, in the order they were posted. The window layer brings a
// loop of its own (its toolkit's); HeadlessMainThread is the loop of the
// headless application and of the tests.
//
// Thread-safe: any thread may post; run() returns once quit() was called
// and the tasks posted before it have run.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quenlor::app {

class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> task) = 0;
  // Runs tasks until quit(); on the thread that is to be the main thread.
  virtual void run() = 0;
  virtual void quit() = 0;
  // Whether the caller is the thread inside run().
  virtual bool on_main_thread() const = 0;
};

// Runs one task of a main-thread loop: what it throws is logged ("main-thread
// task failed") and goes no further, so that the loop runs on.
void run_main_thread_task(const std::function<void()>& task);

class HeadlessMainThread final : public MainThread {
 public:
  void post(std::function<void()> task) override;
  void run() override;
  void quit() override;
  bool on_main_thread() const override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  std::thread::id runner_;
};

}  // namespace quenlor::app
