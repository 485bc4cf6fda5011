#pragma once
// run_blocking: one awaitable run to its end on an io_context of its own, on
// the calling thread, its value returned (or its exception rethrown). For a
// program's main function and for tests; never from inside a coroutine or on
// a thread that serves one.
//
//   Result<std::string, PromptError> answer = quenlor::async::run_blocking(std::move(request).send());
//
// This header brings in Boost.Asio.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace quenlor::async {

namespace run_blocking_detail {

// A plain function, not a lambda: the frame owns the task, and nothing the
// caller captured must outlive the call.
template <class T>
boost::asio::awaitable<void> keep(boost::asio::awaitable<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}

}  // namespace run_blocking_detail

template <class T>
T run_blocking(boost::asio::awaitable<T> task) {
  boost::asio::io_context context;
  std::exception_ptr failure;
  const auto done = [&failure](std::exception_ptr error) { failure = error; };
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(context, std::move(task), done);
    context.run();
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> out;
    boost::asio::co_spawn(context, run_blocking_detail::keep(std::move(task), &out), done);
    context.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
  }
}

}  // namespace quenlor::async
