#pragma once
// A blocking call (a broker round trip) on the runtime's blocking pool,
// awaited at most a limit: BrokerCallTimedOut after it, while the call
// itself runs on to its end in a task of its own (whatever it needs, it
// must own: the waiter may be gone). The call's own failure is rethrown.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "app/live/supervisor/session_registry.h"
#include "common/async/one_shot.h"
#include "app/live/supervisor/session_worker.h"
#include "app/shell/app.h"
#include "app/shell/runtime.h"

namespace quenlor::app {
namespace blocking_within_detail {

// The call's failure is carried as a value: `||` waits on for a success.
template <class T>
struct Captured {
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
  std::exception_ptr failure;
};

template <class T>
boost::asio::awaitable<Captured<T>> captured(boost::asio::awaitable<T> call) {
  Captured<T> out;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(call);
      out.value.emplace();
    } else {
      out.value.emplace(co_await std::move(call));
    }
  } catch (...) {
    out.failure = std::current_exception();
  }
  co_return out;
}

// The call on the pool, its outcome handed over: a task of its own, so that
// the waiter can stop waiting while the call runs on.
template <class F, class T = std::invoke_result_t<F&>>
boost::asio::awaitable<void> hand_over(App* app, F job, typename async::OneShot<Captured<T>>::Sender out) {
  Captured<T> got = co_await captured(app->runtime().blocking().run(std::move(job)));
  (void)out.send(std::move(got));
}

// The outcome, or nothing when the task dropped it.
template <class T>
boost::asio::awaitable<std::optional<Captured<T>>> outcome_of(typename async::OneShot<Captured<T>>::Receiver rx) {
  auto got = co_await rx.recv();
  if (std::holds_alternative<async::OneShotDropped>(got)) co_return std::nullopt;
  co_return std::get<Captured<T>>(std::move(got));
}

}  // namespace blocking_within_detail

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> blocking_within(App& app, F job, std::chrono::seconds limit,
                                                                 const char* operation) {
  using namespace boost::asio::experimental::awaitable_operators;
  using T = std::invoke_result_t<F&>;
  using Got = blocking_within_detail::Captured<T>;
  auto channel = async::make_one_shot<Got>();
  auto task = blocking_within_detail::hand_over<F>(&app, std::move(job), std::move(channel.first));
  app.runtime().spawn(operation, std::move(task));
  auto reply = blocking_within_detail::outcome_of<T>(std::move(channel.second));
  auto first = co_await (std::move(reply) || session_sleep(limit));
  if (first.index() == 1) throw BrokerCallTimedOut(operation, limit);
  std::optional<Got> received = std::get<0>(std::move(first));
  if (!received) throw BrokerCallTimedOut(operation, limit);  // the task was dropped (the runtime stops)
  Got got = std::move(*received);
  if (got.failure) std::rethrow_exception(got.failure);
  if constexpr (!std::is_void_v<T>) co_return std::move(*got.value);
}

}  // namespace quenlor::app
