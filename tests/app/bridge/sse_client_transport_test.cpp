// The SSE client transport against the scripted fake server, in-process,
// with short time-outs where a test waits for one.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/bridge/bridge.h"
#include "app/bridge/sse_client_transport.h"
#include "support/fake_ui_mcp_sse/fake_ui_mcp_sse.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using quenlor::app::bridge::SseClientSettings;
using quenlor::app::bridge::SseClientTransport;
using quenlor::jsonrpc::Json;
using quenlor::testing::FakeUiMcpSse;
using quenlor::testing::FakeUiMcpSseOptions;
using ::testing::HasSubstr;

// Runs `task` on the test's io_context until it ends (at most 30 s).
template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> task) {
  // The future receives the result or the exception of the coroutine. Nothing runs yet: the task
  // advances only while the loop below drives the io_context.
  auto done = asio::co_spawn(io, std::move(task), asio::use_future);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // A wait of zero only polls. Blocking on the future would hang, because the thread that waits is
  // also the one that has to run the coroutine.
  while (done.wait_for(0s) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the test's coroutine did not end");
    // An io_context that ran out of work stays stopped, and further runs return at once. Without
    // the restart the loop would spin without progress until the deadline.
    io.restart();
    // Short slices let the loop look at the future and the clock in between. Other work on the
    // same io_context, such as the transport's own reading, moves on in these slices too.
    io.run_for(20ms);
  }
  // Rethrows what the coroutine threw, which is how failures of start() and send() reach the catch
  // blocks of the tests.
  return done.get();
}

// Runs the io_context until `done` holds (at most 10 s); whether it did.
template <class F>
bool drive_until(asio::io_context& io, F done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The condition is tested before anything runs, so one that already holds returns true without
  // giving a single handler a turn.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    io.restart();
    io.run_for(10ms);
  }
  return true;
}

// Short times keep the failure tests quick: a try every 100 ms for 1 s after a lost stream. Tests
// change single fields before they construct the transport, and no token is set here.
SseClientSettings settings_for(const std::string& url) {
  SseClientSettings s;
  s.sse_url = url;
  s.connect_timeout = 2s;
  s.post_timeout = 2s;
  s.reconnect_interval = 100ms;
  s.reconnect_for = 1s;
  return s;
}

// The error start() throws, or "(started)".
std::string start_error(asio::io_context& io, SseClientTransport& transport) {
  // The 30 s limit of run_on() also ends up here as text, so a start that hangs shows as a
  // mismatch instead of escaping the test. Only the outermost what() is returned, so the causes
  // the tests look for must stand in that message itself.
  try {
    run_on(io, transport.start());
    return "(started)";
  } catch (const std::exception& e) {
    return e.what();
  }
}

Json request(int id, const std::string& method) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", Json::object()}};
}

// The next message, read back as JSON.
std::optional<Json> next(asio::io_context& io, SseClientTransport& transport) {
  // An empty optional means that the stream is over for good or was closed, not that no message is
  // waiting: receive() waits for the next one.
  const auto text = run_on(io, transport.receive());
  if (!text) return std::nullopt;
  return Json::parse(*text);
}

class SseTransport : public ::testing::Test {
 protected:
  // A fixture member outlives the locals of the test body, so the transports built on its executor
  // are gone before it is. The hint 1 tells Asio that a single thread runs it.
  asio::io_context io{1};
};

TEST_F(SseTransport, StartsSendsAndReceivesWithTheToken) {
  FakeUiMcpSseOptions options;
  options.token = "T0k";
  options.script = Json::parse(R"({"replies":{"tools/list":{"result":{"tools":[]}}}})");
  FakeUiMcpSse fake(options);
  auto settings = settings_for(fake.sse_url());
  // The token is set twice on purpose: the one in the options is what the fake server demands,
  // this one is what the transport sends.
  settings.bearer_token = "T0k";
  SseClientTransport transport(io.get_executor(), settings);
  ASSERT_EQ(start_error(io, transport), "(started)");
  EXPECT_EQ(transport.message_target(), "/message?sessionId=1");
  // send() hands back no reply; replies arrive through receive(). Both requests go out before
  // either reply is read, so the first reply has to wait in the transport, and the order 4 then 5
  // is checked as well.
  run_on(io, transport.send(request(4, "tools/list").dump()));
  run_on(io, transport.send(request(5, "tools/list").dump()));
  const auto first = next(io, transport);
  const auto second = next(io, transport);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->dump(), R"({"jsonrpc":"2.0","id":4,"result":{"tools":[]}})");
  EXPECT_EQ((*second)["id"], 5);
  const auto requests = fake.requests();
  // One GET for the stream and one POST for each send, in that order, so index 0 is the stream and
  // index 1 the request with id 4.
  ASSERT_EQ(requests.size(), 3u);
  const Json& get = requests[0];
  EXPECT_EQ(get["method"], "GET");
  EXPECT_EQ(get["target"], "/sse");
  EXPECT_EQ(get["headers"]["accept"], "text/event-stream");
  EXPECT_EQ(get["headers"]["host"], "127.0.0.1:" + std::to_string(fake.port()));
  for (const Json& r : requests) EXPECT_EQ(r["headers"]["authorization"], "Bearer T0k") << r.dump();
  EXPECT_EQ(requests[1]["target"], "/message?sessionId=1");
  EXPECT_EQ(requests[1]["headers"]["content-type"], "application/json");
  EXPECT_EQ(requests[1]["body"], request(4, "tools/list").dump());
  transport.close();
  // After close() a receive has to end with nothing instead of waiting for a message that cannot
  // come.
  EXPECT_EQ(next(io, transport), std::nullopt);
}

