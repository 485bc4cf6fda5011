// The stdio JSON-RPC server loop over pipes: order, bad input, interception,
// the bounded queue and a client that has gone.
#include "common/jsonrpc/stdio_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/pipe.h"

namespace {

namespace asio = boost::asio;
using namespace quenlor::jsonrpc;
using namespace std::chrono_literals;

using test_support::Pipe;

// Answers {"echo": method} to requests and nothing to notifications; the
// method "hold" waits until release() is called; "oom" and "throw" make the
// handler throw. A message with repeated keys is answered {"repeated": [keys]}.
class Server {
 public:
  explicit Server(StdioSettings settings = {}, StdioHooks hooks = {}) {
    ignore_broken_pipe_signal();
    settings.input_fd = input.read_end;
    output_writer = std::make_unique<LineWriter>(output.write_end);
    hold_timer = std::make_unique<asio::steady_timer>(io, asio::steady_timer::time_point::max());
    auto handler = [this](Incoming incoming) -> asio::awaitable<std::optional<Json>> {
      const Json& message = incoming.value;
      const auto method = method_of(message);
      // `released` is only touched on the loop's thread, so a release that
      // comes before the request reaches this point is not lost.
      if (method && *method == "hold" && !released) {
        if (!hold_signalled) {
          hold_signalled = true;
          hold_started.set_value();
        }
        co_await hold_timer->async_wait(asio::as_tuple(asio::use_awaitable));
      }
      if (method && *method == "oom") throw std::bad_alloc();
      if (method && *method == "throw") throw std::runtime_error("broken handler");
      if (is_notification(message)) co_return std::nullopt;
      Json result = Json::object();
      result["echo"] = method ? Json(*method) : Json(nullptr);
      if (!incoming.repeated_keys.empty()) {
        result["repeated"] = Json::array();
        for (const RepeatedKey& key : incoming.repeated_keys) result["repeated"].push_back(key.object + "#" + key.key);
      }
      co_return success_reply(id_of(message), std::move(result));
    };
    asio::co_spawn(io, serve_stdio(handler, *output_writer, settings, std::move(hooks)),
                   [this](std::exception_ptr error) { outcome.set_value(error); });
    runner = std::thread([this] { io.run(); });
  }
  ~Server() {
    input.close_write();
    if (runner.joinable()) runner.join();
    // A loop that ended early leaves its reader to finish on its own (as it
    // would with standard input): the reader may still be in a read of this
    // end, so closing it here would pull the descriptor from under it (or
    // hand its number to the next file opened). It is left open.
    input.read_end = -1;
  }

  // Waits until a "hold" request is being served.
  void wait_for_hold() {
    if (hold_future.wait_for(10s) != std::future_status::ready) ADD_FAILURE() << "no hold within 10 s";
  }

  void release() {
    asio::post(io, [this] {
      released = true;
      hold_timer->cancel();
    });
  }

