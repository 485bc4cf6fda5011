// `quenlor --ui-mcp-stdio-bridge` as a child fed on standard input, against
// build/tests/fake-ui-mcp-sse, also a child, on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using test_support::ChildProcess;

// The fixed text ahead of the cause. Each failure to connect must begin with it, and the cause
// itself follows on the next line.
constexpr const char* kConnectFailure =
    "UI MCP bridge terminated with error: failed to connect to UI MCP SSE endpoint\n\nCaused by:\n";

// A running fake together with the file it logs requests to. The unique_ptr makes it movable but
// not copyable, so one value owns the process.
struct FakeServer {
  std::unique_ptr<ChildProcess> child;
  std::string base;
  fs::path log;

  std::string sse_url() const { return base + "/sse"; }

  // Reads the whole log afresh on each call, one JSON object per line, so the result holds what
  // has been logged so far. A log that cannot be opened gives an empty list.
  std::vector<Json> requests() const {
    std::vector<Json> out;
    std::ifstream file(log);
    std::string line;
    while (std::getline(file, line)) {
      if (!line.empty()) out.push_back(Json::parse(line));
    }
    return out;
  }
  std::vector<Json> requests(const std::string& method) const {
    std::vector<Json> out;
    for (Json& r : requests()) {
      if (r["method"] == method) out.push_back(std::move(r));
    }
    return out;
  }
  // Polls the log every 10 ms until at least `count` requests with this method are there. The
  // count is checked before the deadline, so even a zero limit looks once.
  bool wait_for(const std::string& method, std::size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (requests(method).size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
};

// An empty status equals no number, so a comparison with 0 or 1 also fails when no exit status was
// obtained.
struct Outcome {
  std::optional<int> status;
  std::vector<std::string> lines;
  std::string error;
};

// googletest builds a new fixture for each test, so every test starts with its own home, its own
// folder and a fake count of zero.
class UiBridgeProgram : public ::testing::Test {
 protected:
  // The counter goes into both file names, so several fakes in one test keep separate scripts and
  // logs: the first gets script-1.json and requests-1.jsonl, the second script-2.json and
  // requests-2.jsonl.
  FakeServer fake(const Json& script = Json::object(), std::vector<std::string> args = {}) {
    const fs::path script_path = folder / ("script-" + std::to_string(++fakes_) + ".json");
    // The temporary stream is closed at the end of this statement, so the script is completely
    // written before the child that reads it is started.
    std::ofstream(script_path) << script.dump();
    FakeServer f;
    f.log = folder / ("requests-" + std::to_string(fakes_) + ".jsonl");
    args.insert(args.end(), {"--script", script_path.string(), "--log", f.log.string()});
    f.child = std::make_unique<ChildProcess>(FAKE_UI_MCP_SSE, args, std::map<std::string, std::string>{});
    // The first line the fake prints is its base address. Waiting for it here means the URL is
    // known before any bridge is pointed at it.
    f.base = f.child->read_line(10s);
    if (f.base.rfind("http://127.0.0.1:", 0) != 0) throw std::runtime_error("the fake did not start: " + f.base);
    return f;
  }

  // The environment is built from nothing but these entries, so settings of the shell running the
  // tests, such as a log level or a token, have no influence unless a test passes them.
  std::unique_ptr<ChildProcess> bridge(std::vector<std::string> args,
                                       const std::map<std::string, std::string>& extra = {}) const {
    std::map<std::string, std::string> env{{"HOME", home.path().string()}};
    // Start-up asks the application API for its documents: a closed local
    // port, so that no test reaches the real service.
    env["QUENLOR_APP_API_URL"] = "http://127.0.0.1:9";
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    // Applied last, so a test can override any of the entries above.
    for (const auto& [k, v] : extra) env[k] = v;
    return std::make_unique<ChildProcess>(QUENLOR_PROGRAM, std::move(args), env);
  }

  // The whole run with `input` on standard input, closed after it.
  Outcome run(std::vector<std::string> args, const std::string& input,
              const std::map<std::string, std::string>& extra = {}) const {
    auto child = bridge(std::move(args), extra);
    child->send(input);
    child->close_stdin();
    Outcome out;
    // A timeout ends the loop just as the end of output does. The 30 s limit applies to each line,
    // not to the whole run, and the exit status is then awaited separately.
    for (;;) {
      const std::string line = child->read_line(30s);
      if (line == "<eof>" || line == "<timeout>") break;
      out.lines.push_back(line);
    }
    out.status = child->wait_exit(30s);
    out.error = child->error_text();
    return out;
  }

  static std::vector<std::string> bridge_args(const std::string& url) { return {"--ui-mcp-stdio-bridge", "--sse-url", url}; }

  test_support::TempFolder home;
  test_support::TempFolder folder;
  int fakes_ = 0;
};

// A missing value is reported with or without the bridge flag, and also after the `ipc` word. In
// the last case the URL is complete, yet the dangling `--agent-session` stops the run before any
// connection is tried.
TEST_F(UiBridgeProgram, ArgumentErrorsEndWithOne) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--ui-mcp-stdio-bridge"}, "--sse-url must be provided in bridge mode"},
      {{"--ui-mcp-stdio-bridge", "--sse-url"}, "--sse-url requires a value"},
      {{"--sse-url"}, "--sse-url requires a value"},
      {{"ipc", "--agent-session"}, "--agent-session requires a value"},
      {{"--ui-mcp-stdio-bridge", "--sse-url", "http://127.0.0.1:1/sse", "--agent-session"},
       "--agent-session requires a value"},
  };
  for (const auto& c : cases) {
    const Outcome out = run(c.args, "");
    EXPECT_EQ(out.status, 1) << ::testing::PrintToString(c.args);
    // Compared for equality, not by substring: nothing else may appear on standard error before or
    // after this line.
    EXPECT_EQ(out.error, std::string("Failed to parse CLI args: ") + c.error + "\n");
    EXPECT_TRUE(out.lines.empty());
  }
}