TEST_F(SseTransport, StartFailuresNameTheirCause) {
  // Starts a fake server only to learn a port that was free, then stops it. Connecting to that
  // port is refused at once, so the row needs no time-out.
  const int closed_port = [] {
    FakeUiMcpSse gone;
    const int port = gone.port();
    gone.stop();
    return port;
  }();
  const struct {
    const char* what;
    // A null script means that no server is started for the row, and the URL stays on the closed
    // port.
    const char* script;
    std::optional<std::string> fake_token;
    std::optional<std::string> endpoint;
    std::string path;
    const char* cause;
  } cases[] = {
      {"no server", nullptr, std::nullopt, std::nullopt, "", "Connection refused"},
      {"404", "{}", std::nullopt, std::nullopt, "/nope", "the SSE endpoint answered 404 Not Found"},
      {"text/plain", R"({"content_type":"text/plain"})", std::nullopt, std::nullopt, "/sse",
       "the SSE endpoint answered with content type \"text/plain\", not text/event-stream"},
      {"closed before the endpoint", R"({"end_before_endpoint":true})", std::nullopt, std::nullopt, "/sse",
       "the event stream ended before the server named its message endpoint"},
      {"a token the bridge does not have", "{}", std::string("T"), std::nullopt, "/sse",
       "the SSE endpoint answered 401 Unauthorized"},
      {"an endpoint on another port", "{}", std::nullopt, std::string("http://127.0.0.1:1/message"), "/sse",
       "the server named a message endpoint on another origin"},
      {"an endpoint on another host", "{}", std::nullopt, std::string("http://localhost:1/message"), "/sse",
       "the server named a message endpoint on another origin"},
  };
  for (const auto& c : cases) {
    std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/sse";
    // Declared ahead of the transport, so within each pass the server is destroyed after the
    // client that uses it.
    std::unique_ptr<FakeUiMcpSse> fake;
    if (c.script) {
      FakeUiMcpSseOptions options;
      options.script = Json::parse(c.script);
      options.token = c.fake_token;
      options.endpoint = c.endpoint;
      fake = std::make_unique<FakeUiMcpSse>(options);
      url = fake->base_url() + c.path;
    }
    SseClientTransport transport(io.get_executor(), settings_for(url));
    EXPECT_THAT(start_error(io, transport), HasSubstr(c.cause)) << c.what;
  }
  // A foreign host, a wrong scheme and no URL at all. The expected text is the beginning that the
  // address errors share, which shows that start() failed on the address rules and not on an
  // attempt to connect.
  for (const char* url : {"http://192.0.2.1/sse", "https://127.0.0.1:1/sse", "nonsense"}) {
    SseClientTransport transport(io.get_executor(), settings_for(url));
    EXPECT_THAT(start_error(io, transport), HasSubstr("the SSE URL")) << url;
  }
}

TEST_F(SseTransport, ATokenWithALineBreakIsNeverSent) {
  FakeUiMcpSse fake;
  auto settings = settings_for(fake.sse_url());
  // CR LF ends a header line in HTTP, so sent as it stands this value would add a header of its
  // own to the request.
  settings.bearer_token = "a\r\nX-Evil: 1";
  SseClientTransport transport(io.get_executor(), settings);
  EXPECT_THAT(start_error(io, transport), HasSubstr("QUENLOR_UI_MCP_TOKEN holds a character"));
  // The refusal has to come before the stream is requested, so the server must not have seen even
  // the GET.
  EXPECT_EQ(fake.count("GET"), 0u);
}

