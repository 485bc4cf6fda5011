// One UI action end to end through the built programs: `quenlor ipc` in a
// temporary home as the application and its web view, and `quenlor
// --ui-mcp-stdio-bridge` as an agent session's tool server relaying to the
// application's SSE transport with the launch's token.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::ChildProcess;

// The lines of a child's output, every one kept: a line another wait read
// past is still found (an event may come before the reply that caused it).
class Lines {
 public:
  // Keeps only a reference, so the child must outlive this object; the tests here declare the
  // child just before its reader.
  explicit Lines(ChildProcess& child) : child_(child) {}
  // The first line so far, or from now within the limit, that `wanted`
  // accepts.
  std::optional<Json> find(const std::function<bool(const Json&)>& wanted,
                           std::chrono::seconds limit = std::chrono::seconds(60)) {
    // Nothing is consumed by a match: a condition that held once finds the same kept line again,
    // before any new output is read.
    for (const Json& seen : seen_) {
      if (wanted(seen)) return seen;
    }
    // The limit is tested only between reads, so a quiet child can hold the call one read's wait
    // longer.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const std::string line = child_.read_line(std::chrono::seconds(5));
      // End of output ends the search at once, since no later line can match; a timeout or an
      // empty line merely goes round again.
      if (line == "<eof>") return std::nullopt;
      if (line == "<timeout>" || line.empty()) continue;
      // With exceptions off, text that is not JSON comes back as a discarded value, so stray
      // output is skipped and not kept.
      Json value = Json::parse(line, nullptr, false);
      if (value.is_discarded()) continue;
      seen_.push_back(value);
      if (wanted(value)) return value;
    }
    return std::nullopt;
  }

 private:
  ChildProcess& child_;
  std::vector<Json> seen_;
};

// GoogleTest builds a new fixture for each test, so each has its own home folder and runtime file.
class UiActionProgram : public ::testing::Test {
 protected:
  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> env{{"HOME", home.path().string()},
                                           {"QUENLOR_APP_API_URL", "http://127.0.0.1:9"}};
    // PATH is copied only when set, because building a std::string from a null pointer is
    // undefined.
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    return env;
  }
  // Each id must be used once per reader: the search starts with the kept lines, so a repeated id
  // would return the earlier reply. A missing reply gives a null value.
  Json invoke(ChildProcess& app, Lines& out, int id, const std::string& command, const Json& args) {
    app.send(Json{{"type", "invoke"}, {"id", id}, {"cmd", "plugin:ui-mcp|" + command}, {"args", args}}.dump() + "\n");
    auto answer = out.find([&](const Json& l) { return l.value("id", -1) == id && l.contains("type"); });
    return answer ? *answer : Json();
  }
  test_support::TempFolder home;
};

