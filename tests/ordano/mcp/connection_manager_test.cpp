// The connection manager over scripted servers, zirserve and a streamable
// HTTP fake: start-up events and their texts, the shared start-up, tool
// listing and calls, resource paging, the sandbox-state request, and
// cancellation.
#include "ordano/mcp/connection_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <future>
#include <memory>

#include "common/async/blocking_pool.h"
#include "mcp_test_support.h"
#include "ordano/mcp/oauth_provider.h"
#include "ordano/mcp/oauth_store.h"
#include "support/fake_http_server.h"
#include "support/fake_mcp_server.h"
#include "support/scoped_env.h"

namespace {

using namespace ordano;
using namespace std::chrono_literals;
using mcp_testing::json;
using mcp_testing::run;
namespace asio = boost::asio;

// Runs a connection manager against servers whose behaviour is scripted, and checks the events,
// errors, log lines and requests that result. A test builds server configs, starts them through
// initialize and then runs the io_context by hand, because start-up goes on after initialize has
// returned. Start-up events collect in an EventLog; what a scripted stdio server received is read
// back from its log file in the shared temporary folder, and the HTTP fakes keep their requests
// themselves. Tests that need another environment, such as a source of OAuth tokens, build a
// manager of their own next to the fixture's.
class Manager : public ::testing::Test {
 protected:
  Manager() : manager(McpClientEnvironment{io.get_executor(), {}}) {}

  // Writes the script to the folder and returns a config that runs the fake server on it over
  // stdio. The name picks both the script file and the log file, so servers started in the same
  // test need different names.
  McpServerConfig scripted(json script, const std::string& name = "script") {
    if (!script.contains("log")) script["log"] = (folder / (name + ".log")).string();
    McpServerConfig config;
    config.transport = McpStdioTransport{FAKE_MCP_SERVER, {"--script", mcp_testing::write_script(folder, script, name + ".json")},
                                         std::nullopt, {}, std::nullopt};
    return config;
  }
  // Returns when initialize does, which may be well before the servers are up. A test then waits
  // with startup_lines or with a call that itself waits for the start-up, such as a listing.
  void start(const std::map<std::string, McpServerConfig>& servers,
             quenlor::async::CancellationToken token = {},
             std::map<std::string, McpAuthStatusEntry> entries = {}) {
    run(io, manager.initialize(servers, OAuthCredentialsStoreMode::File, entries, events.sink(), token, sandbox));
  }
  // Runs until the completion event is in.
  std::vector<std::string> startup_lines() {
    // 1500 rounds of 10 ms are about 15 s, longer than the 10 s a silent handshake may take by
    // default. If the completion still has not come, the caller gets the events so far and its own
    // size check fails, so the test does not hang.
    for (int i = 0; i < 1500; ++i) {
      const auto lines = events.lines();
      if (!lines.empty() && lines.back().find("mcp_startup_complete") != std::string::npos) return lines;
      mcp_testing::settle(io, 10ms);
    }
    return events.lines();
  }
  // Counts the log lines with this method. Lines without a method count as "", so they match no
  // real name, and a log that cannot be opened gives 0.
  std::size_t received(const std::string& name, const std::string& method) {
    std::ifstream in(folder / (name + ".log"));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += json::parse(line).value("method", "") == method;
    return n;
  }

  asio::io_context io;
  test_support::TempFolder folder;
  mcp_testing::EventLog events;
  SandboxState sandbox{SandboxPolicy{SandboxPolicy::ReadOnly{}}, std::nullopt, "/work"};
  // Declared last because it is built from io's executor, and so that it is destroyed before the
  // io_context, the folder and the event log it works with.
  McpConnectionManager manager;
};

TEST_F(Manager, NoServersGiveOneCompletionWithEmptyLists) {
  McpServerConfig off = scripted(json::object());
  off.enabled = false;
  start({{"off", off}});
  // The events are read without waiting: with no enabled server the completion is already there
  // when initialize returns. The disabled server appears in none of the three lists.
  EXPECT_EQ(events.lines(), std::vector<std::string>{
                                R"({"id":"","msg":{"type":"mcp_startup_complete","ready":[],"failed":[],"cancelled":[]}})"});
  EXPECT_TRUE(run(io, manager.list_all_tools()).empty());
}

TEST_F(Manager, AnInvalidNameFailsWithThePattern) {
  start({{"my.server", scripted(json::object())}});
  const auto lines = startup_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"id":"","msg":{"type":"mcp_startup_update","server":"my.server","status":{"state":"starting"}}})");
  // The update carries the text meant for the user, with the client's name in front, while the
  // completion event below carries the bare error.
  EXPECT_EQ(lines[1],
            R"({"id":"","msg":{"type":"mcp_startup_update","server":"my.server","status":{"state":"failed","error":"MCP client for `my.server` failed to start: MCP startup failed: Invalid MCP server name 'my.server': must match pattern ^[a-zA-Z0-9_-]+$"}}})");
  EXPECT_EQ(lines[2],
            R"({"id":"","msg":{"type":"mcp_startup_complete","ready":[],"failed":[{"server":"my.server","error":"Invalid MCP server name 'my.server': must match pattern ^[a-zA-Z0-9_-]+$"}],"cancelled":[]}})");
  try {
    run(io, manager.client_by_name("my.server"));
    FAIL();
  } catch (const McpError& e) {
    // report() puts the causes on indented lines of their own; chain(), used in other tests, joins
    // them with colons.
    EXPECT_EQ(e.report(),
              "failed to get client\n\nCaused by:\n    MCP startup failed: Invalid MCP server name 'my.server': must "
              "match pattern ^[a-zA-Z0-9_-]+$");
  }
}

