#pragma once
// BlockingPool: a fixed set of threads for blocking work (HTTP transfers,
// file locks, sockets, backtests) that coroutines must not do on their own
// threads.
//
//   boost::asio::awaitable<int> f(BlockingPool& pool) {
//     int n = co_await pool.run([] { return blocking_call(); });
//     ...   // resumed on this coroutine's own executor, not on the pool
//   }
//
// At most `threads` calls run at once; later ones wait in order. A call
// goes to the thread that went idle most recently: calls made one after
// another run on one thread, whose caches, allocator arena and scratch
// buffers the last call left warm (a pool that woke its longest idle
// thread would hand each call a cold one in turn). The awaiting coroutine
// is suspended, never its thread, so an io_context with one thread keeps
// serving timers and sockets meanwhile. An exception thrown by the call is
// rethrown in the coroutine. The destructor waits for running and queued
// calls.
//
// Coroutines and g++ 12 (the shipped build's compiler), for every coroutine
// of the tree, not only those that use the pool. In a full expression that
// holds a co_await (its whole statement, declaration or condition, not only
// the awaited call) g++ 12 destroys some temporaries twice, or destroys
// memory it never built, at every optimisation level:
// - an aggregate built there whose type has a destructor: Record{...},
//   Record{}, a braced list for an aggregate parameter, std::array{...};
//   so also a lambda whose by-value captures have one ([text], [self =
//   shared_from_this()], [p = std::move(p)]), and a default argument such as
//   `Options options = {}` of any call or constructor in the statement;
// - a ?: whose value is a class with a destructor, even when its arms hold
//   no co_await (co_await (ready ? f() : g()), b ? co_await f() : text).
// Name such a value first and move it in, give a coroutine overloads
// instead of an aggregate default, and write if/else instead of the ?:.
//
//   auto call = [provider] { return provider->is_connected(); };
//   bool up = co_await pool.run(std::move(call));
//
// Compiled correctly: temporaries a constructor makes or a function returns
// (std::string(x), a literal for a std::string parameter, make_pair(...),
// Type()), also bound to a const& parameter across the wait; lambdas that
// capture by reference, this, or pointers and numbers; ?: of numbers,
// pointers, views or lvalues; co_await beside && and ||. docs/development.md
// has the whole list.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quenlor::async {

class BlockingPool {
 public:
  // One queued function, move-only. A function that returns a Task hands
  // back a step that runs once its thread counts as idle again: a call's
  // result goes back to its caller that way, so that the next call the
  // caller makes finds this thread free for it.
  class Task {
   public:
    Task() = default;
    template <class F>
    explicit Task(F f) : held_(std::make_unique<Of<F>>(std::move(f))) {}
    explicit operator bool() const noexcept { return held_ != nullptr; }
    Task operator()() { return held_->run(); }

   private:
    struct Base {
      virtual ~Base() = default;
      virtual Task run() = 0;
    };
    template <class F>
    struct Of final : Base {
      explicit Of(F f) : f(std::move(f)) {}
      Task run() override {
        if constexpr (std::is_same_v<std::invoke_result_t<F&&>, Task>) {
          return std::move(f)();
        } else {
          std::move(f)();
          return Task();
        }
      }
      F f;
    };
    std::unique_ptr<Base> held_;
  };

  // What boost::asio::post hands a function to the pool through.
  class Executor {
   public:
    explicit Executor(BlockingPool* pool) noexcept : pool_(pool) {}
    template <class F>
    void execute(F f) const {
      pool_->submit(Task([f = std::move(f)]() mutable { std::move(f)(); }));
    }
    Executor require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }
    static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
      return boost::asio::execution::blocking.never;
    }
    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
      return pool_->context_;
    }
    bool operator==(const Executor&) const noexcept = default;

   private:
    BlockingPool* pool_;
  };

  explicit BlockingPool(std::size_t threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  std::size_t size() const { return threads_; }
  // Waits until every call handed to the pool so far has ended (the
  // destructor does too). For an owner whose runtime goes before the pool
  // does: a call that ends later would hand its result to a runtime that
  // is gone. A call handed over afterwards never runs.
  void join();
  Executor executor() noexcept { return Executor(this); }

  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> run(F call) {
    using R = std::invoke_result_t<F&>;
    using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
    // The call goes to the pool as a plain function (not a coroutine), and
    // its result comes back through the awaiting coroutine's handler, which
    // runs on that coroutine's executor.
    // The error travels inside the one moved argument: a handler resumes
    // the coroutine inside its own call, and an exception_ptr argument of
    // its own would hold the error on that thread until the call returned,
    // after the coroutine had read, handed on and released it (a count
    // ThreadSanitizer cannot see).
    struct Outcome {
      std::exception_ptr failure;
      Slot slot{};
    };
    auto initiate = [this](auto handler, F f) {
      auto caller = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
      submit(Task([handler = std::move(handler), f = std::move(f), caller]() mutable {
        Outcome outcome;
        try {
          if constexpr (std::is_void_v<R>) {
            f();
          } else {
            outcome.slot.emplace(f());
          }
        } catch (...) {
          outcome.failure = std::current_exception();
        }
        // Moved on, so that this thread keeps no reference it could drop
        // after the coroutine has read it.
        return Task([handler = std::move(handler), outcome = std::move(outcome), caller = std::move(caller)]() mutable {
          boost::asio::dispatch(caller, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
            std::move(handler)(std::move(outcome));
          });
        });
      }));
    };
    Outcome out = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Outcome)>(
        std::move(initiate), boost::asio::use_awaitable, std::move(call));
    if (out.failure) std::rethrow_exception(std::exchange(out.failure, nullptr));
    if constexpr (!std::is_void_v<R>) co_return std::move(*out.slot);
  }

 private:
  struct Worker;
  void submit(Task task);
  void work(Worker& self);

  std::size_t threads_;
  boost::asio::execution_context context_;  // what the executor names as its context
  std::mutex join_mutex_;                   // one joiner at a time
  std::mutex mutex_;
  std::deque<Task> queued_;    // calls waiting for a thread, oldest first
  std::vector<Worker*> idle_;  // the most recently idle last
  std::condition_variable all_idle_;
  bool joining_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_running_;
};

}  // namespace quenlor::async
