#pragma once
// SessionWorker: the one thread on which a session's engine work runs, in
// the order it was handed over (the runner and the execution handler block
// and have no locks of their own). The session's coroutine awaits each call
// without holding a runtime thread.
//
// The engine's parallel work started on the worker runs on it alone (a
// SerialScope, common/parallel/parallel.h).
//
// A call that may reach a broker is awaited at most a limit: when it runs
// out the coroutine goes on with BrokerCallTimedOut while the call itself
// runs to its end on the worker (a blocking broker call cannot be taken
// back). Whatever is handed over later waits behind it, so the session's
// final write lands after the call that timed out, never under it.
//
// The worker's thread ends once its owner has gone and the queue is empty;
// only then are the things given to keep_until_idle released (the run's
// claim on its live-run record) and `idle` set. No other call runs for the
// run meanwhile, in this process or another.
//
//   auto worker = SessionWorker::start();
//   int n = co_await worker->call(CountBars{runner}, std::chrono::seconds(30), "account snapshot");
//
// With g++ 12 pass call() a named callable (see blocking_pool.h).
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "common/async/notify.h"
#include "common/async/one_shot.h"

namespace quenlor::app {

boost::asio::awaitable<void> session_sleep(std::chrono::steady_clock::duration wait);

// A call awaited longer than its limit; it is still running on the worker.
struct BrokerCallTimedOut : std::runtime_error {
  BrokerCallTimedOut(std::string operation_name, std::chrono::seconds waited);
  std::string operation;
  std::chrono::seconds limit;
};

class SessionWorker {
  struct Queue;

 public:
  static std::shared_ptr<SessionWorker> start();
  ~SessionWorker();
  SessionWorker(const SessionWorker&) = delete;
  SessionWorker& operator=(const SessionWorker&) = delete;

  // Runs `job` after everything handed over before it; never waits.
  void post(std::function<void()> job);
  // Released on the worker's thread after its last job.
  void keep_until_idle(std::shared_ptr<void> held);
  // Set once the owner has gone and the worker has run its last job.
  const async::Latch& idle() const noexcept { return idle_; }

  // The call's result (its exception rethrown), awaited at most `limit`
  // (none: without a limit); `operation` names it in BrokerCallTimedOut.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> call(F job, std::optional<std::chrono::seconds> limit = {},
                                                        const char* operation = "") {
    using T = std::invoke_result_t<F&>;
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    auto [sender, receiver] = async::make_one_shot<Outcome<Stored>>();
    post(Job<F, Stored>{std::move(job), std::make_shared<typename async::OneShot<Outcome<Stored>>::Sender>(
                                            std::move(sender))});
    auto got = co_await wait_for<Stored>(std::move(receiver), limit, operation);
    if (got.failure) std::rethrow_exception(got.failure);
    if constexpr (!std::is_void_v<T>) co_return std::move(*got.value);
  }

 private:
  template <class Stored>
  struct Outcome {
    std::optional<Stored> value;
    std::exception_ptr failure;
  };
  template <class F, class Stored>
  struct Job {
    F job;
    std::shared_ptr<typename async::OneShot<Outcome<Stored>>::Sender> reply;
    void operator()() {
      Outcome<Stored> out;
      try {
        if constexpr (std::is_same_v<Stored, std::monostate> && std::is_void_v<std::invoke_result_t<F&>>) {
          job();
          out.value.emplace();
        } else {
          out.value.emplace(job());
        }
      } catch (...) {
        out.failure = std::current_exception();
      }
      (void)reply->send(std::move(out));
    }
  };

  template <class Stored>
  static boost::asio::awaitable<Outcome<Stored>> wait_for(typename async::OneShot<Outcome<Stored>>::Receiver receiver,
                                                          std::optional<std::chrono::seconds> limit,
                                                          const char* operation) {
    using namespace boost::asio::experimental::awaitable_operators;
    if (!limit) co_return unwrap<Stored>(co_await receiver.recv());
    // The `||` flattens the answer's alternatives: the value, dropped, the timer.
    auto first = co_await (receiver.recv() || session_sleep(*limit));
    if (first.index() == 2) throw BrokerCallTimedOut(operation, *limit);
    if (first.index() == 0) co_return std::get<0>(std::move(first));
    co_return unwrap<Stored>(async::OneShotDropped{});
  }
  template <class Stored>
  static Outcome<Stored> unwrap(std::variant<Outcome<Stored>, async::OneShotDropped> got) {
    if (auto* out = std::get_if<Outcome<Stored>>(&got)) return std::move(*out);
    Outcome<Stored> lost;
    lost.failure = std::make_exception_ptr(std::runtime_error("session worker stopped before the call ran"));
    return lost;
  }

  explicit SessionWorker(std::shared_ptr<Queue> queue);
  std::shared_ptr<Queue> queue_;
  async::Latch idle_;
};

}  // namespace quenlor::app