TEST_F(Manager, ASilentHandshakeTimesOutAfterTenSecondsWithTheHint) {
  // No start-up time-out is configured, so the default of 10 s applies and the test takes about
  // that long.
  start({{"s", scripted({{"initialize", {{"hang", true}}}})}});
  const auto lines = startup_lines();
  ASSERT_EQ(lines.size(), 3u);
  // Compared after parsing, because the hint contains line breaks that the raw event holds as
  // escapes.
  const auto update = json::parse(lines[1]);
  EXPECT_EQ(update["msg"]["status"]["error"],
            "MCP client for `s` timed out after 10 seconds. Add or adjust `startup_timeout_sec` in your "
            "config.toml:\n[mcp_servers.s]\nstartup_timeout_sec = XX");
  EXPECT_EQ(json::parse(lines[2])["msg"]["failed"][0]["error"], "timed out handshaking with MCP server after 10s");
}

TEST_F(Manager, TheHintNamesTheConfiguredTimeoutAndSlowListingGetsAFullBudget) {
  auto config = scripted({{"initialize", {{"delay_ms", 600}}}, {"tools_list", {{"delay_ms", 600}}}, {"tools", {mcp_testing::tool("t")}}});
  config.startup_timeout_sec = std::chrono::seconds(1);
  // Needs its own name, or it would overwrite the script and share the log of the slow server.
  auto silent = scripted({{"initialize", {{"hang", true}}}}, "silent");
  silent.startup_timeout_sec = std::chrono::seconds(1);
  McpServerConfig entry_config = silent;
  // The function that writes the hint is given the server's name, this entry and the error, so the
  // entry is how the config reaches it. The test above passes no entry, and its hint names the
  // default of 10 seconds.
  std::map<std::string, McpAuthStatusEntry> entries{{"silent", McpAuthStatusEntry{entry_config, McpAuthStatus::Unsupported}}};
  start({{"slow", config}, {"silent", silent}}, {}, entries);
  const auto lines = startup_lines();
  const auto complete = json::parse(lines.back())["msg"];
  EXPECT_EQ(complete["ready"], json::array({"slow"}));  // 0.6 s + 0.6 s: each wait has its own second
  // Looked up by its text, since the place of this event among those of two servers is not fixed.
  // The ASSERT after it keeps the iterator from being read when nothing was found.
  const auto silent_failed = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(R"("server":"silent","status":{"state":"failed")") != std::string::npos;
  });
  ASSERT_NE(silent_failed, lines.end());
  EXPECT_NE(silent_failed->find("timed out after 1 seconds"), std::string::npos) << *silent_failed;
}

TEST_F(Manager, AnUnsetBearerVariableFailsTheStart) {
  // Removes the variable for this test, in case the surrounding environment sets it.
  test_support::ScopedEnv unset("QUENLOR_TEST_UNSET_TOKEN", std::nullopt);
  McpServerConfig config;
  // Nothing has to listen at this address: the error is about the variable, so it is looked up
  // before a connection matters.
  config.transport = McpStreamableHttpTransport{"http://127.0.0.1:9/mcp", "QUENLOR_TEST_UNSET_TOKEN", std::nullopt, std::nullopt};
  start({{"s", config}});
  const auto lines = startup_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(json::parse(lines[1])["msg"]["status"]["error"],
            "MCP client for `s` failed to start: MCP startup failed: Environment variable QUENLOR_TEST_UNSET_TOKEN for "
            "MCP server 's' is not set");
  EXPECT_EQ(json::parse(lines[2])["msg"]["failed"][0]["error"],
            "Environment variable QUENLOR_TEST_UNSET_TOKEN for MCP server 's' is not set");
}

