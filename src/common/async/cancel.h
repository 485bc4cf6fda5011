#pragma once
// CancellationToken and or_cancel: stopping a coroutine's wait from outside.
//
//   CancellationToken turn;
//   auto call = turn.child_token();        // cancelled with `turn`, or alone
//   try {
//     auto reply = co_await or_cancel(fetch(), call);
//   } catch (const CancelErr&) {
//     ...                                   // the token fired first
//   }
//   turn.cancel();                          // from any thread
//
// A token is shared by its copies and cancelled once, for good; cancelling
// it cancels every child taken from it (and theirs, also through a child
// token no one holds any more), never its parent.
//
// or_cancel races an operation against a token: whichever finishes first
// decides, the operation's result or CancelErr. When both are ready at
// once either may win, chosen at random, so neither side is favoured over
// many races. The loser is cancelled (per-operation
// cancellation) and awaited: a receive then takes nothing and
// a send leaves its item unsent; an operation that ignores cancellation
// holds the result back until it finishes. An exception of the operation,
// when it finishes first, passes through.
//
// Thread-safe; waits complete on the waiter's own executor (wait_list.h).

#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/wait_list.h"

namespace quenlor::async {

// The token fired before the operation finished.
struct CancelErr : std::exception {
  const char* what() const noexcept override { return "cancelled"; }
};

class CancellationToken {
  struct State {
    std::mutex mutex;
    detail::WaitList waiters;
    bool cancelled = false;
    std::vector<std::weak_ptr<State>> children;
    // Kept alive by its children: a grandchild taken from a child token
    // that is then dropped still hears of its grandparent's cancellation.
    std::shared_ptr<State> parent;
  };

 public:
  CancellationToken() : state_(std::make_shared<State>()) {}

  // This token and its children (only the first call does anything).
  void cancel() const { cancel_state(state_); }
  bool is_cancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
  }
  // A new token cancelled when this one is (at once if it already is);
  // cancelling the child leaves this one alone.
  CancellationToken child_token() const {
    CancellationToken child;
    child.state_->parent = state_;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->cancelled) {
        std::erase_if(state_->children, [](const std::weak_ptr<State>& c) { return c.expired(); });
        state_->children.push_back(child.state_);
        return child;
      }
    }
    child.cancel();
    return child;
  }
  // Completes once the token is cancelled (true), or when this wait is
  // itself cancelled (false).
  boost::asio::awaitable<bool> cancelled() const {
    auto* s = state_.get();
    return detail::wait_on(state_, [s] { return s->cancelled; });
  }

 private:
  static void cancel_state(const std::shared_ptr<State>& state) {
    std::vector<std::unique_ptr<detail::WaitList::Entry>> woken;
    std::vector<std::weak_ptr<State>> children;
    {
      std::lock_guard lock(state->mutex);
      if (state->cancelled) return;
      state->cancelled = true;
      woken = state->waiters.take_all();
      children = std::move(state->children);
    }
    detail::complete_all(std::move(woken));
    for (const auto& weak : children) {
      if (auto child = weak.lock()) cancel_state(child);
    }
  }

  std::shared_ptr<State> state_;
};

namespace detail {

inline bool coin_flip() {
  thread_local std::minstd_rand generator(std::random_device{}());
  return (generator() & 1) != 0;
}

}  // namespace detail

// The operation's result, or CancelErr when `token` fires first.
template <class T>
boost::asio::awaitable<T> or_cancel(boost::asio::awaitable<T> operation, CancellationToken token) {
  namespace asio = boost::asio;
  static_assert(std::is_void_v<T> || std::is_default_constructible_v<T>, "or_cancel needs a default-constructible result");
  // Half the time the token is looked at first: a token that has already
  // fired then wins before the operation starts. Otherwise the operation
  // starts first, and one that is ready at once wins.
  if (detail::coin_flip() && token.is_cancelled()) throw CancelErr();
  // The first to finish wins, a failure included (`||` would wait on for
  // a success); the other is cancelled and awaited.
  const auto executor = co_await asio::this_coro::executor;
  auto fired = token.cancelled();
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(operation), asio::deferred),
                                                       asio::co_spawn(executor, std::move(fired), asio::deferred));
  if constexpr (std::is_void_v<T>) {
    auto [order, failure, cancel_failure, cancelled] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 1) throw CancelErr();
    if (failure) std::rethrow_exception(failure);
  } else {
    auto [order, failure, value, cancel_failure, cancelled] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 1) throw CancelErr();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(value);
  }
}

}  // namespace quenlor::async
