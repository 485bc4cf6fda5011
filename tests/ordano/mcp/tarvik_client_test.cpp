// TarvikClient against the scripted stdio server: handshake and requests,
// progress tokens, time-outs, error replies, a server that goes away, the
// child's environment, and how a dropped server is stopped; and over
// streamable HTTP, an answer in an event stream the server leaves open.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/async/cancel.h"
#include "mcp_test_support.h"
#include "ordano/mcp/mcp_error.h"
#include "ordano/mcp/stdio_transport.h"
#include "ordano/mcp/tarvik_client.h"
#include "support/fake_http_server.h"
#include "support/fake_mcp_server.h"
#include "support/process_probe.h"
#include "support/scoped_env.h"

namespace {

using namespace ordano;
using namespace std::chrono_literals;
using mcp_testing::json;
using mcp_testing::run;
namespace asio = boost::asio;

mcp::InitializeRequestParams init_params() {
  mcp::InitializeRequestParams params;
  params.capabilities.elicitation = quenlor::codec::JsonData(quenlor::codec::JsonValue::object());
  params.client_info = {"ordano-mcp-client", "Ordano", "0.0.0", std::nullopt};
  params.protocol_version = "2025-06-18";
  return params;
}

class StdioClient : public ::testing::Test {
 protected:
  std::shared_ptr<TarvikClient> start(json script, std::map<std::string, std::string> env = {},
                                      std::vector<std::string> env_vars = {}) {
    script["log"] = (folder / "received.log").string();
    const auto path = mcp_testing::write_script(folder, script);
    return TarvikClient::new_stdio_client(io.get_executor(), FAKE_MCP_SERVER, {"--script", path},
                                          env.empty() ? std::nullopt : std::optional(env), env_vars, std::nullopt);
  }
  mcp::InitializeResult initialize(TarvikClient& client, McpTimeout timeout = 5s) {
    return run(io, client.initialize(init_params(), timeout, nullptr, nullptr));
  }
  std::vector<nlohmann::ordered_json> received() {
    std::ifstream in(folder / "received.log");
    std::vector<nlohmann::ordered_json> out;
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::ordered_json::parse(line));
    return out;
  }

  asio::io_context io;
  test_support::TempFolder folder;
};

TEST_F(StdioClient, HandshakesListsAndCallsWithTheCallIdAsProgressToken) {
  auto client = start({{"tools", {mcp_testing::tool("echo")}},
                       {"calls", {{"echo", {{"result", mcp_testing::text_result("hi")}}}}},
                       {"capabilities", {{"tools", json::object()}, {"experimental", {{"ordano/sandbox-state", nullptr}}}}}});
  const auto info = initialize(*client);
  EXPECT_EQ(info.server_info.name, "fake");
  ASSERT_TRUE(info.capabilities.experimental);
  EXPECT_TRUE(info.capabilities.experimental->value().contains("ordano/sandbox-state"));
  const auto tools = run(io, client->list_tools(std::nullopt, 5s));
  ASSERT_EQ(tools.tools.size(), 1u);
  EXPECT_EQ(tools.tools[0].name, "echo");
  const auto result = run(io, client->call_tool("echo", quenlor::codec::JsonData::parse(R"({"a":1})"), "call-7", 5s));
  ASSERT_EQ(result.content.size(), 1u);
  EXPECT_EQ(std::get<mcp::TextContent>(result.content[0].value).text, "hi");

  const auto sent = received();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[0]["method"], "initialize");
  EXPECT_EQ(sent[0]["params"].dump(),
            R"({"capabilities":{"elicitation":{}},"clientInfo":{"name":"ordano-mcp-client","title":"Ordano","version":"0.0.0"},"protocolVersion":"2025-06-18"})");
  EXPECT_EQ(sent[1].dump(), R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(sent[3]["params"].dump(), R"({"name":"echo","arguments":{"a":1},"_meta":{"progressToken":"call-7"}})");
}

TEST_F(StdioClient, StatesRefuseRequestsBeforeAndASecondHandshakeAfter) {
  auto client = start(json::object());
  try {
    run(io, client->call_tool("x", std::nullopt, std::nullopt, 1s));
    FAIL();
  } catch (const McpError& e) {
    EXPECT_STREQ(e.what(), "MCP client not initialized");
  }
  initialize(*client);
  try {
    initialize(*client);
    FAIL();
  } catch (const McpError& e) {
    EXPECT_STREQ(e.what(), "client already initialized");
  }
}

