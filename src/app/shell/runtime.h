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

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "common/async/blocking_pool.h"

namespace quenlor::app {

// Where block_on's caller waits for its task's value or exception.
struct BlockOnWait {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::exception_ptr failure;

  // The first call counts; later ones change nothing.
  void finish(std::exception_ptr error) {
    std::lock_guard held(mutex);
    if (done) return;
    failure = std::move(error);
    done = true;
    changed.notify_all();
  }
  void wait() {
    std::unique_lock held(mutex);
    changed.wait(held, [this] { return done; });
  }
};

template <class T>
struct BlockOnSlot : BlockOnWait {
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
};

class AppRuntime {
 public:
  // `threads` 0: as many as the machine has cores, at least 2 and at most 8.
  explicit AppRuntime(std::size_t threads = 0, std::size_t blocking_threads = 8);
  ~AppRuntime();
  AppRuntime(const AppRuntime&) = delete;
  AppRuntime& operator=(const AppRuntime&) = delete;

  boost::asio::io_context& context() { return *context_; }
  boost::asio::io_context::executor_type executor() { return context_->get_executor(); }
  // A strand of its own, for a task started on the runtime: the runtime has
  // several threads, and a task's awaitable operators (a || b) complete one
  // branch and cancel the other through a cancellation slot, which is safe
  // only when both run on one strand. spawn and block_on start their tasks
  // on one; so does anything else that starts a task here.
  boost::asio::strand<boost::asio::io_context::executor_type> task_executor() {
    return boost::asio::make_strand(context_->get_executor());
  }
  async::BlockingPool& blocking() { return *blocking_; }

  void spawn(std::string name, boost::asio::awaitable<void> task);

  // Runs `task` on the runtime and waits for its end; its exception comes
  // out here. Throws std::logic_error on one of the runtime's own threads.
  // The value or exception is handed over under a lock and moved out, so
  // the exception object is last released on the calling thread (a
  // future's shared state could free it on a runtime thread while the
  // caller still reads it, through a count ThreadSanitizer cannot see). A
  // task the stop drops tells its caller "the runtime stopped before the
  // task ended".
  template <class T>
  T block_on(boost::asio::awaitable<T> task) {
    if (on_runtime_thread()) throw std::logic_error("block_on called on a thread of the runtime");
    auto slot = std::make_shared<BlockOnSlot<T>>();
    if (!enter_block_on(slot)) throw std::runtime_error("the runtime stopped before the task ended");
    boost::asio::co_spawn(task_executor(), finish_block_on(slot, std::move(task)), boost::asio::detached);
    slot->wait();
    leave_block_on(slot.get());
    if (slot->failure) std::rethrow_exception(std::exchange(slot->failure, nullptr));
    if constexpr (!std::is_void_v<T>) {
      if (!slot->value) throw std::runtime_error("the runtime stopped before the task ended");
      return std::move(*slot->value);
    }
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
  // The task's value or exception goes into the slot here rather than
  // through co_spawn's completion, whose frame keeps copies of the
  // exception and would drop them on a runtime thread after the caller
  // has read and released the exception: its count is invisible to
  // ThreadSanitizer, and the free there looks unordered with the read. The
  // handler's own hold ends with the catch, before the slot is filled.
  template <class T>
  static boost::asio::awaitable<void> finish_block_on(std::shared_ptr<BlockOnSlot<T>> slot,
                                                      boost::asio::awaitable<T> task) {
    std::exception_ptr failure;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
      } else {
        T value = co_await std::move(task);
        slot->value.emplace(std::move(value));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    slot->finish(std::move(failure));
  }
  bool enter_block_on(std::shared_ptr<BlockOnWait> wait);
  void leave_block_on(const BlockOnWait* wait);

  std::mutex at_stop_mutex_;
  std::vector<std::function<void()>> at_stop_;
  std::vector<std::shared_ptr<BlockOnWait>> block_on_waits_;  // under at_stop_mutex_
  bool block_on_closed_ = false;                                // under at_stop_mutex_
  bool stopped_ = false;
};

}  // namespace quenlor::app
