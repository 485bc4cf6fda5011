#pragma once
// Helpers of the tool server tests: run a coroutine to its end, and build
// requests.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "common/jsonrpc/jsonrpc.h"

namespace toolserver_testing {

using quenlor::jsonrpc::Json;

// Runs `work` on a fresh single-threaded io_context and returns its result
// (rethrowing what it threw).
template <class T>
T run_to_end(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  std::optional<T> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr error, T value) {
    failure = error;
    if (!error) result.emplace(std::move(value));
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline Json parse(const std::string& text) { return quenlor::jsonrpc::parse_message(text); }

}  // namespace toolserver_testing
