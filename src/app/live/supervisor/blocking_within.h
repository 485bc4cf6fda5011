#pragma once
// A blocking call (a broker round trip) on the runtime's blocking pool,
// awaited at most a limit: BrokerCallTimedOut after it, while the call
// itself runs on to its end (whatever it needs, it must own). The call's
// own failure is rethrown.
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

}  // namespace blocking_within_detail

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> blocking_within(App& app, F job, std::chrono::seconds limit,
                                                                 const char* operation) {
  using namespace boost::asio::experimental::awaitable_operators;
  using T = std::invoke_result_t<F&>;
  auto call = blocking_within_detail::captured(app.runtime().blocking().run(std::move(job)));
  auto first = co_await (std::move(call) || session_sleep(limit));
  if (first.index() == 1) throw BrokerCallTimedOut(operation, limit);
  blocking_within_detail::Captured<T> got = std::get<0>(std::move(first));
  if (got.failure) std::rethrow_exception(got.failure);
  if constexpr (!std::is_void_v<T>) co_return std::move(*got.value);
}

}  // namespace quenlor::app
