/*
 * Runs one connection over lines of text. serve_stdio hands each message to a callback, which
 * serves the initialize request in place and then starts a separate coroutine for each later
 * message. These coroutines write their own replies, so the callback returns a reply only to
 * refuse a wrong first request. A count of running coroutines, guarded by a mutex and announced
 * through a Notify, both limits them and lets the end wait for the last one.
 */
#include "common/jsonrpc/mcp_stdio.h"

#include <atomic>
#include <system_error>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/async/notify.h"

namespace quenlor::jsonrpc {
namespace mcp_stdio_detail {

namespace asio = boost::asio;

// Shared by the message callback and every spawned coroutine. The writer is held by reference, so
// it must outlive them all.
struct Serving {
  explicit Serving(std::shared_ptr<McpHandler> handler, LineWriter& out)
      : connection(std::make_shared<McpConnection>(std::move(handler))), output(out) {}
  std::shared_ptr<McpConnection> connection;
  LineWriter& output;
  std::mutex mutex;
  std::size_t running = 0;
  async::Notify changed;
  bool started = false;
  bool failed = false;
  async::CancellationToken stop;  // ends serve_stdio (a failed start, a client gone)

  // A failed write means that no later reply can arrive either, so the running requests are
  // cancelled and the reading loop is told to stop.
  void write(const std::string& line) {
    try {
      output.write_line(line);
    } catch (const std::system_error&) {
      connection->close();
      stop.cancel();
    }
  }
};

asio::awaitable<void> serve_one(std::shared_ptr<Serving> serving, Incoming message) {
  std::optional<std::string> line;
  // Whatever is thrown ends here, so that the count below is still lowered; otherwise the final
  // wait would not end.
  try {
    line = co_await serving->connection->serve(std::move(message));
  } catch (...) {
  }
  if (line) serving->write(*line);
  {
    std::lock_guard held(serving->mutex);
    --serving->running;
  }
  // Once the count is 0, serve_mcp_stdio may return before this call runs; the shared pointer
  // keeps the Notify alive for it.
  serving->changed.notify_waiters();
}

// Waits until fewer than `limit` requests run (limit 0: none).
asio::awaitable<void> wait_below(Serving& serving, std::size_t limit) {
  for (;;) {
    async::Notify::Ticket ticket;
    {
      std::lock_guard held(serving.mutex);
      // An unsigned count is never below 0, so limit 0 needs its own test. With limit 64, 63
      // running pass and 64 wait.
      if (serving.running < limit || (limit == 0 && serving.running == 0)) co_return;
      // Taken while the count is locked: serve_one lowers the count under this lock and notifies
      // afterwards, so its notification comes after the ticket.
      ticket = serving.changed.prepare();
    }
    co_await serving.changed.wait(ticket);
  }
}

}  // namespace mcp_stdio_detail

boost::asio::awaitable<void> serve_mcp_stdio(std::shared_ptr<McpHandler> handler, LineWriter& output,
                                             McpStdioSettings settings,
                                             std::function<void(std::optional<std::string> failure)> on_started) {
  namespace asio = boost::asio;
  using namespace mcp_stdio_detail;
  auto serving = std::make_shared<Serving>(std::move(handler), output);
  if (settings.stop) serving->stop = settings.stop->child_token();
  const auto executor = co_await asio::this_coro::executor;
  const std::size_t limit = settings.max_in_flight == 0 ? 1 : settings.max_in_flight;

  MessageHandler lines = [serving, executor, limit, on_started](Incoming message) -> asio::awaitable<std::optional<Json>> {
    if (!serving->started) {
      const std::optional<std::string> method = method_of(message.value);
      if (method != "initialize" || is_notification(message.value)) {
        const std::string failure = "the first message was not an initialize request (`" + method.value_or("") + "`)";
        // Keeps the ending below from reporting a second failure.
        serving->failed = true;
        serving->stop.cancel();
        if (on_started) on_started(failure);
        if (is_notification(message.value)) co_return std::nullopt;
        co_return error_reply(id_of(message.value), kInvalidRequest, "Invalid Request: " + failure);
      }
      // The handshake is served before anything after it is read.
      std::optional<std::string> line = co_await serving->connection->serve(std::move(message));
      if (line) serving->write(*line);
      serving->started = true;
      if (on_started) on_started(std::nullopt);
      co_return std::nullopt;
    }
    co_await wait_below(*serving, limit);
    {
      std::lock_guard held(serving->mutex);
      // Counted before the coroutine is spawned, so the final wait includes one that has not begun
      // to run.
      ++serving->running;
    }
    asio::co_spawn(executor, serve_one(serving, std::move(message)), asio::detached);
    co_return std::nullopt;
  };

  try {
    auto serving_lines = serve_stdio(std::move(lines), output, settings.lines, {});
    co_await async::or_cancel(std::move(serving_lines), serving->stop);
  } catch (const async::CancelErr&) {
  } catch (const std::system_error&) {
    // The client went while a reply of the loop's own was written.
  }
  if (!serving->started && !serving->failed && on_started) on_started(std::string("the input ended before an initialize request"));
  // Cancelling comes first, so that the wait is not left to requests that could run on for long;
  // after it, none uses the output any more.
  serving->connection->close();
  co_await wait_below(*serving, 0);
}

}  // namespace quenlor::jsonrpc