TEST_F(Manager, GithubsEndpointWithoutTokenGetsItsOwnHint) {
  McpServerConfig config;
  config.transport = McpStreamableHttpTransport{kGithubCopilotMcpUrl, std::nullopt, std::nullopt, std::nullopt};
  const McpAuthStatusEntry entry{config, McpAuthStatus::Unsupported};
  // Called directly, with no server started. The error "anything" does not show in the result: for
  // this URL without a token the hint replaces it.
  const std::string text = mcp_init_error_display(
      "gh", &entry, StartupOutcomeError{StartupOutcomeError::Failed{"anything"}});
  EXPECT_EQ(text, std::string("GitHub MCP does not support OAuth. Log in by adding a personal access token (") +
                      kGithubPersonalAccessTokenUrl +
                      ") to your environment and config.toml:\n[mcp_servers.gh]\nbearer_token_env_var = "
                      "ORDANO_GITHUB_PERSONAL_ACCESS_TOKEN");
  // The entry may be null when no status is known. Here the error text "Auth required" is what
  // leads to the login hint.
  EXPECT_EQ(mcp_init_error_display("s", nullptr, StartupOutcomeError{StartupOutcomeError::Failed{"Auth required"}}),
            "The s MCP server is not logged in. Run `ordano mcp login s`.");
}

TEST_F(Manager, ListsQualifiedToolsCallsAndRefusesFilteredOnes) {
  // echo is listed twice to show that one qualified name survives, and hidden is there to be
  // filtered out by the config below.
  auto config = scripted({{"tools", {mcp_testing::tool("echo"), mcp_testing::tool("hidden"), mcp_testing::tool("echo")}},
                          {"calls", {{"echo", {{"result", mcp_testing::text_result("hi")}}}}}});
  config.disabled_tools = std::vector<std::string>{"hidden"};
  mcp_testing::CapturedLog log;
  start({{"s", config}});
  // Two listings at once start the server once.
  auto first = asio::co_spawn(io, manager.list_all_tools(), asio::use_future);
  auto second = asio::co_spawn(io, manager.list_all_tools(), asio::use_future);
  startup_lines();
  const auto tools = first.get();
  EXPECT_EQ(second.get().size(), 1u);
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools.begin()->first, "mcp__s__echo");
  // Each of the two listings goes through the tools and drops the duplicate, hence two warnings,
  // although the server was started once.
  EXPECT_EQ(log.containing("skipping duplicated tool mcp__s__echo").size(), 2u);
  EXPECT_EQ(received("script", "initialize"), 1u);
  const auto result = run(io, manager.call_tool("s", "echo", std::nullopt, "call-1"));
  EXPECT_EQ(std::get<mcp::TextContent>(result.content.at(0).value).text, "hi");
  try {
    run(io, manager.call_tool("s", "hidden", std::nullopt, "call-2"));
    FAIL();
  } catch (const McpError& e) {
    EXPECT_EQ(e.report(), "tool 'hidden' is disabled for MCP server 's'");
  }
  try {
    run(io, manager.call_tool("x", "echo", std::nullopt, "call-3"));
    FAIL();
  } catch (const McpError& e) {
    EXPECT_EQ(e.report(), "unknown MCP server 'x'");
  }
  try {
    // This call gets as far as the server, whose refusal comes back with the method and the
    // JSON-RPC code in the chain. The two errors above have no such part: the manager refuses a
    // disabled tool and an unknown server itself.
    run(io, manager.call_tool("s", "missing", std::nullopt, "call-4"));
    FAIL();
  } catch (const McpError& e) {
    EXPECT_EQ(e.chain(), "tool call failed for `s/missing`: tools/call failed: JSON-RPC error -32602: unknown tool: missing");
  }
}

json pages(std::initializer_list<std::pair<const char*, const char*>> steps) {
  json out = json::array();
  int n = 0;
  for (const auto& [cursor, next] : steps) {
    // The extra braces make items an array holding one object. With one pair fewer, the name and
    // uri pairs would themselves become the value of items, as a plain object.
    json page{{"items", {{{"name", "r" + std::to_string(n)}, {"uri", "mem://" + std::to_string(n)}}}}};
    ++n;
    if (cursor != nullptr) page["cursor"] = cursor;
    if (next != nullptr) page["nextCursor"] = next;
    out.push_back(page);
  }
  return out;
}

