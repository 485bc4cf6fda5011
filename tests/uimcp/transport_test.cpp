// The transports for real on 127.0.0.1: the guard's rows, HTTP+SSE with a
// test client, streamable HTTP with the agent core's MCP client, stdio on a
// pipe pair; binding rules and the bounds.

#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "common/jsonrpc/http/event_stream.h"
#include "common/uuid.h"
#include "common/jsonrpc/http/http_server.h"
#include "ordano/mcp/tarvik_client.h"
#include "support/scoped_env.h"
#include "uimcp/transport/transport_manager.h"
#include "uimcp_test_support.h"

namespace {

using namespace quenlor::uimcp;
using namespace uimcp_testing;
using test_support::ScopedEnv;

// Given to the transport managers as the token to demand and sent by authorised(); 64 hexadecimal
// digits, the same form as the launch token.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Reads from the last colon, which also skips the colons of an IPv6 address. stoi stops at the
// first character that is no digit, so ":8080/sse" gives 8080.
int port_of(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// Host has to be set with the port because the guard compares both, and SseReader writes only the
// headers it is handed.
httplib::Headers authorised(int port) {
  return {{"Authorization", std::string("Bearer ") + kToken}, {"Host", "127.0.0.1:" + std::to_string(port)}};
}

// An event stream over a socket of its own: the request, the response head,
// then the chunked body cut into event blocks as they are read.
class SseReader {
 public:
  // Connects and sends the whole request, but reads nothing yet: status() and next() fetch the
  // answer when they are asked for it.
  SseReader(int port, std::string path, const httplib::Headers& headers) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A read gives up after 200 ms, so a silent stream cannot hold the reader and the loops in
    // status() and next() get to look at their deadlines.
    timeval limit{0, 200'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    std::string request = "GET " + path + " HTTP/1.1\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    request += "\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into an error return, where SIGPIPE
    // would end the whole test process. A short write is treated as a failure too.
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      throw std::runtime_error("send");
    }
  }
  ~SseReader() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the socket as closed, so that the destructor after an explicit close() does not close
    // a descriptor number that may have been given out again.
    fd_ = -1;
  }
  // The response's status, once its head is in.
  int status(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The status is kept once known, so later calls return at once. If the head does not come in
    // time or the stream ends first, the result is 0.
    while (status_ == 0 && std::chrono::steady_clock::now() < until && fill()) {
      const auto end = raw_.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      // In "HTTP/1.1 200 OK" the version and the space take up nine characters, so the code is at
      // positions 9 to 11.
      status_ = std::stoi(raw_.substr(9, 3));
      chunked_ = raw_.substr(0, end).find("Transfer-Encoding: chunked") != std::string::npos;
      // Cuts off the head and its blank line. What stays in raw_ is the start of the body, which
      // may have come with the same read.
      raw_.erase(0, end + 4);
    }
    return status_;
  }
  // The next "event: NAME\ndata: DATA" block (a comment's line as its name),
  // or nothing within the limit.
  std::optional<std::pair<std::string, std::string>> next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // Only a 200 answer has events to read. For anything else the caller gets nothing and can ask
    // status() for the reason.
    if (status(limit) != 200) return std::nullopt;
    for (;;) {
      // Looks at the bytes already here before reading more. One read can bring several events,
      // and waiting first would delay an event that is complete.
      unchunk();
      if (const auto end = body_.find("\n\n"); end != std::string::npos) {
        const std::string block = body_.substr(0, end);
        // Removes the block with its blank line; what follows stays in body_ for the next call.
        body_.erase(0, end + 2);
        return parse(block);
      }
      if (std::chrono::steady_clock::now() >= until || !fill()) return std::nullopt;
    }
  }

 private:
  // Reads what has come; false once the stream has ended.
  bool fill() {
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) raw_.append(buffer, static_cast<std::size_t>(n));
    // Tells two kinds of "no bytes" apart: a time-out of the socket keeps the stream going and
    // returns true, while 0 bytes (the server closed) or another error returns false.
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
  void unchunk() {
    if (!chunked_) {
      body_ += raw_;
      raw_.clear();
      return;
    }
    for (;;) {
      const auto line = raw_.find("\r\n");
      if (line == std::string::npos) return;
      // The chunk's size is a hexadecimal line of its own. For "5\r\nhello\r\n" the line ends at 1
      // and size is 5, so the whole chunk takes 1 + 2 + 5 + 2 = 10 bytes.
      const std::size_t size = std::stoul(raw_.substr(0, line), nullptr, 16);
      // The chunk is not complete yet. raw_ is left untouched, so the next call starts again at
      // the same size line with more bytes behind it.
      if (raw_.size() < line + 2 + size + 2) return;
      body_ += raw_.substr(line + 2, size);
      raw_.erase(0, line + 2 + size + 2);
    }
  }
  // A comment line, which starts with a colon, takes the place of the name; this is how a test can
  // see a keep-alive. Several data lines are joined without a line break between them.
  static std::pair<std::string, std::string> parse(const std::string& block) {
    std::pair<std::string, std::string> out;
    std::size_t start = 0;
    // With <= a block that is empty or ends in a line break still gets its last, empty line looked
    // at; the loop then ends when no further break is found.
    while (start <= block.size()) {
      const auto end = block.find('\n', start);
      const std::string line = block.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (line.starts_with("event: ")) out.first = line.substr(7);
      if (line.starts_with("data: ")) out.second += line.substr(6);
      if (line.starts_with(":")) out.first = line;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }

  int fd_ = -1;
  std::string raw_;
  std::string body_;
  int status_ = 0;
  bool chunked_ = false;
};

