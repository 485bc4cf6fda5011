#pragma once
// AppRuntime: the application's asynchronous runtime, a multi-threaded
// Boost.Asio io_context on which every runtime command, background task and
// status pulse runs as a coroutine, and the blocking pool beside it for
// work that must not block the runtime's threads (files, bridges, the
// network through blocking clients).
//
//   app.runtime().spawn("symbol-index scheduler", scheduler(app));
//   auto value = app.runtime().block_on(create_app_state(app));   // main thread only
//   int n = co_await app.runtime().blocking().run(std::move(read_file));
//
// A spawned task is started and forgotten: an exception it lets out is
// logged at error level ("background task {name} failed: {what}"). stop()
// drops every task at its next wait and joins the threads; the App calls it
// before its states go.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <cstddef>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <functional>
#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "common/async/blocking_pool.h"

namespace quenlor::app {

class AppRuntime {
 public:
  // `threads` 0: as many as the machine has cores, at least 2 and at most 8.
  explicit AppRuntime(std::size_t threads = 0, std::size_t blocking_threads = 8);
  ~AppRuntime();
  AppRuntime(const AppRuntime&) = delete;
  AppRuntime& operator=(const AppRuntime&) = delete;

  boost::asio::io_context& context() { return *context_; }
  boost::asio::io_context::executor_type executor() { return context_->get_executor(); }
  async::BlockingPool& blocking() { return *blocking_; }

  void spawn(std::string name, boost::asio::awaitable<void> task);

  // Runs `task` on the runtime and waits for its end; its exception comes
  // out here. Throws std::logic_error on one of the runtime's own threads.
  template <class T>
  T block_on(boost::asio::awaitable<T> task) {
    if (on_runtime_thread()) throw std::logic_error("block_on called on a thread of the runtime");
    auto done = boost::asio::co_spawn(*context_, std::move(task), boost::asio::use_future);
    return done.get();
  }

  bool on_runtime_thread() const;
  std::size_t threads() const { return threads_.size(); }

  // Stops the runtime, waits for the blocking calls running, and drops the
  // suspended tasks. Idempotent; nothing may use the runtime after it.
  void stop();

  // `release` runs in stop(), once the runtime's threads have ended and
  // before its context goes: the place to let go of what holds a suspended
  // task's wake-up (a channel's last sender kept in an application state
  // outlives the runtime, and waking its receiver later would post to a
  // context already gone). Called at most once; never after stop().
  void at_stop(std::function<void()> release);

 private:
  std::unique_ptr<boost::asio::io_context> context_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::unique_ptr<async::BlockingPool> blocking_;
  std::mutex at_stop_mutex_;
  std::vector<std::function<void()>> at_stop_;
  bool stopped_ = false;
};

}  // namespace quenlor::app