TEST_F(Manager, ResourcePagingStopsOnAnyRepeatedCursorAndLeavesThatServerOut) {
  mcp_testing::CapturedLog log;
  // The loop server hands out a, then b, then a again. The last a differs from the cursor just
  // used, which is b, so comparing neighbours would miss it; the cursors seen so far have to be
  // remembered.
  start({{"good", scripted({{"resources", pages({{nullptr, "c1"}, {"c1", "c2"}, {"c2", nullptr}})}}, "good")},
         {"loop", scripted({{"resources", pages({{nullptr, "a"}, {"a", "b"}, {"b", "a"}})}}, "loop")},
         {"empty", scripted({{"resources", pages({{nullptr, nullptr}})}}, "empty")},
         {"broken", scripted({{"resources", json::array({{{"items", json::array()}, {"nextCursor", "x"}},
                                                          {{"cursor", "x"}, {"error", {{"code", 1}, {"message", "gone"}}}}})}},
                             "broken")}});
  const auto lists = run(io, manager.list_all_resources());
  // A server that fails part of the way is left out as a whole: loop had already delivered three
  // resources and broken a valid first page.
  ASSERT_EQ(lists.size(), 2u);
  ASSERT_EQ(lists.at("good").size(), 3u);
  // Pages are joined in the order they were fetched, so index 2 is the item of the third page.
  EXPECT_EQ(lists.at("good")[2].uri, "mem://2");
  EXPECT_EQ(lists.at("empty").size(), 1u);
  EXPECT_EQ(log.containing("Failed to list resources for MCP server 'loop': resources/list returned duplicate cursor").size(), 1u);
  EXPECT_EQ(log.containing("Failed to list resources for MCP server 'broken': resources/list failed: JSON-RPC error 1: gone").size(),
            1u);
  // The requests went out with no cursor, with a and with b. The repeated a in the third answer
  // ended the paging before a fourth.
  EXPECT_EQ(received("loop", "resources/list"), 3u);
}

TEST_F(Manager, ResourcePagingEndsAfterAThousandPages) {
  // Page i answers to cursor p<i> and hands out p<i+1>, and the first one answers to no cursor. No
  // cursor repeats, so the limit on the number of pages is what has to stop the paging.
  json many = json::array();
  for (int i = 0; i < 1001; ++i) {
    json page{{"items", json::array()}, {"nextCursor", "p" + std::to_string(i + 1)}};
    if (i > 0) page["cursor"] = "p" + std::to_string(i);
    many.push_back(page);
  }
  mcp_testing::CapturedLog log;
  start({{"endless", scripted({{"resource_templates", many}}, "endless")}});
  const auto lists = run(io, manager.list_all_resource_templates());
  EXPECT_TRUE(lists.empty());
  EXPECT_EQ(log.containing("Failed to list resource templates for MCP server 'endless': resources/templates/list "
                           "returned too many pages").size(),
            1u);
  // The script has a page 1001, so a limit that was off by one would show up in this count.
  EXPECT_EQ(received("endless", "resources/templates/list"), 1000u);
}

TEST_F(Manager, TheSandboxStateGoesOnlyToServersThatAskAndWaitsAtMostTheToolTimeout) {
  mcp_testing::CapturedLog log;
  // The capability is declared with a null value: it is the presence of the key that makes the
  // server receive the state.
  const json declares{{"tools", json::object()}, {"experimental", {{"ordano/sandbox-state", nullptr}}}};
  // Completes the handshake like the others but leaves the update request unanswered, so the wait
  // for it has to end through the 500 ms tool time-out.
  auto silent = scripted({{"capabilities", declares}, {"requests", {{"ordano/sandbox-state/update", {{"hang", true}}}}}}, "silent");
  silent.tool_timeout_sec = std::chrono::milliseconds(500);
  start({{"asks", scripted({{"capabilities", declares}}, "asks")}, {"plain", scripted(json::object(), "plain")},
         {"silent", silent}});
  const auto lines = startup_lines();
  const auto complete = json::parse(lines.back())["msg"];
  // The silent server is ready as well. A state it does not acknowledge costs a warning, not the
  // start-up.
  EXPECT_EQ(complete["ready"].size(), 3u) << lines.back();
  EXPECT_EQ(received("asks", "ordano/sandbox-state/update"), 1u);
  EXPECT_EQ(received("plain", "ordano/sandbox-state/update"), 0u);
  EXPECT_EQ(log.containing("Failed to notify sandbox state to MCP server silent: timed out awaiting "
                           "ordano/sandbox-state/update after 500ms: deadline has elapsed").size(),
            1u);
  // The update's exact parameters are taken from the server's log, where the last matching line
  // wins.
  std::ifstream in(folder / "asks.log");
  std::string sent;
  for (std::string line; std::getline(in, line);) {
    if (line.find("sandbox-state") != std::string::npos) sent = line;
  }
  // ordered_json keeps the keys as they were sent, so the order is compared too. The unset
  // executable goes out as null and is not left out.
  EXPECT_EQ(nlohmann::ordered_json::parse(sent)["params"].dump(),
            R"({"sandboxPolicy":{"type":"read-only"},"ordanoLinuxSandboxExe":null,"sandboxCwd":"/work"})");
  // Later changes reach the same servers, and failures are warnings.
  run(io, manager.notify_sandbox_state_change(sandbox));
  // The second update arrives without a new start-up. The warning for the silent server now has a
  // different text, without the server's name, so the two kinds of failure can be told apart in
  // the log.
  EXPECT_EQ(received("asks", "ordano/sandbox-state/update"), 2u);
  EXPECT_EQ(log.containing("Failed to notify sandbox state change to MCP server: timed out awaiting").size(), 1u);
}