TEST_F(UiActionProgram, AnAgentsActionReachesTheViewAndItsResultComesBack) {
  ChildProcess app(QUENLOR_PROGRAM, {"ipc"}, environment());
  Lines app_out(app);
  // The runtime file is looked for only after the ready line, which is the signal that startup got
  // that far.
  ASSERT_TRUE(app_out.find([](const Json& l) { return l.value("type", "") == "ready"; }));
  const fs::path runtime_file = home.path() / ".quenlor" / "runtime" / "ui-mcp.json";
  ASSERT_TRUE(fs::exists(runtime_file));
  const Json runtime = Json::parse(std::ifstream(runtime_file));
  const Json registered =
      invoke(app, app_out, 1, "register_ui_action", Json{{"request", {{"name", "open_chart"}, {"parameters", Json::array()}}}});
  ASSERT_EQ(registered["type"], "resolve") << registered;

  auto env = environment();
  // The bridge gets the token through its environment and the URL as an argument, both read from
  // the file the application wrote.
  env["QUENLOR_UI_MCP_TOKEN"] = runtime["token"];
  ChildProcess bridge(QUENLOR_PROGRAM,
                      {"--ui-mcp-stdio-bridge", "--sse-url", runtime["sse_url"].get<std::string>(), "--agent-session",
                       "s-42"},
                      env);
  Lines bridge_out(bridge);
  // Id 1 is also used on the application's stream; the two do not clash because each child has its
  // own reader.
  bridge.send(Json{{"jsonrpc", "2.0"},
                   {"id", 1},
                   {"method", "initialize"},
                   {"params",
                    {{"protocolVersion", "2025-03-26"},
                     {"capabilities", Json::object()},
                     {"clientInfo", {{"name", "agent"}, {"version", "1"}}}}}}
                  .dump() +
              "\n");
  const auto initialised = bridge_out.find([](const Json& l) { return l.value("id", -1) == 1; });
  ASSERT_TRUE(initialised) << bridge.error_text();
  EXPECT_EQ((*initialised)["result"]["serverInfo"]["name"], "okrin-ag-ui-mcp-server");
  // A notification carries no id and gets no reply, so the test goes straight on to the call.
  bridge.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
  const Json arguments{{"name", "open_chart"}, {"parameters", {{"symbol", "AAPL"}}}};
  const Json params{{"name", "trigger_ui_action"}, {"arguments", arguments}};
  // The reply to id 2 is not awaited yet: it depends on the result the test itself sends further
  // down as the view.
  bridge.send(Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"}, {"params", params}}.dump() + "\n");

  const auto asked = app_out.find([](const Json& l) {
    return l.value("type", "") == "event" && l.value("event", "") == "execute-ui-action";
  });
  ASSERT_TRUE(asked);
  const Json& call = (*asked)["payload"];
  EXPECT_EQ(call["name"], "open_chart");
  // The thread id is the bridge's --agent-session value behind a prefix: s-42 gives
  // agent-session:s-42.
  EXPECT_EQ(call["thread_id"], "agent-session:s-42");
  EXPECT_EQ(call["parameters"], (Json{{"symbol", "AAPL"}}));
  // The id from the event ties this result to the waiting call.
  const Json done = invoke(app, app_out, 2, "complete_tool_execution",
                           Json{{"executionId", call["id"]}, {"result", {{"opened", "AAPL"}}}});
  EXPECT_EQ(done["value"]["deliveredToWaiter"], true) << done;

  const auto answered = bridge_out.find([](const Json& l) { return l.value("id", -1) == 2; });
  ASSERT_TRUE(answered) << bridge.error_text();
  // The result object arrives as compact JSON text inside one content item, so it is compared as a
  // string.
  EXPECT_EQ((*answered)["result"]["content"][0]["text"], R"({"opened":"AAPL"})");
  // The web view heard the end of the call too.
  EXPECT_TRUE(app_out.find([&](const Json& l) {
    // The event name is tested first, so the payload is only indexed on lines of that event; a
    // const lookup of a missing key is not allowed.
    return l.value("event", "") == "ag-ui-event" && l["payload"].value("type", "") == "TOOL_CALL_END" &&
           l["payload"]["tool_call_id"] == call["id"];
  }));

  // The bridge is ended first, while the application it relays to is still running.
  bridge.close_stdin();
  EXPECT_EQ(bridge.wait_exit(std::chrono::seconds(30)), 0);
  app.close_stdin();
  EXPECT_EQ(app.wait_exit(std::chrono::seconds(60)), 0);
  // Checked after the exit, since the file exists for as long as the application is serving.
  EXPECT_FALSE(fs::exists(runtime_file));
}

// Plain `quenlor ipc` carries its lines on standard input and output, so
// the stdio transport cannot have them.
TEST_F(UiActionProgram, StdioCannotStartWhileTheIpcStreamHoldsTheStandardStreams) {
  ChildProcess app(QUENLOR_PROGRAM, {"ipc"}, environment());
  Lines app_out(app);
  ASSERT_TRUE(app_out.find([](const Json& l) { return l.value("type", "") == "ready"; }));
  const Json refused = invoke(app, app_out, 1, "start_mcp_server", Json{{"request", {{"config", {{"transport", "stdio"}}}}}});
  // The whole reply is compared, and ordered_json compares objects with their key order, so an
  // extra or moved key fails too.
  EXPECT_EQ(refused, (Json{{"type", "reject"},
                           {"id", 1},
                           {"error", "Failed to start stdio server: standard input and output carry the IPC stream"}}));
  // The refusal leaves the application running: it still ends normally when its input closes.
  app.close_stdin();
  EXPECT_EQ(app.wait_exit(std::chrono::seconds(60)), 0);
}

}  // namespace