  // The next output line, or "<timeout>".
  std::string next_line() {
    for (;;) {
      const std::size_t newline = pending.find('\n');
      if (newline != std::string::npos) {
        std::string line = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        return line;
      }
      pollfd p{output.read_end, POLLIN, 0};
      if (::poll(&p, 1, 10'000) <= 0) return "<timeout>";
      char buffer[4096];
      const ssize_t n = ::read(output.read_end, buffer, sizeof buffer);
      if (n <= 0) return "<closed>";
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Ends the input and waits for the loop; the loop's failure, if any.
  std::exception_ptr finish() {
    input.close_write();
    auto future = outcome.get_future();
    if (future.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the loop did not end within 10 s";
      io.stop();
      return nullptr;
    }
    return future.get();
  }

  Pipe input;
  Pipe output;
  std::unique_ptr<LineWriter> output_writer;
  asio::io_context io;
  std::unique_ptr<asio::steady_timer> hold_timer;
  bool released = false;
  bool hold_signalled = false;
  std::promise<void> hold_started;
  std::future<void> hold_future = hold_started.get_future();
  std::promise<std::exception_ptr> outcome;
  std::thread runner;
  std::string pending;
};

TEST(StdioServer, AnswersInOrderAndSkipsBlankLinesAndNotifications) {
  Server server;
  server.input.write(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"a\"}\n\n  \t \n{\"method\":\"note\"}\r\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"b\"}");  // the last line has no line end
  EXPECT_EQ(server.next_line(), R"({"jsonrpc":"2.0","id":1,"result":{"echo":"a"}})");
  // The unterminated last line is complete when the input ends.
  EXPECT_EQ(server.finish(), nullptr);
  EXPECT_EQ(server.next_line(), R"({"jsonrpc":"2.0","id":2,"result":{"echo":"b"}})");
  server.output.close_write();  // nothing more was written before the loop ended
  EXPECT_EQ(server.next_line(), "<closed>");
}

TEST(StdioServer, UnreadableLinesAreAnsweredAsJsonRpcDefinesOrSilently) {
  struct Case {
    bool parse_errors;
    bool oversized_lines;
  };
  for (const Case c : {Case{true, true}, Case{false, true}, Case{false, false}}) {
    std::vector<std::string> parse_errors;
    std::vector<std::size_t> dropped;
    StdioHooks hooks;
    hooks.on_parse_error = [&](std::string_view, std::string_view error) { parse_errors.emplace_back(error); };
    hooks.on_oversized_line = [&](std::size_t length) { dropped.push_back(length); };
    Server server({.max_line_bytes = 64, .reply_to_parse_errors = c.parse_errors,
                   .reply_to_oversized_lines = c.oversized_lines},
                  hooks);
    server.input.write("{\"id\":1} {\"id\":2}\n" + std::string(100, ' ') + "\n{\"id\":3,\"method\":\"after\"}\n");
    if (c.parse_errors) {
      EXPECT_EQ(server.next_line(),
                R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: trailing characters at line 1 column 10"}})");
    }
    if (c.oversized_lines) {
      EXPECT_EQ(server.next_line(),
                R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: line of 100 bytes exceeds the limit of 64 bytes"}})");
    }
    EXPECT_EQ(server.next_line(), R"({"jsonrpc":"2.0","id":3,"result":{"echo":"after"}})");
    EXPECT_EQ(server.finish(), nullptr);
    server.output.close_write();
    EXPECT_EQ(server.next_line(), "<closed>");
    EXPECT_EQ(parse_errors, std::vector<std::string>{"trailing characters at line 1 column 10"});
    EXPECT_EQ(dropped, std::vector<std::size_t>{100});
  }
}

// Replies carry a numeric id as its text came, whoever writes them; the
// handler learns which keys were repeated.
TEST(StdioServer, NumericIdsAreEchoedAsTheyCameAndRepeatedKeysReachTheHandler) {
  std::vector<std::string> logged;
  std::mutex mutex;
  StdioHooks hooks;
  hooks.answer_at_once = [](const Incoming& message) -> std::optional<Json> {
    if (method_of(message.value) != "quick") return std::nullopt;
    return success_reply(id_of(message.value), Json::object());
  };
  hooks.on_answer = [&](const Json*, std::string_view line) {
    std::lock_guard lock(mutex);
    logged.emplace_back(line);
  };
  Server server({}, hooks);
  server.input.write(
      "{\"id\":123456789012345678901234567890,\"method\":\"a\"}\n"
      "{\"id\":1.50,\"method\":\"a\"}\n"
      "{\"id\":-0,\"method\":\"a\",\"params\":{\"k\":1,\"k\":2}}\n"
      "{\"id\":0,\"method\":\"hold\"}\n");
  server.wait_for_hold();
  server.input.write("{\"id\":98765432109876543210987654321,\"method\":\"quick\"}\n");
  const std::string expected[] = {
      R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"result":{"echo":"a"}})",
      R"({"jsonrpc":"2.0","id":1.50,"result":{"echo":"a"}})",
      R"({"jsonrpc":"2.0","id":-0,"result":{"echo":"a","repeated":["/params#k"]}})",
      // Answered by the reader while "hold" is served.
      R"({"jsonrpc":"2.0","id":98765432109876543210987654321,"result":{}})",
  };
  for (const std::string& line : expected) EXPECT_EQ(server.next_line(), line);
  server.release();
  EXPECT_EQ(server.next_line(), R"({"jsonrpc":"2.0","id":0,"result":{"echo":"hold"}})");
  EXPECT_EQ(server.finish(), nullptr);
  std::lock_guard lock(mutex);
  ASSERT_EQ(logged.size(), 5u);
  EXPECT_EQ(logged[0], expected[0]);
}

// A message that may be answered at once is, while a request is served: its
// reply overtakes that request's and the queue's. With the loop idle it is
// queued like any other, so the order stays that of the input.
TEST(StdioServer, MessagesAnsweredAtOnceOvertakeOnlyWhileARequestIsServed) {
  StdioHooks hooks;
  hooks.answer_at_once = [](const Incoming& message) -> std::optional<Json> {
    if (method_of(message.value) != "quick") return std::nullopt;
    Json result = Json::object();
    result["at_once"] = true;
    return success_reply(id_of(message.value), std::move(result));
  };
  Server server({}, hooks);
  server.input.write("{\"id\":1,\"method\":\"quick\"}\n");
  // Nothing served: the handler answers it.
  EXPECT_EQ(server.next_line(), R"({"jsonrpc":"2.0","id":1,"result":{"echo":"quick"}})");
  server.input.write("{\"id\":2,\"method\":\"hold\"}\n");
  server.wait_for_hold();
  server.input.write("{\"id\":3,\"method\":\"m\"}\n{\"id\":4,\"method\":\"quick\"}\n");
  EXPECT_EQ(server.next_line(), R"({"jsonrpc":"2.0","id":4,"result":{"at_once":true}})");
  server.release();
  EXPECT_EQ(server.next_line(), R"({"jsonrpc":"2.0","id":2,"result":{"echo":"hold"}})");
  EXPECT_EQ(server.next_line(), R"({"jsonrpc":"2.0","id":3,"result":{"echo":"m"}})");
  EXPECT_EQ(server.finish(), nullptr);
}

// An intercepted message is taken on the reader thread at once, even while
// an earlier request is still being served.
TEST(StdioServer, InterceptedMessagesSkipTheQueue) {
  std::promise<void> intercepted;
  StdioHooks hooks;
  hooks.intercept = [&](const Incoming& message) {
    if (method_of(message.value) != "auth/set") return false;
    intercepted.set_value();
    return true;
  };
  Server server({}, hooks);
  server.input.write("{\"id\":1,\"method\":\"hold\"}\n{\"method\":\"auth/set\"}\n");
  EXPECT_EQ(intercepted.get_future().wait_for(10s), std::future_status::ready);
  server.release();
  EXPECT_EQ(server.next_line(), R"({"jsonrpc":"2.0","id":1,"result":{"echo":"hold"}})");
  EXPECT_EQ(server.finish(), nullptr);
}

// While a request is served, the reader stops after filling the queue.
TEST(StdioServer, TheReaderWaitsWhenTheQueueIsFull) {
  std::atomic<int> lines_read{0};
  StdioHooks hooks;
  hooks.on_line = [&](std::string_view) { ++lines_read; };
  Server server({.queue_capacity = 2}, hooks);
  std::string input = "{\"id\":0,\"method\":\"hold\"}\n";
  for (int i = 1; i <= 9; ++i) input += "{\"id\":" + std::to_string(i) + ",\"method\":\"m\"}\n";
  server.input.write(input);
  // One line in service, two queued, one parsed and waiting for room.
  for (int i = 0; i < 200 && lines_read < 4; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(lines_read.load(), 4);
  server.release();
  for (int i = 0; i <= 9; ++i) {
    EXPECT_EQ(server.next_line(), "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) + ",\"result\":{\"echo\":\"" +
                                      (i == 0 ? "hold" : "m") + "\"}}");
  }
  EXPECT_EQ(server.finish(), nullptr);
  EXPECT_EQ(lines_read.load(), 10);
}

// The queue is bounded by its text as well: a message too large for the room
// left waits (the reader with it) until the queue is empty.
TEST(StdioServer, TheQueueIsBoundedByTheBytesOfItsLines) {
  std::atomic<int> lines_read{0};
  StdioHooks hooks;
  hooks.on_line = [&](std::string_view) { ++lines_read; };
  Server server({.queue_bytes = 100}, hooks);
  const std::string padding(60, ' ');
  std::string input = "{\"id\":0,\"method\":\"hold\"}\n";
  for (int i = 1; i <= 4; ++i) input += "{\"id\":" + std::to_string(i) + ",\"method\":\"m\"}" + padding + "\n";
  server.input.write(input);
  // One line in service, one of about 80 bytes queued, the next waiting for room.
  for (int i = 0; i < 200 && lines_read < 3; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(lines_read.load(), 3);
  server.release();
  for (int i = 0; i <= 4; ++i) {
    EXPECT_EQ(server.next_line(), "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) + ",\"result\":{\"echo\":\"" +
                                      (i == 0 ? "hold" : "m") + "\"}}");
  }
  EXPECT_EQ(server.finish(), nullptr);
}

// A handler that fails answers its request with an internal error and the
// loop serves the messages after it.
TEST(StdioServer, AHandlerThatThrowsAnswersWithAnInternalError) {
  Server server;
  server.input.write(
      "{\"id\":1,\"method\":\"oom\"}\n"
      "{\"method\":\"oom\"}\n"
      "{\"id\":\"s\",\"method\":\"throw\"}\n"
      "{\"id\":1.0,\"method\":\"throw\"}\n"
      "{\"id\":2,\"method\":\"after\"}\n");
  EXPECT_EQ(server.next_line(),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Internal error: out of memory"}})");
  EXPECT_EQ(server.next_line(),
            R"({"jsonrpc":"2.0","id":"s","error":{"code":-32603,"message":"Internal error: broken handler"}})");
  EXPECT_EQ(server.next_line(),
            R"({"jsonrpc":"2.0","id":1.0,"error":{"code":-32603,"message":"Internal error: broken handler"}})");
  EXPECT_EQ(server.next_line(), R"({"jsonrpc":"2.0","id":2,"result":{"echo":"after"}})");
  EXPECT_EQ(server.finish(), nullptr);
  server.output.close_write();
  EXPECT_EQ(server.next_line(), "<closed>");
}

// Memory running out over one input line costs that line alone.
TEST(StdioServer, ALineThatRunsOutOfMemoryIsAnsweredAndReadingGoesOn) {
  StdioHooks hooks;
  hooks.on_line = [](std::string_view line) {
    if (line.find("huge") != std::string_view::npos) throw std::bad_alloc();
  };
  Server server({}, hooks);
  server.input.write("{\"id\":1,\"method\":\"huge\"}\n{\"id\":2,\"method\":\"after\"}\n");
  EXPECT_EQ(server.next_line(),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Internal error: out of memory"}})");
  EXPECT_EQ(server.next_line(), R"({"jsonrpc":"2.0","id":2,"result":{"echo":"after"}})");
  EXPECT_EQ(server.finish(), nullptr);
}

TEST(StdioServer, AClientThatHasGoneEndsTheLoopWithAnError) {
  Server server;
  server.output.close_read();
  server.input.write("{\"id\":1,\"method\":\"a\"}\n");
  const std::exception_ptr failure = server.finish();
  ASSERT_NE(failure, nullptr);
  EXPECT_THROW(std::rethrow_exception(failure), std::system_error);
}

}  // namespace
