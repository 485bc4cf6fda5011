// Bridge mode's relay against the scripted UI-control server on loopback:
//   posts   5,000 tools/call lines from a pipe to POSTs, until the input
//           ends;
//   events  5,000 server messages pushed on the stream, written to a pipe a
//           reader drains, until the reader has them all;
// each beside the plain loop with the same HTTP stack (Beast, blocking):
// the same GET of the stream, then the same POSTs over one kept-alive
// connection, or each event's data copied to the pipe as a line. Goal: a
// ratio of at most 1.2.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "app/bridge/bridge.h"
#include "common/http/sse_parser.h"
#include "support/fake_ui_mcp_sse/fake_ui_mcp_sse.h"
#include "support/pipe.h"
#include "support/time_over_baseline.h"

namespace {

namespace asio = boost::asio;
namespace web = boost::beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;
using quenlor::testing::FakeUiMcpSse;
using quenlor::testing::FakeUiMcpSseOptions;
namespace bridge = quenlor::app::bridge;

constexpr int kMessages = 5000;

std::string call_line(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"read_document","arguments":{"documentId":"doc-1","section":"summary"}}})";
}

using test_support::Pipe;

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads lines from `fd` until `count` have come; then runs `done`.
template <class Done>
std::thread line_counter(int fd, int count, Done done) {
  return std::thread([fd, count, done] {
    int lines = 0;
    char buffer[65536];
    while (lines < count) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
    }
    done();
  });
}

bridge::BridgeOptions relay_options(int in, int out) {
  bridge::BridgeOptions options;
  options.input_fd = in;
  options.output_fd = out;
  options.set_up_logging = false;
  return options;
}

// The plain client: a blocking GET of the stream up to its endpoint, and
// blocking POSTs over one connection.
struct PlainClient {
  explicit PlainClient(int port) : endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)) {
    host = "127.0.0.1:" + std::to_string(port);
    stream.connect(endpoint);
    web::request<web::empty_body> get{web::verb::get, "/sse", 11};
    get.set(web::field::host, host);
    get.set(web::field::accept, "text/event-stream");
    web::write(stream, get);
    answer.body_limit(boost::none);
    stream_buffer.reserve(sizeof chunk);
    web::read_header(stream, stream_buffer, answer);
    while (target.empty()) read_events([this](quenlor::http::SseEvent& e) {
      if (e.type == "endpoint") target = e.data;
      return true;
    });
    post.connect(endpoint);
  }

  // Reads what the stream has next; each event whole goes to `on_event`.
  bool read_events(std::function<bool(quenlor::http::SseEvent&)> on_event) {
    handler = std::move(on_event);
    auto& body = answer.get().body();
    body.data = chunk;
    body.size = sizeof chunk;
    boost::system::error_code error;
    web::read_some(stream, stream_buffer, answer, error);
    if (error && error != web::error::need_buffer) return false;
    parser.feed(std::string_view(chunk, sizeof chunk - body.size));
    return true;
  }

  void send(std::string body) {
    web::request<web::string_body> request{web::verb::post, target, 11};
    request.set(web::field::host, host);
    request.set(web::field::content_type, "application/json");
    request.body() = std::move(body);
    request.prepare_payload();
    web::write(post, request);
    web::response<web::string_body> reply;
    web::read(post, post_buffer, reply);
  }

  asio::io_context io;
  tcp::endpoint endpoint;
  std::string host;
  tcp::socket stream{io};
  tcp::socket post{io};
  boost::beast::flat_buffer stream_buffer;
  boost::beast::flat_buffer post_buffer;
  web::response_parser<web::buffer_body> answer;
  std::function<bool(quenlor::http::SseEvent&)> handler;
  quenlor::http::SseParser parser{[this](quenlor::http::SseEvent& e) { return handler(e); }};
  char chunk[64 * 1024];
  std::string target;
};

void BM_BridgePostsOverPlainLoop(benchmark::State& state) {
  FakeUiMcpSse fake;
  std::string input;
  for (int i = 0; i < kMessages; ++i) input += call_line(i) + "\n";
  const auto ours = [&] {
    Pipe in;
    Pipe out;
    std::thread feeder([&] {
      write_all(in.write_end, input);
      in.close_write();
    });
    bridge::run_blocking({fake.sse_url(), std::nullopt}, relay_options(in.read_end, out.write_end));
    feeder.join();
    return 0;
  };
  const auto plain = [&] {
    PlainClient client(fake.port());
    for (int i = 0; i < kMessages; ++i) client.send(call_line(i));
    return 0;
  };
  bench_support::time_over_baseline(state, ours, plain);
}

void BM_BridgeEventsOverPlainLoop(benchmark::State& state) {
  FakeUiMcpSseOptions options;
  options.script = Json::parse(R"({"pushes":{"go":[{"repeat":5000,"message":{"jsonrpc":"2.0","id":7,
      "result":{"content":[{"type":"text","text":"The summary section of doc-1 reads: revenue up 12% on the year."}]}}}]}})");
  FakeUiMcpSse fake(options);
  const std::string go = R"({"jsonrpc":"2.0","method":"go"})";
  const auto ours = [&] {
    Pipe in;
    Pipe out;
    write_all(in.write_end, go + "\n");
    std::thread reader = line_counter(out.read_end, kMessages, [&] { in.close_write(); });
    bridge::run_blocking({fake.sse_url(), std::nullopt}, relay_options(in.read_end, out.write_end));
    out.close_write();
    reader.join();
    return 0;
  };
  const auto plain = [&] {
    Pipe out;
    bool all = false;
    std::thread reader = line_counter(out.read_end, kMessages, [&] {});
    PlainClient client(fake.port());
    client.send(go);
    int events = 0;
    std::string line;
    while (events < kMessages) {
      if (!client.read_events([&](quenlor::http::SseEvent& e) {
            if (e.type != "message") return true;
            line.assign(e.data);
            line.push_back('\n');
            write_all(out.write_end, line);
            ++events;
            return true;
          })) {
        break;
      }
    }
    all = events == kMessages;
    out.close_write();
    reader.join();
    return all ? 0 : 1;
  };
  bench_support::time_over_baseline(state, ours, plain);
}

BENCHMARK(BM_BridgePostsOverPlainLoop)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BridgeEventsOverPlainLoop)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