// A stdio server that answers the handshake and the tool listing, then never
// reads its input again while it keeps running.
constexpr const char* kServerThatStopsReading = R"sh(
IFS= read -r line
printf '%s\n' '{"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"deaf","version":"1"}}}'
IFS= read -r line
IFS= read -r line
printf '%s\n' '{"jsonrpc":"2.0","id":1,"result":{"tools":[]}}'
exec sleep 600
)sh";

// A notification to a server that stopped reading must not wait for ever:
// the session's notification loop holds its lock on the servers meanwhile,
// so a start-up and every later notification would wait with it. A message
// the server has not taken within its tool time-out closes the connection.
TEST_F(Manager, ANotificationToAServerThatStoppedReadingEndsWithinTheToolTimeout) {
  McpServerConfig deaf;
  // The script's three reads take the initialize request, the notification that follows it and the
  // tool listing. Its answers carry the fixed ids 0 and 1, so the client has to number its
  // requests from 0.
  deaf.transport = McpStdioTransport{"/bin/sh", {"-c", kServerThatStopsReading}, std::nullopt, {}, std::nullopt};
  deaf.tool_timeout_sec = std::chrono::seconds(1);
  start({{"deaf", deaf}});
  const auto lines = startup_lines();
  ASSERT_EQ(json::parse(lines.back())["msg"]["ready"], json::array({"deaf"})) << lines.back();
  quenlor::codec::JsonValue params = quenlor::codec::JsonValue::object();
  // 8 << 20 is 8,388,608 bytes. A short message could be buffered by the system and count as sent
  // although the server does not read.
  params["data"] = std::string(std::size_t{8} << 20, 'x');  // far more than the socket holds
  auto sent = mcp_testing::run_for(
      io, manager.send_custom_notification("deaf", "auth/set", quenlor::codec::JsonData(params)), 30s);
  // Checked before get(), which would block for good on a future that is not ready, as nothing
  // would be running the io_context by then.
  ASSERT_TRUE(mcp_testing::ready(sent)) << "the notification still waits after 30 s";
  try {
    sent.get();
    FAIL();
  } catch (const McpError& e) {
    EXPECT_EQ(e.chain(),
              "custom notification `auth/set` failed for `deaf`: MCP server (/bin/sh) stopped reading its input: a "
              "message was not taken within 1s, so the connection is closed");
  }
  // The time-out has closed the connection for good. Even a notification without parameters, which
  // would fit into a buffer, now fails with a different error.
  auto next = mcp_testing::run_for(io, manager.send_custom_notification("deaf", "auth/set", std::nullopt), 30s);
  ASSERT_TRUE(mcp_testing::ready(next));
  try {
    next.get();
    FAIL();
  } catch (const McpError& e) {
    EXPECT_EQ(e.chain(), "custom notification `auth/set` failed for `deaf`: transport closed");
  }
}

TEST_F(Manager, ACancelledStartupIsListedAsCancelledWithoutAnUpdate) {
  quenlor::async::CancellationToken token;
  start({{"s", scripted({{"initialize", {{"hang", true}}}})}}, token);
  // Lets the start-up get under way first, so that the cancellation meets a handshake in progress.
  // A token cancelled beforehand is the separate case further down.
  mcp_testing::settle(io, 100ms);
  token.cancel();
  const auto lines = startup_lines();
  // One "starting" update and the completion. The cancelled server is named in the completion
  // alone.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], R"({"id":"","msg":{"type":"mcp_startup_complete","ready":[],"failed":[],"cancelled":["s"]}})");
  try {
    run(io, manager.client_by_name("s"));
    FAIL();
  } catch (const McpError& e) {
    EXPECT_EQ(e.chain(), "failed to get client: MCP startup cancelled");
  }
  // A token cancelled before: nothing happens at all.
  McpConnectionManager other(McpClientEnvironment{io.get_executor(), {}});
  mcp_testing::EventLog quiet;
  quenlor::async::CancellationToken gone;
  gone.cancel();
  run(io, other.initialize({{"s", scripted(json::object(), "x")}}, OAuthCredentialsStoreMode::File, {}, quiet.sink(), gone,
                           sandbox));
  EXPECT_EQ(quiet.size(), 0u);
  // The server is not even registered, although its config is valid and enabled.
  EXPECT_TRUE(other.server_names().empty());
}

