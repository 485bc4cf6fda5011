/*
 * Runs coroutines on a set of threads that share one io_context, and takes it all down in a fixed
 * order. spawn starts a task and logs its failure, while block_on registers its wait through
 * enter_block_on and removes it through leave_block_on. stop ends the threads first, then wakes
 * the registered waits, runs the at_stop callbacks, and destroys the blocking pool before the
 * context.
 */
#include "app/shell/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <exception>

#include <boost/asio/detached.hpp>

#include "common/log/log.h"

namespace quenlor::app {
namespace runtime_detail {

// Set by each runtime thread to its own AppRuntime and null on other threads, which is how
// block_on can refuse a wait that might hold up the very thread its task needs.
thread_local const AppRuntime* current = nullptr;

std::size_t default_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  // 1 core gives 2 threads, 16 give 8, and an unknown count, reported as 0, gives 2.
  return std::clamp<std::size_t>(cores == 0 ? 2 : cores, 2, 8);
}

}  // namespace runtime_detail

AppRuntime::AppRuntime(std::size_t threads, std::size_t blocking_threads)
    : context_(std::make_unique<boost::asio::io_context>()),
      work_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          context_->get_executor())),
      blocking_(std::make_unique<async::BlockingPool>(blocking_threads == 0 ? 1 : blocking_threads)) {
  const std::size_t n = threads == 0 ? runtime_detail::default_threads() : threads;
  threads_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    threads_.emplace_back([this] {
      runtime_detail::current = this;
      // An exception leaves run() with the context still usable, so the loop enters it again;
      // run() returns normally once the context is stopped.
      for (;;) {
        try {
          context_->run();
          return;
        } catch (const std::exception& e) {
          // A handler's exception must not end a runtime thread.
          log::error("runtime thread caught an exception", {{"error", std::string_view(e.what())}});
        } catch (...) {
          log::error("runtime thread caught an unknown exception");
        }
      }
    });
    ::pthread_setname_np(threads_.back().native_handle(), "app-runtime");
  }
}

AppRuntime::~AppRuntime() { stop(); }

bool AppRuntime::on_runtime_thread() const { return runtime_detail::current == this; }

void AppRuntime::spawn(std::string name, boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(task_executor(), std::move(task), [name = std::move(name)](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      log::error("background task " + name + " failed: " + e.what());
    } catch (...) {
      log::error("background task " + name + " failed");
    }
  });
}

void AppRuntime::stop() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  context_->stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  std::vector<std::function<void()>> releases;
  std::vector<std::shared_ptr<BlockOnWait>> waits;
  {
    // The lists are swapped out so that finish and the callbacks run without the mutex.
    // block_on_closed_ is set under the same lock, so a wait is either in the swapped list or
    // refused by enter_block_on.
    std::lock_guard held(at_stop_mutex_);
    releases.swap(at_stop_);
    waits.swap(block_on_waits_);
    block_on_closed_ = true;
  }
  // No thread runs a task any more: a caller still waiting in block_on
  // would wait for ever (a dropped task is not always destroyed in turn).
  for (auto& wait : waits) {
    wait->finish(std::make_exception_ptr(std::runtime_error("the runtime stopped before the task ended")));
  }
  for (auto& release : releases) {
    try {
      release();
    } catch (const std::exception& e) {
      log::error("runtime stop step failed", {{"error", std::string_view(e.what())}});
    }
  }
  // The blocking calls still running hand their results to the stopped
  // context; then the tasks still suspended go with it, while what they
  // refer to still lives.
  blocking_.reset();
  context_.reset();
}

bool AppRuntime::enter_block_on(std::shared_ptr<BlockOnWait> wait) {
  std::lock_guard held(at_stop_mutex_);
  if (block_on_closed_) return false;
  block_on_waits_.push_back(std::move(wait));
  return true;
}

void AppRuntime::leave_block_on(const BlockOnWait* wait) {
  std::lock_guard held(at_stop_mutex_);
  // Matches by address, and removes nothing if stop has already taken the list.
  std::erase_if(block_on_waits_, [wait](const std::shared_ptr<BlockOnWait>& w) { return w.get() == wait; });
}

void AppRuntime::at_stop(std::function<void()> release) {
  std::lock_guard held(at_stop_mutex_);
  at_stop_.push_back(std::move(release));
}

}  // namespace quenlor::app