// Owns one transport manager over a fresh server and the runtime that serves it. The manager is
// declared last and so destroyed first, while the server and the runtime it was given still exist.
class Transports : public ::testing::Test {
 protected:
  Runtime runtime;
  AgUiMcpServer server{std::make_shared<BookStore>()};
  std::unique_ptr<AgUiMcpTransportManager> manager;

  // Built here and not in the constructor because limits() is virtual: while the base class is
  // being constructed, an override in a derived fixture would not be called.
  void SetUp() override { manager = std::make_unique<AgUiMcpTransportManager>(runtime.executor(), server, kToken, limits()); }
  void TearDown() override {
    if (manager) manager->stop();
  }
  virtual TransportLimits limits() { return {}; }
  McpServerConfig config(std::uint16_t port = 0, const char* address = "127.0.0.1") {
    // Port 0 lets the system pick a free one, so tests can run side by side; the real port is then
    // taken from the returned URL.
    McpServerConfig c;
    c.port = port;
    c.bind_address = address;
    return c;
  }
  int start_sse() { return port_of(runtime.run(manager->start_sse_server(config()))); }
  // Whether the stdio connections wind down within a few seconds (the
  // runtime must not stop under a connection still ending).
  bool stdio_ended() {
    // 250 turns of 20 ms make five seconds at most. The count is read again at the end, so the
    // answer is the state on leaving.
    for (int i = 0; i < 250 && manager->stdio_connections() != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return manager->stdio_connections() == 0;
  }
  Json initialize_params(const std::string& token) {
    // The token is pasted into the JSON as it is and must not contain quotes or backslashes.
    return Json::parse(R"({"protocolVersion":"2024-11-05","capabilities":{"experimental":{"quenlor/agentSession":{"token":")" +
                       token + R"("}}},"clientInfo":{"name":"test","version":"1"}})");
  }
};

struct GuardRow {
  const char* what;
  httplib::Headers headers;  // PORT in a value is the bound port
  int status;
  const char* body;
};