TEST_F(UiBridgeProgram, TheLastSseUrlIsUsedAndNoFileIsWritten) {
  FakeServer f = fake();
  // The bridge flag comes last to show that argument order does not matter. Nothing is expected to
  // listen on port 1, so had the first URL been used the run would have ended with 1.
  const Outcome out = run({"--sse-url", "http://127.0.0.1:1/first", "--sse-url", f.sse_url(), "--ui-mcp-stdio-bridge"}, "");
  EXPECT_EQ(out.status, 0) << out.error;
  const auto gets = f.requests("GET");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0]["target"], "/sse");
  EXPECT_THAT(out.error, HasSubstr("Starting UI MCP stdio bridge → " + f.sse_url()));
  EXPECT_THAT(out.error, HasSubstr("STDIN closed, shutting down UI MCP bridge"));
  // Neither release logging nor the environment file in bridge mode.
  EXPECT_FALSE(fs::exists(home.path() / ".quenlor"));
}

// Standard input is empty and closed in every case, which on a working connection ends the run
// with 0. Status 1 therefore shows that a failed connection takes precedence over the end of
// input.
TEST_F(UiBridgeProgram, ConnectFailuresEndWithOne) {
  FakeServer plain = fake();
  FakeServer text = fake(Json::parse(R"({"content_type":"text/plain"})"));
  FakeServer early = fake(Json::parse(R"({"end_before_endpoint":true})"));
  // This fake demands a token, and the run below sets none in the environment, hence the 401.
  FakeServer guarded = fake(Json::object(), {"--token", "T"});
  // The host is the same but the port is not, which is enough to make it another origin.
  FakeServer elsewhere = fake(Json::object(), {"--endpoint", "http://127.0.0.1:1/message"});
  const struct {
    const char* what;
    std::string url;
    const char* cause;
  } cases[] = {
      {"no server", "http://127.0.0.1:1/sse", "connection to 127.0.0.1:1 failed: Connection refused"},
      {"404", plain.base + "/nope", "the SSE endpoint answered 404 Not Found"},
      {"text/plain", text.sse_url(), "content type \"text/plain\""},
      {"closed before the endpoint", early.sse_url(), "ended before the server named its message endpoint"},
      {"no token", guarded.sse_url(), "the SSE endpoint answered 401 Unauthorized"},
      {"an endpoint on another port", elsewhere.sse_url(), "a message endpoint on another origin"},
      {"a remote host", "http://192.0.2.1/sse", "the SSE URL must name 127.0.0.1, localhost or [::1]"},
      {"https", "https://127.0.0.1:1/sse", "the SSE URL must be http"},
  };
  for (const auto& c : cases) {
    const Outcome out = run(bridge_args(c.url), "");
    EXPECT_EQ(out.status, 1) << c.what;
    // Log lines may come before the final error, so the comparison starts where that error begins.
    const auto at = out.error.find("UI MCP bridge terminated with error: ");
    // Must be an ASSERT: with npos the substr calls below would throw std::out_of_range.
    ASSERT_NE(at, std::string::npos) << c.what << ": " << out.error;
    EXPECT_THAT(out.error.substr(at), StartsWith(kConnectFailure)) << c.what;
    EXPECT_THAT(out.error.substr(at), HasSubstr(c.cause)) << c.what;
    EXPECT_TRUE(out.lines.empty()) << c.what;
  }
}

