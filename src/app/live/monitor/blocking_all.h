#pragma once
// Blocking calls run side by side on the pool, their results in call order.
// Each call catches its own failures (its result says what went wrong); an
// exception that escapes one is rethrown here once all have ended.
//
// With g++ 12 hand over named callables (blocking_pool.h).
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <exception>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/blocking_pool.h"

namespace quenlor::app {

template <class F>
boost::asio::awaitable<std::vector<std::invoke_result_t<F&>>> run_all_blocking(async::BlockingPool& pool,
                                                                              std::vector<F> calls) {
  using R = std::invoke_result_t<F&>;
  std::vector<R> out;
  if (calls.empty()) co_return out;
  const auto executor = co_await boost::asio::this_coro::executor;
  using Op = decltype(boost::asio::co_spawn(executor, pool.run(std::move(calls.front())), boost::asio::deferred));
  std::vector<Op> ops;
  ops.reserve(calls.size());
  for (F& call : calls) ops.push_back(boost::asio::co_spawn(executor, pool.run(std::move(call)), boost::asio::deferred));
  auto [order, failures, values] =
      co_await boost::asio::experimental::make_parallel_group(std::move(ops))
          .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  (void)order;
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  out.reserve(values.size());
  for (auto& value : values) out.push_back(std::move(value));
  co_return out;
}

}  // namespace quenlor::app
