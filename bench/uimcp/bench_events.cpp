// AG-UI events through the UI-control server: 100,000 send_ag_ui_event
// calls of a 200-byte TEXT_MESSAGE_CONTENT, each read from the agent's
// arguments text, decoded through the tool router, emitted on the event
// channel and written by its one subscriber as the web view's payload,
// beside nlohmann parsing and dumping the same text. Goal: a ratio of at
// most 2.
#include <benchmark/benchmark.h>

#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/time_over_baseline.h"
#include "uimcp/server/ag_ui_mcp_server.h"

namespace {

using namespace quenlor::uimcp;

constexpr int kCalls = 100000;

// The event's text is 200 bytes; the arguments wrap it.
std::string arguments_text() {
  const std::string head = R"({"type":"TEXT_MESSAGE_CONTENT","message_id":"m-0001","delta":")";
  const std::string tail = R"(","timestamp":"2024-03-01T14:30:00.123+00:00"})";
  const std::string event = head + std::string(200 - head.size() - tail.size(), 'x') + tail;
  return R"({"event":)" + event + "}";
}

boost::asio::awaitable<std::size_t> send_all(const AgUiMcpServer& server, const std::string& text) {
  auto subscriber = co_await server.subscribe_events();
  quenlor::jsonrpc::McpRequestContext context;
  std::size_t written = 0;
  std::string payload;
  for (int i = 0; i < kCalls; ++i) {
    JsonValue arguments = JsonValue::parse(text);
    JsonValue result = co_await server.call_tool("send_ag_ui_event", std::move(arguments), context);
    auto got = subscriber.try_recv();
    if (auto* event = std::get_if<AgUiEvent>(&got)) {
      payload = ag_ui_event_json(*event);
      written += payload.size();
    }
  }
  co_return written;
}

void BM_SendAgUiEventOverJsonRoundTrip(benchmark::State& state) {
  const std::string text = arguments_text();
  boost::asio::io_context context;
  AgUiMcpServer server(std::make_shared<BookStore>());
  const auto ours = [&] {
    auto done = boost::asio::co_spawn(context, send_all(server, text), boost::asio::use_future);
    context.restart();
    context.run();
    return done.get();
  };
  const auto plain = [&] {
    std::size_t written = 0;
    for (int i = 0; i < kCalls; ++i) {
      JsonValue value = JsonValue::parse(text);
      written += value.dump().size();
    }
    return written;
  };
  bench_support::time_over_baseline(state, ours, plain);
}

BENCHMARK(BM_SendAgUiEventOverJsonRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