TEST_F(Transports, TheGuardChecksHostOriginThenToken) {
  const int port = start_sse();
  const std::string p = std::to_string(port);
  const std::string bearer = std::string("Bearer ") + kToken;
  // Rows with two faults fix the order of the checks: a foreign host without a token gets 403 and
  // not 401, and so does a foreign origin without one. A request that passes all three reaches the
  // handler, where 404 for the unknown session shows that the guard let it through.
  const std::vector<GuardRow> rows = {
      {"no token", {{"Host", "127.0.0.1:" + p}}, 401, "unauthorized"},
      {"another token", {{"Host", "127.0.0.1:" + p}, {"Authorization", "Bearer 00"}}, 401, "unauthorized"},
      {"not bearer", {{"Host", "127.0.0.1:" + p}, {"Authorization", std::string("Basic ") + kToken}}, 401, "unauthorized"},
      {"foreign host", {{"Host", "evil.example:" + p}, {"Authorization", bearer}}, 403, "forbidden host"},
      {"other port", {{"Host", "127.0.0.1:" + std::to_string(port + 1)}, {"Authorization", bearer}}, 403, "forbidden host"},
      {"no port", {{"Host", "localhost"}, {"Authorization", bearer}}, 403, "forbidden host"},
      {"host before token", {{"Host", "evil.example:" + p}}, 403, "forbidden host"},
      {"foreign origin", {{"Host", "127.0.0.1:" + p}, {"Origin", "http://evil.example"}, {"Authorization", bearer}}, 403,
       "forbidden origin"},
      {"https origin", {{"Host", "localhost:" + p}, {"Origin", "https://localhost:" + p}, {"Authorization", bearer}}, 403,
       "forbidden origin"},
      {"origin before token", {{"Host", "localhost:" + p}, {"Origin", "http://evil.example"}}, 403, "forbidden origin"},
      {"loopback origin", {{"Host", "localhost:" + p}, {"Origin", "http://127.0.0.1:" + p}, {"Authorization", bearer}}, 404,
       "Session not found"},
      {"ipv6 host", {{"Host", "[::1]:" + p}, {"Authorization", bearer}}, 404, "Session not found"},
  };
  httplib::Client client("127.0.0.1", port);
  for (const GuardRow& row : rows) {
    auto result = client.Post("/message?sessionId=nope", row.headers, "{}", "application/json");
    ASSERT_TRUE(result) << row.what;
    EXPECT_EQ(result->status, row.status) << row.what;
    EXPECT_EQ(result->body, row.body) << row.what;
    // Only the missing or wrong token names the scheme to use; a refused host or origin cannot be
    // cured by a token.
    if (row.status == 401) {
      EXPECT_EQ(result->get_header_value("WWW-Authenticate"), "Bearer") << row.what;
    }
  }
}

TEST_F(Transports, SseServesOneConnectionPerStreamWithItsOwnScope) {
  const int port = start_sse();
  runtime.run(server.register_resource(RegisterResourceRequest{"doc://d1", "D", {}, {}, "c", {}, {}}));
  auto binding = server.bind_session_scope("t1", "w", "p");
  // One client's whole visit: open a stream, learn from its first event where to post, then post
  // requests there. The posts answer just 202; the replies come back on the stream, in the order
  // read here.
  auto uris_of = [&](const char* token) {
    SseReader stream(port, "/sse", authorised(port));
    auto endpoint = stream.next();
    EXPECT_TRUE(endpoint);
    EXPECT_EQ(endpoint->first, "endpoint");
    EXPECT_TRUE(endpoint->second.starts_with("/message?sessionId="));
    // "/message?sessionId=" is 19 characters long, so the rest is the session's id.
    EXPECT_TRUE(quenlor::is_uuid_v4_text(endpoint->second.substr(19)));
    httplib::Client client("127.0.0.1", port);
    auto posted = client.Post(endpoint->second.c_str(), authorised(port), request_line(1, "initialize", initialize_params(token)),
                              "application/json");
    EXPECT_EQ(posted->status, 202);
    auto init = stream.next();
    EXPECT_EQ(init->first, "message");
    EXPECT_EQ(Json::parse(init->second)["result"]["protocolVersion"], "2025-03-26");
    client.Post(endpoint->second.c_str(), authorised(port), request_line(2, "resources/list"), "application/json");
    auto listed = stream.next();
    std::vector<std::string> uris;
    const Json listing = Json::parse(listed->second);
    for (const auto& r : listing["result"]["resources"]) uris.push_back(r["uri"]);
    // A body that does not parse is answered on the post itself, with 400 and the error, and not
    // on the stream.
    auto bad = client.Post(endpoint->second.c_str(), authorised(port), "{nope", "application/json");
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(Json::parse(bad->body)["error"]["code"], -32700);
    return uris;
  };
  // t1 has a scope bound, which hides the registered book entry. t2 has none and sees it, although
  // both use the same server.
  EXPECT_EQ(uris_of("t1"), std::vector<std::string>{});
  EXPECT_EQ(uris_of("t2"), std::vector<std::string>{"doc://d1"});
}