TEST_F(Manager, ReachesAStreamableHttpServerWithSessionAndBearer) {
  test_support::ScopedEnv token("QUENLOR_TEST_MCP_TOKEN", "tok-123");
  // The server answers once with plain JSON and once with an event stream. The client has to take
  // both, as its Accept header announces.
  for (const bool sse : {false, true}) {
    quenlor::testing::FakeMcpHttpServer server({{"session_id", "sess-9"}, {"sse", sse},
                                                {"tools", {mcp_testing::tool("echo")}},
                                                {"calls", {{"echo", {{"result", mcp_testing::text_result("over http")},
                                                                     {"progress", {{{"progress", 1}}}}}}}}});
    // A manager and an event log for each round, so that the progress found in the second round
    // cannot stem from the first.
    McpConnectionManager http_manager(McpClientEnvironment{io.get_executor(), {}});
    McpServerConfig config;
    config.transport = McpStreamableHttpTransport{server.url(), "QUENLOR_TEST_MCP_TOKEN",
                                                  std::map<std::string, std::string>{{"X-Team", "desk"}}, std::nullopt};
    mcp_testing::EventLog seen;
    run(io, http_manager.initialize({{"web", config}}, OAuthCredentialsStoreMode::File, {}, seen.sink(), {}, sandbox));
    const auto tools = run(io, http_manager.list_all_tools());
    ASSERT_EQ(tools.size(), 1u) << sse;
    EXPECT_EQ(tools.begin()->first, "mcp__web__echo");
    const auto result = run(io, http_manager.call_tool("web", "echo", std::nullopt, "call-h"));
    EXPECT_EQ(std::get<mcp::TextContent>(result.content.at(0).value).text, "over http");
    const auto requests = server.http.requests();
    // At least initialize, the notification after it, the tool listing and the call. The check
    // also guards the indexing below.
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[0].header("Accept"), "application/json, text/event-stream");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(requests[0].header("X-Team"), "desk");
    // The server gives out the session id in its answer to initialize, so the first request cannot
    // carry it yet. Later requests must, along with the agreed protocol version.
    EXPECT_FALSE(requests[0].has_header("Mcp-Session-Id"));
    EXPECT_EQ(requests.back().header("Mcp-Session-Id"), "sess-9");
    EXPECT_EQ(requests.back().header("MCP-Protocol-Version"), "2025-06-18");
    if (sse) {
      // The progress notice came in the call's event stream, under the call id.
      bool progress = false;
      for (const auto& line : seen.lines()) progress |= line.find(R"("call_id":"call-h")") != std::string::npos;
      EXPECT_TRUE(progress);
    }
  }
}

// A server without a bearer variable whose tokens are stored: the stored
// token source authorises every request, refreshing first when the expiry
// is near, and the refreshed tokens are saved back.
TEST_F(Manager, StoredOAuthTokensAuthoriseTheRequestsAndAreRefreshed) {
  // Moves the file store into the temporary folder. It has to be set before the tokens are saved,
  // or the test would work on the real home folder.
  test_support::ScopedEnv home("ORDANO_HOME", folder.path().string());
  quenlor::testing::FakeMcpHttpServer server(json{{"tools", {mcp_testing::tool("echo")}}});
  auto& http = server.http;
  // The way to the token endpoint takes two steps: this document names the authorization server,
  // and that server's own metadata, routed next, names the endpoint. The bodies are put together
  // here because they contain the fake server's own address.
  http.route("GET", "/.well-known/oauth-protected-resource/mcp",
             quenlor::testing::FakeReply{.status = 200, .body = R"({"authorization_servers":[")" + http.url("/") + R"("]})"});
  http.route("GET", "/.well-known/oauth-authorization-server",
             quenlor::testing::FakeReply{.status = 200,
                                         .body = R"({"authorization_endpoint":")" + http.url("/authorize") +
                                                 R"(","token_endpoint":")" + http.url("/token") + R"("})",
                                         .content_type = "application/json"});
  http.route("POST", "/token",
             quenlor::testing::FakeReply{.status = 200,
                                         .body = R"({"access_token":"at-2","token_type":"Bearer","expires_in":3600})",
                                         .content_type = "application/json"});
  mcp::StoredOAuthTokens tokens;
  tokens.server_name = "web";
  tokens.url = server.url();
  tokens.client_id = "client-1";
  tokens.token_response.access_token = "at-1";
  tokens.token_response.refresh_token = "rt-1";
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  tokens.expires_at = static_cast<std::uint64_t>(now_ms + 10'000);  // within the 30 s margin: due
  mcp::save_oauth_tokens("web", tokens, OAuthCredentialsStoreMode::File);

  McpServerConfig config;
  config.transport = McpStreamableHttpTransport{server.url(), std::nullopt, std::nullopt, std::nullopt};
  // Stored tokens are enough for the OAuth status, even when the access token is about to expire.
  const auto statuses = compute_auth_statuses({{"web", config}}, OAuthCredentialsStoreMode::File);
  EXPECT_EQ(statuses.at("web").auth_status, McpAuthStatus::OAuth);
  McpHttpEnvironment environment;
  // The fixture's manager has an empty HTTP environment. The token source comes in through this
  // factory, so the test needs its own manager.
  environment.oauth = oauth_token_source_factory();
  McpConnectionManager oauth_manager(McpClientEnvironment{io.get_executor(), environment});
  run(io, oauth_manager.initialize({{"web", config}}, OAuthCredentialsStoreMode::File, statuses, events.sink(), {}, sandbox));
  const auto tools = run(io, oauth_manager.list_all_tools());
  ASSERT_EQ(tools.size(), 1u) << (events.lines().empty() ? "" : events.lines().back());
  std::size_t token_posts = 0;
  std::size_t mcp_posts = 0;
  for (const auto& request : http.requests()) {
    if (request.path == "/token") {
      ++token_posts;
      EXPECT_NE(request.body.find("grant_type=refresh_token"), std::string::npos) << request.body;
    }
    if (request.path == "/mcp" && request.method == "POST") {
      ++mcp_posts;
      // Holds from the first request on: at-1 was due and had to be replaced before initialize
      // went out.
      EXPECT_EQ(request.header("Authorization"), "Bearer at-2");
    }
  }
  // One refresh serves the whole connection, since the new token lasts 3600 s, far beyond the 30 s
  // margin.
  EXPECT_EQ(token_posts, 1u);
  EXPECT_GE(mcp_posts, 3u);
  // Read back from the store and not from the manager, which shows that the refreshed token was
  // written to disk.
  const auto saved = mcp::load_oauth_tokens("web", server.url(), OAuthCredentialsStoreMode::File);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->token_response.access_token, "at-2");
}