// With an agent session, two kinds of message are altered on the way: `initialize` gains the
// session token as an experimental capability, and the `thread_id` argument of the tool call is
// replaced, here "x" by "agent-session:S". The notification between them passes unchanged.
TEST_F(UiBridgeProgram, RelaysAStampedSessionWithTheToken) {
  FakeServer f = fake(Json::parse(R"({"replies":{
      "initialize":{"result":{"protocolVersion":"2024-11-05","capabilities":{},"serverInfo":{"name":"fake"}}},
      "tools/call":{"result":{"content":[{"type":"text","text":"done"}]}}}})"),
                      {"--token", "T"});
  auto args = bridge_args(f.sse_url());
  args.insert(args.end(), {"--agent-session", "S"});
  // The bearer token travels in the environment and the session on the command line; the fake
  // refuses requests that lack the token.
  auto child = bridge(args, {{"QUENLOR_UI_MCP_TOKEN", "T"}});
  child->send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"agent","version":"1"}}})"
              "\n");
  EXPECT_EQ(child->read_line(10s),
            R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{},"serverInfo":{"name":"fake"}}})");
  // Two messages go out in one write, the second loosely spaced and ended by CR LF. They must
  // still be split into two posts. The notification gets no reply, so the next line read belongs
  // to "c1".
  child->send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
              "\n"
              R"({ "jsonrpc": "2.0", "id": "c1", "method": "tools/call", "params": {"name": "trigger_ui_action", "arguments": {"thread_id": "x", "action": "open"}} })"
              "\r\n");
  EXPECT_EQ(child->read_line(10s), R"({"jsonrpc":"2.0","id":"c1","result":{"content":[{"type":"text","text":"done"}]}})");
  child->close_stdin();
  EXPECT_EQ(child->read_line(10s), "<eof>");
  EXPECT_EQ(child->wait_exit(10s), 0) << child->error_text();

  // Read only after the bridge has exited, so no further post can arrive. The order of the posts
  // must be the order of the input lines.
  const auto posts = f.requests("POST");
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0]["body"],
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{"experimental":{"quenlor/agentSession":{"token":"S"}}},"clientInfo":{"name":"agent","version":"1"}}})");
  EXPECT_EQ(posts[1]["body"], R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(posts[2]["body"],
            R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"trigger_ui_action","arguments":{"thread_id":"agent-session:S","action":"open"}}})");
  // Covers the GET that opens the stream as well as the three posts: each one needs the token.
  for (const Json& r : f.requests()) {
    EXPECT_EQ(r["headers"]["authorization"], "Bearer T") << r.dump();
    EXPECT_EQ(r["target"], r["method"] == "GET" ? "/sse" : "/message?sessionId=1");
  }
  // The token never reaches the log.
  EXPECT_THAT(child->error_text(), Not(HasSubstr("Bearer T")));
}

// The second endpoint is only a query, so it is resolved against the stream's own URL: the path
// /sse stays and `?sessionId=2` is added to it.
TEST_F(UiBridgeProgram, PostsGoWhereTheEndpointSays) {
  for (const auto& [endpoint, target] : std::vector<std::pair<std::string, std::string>>{
           {"/message?sessionId=1", "/message?sessionId=1"}, {"?sessionId=2", "/sse?sessionId=2"}}) {
    // A new fake for each endpoint also means a new log, so exactly one post is expected each
    // time.
    FakeServer f = fake(Json::object(), {"--endpoint", endpoint});
    const Outcome out = run(bridge_args(f.sse_url()), R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                                      "\n");
    EXPECT_EQ(out.status, 0) << out.error;
    const auto posts = f.requests("POST");
    ASSERT_EQ(posts.size(), 1u) << endpoint;
    EXPECT_EQ(posts[0]["target"], target);
  }
}

// Lines of spaces, tabs and a lone carriage return are skipped. Were they parsed as messages, the
// run would end with 1 like the malformed lines in the next test.
TEST_F(UiBridgeProgram, BlankLinesSendNothing) {
  FakeServer f = fake();
  const Outcome out = run(bridge_args(f.sse_url()), "\n   \n\t\t\n \t \r\n\n");
  EXPECT_EQ(out.status, 0) << out.error;
  EXPECT_TRUE(f.requests("POST").empty());
  EXPECT_TRUE(out.lines.empty());
}