TEST_F(Transports, AStreamThatEndsCancelsItsWaitingAction) {
  const int port = start_sse();
  runtime.run(server.register_ui_action(RegisterUiActionParams{"a", std::nullopt, {}}));
  auto calls = runtime.run(server.subscribe_tool_executions());
  {
    SseReader stream(port, "/sse", authorised(port));
    auto endpoint = stream.next();
    httplib::Client client("127.0.0.1", port);
    client.Post(endpoint->second.c_str(), authorised(port),
                request_line(3, "tools/call", call_params("trigger_ui_action", Json::parse(R"({"name":"a","parameters":{}})"))),
                "application/json");
    // Blocks until the interface has been sent the call, so the action is surely open when the
    // closing brace destroys the reader and ends its stream.
    auto got = runtime.run(calls.recv());
    ASSERT_EQ(got.index(), 0u);
  }
  auto waiting = [&] {
    return runtime.run([](AgUiMcpServer s) -> boost::asio::awaitable<std::size_t> {
      auto held = co_await s.read_state();
      co_return s.state().waiters.size();
    }(server));
  };
  // The server notices the closed socket in its own time, so the check is repeated for up to about
  // two seconds.
  for (int i = 0; i < 100 && waiting() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(waiting(), 0u);
}

TEST_F(Transports, BindsTheRealPortAndOnlyLoopback) {
  const std::string url = runtime.run(manager->start_sse_server(config()));
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:"));
  const int port = port_of(url);
  EXPECT_NE(port, 0);
  // A manager of its own, as the port has to be taken by somebody else for the clash to happen.
  AgUiMcpTransportManager second(runtime.executor(), server, kToken);
  try {
    runtime.run(second.start_sse_server(config(static_cast<std::uint16_t>(port))));
    FAIL() << "bound twice";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("Address already in use"), std::string::npos);
  }
  // The failed attempt must not have harmed the first listener, which still opens streams.
  SseReader still(port, "/sse", authorised(port));
  EXPECT_EQ(still.next()->first, "endpoint");
  still.close();
  // Both are well-formed addresses, so they get past the parsing and are turned down for not being
  // loopback; the host name below already fails in the parsing.
  for (const char* address : {"0.0.0.0", "192.0.2.1"}) {
    try {
      runtime.run(second.start_streamable_http_server(config(0, address)));
      FAIL() << address;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), std::string("bind address ") + address + " is not a loopback address");
    }
  }
  try {
    // Names are not resolved, not even one that usually means loopback: the address has to be
    // written in numbers.
    runtime.run(second.start_sse_server(config(0, "localhost")));
    FAIL() << "a host name bound";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "invalid socket address: localhost:0");
  }
  EXPECT_TRUE(runtime.run(second.start_sse_server(config(0, "[::1]"))).starts_with("http://[::1]:"));
  // Lifts the loopback rule from here to the end of the test. The manager was made before this, so
  // the setting is read when a server starts.
  ScopedEnv allow("QUENLOR_UI_MCP_ALLOW_REMOTE_BIND", "1");
  EXPECT_TRUE(runtime.run(second.start_sse_server(config(0, "0.0.0.0"))).starts_with("http://0.0.0.0:"));
  // TearDown stops only the fixture's own manager, so this one has to be stopped by hand.
  second.stop();
}