TEST_F(StdioClient, FailuresReadAsTheirRequestsFailed) {
  auto client = start({{"calls",
                        {{"denied", {{"error", {{"code", -32001}, {"message", "auth check failed: no"}}}}},
                         {"slow", {{"hang", true}}},
                         {"bye", {{"exit", true}}}}}});
  initialize(*client);
  try {
    run(io, client->call_tool("denied", std::nullopt, std::nullopt, 5s));
    FAIL();
  } catch (const McpError& e) {
    EXPECT_EQ(e.chain(), "tools/call failed: JSON-RPC error -32001: auth check failed: no");
  }
  try {
    run(io, client->call_tool("slow", std::nullopt, std::nullopt, 300ms));
    FAIL();
  } catch (const McpError& e) {
    EXPECT_EQ(e.chain(), "timed out awaiting tools/call after 300ms: deadline has elapsed");
  }
  try {
    run(io, client->call_tool("bye", std::nullopt, std::nullopt, 5s));
    FAIL();
  } catch (const McpError& e) {
    EXPECT_EQ(e.chain(), "tools/call failed: transport closed");
  }
  try {
    run(io, client->list_tools(std::nullopt, 5s));
    FAIL();
  } catch (const McpError& e) {
    EXPECT_EQ(e.chain(), "tools/list failed: transport closed");
  }
}

TEST_F(StdioClient, HandshakeTimeoutAndStartFailure) {
  auto client = start({{"initialize", {{"hang", true}}}});
  try {
    initialize(*client, 200ms);
    FAIL();
  } catch (const McpError& e) {
    EXPECT_EQ(e.message(), "timed out handshaking with MCP server after 200ms");
  }
  try {
    initialize(*client, 200ms);
    FAIL();
  } catch (const McpError& e) {
    EXPECT_EQ(e.message(), "client already initializing");
  }
  try {
    TarvikClient::new_stdio_client(io.get_executor(), "/nonexistent/server", {}, std::nullopt, {}, std::nullopt);
    FAIL();
  } catch (const McpError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("spawn /nonexistent/server", 0), 0u) << e.what();
  }
}

TEST_F(StdioClient, TheChildSeesOnlyTheSetDefaultsAndItsConfiguredVariables) {
  test_support::ScopedEnv secret("QUENLOR_TEST_PARENT_SECRET", "nope");
  test_support::ScopedEnv passed("QUENLOR_TEST_PASS_THROUGH", "through");
  test_support::ScopedEnv lang("LANG", "C.UTF-8");
  test_support::ScopedEnv tz("TZ", std::nullopt);
  auto client = start({{"calls", {{"env", {{"environment", true}}}}}}, {{"CONFIGURED", "1"}},
                      {"QUENLOR_TEST_PASS_THROUGH"});
  initialize(*client);
  const auto result = run(io, client->call_tool("env", std::nullopt, std::nullopt, 5s));
  ASSERT_TRUE(result.structured_content);
  const auto env = json::parse(result.structured_content->text());
  EXPECT_EQ(env["CONFIGURED"], "1");
  EXPECT_EQ(env["QUENLOR_TEST_PASS_THROUGH"], "through");
  EXPECT_EQ(env["LANG"], "C.UTF-8");
  EXPECT_FALSE(env.contains("QUENLOR_TEST_PARENT_SECRET"));
  EXPECT_FALSE(env.contains("TZ"));
  for (const auto& [name, value] : env.items()) {
    const bool known = std::find(std::begin(kDefaultMcpEnvVars), std::end(kDefaultMcpEnvVars), name) !=
                       std::end(kDefaultMcpEnvVars);
    EXPECT_TRUE(known || name == "CONFIGURED" || name == "QUENLOR_TEST_PASS_THROUGH") << name;
  }
}