// Setting up the token source of a server with stored tokens fetches its
// metadata: the session's thread keeps running meanwhile, and the setup is
// bounded by the start-up time-out and ended by the start-up's cancellation.
TEST_F(Manager, OAuthSetupRunsOffTheSessionThreadUnderTheStartupBounds) {
  // What happens while the metadata is being fetched: it is answered at once, it is held back
  // beyond the start-up time-out, or the start-up is cancelled in the middle.
  enum class Then { answer, outlast_the_timeout, cancel };
  struct Case {
    std::string name;
    Then then;
    std::string complete;  // the "mcp_startup_complete" lists
  };
  const std::vector<Case> cases = {
      {"answered", Then::answer, R"("ready":["web"],"failed":[],"cancelled":[])"},
      {"slower than the start-up time-out", Then::outlast_the_timeout,
       R"("ready":[],"failed":[{"server":"web","error":"timed out handshaking with MCP server after 300ms"}],"cancelled":[])"},
      {"cancelled", Then::cancel, R"("ready":[],"failed":[],"cancelled":["web"])"},
  };
  test_support::ScopedEnv home("ORDANO_HOME", folder.path().string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds back the server's answer until the test lets it go. The future is a shared one because
    // it can be waited on again if the route is asked more than once.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    // Atomic because the route's handler runs on a different thread from the test: it waits for a
    // task that the test's thread has to run.
    std::atomic<bool> asked{false};
    std::atomic<bool> session_thread_free{true};
    quenlor::testing::FakeMcpHttpServer server(json{{"tools", {mcp_testing::tool("echo")}}});
    auto& http = server.http;
    // While the metadata is asked for, the session's thread must still run
    // what is posted to it; then the answer waits for the test's word.
    http.route("GET", "/.well-known/oauth-protected-resource/mcp", [&](const quenlor::testing::RecordedRequest&) {
      // Shared with the posted task, which may run after the handler has given up waiting and
      // returned.
      auto ran = std::make_shared<std::promise<void>>();
      auto ran_future = ran->get_future();
      asio::post(io, [ran] { ran->set_value(); });
      // If the fetch blocked the session's thread, the posted task could not run; this wait would
      // then end after 10 s and record it.
      if (ran_future.wait_for(10s) != std::future_status::ready) session_thread_free = false;
      asked = true;
      // The wait has a limit, so a test that goes wrong does not leave the server's handler stuck.
      if (c.then != Then::answer) released.wait_for(10s);
      return quenlor::testing::FakeReply{.status = 200,
                                         .body = R"({"authorization_servers":[")" + http.url("/") + R"("]})"};
    });
    http.route("GET", "/.well-known/oauth-authorization-server",
               quenlor::testing::FakeReply{.status = 200,
                                           .body = R"({"authorization_endpoint":")" + http.url("/authorize") +
                                                   R"(","token_endpoint":")" + http.url("/token") + R"("})",
                                           .content_type = "application/json"});
    mcp::StoredOAuthTokens tokens;
    tokens.server_name = "web";
    tokens.url = server.url();
    tokens.client_id = "client-1";
    // No expiry and no refresh token are stored, and there is no /token route: this test is about
    // the metadata fetch, not about refreshing.
    tokens.token_response.access_token = "at-1";
    mcp::save_oauth_tokens("web", tokens, OAuthCredentialsStoreMode::File);
    McpServerConfig config;
    config.transport = McpStreamableHttpTransport{server.url(), std::nullopt, std::nullopt, std::nullopt};
    config.startup_timeout_sec = c.then == Then::outlast_the_timeout ? 300ms : 10s;

    // Watches the pool without keeping it alive, so that its expiry shows when the last user has
    // let go.
    std::weak_ptr<quenlor::async::BlockingPool> pool_left;
    {
      // The environment and the manager live in this inner scope. Once it ends, a set-up still
      // under way is what can keep the pool alive.
      McpHttpEnvironment environment;
      environment.oauth = oauth_token_source_factory();
      environment.pool = std::make_shared<quenlor::async::BlockingPool>(2);
      pool_left = environment.pool;
      McpConnectionManager oauth_manager(McpClientEnvironment{io.get_executor(), environment});
      mcp_testing::EventLog seen;
      quenlor::async::CancellationToken token;
      run(io, oauth_manager.initialize({{"web", config}}, OAuthCredentialsStoreMode::File, {}, seen.sink(), token,
                                       sandbox));
      while (!asked) mcp_testing::settle(io, 10ms);
      // By now the metadata request has reached the server, so the cancellation falls in the
      // middle of the set-up.
      if (c.then == Then::cancel) token.cancel();
      std::string complete;
      // Waits about 15 s at most. For the time-out and the cancellation, the completion has to
      // come while the server is still holding its answer back.
      for (int i = 0; i < 1500 && complete.empty(); ++i) {
        for (const auto& line : seen.lines()) {
          if (line.find("mcp_startup_complete") != std::string::npos) complete = line;
        }
        mcp_testing::settle(io, 10ms);
      }
      // Comes after the loop on purpose: released earlier, the set-up could finish by itself and
      // the bounds would not be tested.
      release.set_value();
      EXPECT_TRUE(session_thread_free);
      EXPECT_EQ(complete, R"({"id":"","msg":{"type":"mcp_startup_complete",)" + c.complete + "}}");
      // The start-up succeeds in this case alone, so the others have no tools to list.
      if (c.then == Then::answer) {
        EXPECT_EQ(run(io, oauth_manager.list_all_tools()).size(), 1u);
      }
    }
    // A setup the start-up stopped waiting for goes on, detached, and holds
    // its pool until its transfer ends, which then resumes it on the
    // session's io_context: that has to come while the server answers and
    // the io_context runs, not after the test has ended and destroyed it.
    for (int i = 0; i < 1000 && !pool_left.expired(); ++i) mcp_testing::settle(io, 10ms);
    EXPECT_TRUE(pool_left.expired());
  }
}