class SmallTransports : public Transports {
 protected:
  // Small enough to be reached in a test: a body of 5000 bytes is over 4096, a third session is
  // over 2, and a pause of 700 ms outlasts the idle time of 300 ms. The keep-alive is shorter than
  // the idle time and shows up within one short read.
  TransportLimits limits() override {
    TransportLimits l;
    l.max_sessions = 2;
    l.max_streams = 1;
    l.max_body_bytes = 4096;
    l.session_idle = std::chrono::milliseconds(300);
    l.keep_alive = std::chrono::milliseconds(100);
    return l;
  }
  int start_streamable() { return port_of(runtime.run(manager->start_streamable_http_server(config())).substr(0, 100)); }
};

TEST_F(SmallTransports, StreamableHttpServesTheAgentCoresClient) {
  const std::string url = runtime.run(manager->start_streamable_http_server(config()));
  EXPECT_TRUE(url.ends_with("/mcp"));
  // A complete client takes the place of handwritten requests here, so the handshake, the session
  // header and the decoding of replies are tested as an agent uses them.
  auto client = ordano::TarvikClient::new_streamable_http_client(runtime.executor(), "ui", url, std::string(kToken),
                                                                 std::nullopt, std::nullopt,
                                                                 ordano::OAuthCredentialsStoreMode::File, {});
  ordano::mcp::InitializeRequestParams params;
  params.protocol_version = "2025-03-26";
  params.client_info.name = "test";
  params.client_info.version = "1";
  auto init = runtime.run(client->initialize(params, std::chrono::seconds(10), {}, {}));
  EXPECT_EQ(init.protocol_version, "2025-03-26");
  EXPECT_EQ(init.server_info.name, "okrin-ag-ui-mcp-server");
  auto tools = runtime.run(client->list_tools(std::nullopt, std::chrono::seconds(10)));
  EXPECT_EQ(tools.tools.size(), 5u);
  auto result = runtime.run(client->call_tool("send_ag_ui_event",
                                              quenlor::codec::JsonData(JsonValue::parse(R"({"event":{"type":"TEXT_MESSAGE_END","message_id":"m"}})")),
                                              std::nullopt, std::chrono::seconds(10)));
  EXPECT_NE(quenlor::codec::to_json_text(result).find("AG-UI event sent successfully"), std::string::npos);

  // The same address with a wrong token: the refusal has to reach the caller as an exception from
  // initialize, not as an empty result.
  auto refused = ordano::TarvikClient::new_streamable_http_client(runtime.executor(), "ui", url, std::string("wrong"),
                                                                  std::nullopt, std::nullopt,
                                                                  ordano::OAuthCredentialsStoreMode::File, {});
  EXPECT_THROW(runtime.run(refused->initialize(params, std::chrono::seconds(10), {}, {})), std::exception);
}