// A server that takes the connection and never answers.
class SilentListener {
 public:
  // The port is left at 0, so the kernel picks a free one and getsockname() reads it back. The
  // kernel completes connections for a listening socket by itself up to the backlog, so a client
  // connects although accept() is not called, and then waits for an answer.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // The calls depend on their order, and the chain stops at the first that fails. getsockname()
    // reuses the same structure and overwrites the zero port with the real one.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(SseTransport, AServerThatNeverAnswersTimesOut) {
  SilentListener silent;
  auto settings = settings_for("http://127.0.0.1:" + std::to_string(silent.port()) + "/sse");
  settings.connect_timeout = 300ms;
  SseClientTransport transport(io.get_executor(), settings);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_THAT(start_error(io, transport), HasSubstr("timed out after 300 ms"));
  // Ten times the limit, to allow for a slow machine, yet short enough to show that the start did
  // not run on for long after the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
}

TEST_F(SseTransport, APostMustBeAnsweredInTimeAndWithSuccess) {
  // Each row gets its own server and transport, so a failed POST cannot influence the next. The
  // first delays its answer by 3000 ms against a limit of 300 ms. The second also expects the body
  // of the answer to be quoted after the status.
  for (const auto& [script, cause] : std::vector<std::pair<const char*, const char*>>{
           {R"({"post_delay_ms":3000})", "timed out after 300 ms"},
           {R"({"post_status":500})", "the server answered 500 Internal Server Error to the POST: scripted failure"},
           {R"({"post_status":404})", "the server answered 404 Not Found to the POST"}}) {
    FakeUiMcpSseOptions options;
    options.script = Json::parse(script);
    FakeUiMcpSse fake(options);
    auto settings = settings_for(fake.sse_url());
    settings.post_timeout = 300ms;
    SseClientTransport transport(io.get_executor(), settings);
    // The scripts affect only the POST, so the stream must open normally; otherwise the failure
    // below would come from the wrong place.
    ASSERT_EQ(start_error(io, transport), "(started)");
    try {
      run_on(io, transport.send(request(1, "ping").dump()));
      ADD_FAILURE() << script << ": the send did not fail";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(cause)) << script;
    }
  }
}

TEST_F(SseTransport, ReconnectsWithTheLastEventIdAndTheNewEndpoint) {
  FakeUiMcpSseOptions options;
  options.script = Json::parse(R"({"drop_after":2,"pushes":{"@connect":[{"repeat":3,"message":
      {"jsonrpc":"2.0","method":"notifications/message","params":{}}}]}})");
  FakeUiMcpSse fake(options);
  SseClientTransport transport(io.get_executor(), settings_for(fake.sse_url()));
  ASSERT_EQ(start_error(io, transport), "(started)");
  // Three on the first stream, of which it sends two; the third comes on
  // the second stream, followed by three of its own.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(next(io, transport)) << i;
  const auto requests = fake.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[1]["method"], "GET");
  // The id of the last event received before the drop. With it the server knows to resume at the
  // third message, which makes two from the first stream and one plus three from the second: the
  // six read above.
  EXPECT_EQ(requests[1]["headers"]["last-event-id"], "2");
  EXPECT_FALSE(requests[0]["headers"].contains("last-event-id"));
  // The second stream names its own endpoint, and that one has to replace the first. Otherwise
  // later sends would go to session 1, whose stream is gone.
  EXPECT_EQ(transport.message_target(), "/message?sessionId=2");
}

TEST_F(SseTransport, AnEventOverTheBoundBreaksTheStream) {
  FakeUiMcpSse fake;
  auto settings = settings_for(fake.sse_url());
  settings.max_event_bytes = 1024;
  SseClientTransport transport(io.get_executor(), settings);
  ASSERT_EQ(start_error(io, transport), "(started)");
  // The padding alone is four times the bound of 1024 bytes, so the transport has to give up the
  // stream and open another.
  fake.push(Json{{"jsonrpc", "2.0"}, {"method", "big"}, {"params", {{"pad", std::string(4096, 'x')}}}});
  // Pushed once the second stream is open.
  ASSERT_TRUE(drive_until(io, [&] { return fake.count("GET") >= 2 && fake.open_streams() == 1; }));
  fake.push(Json{{"jsonrpc", "2.0"}, {"method", "small"}});
  // The first message to come out is the small one, so the oversized event was dropped whole and
  // did not end the transport.
  const auto message = next(io, transport);
  ASSERT_TRUE(message);
  EXPECT_EQ((*message)["method"], "small");
}