// A request given up while its line is still being written (the server is
// busy and not reading) still goes out whole, so the next one is not glued to
// half a line and lost. The wait ends by the request's time-out, or by the
// turn's interrupt cancelling it.
TEST_F(StdioClient, ARequestGivenUpMidWriteLeavesNoHalfLineBehind) {
  enum class GiveUp { timeout, interrupt };
  for (const GiveUp give_up : {GiveUp::timeout, GiveUp::interrupt}) {
    SCOPED_TRACE(give_up == GiveUp::timeout ? "timeout" : "interrupt");
    std::filesystem::remove(folder / "received.log");
    auto client = start({{"calls",
                          {{"busy", {{"delay_ms", 1500}, {"result", mcp_testing::text_result("busy done")}}},
                           {"big", {{"result", mcp_testing::text_result("big done")}}},
                           {"echo", {{"result", mcp_testing::text_result("hi")}}}}}});
    initialize(*client);
    asio::co_spawn(
        io,
        [](std::shared_ptr<TarvikClient> busy) -> asio::awaitable<void> {
          try {
            co_await busy->call_tool("busy", std::nullopt, std::nullopt, 10s);
          } catch (const McpError&) {
          }
        }(client),
        asio::detached);
    mcp_testing::settle(io, 100ms);  // the server has the line and sleeps
    // Far more than the socket holds: the write is still going when the wait ends.
    quenlor::codec::JsonValue args = quenlor::codec::JsonValue::object();
    args["data"] = std::string(std::size_t{4} << 20, 'x');
    auto big = client->call_tool("big", quenlor::codec::JsonData(args), std::nullopt,
                                 give_up == GiveUp::timeout ? McpTimeout(200ms) : McpTimeout(30s));
    if (give_up == GiveUp::timeout) {
      EXPECT_THROW(run(io, std::move(big)), McpError);
    } else {
      quenlor::async::CancellationToken turn;
      asio::steady_timer interrupt(io, 200ms);
      interrupt.async_wait([turn](boost::system::error_code) { turn.cancel(); });
      EXPECT_THROW(run(io, quenlor::async::or_cancel(std::move(big), turn)), quenlor::async::CancelErr);
    }
    std::string answer;
    try {
      const auto result = run(io, client->call_tool("echo", std::nullopt, std::nullopt, 10s));
      answer = std::get<mcp::TextContent>(result.content.at(0).value).text;
    } catch (const McpError& e) {
      answer = e.chain();
    }
    EXPECT_EQ(answer, "hi");
    std::vector<std::string> calls;
    std::ifstream in(folder / "received.log");
    for (std::string line; std::getline(in, line);) {
      const auto message = json::parse(line, nullptr, false);
      if (message.is_discarded()) {
        ADD_FAILURE() << "the server got a line that is no JSON: " << line.size() << " bytes: " << line.substr(0, 80);
      } else if (message.value("method", "") == "tools/call") {
        calls.push_back(message["params"]["name"]);
      }
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"busy", "big", "echo"}));
  }
}

// A notification behind a line the server is slow to take waits for its
// turn at most its time-out, and the connection stays usable.
TEST_F(StdioClient, ANotificationWaitsForItsTurnToWriteAtMostItsTimeout) {
  auto client = start({{"calls",
                        {{"busy", {{"delay_ms", 1500}, {"result", mcp_testing::text_result("busy done")}}},
                         {"big", {{"result", mcp_testing::text_result("big done")}}}}}});
  initialize(*client);
  const auto call = [](std::shared_ptr<TarvikClient> client, std::string name,
                       std::optional<quenlor::codec::JsonData> args, std::string& outcome) -> asio::awaitable<void> {
    try {
      auto result = co_await client->call_tool(name, std::move(args), std::nullopt, 30s);
      outcome = std::get<mcp::TextContent>(result.content.at(0).value).text;
    } catch (const McpError& e) {
      outcome = e.chain();
    }
  };
  std::string busy;
  std::string big;
  asio::co_spawn(io, call(client, "busy", std::nullopt, busy), asio::detached);
  mcp_testing::settle(io, 100ms);  // the server has the line and sleeps
  quenlor::codec::JsonValue args = quenlor::codec::JsonValue::object();
  args["data"] = std::string(std::size_t{4} << 20, 'x');  // far more than the socket holds
  asio::co_spawn(io, call(client, "big", quenlor::codec::JsonData(args), big), asio::detached);
  mcp_testing::settle(io, 100ms);
  try {
    run(io, client->send_custom_notification("auth/set", std::nullopt, 200ms));
    FAIL();
  } catch (const McpError& e) {
    EXPECT_EQ(e.chain(), std::string("timed out after 200ms waiting to write to MCP server (") + FAKE_MCP_SERVER + ")");
  }
  for (int i = 0; i < 500 && big.empty(); ++i) mcp_testing::settle(io, 20ms);
  EXPECT_EQ(busy, "busy done");
  EXPECT_EQ(big, "big done");
  run(io, client->send_custom_notification("auth/set", std::nullopt, 5s));
}