TEST_F(SmallTransports, StreamableHttpSessionsFollowTheirHeader) {
  const int port = port_of(runtime.run(manager->start_streamable_http_server(config())).substr(0, 30));
  httplib::Client client("127.0.0.1", port);
  // Without a session header only initialize is accepted, so this gives 400. A header with an
  // unknown id gives 404 instead, which tells a client to start a new session.
  auto first = client.Post("/mcp", authorised(port), request_line(1, "tools/list"), "application/json");
  EXPECT_EQ(first->status, 400);
  auto unknown_headers = authorised(port);
  unknown_headers.emplace("Mcp-Session-Id", "nope");
  EXPECT_EQ(client.Post("/mcp", unknown_headers, request_line(1, "ping"), "application/json")->status, 404);
  auto opened = client.Post("/mcp", authorised(port), request_line(1, "initialize", initialize_params("x")), "application/json");
  ASSERT_EQ(opened->status, 200);
  EXPECT_EQ(opened->get_header_value("Content-Type"), "application/json");
  // The id comes in a response header and not in the body; each later request has to send it back.
  const std::string session = opened->get_header_value("Mcp-Session-Id");
  ASSERT_TRUE(quenlor::is_uuid_v4_text(session));
  auto headers = authorised(port);
  headers.emplace("Mcp-Session-Id", session);
  // A notification has no reply, so it is only acknowledged with 202.
  EXPECT_EQ(client.Post("/mcp", headers, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "application/json")->status, 202);
  auto listed = client.Post("/mcp", headers, request_line(2, "tools/list"), "application/json");
  EXPECT_EQ(Json::parse(listed->body)["result"]["tools"].size(), 5u);
  // The body is over the limit of 4096 bytes, and its size alone gets it refused: blanks would
  // otherwise be a parse error.
  EXPECT_EQ(client.Post("/mcp", headers, std::string(5000, ' '), "application/json")->status, 413);
  // The remaining calls use a client of their own, apart from the connection that was refused for
  // its size.
  httplib::Client again("127.0.0.1", port);
  auto batch = again.Post("/mcp", headers, "[]", "application/json");
  EXPECT_EQ(batch->status, 400);
  EXPECT_EQ(Json::parse(batch->body)["error"]["message"], "Invalid Request: batches are not supported");
  {
    SseReader stream(port, "/mcp", headers);
    auto keep_alive = stream.next(std::chrono::seconds(5));
    ASSERT_TRUE(keep_alive);
    // The first thing on the quiet stream is a comment line, which the reader gives back as the
    // name.
    EXPECT_EQ(keep_alive->first, ": keep-alive");
    // The first stream is still open, and a session may have only one at a time, so this is a
    // conflict and not a lack of room.
    SseReader second(port, "/mcp", headers);
    EXPECT_EQ(second.status(), 409);
  }
  // A second session fits, a third does not.
  auto other = again.Post("/mcp", authorised(port), request_line(1, "initialize", initialize_params("y")), "application/json");
  EXPECT_EQ(other->status, 200);
  // The first session and "y" fill both places, so "z" is turned away with 503.
  EXPECT_EQ(again.Post("/mcp", authorised(port), request_line(1, "initialize", initialize_params("z")), "application/json")->status, 503);
  // Ends the session at once; its id is unknown from then on, and the ping after it gets 404.
  EXPECT_EQ(again.Delete("/mcp", headers)->status, 200);
  EXPECT_EQ(again.Post("/mcp", headers, request_line(3, "ping"), "application/json")->status, 404);
  // The other one ends once idle.
  auto other_headers = authorised(port);
  other_headers.emplace("Mcp-Session-Id", other->get_header_value("Mcp-Session-Id"));
  // More than twice the idle time of 300 ms, which leaves the server room to notice and drop the
  // session.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(again.Post("/mcp", other_headers, request_line(4, "ping"), "application/json")->status, 404);
}

TEST_F(SmallTransports, SseStreamsAreBounded) {
  const int port = start_sse();
  SseReader first(port, "/sse", authorised(port));
  // Reading the endpoint event makes sure that the first stream holds the only place before the
  // second one asks for it.
  ASSERT_TRUE(first.next());
  SseReader second(port, "/sse", authorised(port));
  EXPECT_EQ(second.status(), 503);
}