// The lines fail for different reasons: a number, broken JSON, an array, an object without a
// method, and one without `jsonrpc`. The valid message that follows must not be sent, because the
// first bad line ends the run.
TEST_F(UiBridgeProgram, ALineThatIsNoClientMessageEndsTheRun) {
  FakeServer f = fake();
  for (const char* line : {"42", "{", "[]", R"({"jsonrpc":"2.0"})", R"({"id":1,"method":"x"})"}) {
    const Outcome out = run(bridge_args(f.sse_url()), std::string(line) + "\n" +
                                                          R"({"jsonrpc":"2.0","method":"never/sent"})" + "\n");
    EXPECT_EQ(out.status, 1) << line;
    EXPECT_THAT(out.error, HasSubstr("UI MCP bridge terminated with error: failed to parse MCP client message "
                                     "from STDIN\n\nCaused by:\n"))
        << line;
  }
  // All five runs share one fake, so this single check covers each of them.
  EXPECT_TRUE(f.requests("POST").empty());
}

// A refused post is fatal at once, unlike a dropped event stream, which is opened again.
TEST_F(UiBridgeProgram, APostAnsweredWithAnErrorEndsTheRun) {
  FakeServer f = fake(Json::parse(R"({"post_status":500})"));
  const Outcome out = run(bridge_args(f.sse_url()), R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                                                    "\n");
  EXPECT_EQ(out.status, 1);
  EXPECT_THAT(out.error, HasSubstr("UI MCP bridge terminated with error: failed to send MCP message to SSE server\n\n"
                                   "Caused by:\n    the server answered 500 Internal Server Error to the POST"));
}

TEST_F(UiBridgeProgram, ServerMessagesComeOutAsCompactLinesAtOnce) {
  // The first push is a raw event whose JSON is spread over two data lines. Server-sent events
  // join these with a newline, which here falls between two members, so the text still parses and
  // is printed without the extra spaces.
  FakeServer f = fake(Json::parse(R"({"pushes":{"@connect":[
      {"raw":"id: 1\nevent: message\ndata: {\"jsonrpc\": \"2.0\",  \"method\": \"notifications/a\",\ndata:  \"params\": {\"k\": [1, 2]}}\n\n"},
      {"jsonrpc":"2.0","method":"notifications/b","params":{"text":"é ✓"}}]}})"));
  auto child = bridge(bridge_args(f.sse_url()), {{"QUENLOR_LOG", "debug"}});
  // Read while the input is still open: each line is flushed as it comes.
  EXPECT_EQ(child->read_line(10s), R"({"jsonrpc":"2.0","method":"notifications/a","params":{"k":[1,2]}})");
  EXPECT_EQ(child->read_line(10s), R"({"jsonrpc":"2.0","method":"notifications/b","params":{"text":"é ✓"}})");
  child->send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
              "\n");
  // Input is closed only once the post has reached the server, so the shutdown cannot overtake the
  // message whose log line is checked below.
  ASSERT_TRUE(f.wait_for("POST", 1, 10s));
  child->close_stdin();
  EXPECT_EQ(child->read_line(10s), "<eof>");
  EXPECT_EQ(child->wait_exit(10s), 0);
  const std::string& error = child->error_text();
  EXPECT_THAT(error, HasSubstr("Starting UI MCP stdio bridge → " + f.sse_url()));
  EXPECT_THAT(error, HasSubstr(R"(→ MCP {"jsonrpc":"2.0","method":"notifications/initialized"})"));
  EXPECT_THAT(error, HasSubstr(R"(← MCP {"jsonrpc":"2.0","method":"notifications/b","params":{"text":"é ✓"}})"));
  EXPECT_THAT(error, HasSubstr(" debug "));
}

// No log level is passed, so this shows the default. The searched text "MCP {" is common to the
// logged lines of both directions.
TEST_F(UiBridgeProgram, AtInfoTheMessagesAreNotLogged) {
  FakeServer f = fake(Json::parse(R"({"pushes":{"@connect":[{"jsonrpc":"2.0","method":"n"}]}})"));
  auto child = bridge(bridge_args(f.sse_url()));
  EXPECT_EQ(child->read_line(10s), R"({"jsonrpc":"2.0","method":"n"})");
  child->close_stdin();
  EXPECT_EQ(child->wait_exit(10s), 0);
  EXPECT_THAT(child->error_text(), Not(HasSubstr("MCP {")));
}

