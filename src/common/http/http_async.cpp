#include "common/http/http_async.h"

namespace quenlor::http {

// Plain functions, not coroutines: the request moves into the pool's call
// without passing through a coroutine frame.
boost::asio::awaitable<HttpResult> async_send(async::BlockingPool& pool, const HttpClient& client,
                                              HttpRequest request) {
  return pool.run([&client, request = std::move(request)] { return client.send(request); });
}

boost::asio::awaitable<HttpResult> async_stream_events(async::BlockingPool& pool, const HttpClient& client,
                                                       HttpRequest request,
                                                       std::function<bool(const SseEvent&)> on_event) {
  return pool.run([&client, request = std::move(request), on_event = std::move(on_event)] {
    return client.stream_events(request, on_event);
  });
}

}  // namespace quenlor::http