// A streamable HTTP server's answer to the client's initialize request.
quenlor::testing::FakeReply initialize_reply(const json& request) {
  const json result = {{"protocolVersion", "2025-06-18"},
                       {"capabilities", {{"tools", json::object()}}},
                       {"serverInfo", {{"name", "web"}, {"version", "1"}}}};
  return quenlor::testing::FakeReply{.status = 200,
                                     .body = json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}}.dump(),
                                     .content_type = "application/json"};
}

// A streamable HTTP server may answer a call in an event stream and leave
// the stream open: the answer is still the call's, at once, and what came
// before it in the stream still arrives.
TEST(HttpClient, AnAnswerInAnEventStreamLeftOpenEndsTheCall) {
  struct Case {
    std::string name;
    std::function<std::vector<json>(const json& answer)> messages;  // one event each
  };
  const json progress = {{"jsonrpc", "2.0"},
                         {"method", "notifications/progress"},
                         {"params", {{"progressToken", "c1"}, {"progress", 1}, {"message", "half way"}}}};
  const std::vector<Case> cases = {
      {"the answer alone", [](const json& answer) { return std::vector<json>{answer}; }},
      {"after a progress notice",
       [progress](const json& answer) {
         return std::vector<json>{progress, answer};
       }},
      {"in a batch", [](const json& answer) { return std::vector<json>{json::array({answer})}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quenlor::testing::FakeHttpServer http;
    http.route("POST", "/mcp", [&](const quenlor::testing::RecordedRequest& request) {
      const auto message = json::parse(request.body);
      if (!message.contains("id")) return quenlor::testing::FakeReply{.status = 202};
      if (message["method"] == "initialize") return initialize_reply(message);
      const json answer = {{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", mcp_testing::text_result("echoed")}};
      quenlor::testing::FakeReply reply{.status = 200, .stall_after_events = true};
      for (const auto& m : c.messages(answer)) reply.events.push_back("event: message\ndata: " + m.dump() + "\n\n");
      return reply;
    });
    asio::io_context io;
    std::vector<std::string> progress_seen;
    ToolProgressSender on_progress = [&](const McpProgressUpdate& p) {
      progress_seen.push_back(p.message.value_or(""));
    };
    auto client =
        TarvikClient::new_streamable_http_client(io.get_executor(), "web", http.url("/mcp"), std::nullopt, std::nullopt,
                                                 std::nullopt, OAuthCredentialsStoreMode::File, McpHttpEnvironment{});
    run(io, client->initialize(init_params(), 5s, nullptr, on_progress));
    std::string outcome;
    try {
      const auto result = run(io, client->call_tool("echo", std::nullopt, "c1", 3s));
      outcome = std::get<mcp::TextContent>(result.content.at(0).value).text;
    } catch (const McpError& e) {
      outcome = e.chain();
    }
    EXPECT_EQ(outcome, "echoed");
    if (c.name == "after a progress notice") {
      EXPECT_EQ(progress_seen, std::vector<std::string>{"half way"});
    }
    client.reset();
    http.stop();
  }
}

// After the handshake every request names the protocol version, whether or
// not the server keeps a session: a server told no version assumes an older
// one.
TEST(HttpClient, EveryRequestAfterTheHandshakeNamesTheProtocolVersion) {
  for (const json& session : {json(nullptr), json("sess-1")}) {
    SCOPED_TRACE(session.dump());
    json script = {{"tools", {mcp_testing::tool("echo")}}};
    if (!session.is_null()) script["session_id"] = session;
    quenlor::testing::FakeMcpHttpServer server(script);
    asio::io_context io;
    auto client =
        TarvikClient::new_streamable_http_client(io.get_executor(), "web", server.url(), std::nullopt, std::nullopt,
                                                 std::nullopt, OAuthCredentialsStoreMode::File, McpHttpEnvironment{});
    run(io, client->initialize(init_params(), 5s, nullptr, nullptr));
    run(io, client->list_tools(std::nullopt, 5s));
    const auto requests = server.http.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(json::parse(requests[0].body)["method"], "initialize");
    for (std::size_t i = 1; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].header("MCP-Protocol-Version"), "2025-06-18") << requests[i].body;
    }
    client.reset();
    server.http.stop();
  }
}

// Calls in flight on one server take its transfer threads for as long as
// they run. The client's answers to the server's own requests still go out
// at once (a server may wait for one before it finishes its calls), and a
// call whose caller gave up while it waited for a thread is never sent.
TEST(HttpClient, LongCallsHoldUpNeitherAnswersToTheServerNorCallsGivenUp) {
  constexpr int kLongCalls = 4;  // as many as a server's own transfer threads
  std::atomic<int> next_ping{1000};
  std::atomic<int> pings_answered{0};
  std::atomic<bool> late_call_seen{false};
  quenlor::testing::FakeHttpServer http;
  http.route("POST", "/mcp", [&](const quenlor::testing::RecordedRequest& request) {
    const auto message = json::parse(request.body);
    if (!message.contains("method")) {  // the client's answer to a ping
      ++pings_answered;
      return quenlor::testing::FakeReply{.status = 202};
    }
    if (!message.contains("id")) return quenlor::testing::FakeReply{.status = 202};
    if (message["method"] == "initialize") return initialize_reply(message);
    if (message["params"]["name"] == "late") late_call_seen = true;
    // Each call asks the client something and then runs on (its stream open).
    const json ping = {{"jsonrpc", "2.0"}, {"id", next_ping++}, {"method", "ping"}};
    return quenlor::testing::FakeReply{
        .status = 200, .events = {"event: message\ndata: " + ping.dump() + "\n\n"}, .stall_after_events = true};
  });
  asio::io_context io;
  auto client =
      TarvikClient::new_streamable_http_client(io.get_executor(), "web", http.url("/mcp"), std::nullopt, std::nullopt,
                                               std::nullopt, OAuthCredentialsStoreMode::File, McpHttpEnvironment{});
  run(io, client->initialize(init_params(), 5s, nullptr, nullptr));
  std::vector<int> answered_when_ended;  // pings answered when each long call ended
  for (int i = 0; i < kLongCalls; ++i) {
    asio::co_spawn(
        io,
        [&, client, i]() -> asio::awaitable<void> {
          try {
            co_await client->call_tool("long", std::nullopt, "c" + std::to_string(i), 3s);
          } catch (const McpError&) {
          }
          answered_when_ended.push_back(pings_answered.load());
        },
        asio::detached);
  }
  std::optional<std::string> late_failure;
  asio::co_spawn(
      io,
      [&, client]() -> asio::awaitable<void> {
        try {
          co_await client->call_tool("late", std::nullopt, "late", 300ms);
        } catch (const McpError& e) {
          late_failure = e.chain();
        }
      },
      asio::detached);
  for (int i = 0; i < 200 && answered_when_ended.size() < kLongCalls; ++i) mcp_testing::settle(io, 50ms);
  ASSERT_EQ(answered_when_ended.size(), static_cast<std::size_t>(kLongCalls));
  for (const int answered : answered_when_ended) EXPECT_EQ(answered, kLongCalls);
  EXPECT_TRUE(late_failure.has_value());
  mcp_testing::settle(io, 1500ms);  // the threads are free again: nothing queued may go out now
  EXPECT_FALSE(late_call_seen.load()) << "a call its caller gave up on reached the server";
  client.reset();
  http.stop();
}

// Closing a streamable HTTP transport ends its transfers in flight at once,
// whatever their own time-outs: the caller waiting on one gets the closed
// transport's error, not the server's silence for as long as it lasts.
TEST(HttpTransport, CloseEndsTransfersInFlight) {
  struct Case {
    std::string name;
    quenlor::testing::FakeReply stall;
  };
  const json progress = {
      {"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", {{"progressToken", "c1"}, {"progress", 1}}}};
  const std::vector<Case> cases = {
      {"before the answer's head", {.status = 200, .delay = 120s}},
      {"in an event stream that went silent",
       {.status = 200, .events = {"event: message\ndata: " + progress.dump() + "\n\n"}, .stall_after_events = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quenlor::testing::FakeHttpServer http;
    http.route("POST", "/mcp", c.stall);
    asio::io_context io;
    auto transport = make_http_transport(io.get_executor(), HttpServerTarget{http.url("/mcp"), {}, {}, {}}, nullptr);
    asio::steady_timer closing(io, 300ms);
    closing.async_wait([transport](boost::system::error_code) { transport->close(); });
    auto sent = mcp_testing::run_for(
        io, transport->send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})", 300s), 20s);
    const bool ended = mcp_testing::ready(sent);
    EXPECT_TRUE(ended) << "the transfer still runs 20 s after close()";
    http.stop();  // ends what close() did not, before the context goes
    io.restart();
    while (!mcp_testing::ready(sent)) io.run_one_for(20ms);
    if (!ended) continue;
    try {
      sent.get();
      ADD_FAILURE() << "the send succeeded";
    } catch (const McpError& e) {
      EXPECT_STREQ(e.what(), "transport closed");
    }
  }
}

// A message that awaits no answer (a notification, the client's answer to a
// server's request) is taken by the server at once: sent without a time-out
// of its own, its POST still ends, rather than holding one of the few
// threads that carry such messages for as long as a call without a limit.
TEST(HttpTransport, AMessageThatAwaitsNoAnswerIsNotPostedWithoutALimit) {
  quenlor::testing::FakeHttpServer http;
  http.route("POST", "/mcp", quenlor::testing::FakeReply{.status = 202, .delay = 120s});
  asio::io_context io;
  HttpServerTarget target{http.url("/mcp"), {}, {}, {}};
  target.unanswered_timeout = 1s;
  auto transport = make_http_transport(io.get_executor(), std::move(target), nullptr);
  for (const std::string message :
       {R"({"jsonrpc":"2.0","id":7,"result":{}})", R"({"jsonrpc":"2.0","method":"notifications/cancelled"})"}) {
    SCOPED_TRACE(message);
    auto sent = mcp_testing::run_for(io, transport->send(message, std::nullopt), 20s);
    const bool ended = mcp_testing::ready(sent);
    EXPECT_TRUE(ended) << "the POST still runs after 20 s";
    if (!ended) transport->close();
    io.restart();
    while (!mcp_testing::ready(sent)) io.run_one_for(20ms);
    if (!ended) break;
    EXPECT_THROW(sent.get(), McpError);
  }
  http.stop();
}

// A message waiting for a free transfer thread waits at most its time-out:
// a call in flight on that thread must not make its caller wait for the
// call's own, longer one.
TEST(HttpTransport, AMessageWaitsForAFreeThreadAtMostItsTimeout) {
  quenlor::testing::FakeHttpServer http;
  http.route("POST", "/mcp", quenlor::testing::FakeReply{.status = 202, .delay = 120s});
  asio::io_context io;
  auto transport = make_http_transport(io.get_executor(), HttpServerTarget{http.url("/mcp"), {}, {}, {}},
                                       std::make_shared<quenlor::async::BlockingPool>(1));
  asio::co_spawn(
      io,
      [](std::shared_ptr<McpTransport> transport) -> asio::awaitable<void> {
        try {
          co_await transport->send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})", 60s);
        } catch (const McpError&) {
        }
      }(transport),
      asio::detached);
  mcp_testing::settle(io, 300ms);  // the call has the one thread
  auto sent =
      mcp_testing::run_for(io, transport->send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call"})", 500ms), 20s);
  const bool ended = mcp_testing::ready(sent);
  EXPECT_TRUE(ended) << "the second call still waits after 20 s";
  transport->close();
  io.restart();
  while (!mcp_testing::ready(sent)) io.run_one_for(20ms);
  if (ended) {
    try {
      sent.get();
      ADD_FAILURE() << "the send succeeded";
    } catch (const McpError& e) {
      EXPECT_STREQ(e.what(), "timed out waiting for a free connection to the server");
    }
  }
  mcp_testing::settle(io, 1500ms);  // the first call ends with the close
  http.stop();
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

pid_t read_pid(const std::filesystem::path& path) {
  for (int i = 0; i < 200 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(path);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// A dropped server is ended with its whole process group, even one that
// ignores SIGTERM, within the 2 s grace, and is reaped (no zombie left).
TEST_F(StdioClient, ADroppedServerIsStoppedWithItsGroupAndReaped) {
  auto client = start({{"ignore_sigterm", true},
                       {"stay_after_eof", true},
                       {"pid_file", (folder / "server.pid").string()},
                       {"child_pid_file", (folder / "child.pid").string()}});
  initialize(*client);
  const pid_t server = read_pid(folder / "server.pid");
  const pid_t grandchild = read_pid(folder / "child.pid");
  ASSERT_GT(server, 0);
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(alive(server));
  const auto dropped = std::chrono::steady_clock::now();
  client.reset();
  mcp_testing::settle(io, 50ms);
  // Still there during the grace: SIGTERM is ignored.
  EXPECT_TRUE(alive(server));
  while (stdio_servers_stopping() > 0 && std::chrono::steady_clock::now() - dropped < 5s) std::this_thread::sleep_for(20ms);
  const auto took = std::chrono::steady_clock::now() - dropped;
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 4s);
  EXPECT_FALSE(alive(server));  // reaped: not even a zombie
  // The grandchild was in the group; once it dies its parent (the reaped
  // server) is gone, so init reaps it (or leaves a zombie, dead all the same).
  EXPECT_TRUE(test_support::eventually([grandchild] { return test_support::process_is_gone(grandchild); }));
}

TEST_F(StdioClient, AServerThatHonoursSigtermIsGoneAtOnce) {
  auto client = start({{"pid_file", (folder / "server.pid").string()}});
  initialize(*client);
  const pid_t server = read_pid(folder / "server.pid");
  const auto dropped = std::chrono::steady_clock::now();
  client.reset();
  while (stdio_servers_stopping() > 0 && std::chrono::steady_clock::now() - dropped < 5s) std::this_thread::sleep_for(10ms);
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, 1500ms);
  EXPECT_FALSE(alive(server));
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A server that exits by itself in the middle of a call is reaped and its
// pipes closed once its output ends, not only when the session lets its
// client go (a session keeps its clients to the end).
TEST_F(StdioClient, AServerThatExitsMidCallIsReapedWhileItsClientIsKept) {
  { asio::steady_timer reactor_made(io); }  // the context's own descriptors are not the server's
  const std::size_t before = open_descriptors();
  auto client = start({{"pid_file", (folder / "server.pid").string()}, {"calls", {{"bye", {{"exit", true}}}}}});
  initialize(*client);
  const pid_t server = read_pid(folder / "server.pid");
  ASSERT_GT(server, 0);
  try {
    run(io, client->call_tool("bye", std::nullopt, std::nullopt, 5s));
    FAIL();
  } catch (const McpError& e) {
    EXPECT_EQ(e.chain(), "tools/call failed: transport closed");
  }
  EXPECT_TRUE(test_support::eventually([&] {
    mcp_testing::settle(io, 10ms);
    return !alive(server);
  })) << "the exited server is left a zombie";
  EXPECT_TRUE(test_support::eventually([&] {
    mcp_testing::settle(io, 10ms);
    return open_descriptors() <= before;
  })) << open_descriptors() - before
      << " descriptors still open";
  ASSERT_NE(client, nullptr);
}

long vm_size_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  }
  return -1;
}

