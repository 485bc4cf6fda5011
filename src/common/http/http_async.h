#pragma once
// HttpClient calls for coroutines: each runs on a BlockingPool thread and the
// coroutine resumes on its own executor when the transfer ends, so the
// runtime's threads never wait on the network.
//
//   auto result = co_await quenlor::http::async_send(pool, client, std::move(request));
//
// `client` must outlive the call. async_stream_events calls `on_event` on the
// pool thread that runs the transfer (hand events back through a channel or
// a strand when coroutine state is touched).
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "common/async/blocking_pool.h"
#include "common/http/http_client.h"

namespace quenlor::http {

boost::asio::awaitable<HttpResult> async_send(async::BlockingPool& pool, const HttpClient& client,
                                              HttpRequest request);

boost::asio::awaitable<HttpResult> async_stream_events(async::BlockingPool& pool, const HttpClient& client,
                                                       HttpRequest request,
                                                       std::function<bool(const SseEvent&)> on_event);

}  // namespace quenlor::http