TEST_F(SseTransport, SkipsEventsThatAreNoServerMessage) {
  FakeUiMcpSse fake;
  SseClientTransport transport(io.get_executor(), settings_for(fake.sse_url()));
  ASSERT_EQ(start_error(io, transport), "(started)");
  // Six events to be skipped, each for its own reason: no object, neither call nor reply, another
  // event name around a valid message, a mere comment, JSON without its closing brace, and a
  // repeated key.
  fake.push_raw("event: message\ndata: 42\n\n");
  fake.push_raw("event: message\ndata: {\"jsonrpc\":\"2.0\"}\n\n");
  fake.push_raw("event: other\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"x\"}\n\n");
  fake.push_raw(": a comment\n\n");
  fake.push_raw("event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"x\"\n\n");
  fake.push_raw("event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"a\",\"method\":\"b\"}\n\n");
  // Marks the end of the series. Messages come out in order, so receiving this one first proves
  // that none of the six was delivered.
  fake.push(Json{{"jsonrpc", "2.0"}, {"method", "kept"}});
  const auto message = next(io, transport);
  ASSERT_TRUE(message);
  EXPECT_EQ((*message)["method"], "kept");
}

TEST_F(SseTransport, RelaysTheServersTextWithoutItsWhiteSpace) {
  FakeUiMcpSse fake;
  SseClientTransport transport(io.get_executor(), settings_for(fake.sse_url()));
  ASSERT_EQ(start_error(io, transport), "(started)");
  // Data over two lines, numbers no double holds as written, an escaped
  // key: all of it reaches the client as the server wrote it.
  fake.push_raw(
      "event: message\nid: 1\n"
      "data: { \"jsonrpc\" : \"2.0\", \"\\u0069d\" : 9,\n"
      "data:   \"result\" : { \"big\" : 123456789012345678901234567890, \"x\" : [ 1.10, 1e400, \"a b\" ] } }\n\n");
  // Takes the raw text instead of going through next(), since parsing and dumping again could
  // rewrite 1.10 or the long number. SSE joins the two data lines with a line break, which falls
  // between two members and so vanishes with the other white space.
  const auto text = run_on(io, transport.receive());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"jsonrpc":"2.0","\u0069d":9,"result":{"big":123456789012345678901234567890,"x":[1.10,1e400,"a b"]}})");
}

TEST_F(SseTransport, AFullQueueHoldsTheStreamAndLosesNothing) {
  FakeUiMcpSse fake;
  auto settings = settings_for(fake.sse_url());
  settings.max_queued_messages = 2;
  SseClientTransport transport(io.get_executor(), settings);
  ASSERT_EQ(start_error(io, transport), "(started)");
  constexpr int kPushed = 12;
  for (int i = 0; i < kPushed; ++i) fake.push(Json{{"jsonrpc", "2.0"}, {"method", "m" + std::to_string(i)}});
  // Nobody takes messages for a while: the stream waits, nothing breaks.
  io.restart();
  // Gives the transport time to fill its queue of two and stop reading with messages still to
  // come. The 200 ms are twice the reconnect interval, so a stream broken by the full queue would
  // have time to show as a second GET.
  io.run_for(200ms);
  EXPECT_EQ(fake.count("GET"), 1u);
  // Taking messages makes room, and reading has to resume by itself. The numbered names reveal a
  // lost, repeated or swapped message.
  for (int i = 0; i < kPushed; ++i) {
    const auto message = next(io, transport);
    ASSERT_TRUE(message) << i;
    EXPECT_EQ((*message)["method"], "m" + std::to_string(i));
  }
}

TEST_F(SseTransport, EndsForGoodAfterReconnectsFailForTheirTime) {
  // Held by pointer so that the server can be destroyed in the middle of the test while the
  // transport lives on.
  auto fake = std::make_unique<FakeUiMcpSse>();
  SseClientTransport transport(io.get_executor(), settings_for(fake->sse_url()));
  ASSERT_EQ(start_error(io, transport), "(started)");
  fake->push(Json{{"jsonrpc", "2.0"}, {"method", "before"}});
  ASSERT_TRUE(next(io, transport));
  fake.reset();
  const auto began = std::chrono::steady_clock::now();
  // receive() stays pending while the reconnects are tried, and ends with nothing once
  // reconnect_for has run out.
  EXPECT_EQ(next(io, transport), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - began;
  // The lower bound leaves 100 ms of slack under the 1 s of reconnect_for and shows that the
  // transport did not give up at the first refused try. The upper one shows that it does stop
  // trying.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(transport.ended());
}

}  // namespace