// Each stop runs on a thread of its own; one whose stop is over must not keep
// its stack (megabytes of address space) until the program exits.
TEST_F(StdioClient, StoppedServersDoNotKeepTheirStopThreads) {
  const auto stop_servers = [&](int count) {
    for (int i = 0; i < count; ++i) {
      auto client = start(json::object());
      client.reset();
      mcp_testing::settle(io, 5ms);
    }
    while (stdio_servers_stopping() > 0) std::this_thread::sleep_for(10ms);
  };
  stop_servers(5);  // the allocator's first per-thread areas are not the fault
  const long before = vm_size_kib();
  stop_servers(100);
  stop_servers(1);  // after the others ended: at most its own thread is left
  const long grown_mib = (vm_size_kib() - before) / 1024;
  EXPECT_LT(grown_mib, 64) << "101 stopped servers grew the address space by " << grown_mib << " MiB";
}

TEST_F(StdioClient, StandardErrorLinesAreLoggedAtInfo) {
  mcp_testing::CapturedLog log;
  auto client = start({{"stderr", {"warming up", ""}}});
  initialize(*client);
  for (int i = 0; i < 100 && log.containing("warming up").empty(); ++i) mcp_testing::settle(io, 10ms);
  const auto lines = log.containing(std::string("MCP server stderr (") + FAKE_MCP_SERVER + "): warming up");
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
