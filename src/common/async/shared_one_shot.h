#pragma once
// SharedOneShot<T>: one result, awaited by many (a start-up that every
// later caller waits for, then sees for good).
//
//   SharedOneShot<Outcome> startup([cfg]() -> awaitable<Outcome> { co_return co_await start(cfg); });
//   Outcome a = co_await startup.get();     // the first get starts the work
//   Outcome b = co_await startup.get();     // later ones wait for it, or see it
//
//   SharedOneShot<int> port;                // or set from outside, once
//   port.set(8080);
//
// The work, when given, runs once: it starts on the executor of the first
// get() and runs to its end even when that waiter is cancelled or gone.
// Nothing starts before a get(). The first set() (or the work's end) fixes
// the result; later sets are refused. Every get() returns its own copy.
// Work that throws fixes a failure instead: every get() then throws a
// SharedOneShotFailed carrying the exception's text (each its own copy, so
// no exception object is shared between threads). Prefer a T that carries
// failures as values (a variant) when callers must tell them apart.
//
// A cancelled get() throws boost::system::system_error (operation_aborted)
// and leaves the work and the result alone. Thread-safe; waits complete on
// the waiter's own executor (wait_list.h).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "common/async/wait_list.h"

namespace quenlor::async {

struct SharedOneShotFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class T>
class SharedOneShot {
  struct Failure {
    std::string text;
  };
  struct State {
    std::mutex mutex;
    detail::WaitList waiters;
    std::variant<std::monostate, T, Failure> result;
    std::function<boost::asio::awaitable<T>()> work;  // taken by the first get()
    bool ready() const { return result.index() != 0; }
  };

 public:
  // A result someone will set().
  SharedOneShot() : state_(std::make_shared<State>()) {}
  // A result `work` gives, started by the first get().
  explicit SharedOneShot(std::function<boost::asio::awaitable<T>()> work) : SharedOneShot() {
    state_->work = std::move(work);
  }

  // False when the result is already fixed (the value is then dropped).
  bool set(T value) const { return fix(state_, std::move(value)); }

  bool is_ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->ready();
  }
  // The value when it is there; throws SharedOneShotFailed for a failure.
  std::optional<T> try_get() const {
    std::lock_guard lock(state_->mutex);
    return read(*state_);
  }

  // Not a coroutine itself: the state is taken here, when get() is called,
  // not when the awaitable first runs. A get() handed on (to co_spawn, to an
  // `||`) starts later, when this object may have gone.
  boost::asio::awaitable<T> get() const { return wait_for(state_); }

 private:
  static boost::asio::awaitable<T> wait_for(std::shared_ptr<State> state) {
    std::function<boost::asio::awaitable<T>()> work;
    {
      std::lock_guard lock(state->mutex);
      if (auto value = read(*state)) co_return std::move(*value);
      work = std::exchange(state->work, nullptr);
    }
    if (work) {
      // Detached, so the work is not cancelled with this waiter.
      const auto executor = co_await boost::asio::this_coro::executor;
      boost::asio::co_spawn(executor, run(state, std::move(work)), boost::asio::detached);
    }
    auto* s = state.get();
    for (;;) {
      if (!co_await detail::wait_on(state, [s] { return s->ready(); })) {
        throw boost::system::system_error(boost::asio::error::operation_aborted);
      }
      std::lock_guard lock(state->mutex);
      if (auto value = read(*state)) co_return std::move(*value);
    }
  }

  static std::optional<T> read(const State& state) {
    if (const auto* value = std::get_if<T>(&state.result)) return *value;
    if (const auto* failure = std::get_if<Failure>(&state.result)) throw SharedOneShotFailed(failure->text);
    return std::nullopt;
  }

  template <class R>
  static bool fix(const std::shared_ptr<State>& state, R result) {
    std::vector<std::unique_ptr<detail::WaitList::Entry>> woken;
    {
      std::lock_guard lock(state->mutex);
      if (state->ready()) return false;
      state->result = std::move(result);
      state->work = nullptr;
      woken = state->waiters.take_all();
    }
    detail::complete_all(std::move(woken));
    return true;
  }

  static boost::asio::awaitable<void> run(std::shared_ptr<State> state, std::function<boost::asio::awaitable<T>()> work) {
    std::optional<std::string> failed;
    try {
      auto pending = work();  // (named: g++ 12 mishandles temporaries inside co_await)
      T value = co_await std::move(pending);
      fix(state, std::move(value));
      co_return;
    } catch (const std::exception& error) {
      failed = error.what();
    } catch (...) {
      failed = "unknown failure";
    }
    fix(state, Failure{std::move(*failed)});
  }

  std::shared_ptr<State> state_;
};

}  // namespace quenlor::async