TEST_F(UiBridgeProgram, ReconnectsAfterTheStreamDropsWithTheLastEventId) {
  // The fake drops the stream after seven messages, so the id the bridge must send back when it
  // reconnects is 7.
  FakeServer f = fake(Json::parse(R"({"drop_after":7,"pushes":{"@connect":[
      {"repeat":7,"message":{"jsonrpc":"2.0","method":"notifications/progress","params":{}}}]}})"));
  auto child = bridge(bridge_args(f.sse_url()));
  for (int i = 0; i < 7; ++i) ASSERT_NE(child->read_line(10s).find("notifications/progress"), std::string::npos);
  // Taken when the seventh line has been read, which is only close to the moment of the drop. The
  // bounds of 700 ms and 3 s leave room for that while still proving that the bridge pauses before
  // it reconnects.
  const auto dropped = std::chrono::steady_clock::now();
  ASSERT_TRUE(f.wait_for("GET", 2, 10s));
  const auto again = std::chrono::steady_clock::now() - dropped;
  EXPECT_GE(again, 700ms);
  EXPECT_LT(again, 3s);
  const auto gets = f.requests("GET");
  EXPECT_FALSE(gets[0]["headers"].contains("last-event-id"));
  EXPECT_EQ(gets[1]["headers"]["last-event-id"], "7");
  // The new stream's messages come through.
  EXPECT_NE(child->read_line(10s).find("notifications/progress"), std::string::npos);
  child->close_stdin();
  EXPECT_EQ(child->wait_exit(10s), 0);
}

// The bridge's own input stays open throughout, so it is the lost server that ends the run, and
// with 0, not as an error. The test really takes about a minute.
TEST_F(UiBridgeProgram, EndsNormallyWhenTheServerIsGoneForAMinute) {
  FakeServer f = fake();
  auto child = bridge(bridge_args(f.sse_url()));
  // The fake may go away only after the bridge has reached it; otherwise this would be a failed
  // first connection, which ends with 1.
  ASSERT_TRUE(f.wait_for("GET", 1, 10s));
  const auto gone = std::chrono::steady_clock::now();
  f.child->close_stdin();
  ASSERT_EQ(f.child->wait_exit(10s), 0);
  // The 90 s limit lies above the 75 s upper bound, so a run that ends late is still measured and
  // reported by the check on the time.
  const auto status = child->wait_exit(90s);
  const auto took = std::chrono::steady_clock::now() - gone;
  EXPECT_EQ(status, 0) << child->error_text();
  EXPECT_GE(took, 59s);
  EXPECT_LT(took, 75s);
  EXPECT_THAT(child->error_text(), HasSubstr("SSE transport closed, shutting down bridge"));
  EXPECT_EQ(child->read_line(1s), "<eof>");
}

// The limit applies to the line without its newline: `fits` is exactly 16777216 bytes, and the
// newline sent after it does not count.
TEST_F(UiBridgeProgram, InputLinesAreBoundedAt16MiB) {
  FakeServer f = fake();
  // A message of exactly 16 MiB passes; one byte more ends the run.
  const std::string head = R"({"jsonrpc":"2.0","method":"notifications/big","params":{"pad":")";
  const std::string tail = R"("}})";
  const std::size_t limit = std::size_t{16} << 20;
  const std::string fits = head + std::string(limit - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(fits.size(), limit);
  const Outcome ok = run(bridge_args(f.sse_url()), fits + "\n");
  EXPECT_EQ(ok.status, 0) << ok.error.substr(0, 400);
  EXPECT_EQ(f.requests("POST").size(), 1u);

  // The extra leading "x" also makes the line invalid JSON. The expected error names the length,
  // so the size is checked before the line is parsed.
  const Outcome over = run(bridge_args(f.sse_url()), "x" + fits + "\n");
  EXPECT_EQ(over.status, 1);
  EXPECT_THAT(over.error, HasSubstr("UI MCP bridge terminated with error: failed reading STDIN: line longer than "
                                    "16777216 bytes\n"));
  // Still the one post of the first run: nothing of the overlong line was sent.
  EXPECT_EQ(f.requests("POST").size(), 1u);
}

TEST_F(UiBridgeProgram, DevBridgePortsGivesTwoDistinctPorts) {
  const Outcome out = run({"dev", "bridge-ports"}, "");
  EXPECT_EQ(out.status, 0) << out.error;
  ASSERT_EQ(out.lines.size(), 1u);
  const Json ports = Json::parse(out.lines[0]);
  // Must be an ASSERT: comparing two missing or non-numeric values below would say nothing about
  // the ports.
  ASSERT_TRUE(ports["pub"].is_number_unsigned() && ports["cmd"].is_number_unsigned()) << out.lines[0];
  EXPECT_NE(ports["pub"], ports["cmd"]);
  // Json is the ordered variant, so the first key is the first one written. The sorted nlohmann
  // type would put "cmd" first whatever the program printed.
  EXPECT_EQ(ports.begin().key(), "pub");
}

}  // namespace