// Progress in an event stream reaches the session while the call runs: a
// call that never ends still shows the progress it sent.
TEST_F(Manager, ProgressOverServerSentEventsArrivesBeforeTheAnswer) {
  // The scripted call sends one progress notice into the event stream and then hangs, so no answer
  // can have carried the notice along.
  quenlor::testing::FakeMcpHttpServer server(
      json{{"sse", true}, {"tools", {mcp_testing::tool("slow")}},
           {"calls", {{"slow", {{"progress", {{{"progress", 1}, {"message", "started"}}}}, {"hang", true}}}}}});
  McpConnectionManager http_manager(McpClientEnvironment{io.get_executor(), {}});
  McpServerConfig config;
  config.transport = McpStreamableHttpTransport{server.url(), std::nullopt, std::nullopt, std::nullopt};
  // Ends the hanging call after 800 ms; without an answer the time-out is its way out.
  config.tool_timeout_sec = std::chrono::milliseconds(800);
  mcp_testing::EventLog seen;
  run(io, http_manager.initialize({{"web", config}}, OAuthCredentialsStoreMode::File, {}, seen.sink(), {}, sandbox));
  try {
    run(io, http_manager.call_tool("web", "slow", std::nullopt, "call-s"));
    FAIL();
  } catch (const McpError& e) {
    EXPECT_EQ(e.chain(), "tool call failed for `web/slow`: timed out awaiting tools/call after 800ms: deadline has elapsed");
  }
  // Looked for after the call has failed. The call id and the message stand side by side in the
  // event, so one search ties the notice to this call.
  bool progress = false;
  for (const auto& line : seen.lines()) {
    progress |= line.find(R"("call_id":"call-s","message":"started")") != std::string::npos;
  }
  EXPECT_TRUE(progress);
}

}  // namespace