TEST(EventOutbox, DropsAClientTooFarBehind) {
  quenlor::jsonrpc::http::EventOutbox outbox(10);
  // The limit is 10 bytes. Two pushes of 5 fill it exactly and are still taken; one more byte
  // would make 11, so it is refused, and the outbox is then closed for good.
  EXPECT_TRUE(outbox.push("12345"));
  EXPECT_TRUE(outbox.push("12345"));
  EXPECT_FALSE(outbox.push("1"));
  EXPECT_TRUE(outbox.overflowed());
  EXPECT_TRUE(outbox.is_closed());
  // A line break inside the data would end the field early, so each line gets a "data:" of its
  // own.
  EXPECT_EQ(quenlor::jsonrpc::http::sse_event("message", "a\nb"), "event: message\ndata: a\ndata: b\n\n");
}

// The client's ends of two pipes. The server's ends stay open: a stdio
// connection's reader thread reads its input until it ends, also after a
// failed start (the stdio loop leaves it to end on its own), so they are
// not closed under it; closing the client's input end lets it end.
class Pipes {
 public:
  Pipes() {
    if (::pipe(in_) != 0 || ::pipe(out_) != 0) throw std::runtime_error("pipe");
  }
  ~Pipes() {
    // Skips an end that close_input() has already closed and set to -1.
    for (int fd : {in_[1], out_[0]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  void write_line(const std::string& line) {
    const std::string text = line + "\n";
    // ASSERT_EQ can be used here because the function returns void. It leaves only this function,
    // so the calling test goes on.
    ASSERT_EQ(::write(in_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string read_line() {
    std::string out;
    // Read one byte at a time, so nothing behind the line break is taken from the next reply. It
    // blocks until a whole line has come or the pipe ends.
    char c = 0;
    while (::read(out_[0], &c, 1) == 1 && c != '\n') out.push_back(c);
    return out;
  }
  void close_input() {
    ::close(in_[1]);
    in_[1] = -1;
  }
  // The server reads what write_line() sends and writes what read_line() takes: the read end of
  // the first pipe and the write end of the second.
  StdioEndpoints endpoints() const { return {in_[0], out_[1]}; }

 private:
  int in_[2];
  int out_[2];
};

TEST_F(Transports, StdioNeedsInitializeFirst) {
  Pipes pipes;
  // Started, not run: the call ends only after the first message has been handled, and that
  // message is written on the next line by this same thread.
  auto started = runtime.start(manager->start_stdio_server(pipes.endpoints()));
  pipes.write_line(request_line(1, "tools/list"));
  try {
    started.get();
    FAIL() << "started";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "the first message was not an initialize request (`tools/list`)");
  }
  // The failure is told on both sides: the starter gets the exception, and the client gets a
  // JSON-RPC error for its request.
  EXPECT_EQ(Json::parse(pipes.read_line())["error"]["code"], -32600);
  EXPECT_TRUE(stdio_ended());
}

TEST_F(Transports, StdioServesAPlainCopyOnAPipePair) {
  Pipes pipes;
  auto started = runtime.start(manager->start_stdio_server(pipes.endpoints()));
  // With nothing written yet the start must still be pending; it completes only after the
  // initialize request below.
  EXPECT_EQ(started.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  pipes.write_line(request_line(1, "initialize", initialize_params("stdio-token")));
  EXPECT_EQ(Json::parse(pipes.read_line())["result"]["protocolVersion"], "2025-03-26");
  EXPECT_EQ(started.get(), "stdio://ag-ui-mcp-server");
  // The plain copy shares its token with the manager's server.
  EXPECT_EQ(manager->server().connection_token(), "stdio-token");
  pipes.write_line(request_line(2, "tools/list"));
  EXPECT_EQ(Json::parse(pipes.read_line())["result"]["tools"].size(), 5u);
  // The server sees the end of its input, which is how a stdio client leaves. The test then waits
  // for the connection to wind down before the fixture takes the runtime away.
  pipes.close_input();
  EXPECT_TRUE(stdio_ended());
}

}  // namespace
