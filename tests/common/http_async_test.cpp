#include "common/http/http_async.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/fake_http_server.h"

namespace {

namespace asio = boost::asio;
using namespace quenlor::http;
using quenlor::async::BlockingPool;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;
using namespace std::chrono_literals;

// The server holds its answer until the io thread has done other work while
// the request is in flight. If the transfer blocked the io thread, that work
// could not happen and the server would answer 500 after its wait.
TEST(HttpAsync, TransferRunsOffTheIoThreadAndResumesOnIt) {
  FakeHttpServer server;
  std::promise<void> io_thread_free;
  auto io_free = io_thread_free.get_future().share();
  server.route("GET", "/held", [io_free](const auto&) {
    const bool ok = io_free.wait_for(10s) == std::future_status::ready;
    return FakeReply{.status = ok ? 200 : 500, .body = ok ? "released" : "io thread was blocked"};
  });

  asio::io_context io;
  BlockingPool pool(2);
  HttpClient client;
  std::optional<HttpResult> result;
  std::thread::id resumed_on;
  std::thread::id io_thread;

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        result = co_await async_send(pool, client, HttpRequest::get(server.url("/held")));
        resumed_on = std::this_thread::get_id();
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        io_thread = std::this_thread::get_id();
        asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
        co_await timer.async_wait(asio::use_awaitable);
        io_thread_free.set_value();
      },
      asio::detached);
  io.run();

  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(*result) << result->error().message;
  EXPECT_EQ(result->value().body, "released");
  EXPECT_EQ(resumed_on, io_thread);
}

TEST(HttpAsync, EventStreamAndErrorsComeBackToTheCoroutine) {
  FakeHttpServer server;
  server.route("GET", "/events", {.events = {"data: a\n\n", "data: b\n\n"}});
  asio::io_context io;
  BlockingPool pool(1);
  HttpClient client;
  std::vector<std::string> events;
  std::optional<HttpResult> streamed;
  std::optional<HttpResult> refused;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        streamed = co_await async_stream_events(pool, client, HttpRequest::get(server.url("/events")),
                                                [&](const SseEvent& e) {
                                                  events.push_back(e.data);
                                                  return true;
                                                });
        refused = co_await async_send(pool, client, HttpRequest::get("http://0.0.0.0:1/x").bearer("abcdef"));
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(streamed && *streamed);
  EXPECT_EQ(events, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().kind, HttpErrorKind::insecure_credentials);
}

TEST(BlockingPool, ReturnsMoveOnlyResultsAndOwnedCaptures) {
  asio::io_context io;
  BlockingPool pool(1);
  std::size_t length = 0;
  std::unique_ptr<int> moved;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::string text(1000, 'x');  // on the heap, owned by the call
        auto measure = [text = std::move(text)] { return text.size(); };
        length = co_await pool.run(std::move(measure));
        auto make = [] { return std::make_unique<int>(7); };
        moved = co_await pool.run(std::move(make));
      },
      asio::detached);
  io.run();
  EXPECT_EQ(length, 1000u);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, 7);
}

TEST(BlockingPool, RethrowsInTheCoroutineAndRefusesZeroThreads) {
  EXPECT_THROW(BlockingPool(0), std::invalid_argument);
  asio::io_context io;
  BlockingPool pool(1);
  std::string caught;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          co_await pool.run([]() -> int { throw std::runtime_error("disk gone"); });
        } catch (const std::runtime_error& e) {
          caught = e.what();
        }
      },
      asio::detached);
  io.run();
  EXPECT_EQ(caught, "disk gone");
}

}  // namespace
