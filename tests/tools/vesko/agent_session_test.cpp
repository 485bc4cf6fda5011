// vesko agent session end to end: a spawned agent's turns against
// build/tests/fake-model-api (chat completions), retried, interrupted,
// steered, and its commands confined by the sandbox.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/fake_model_api_process.h"
#include "support/fake_model_server.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

using nlohmann::json;
using test_support::ChildProcess;
using test_support::FakeModelApiProcess;
using test_support::ScopedEnv;
using test_support::TempFolder;
using test_support::ToolRun;

std::string chunk(const json& delta, const char* finish = nullptr) {
  json choice = {{"delta", delta}};
  if (finish) choice["finish_reason"] = finish;
  return "data: " + json{{"choices", json::array({choice})}}.dump() + "\n\n";
}

json text_stream(const std::vector<std::string>& pieces) {
  json events = json::array();
  for (const auto& p : pieces) events.push_back(chunk({{"content", p}}));
  events.push_back(chunk(json::object(), "stop"));
  events.push_back("data: [DONE]\n\n");
  return {{"sse", events}};
}

json shell_call(const std::vector<std::string>& command) {
  const json call = {{"index", 0}, {"id", "call-1"}, {"type", "function"},
                     {"function", {{"name", "shell"}, {"arguments", json{{"command", command}}.dump()}}}};
  return {{"sse", {chunk({{"tool_calls", json::array({call})}}), chunk(json::object(), "tool_calls"), "data: [DONE]\n\n"}}};
}

struct Session : ::testing::Test {
  TempFolder folder;
  std::filesystem::path home = folder / "home";
  std::filesystem::path work = folder / "work";
  ScopedEnv quenlor_home{"QUENLOR_HOME", home.string()};

  void SetUp() override {
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(work);
  }
  std::vector<std::string> lines_in(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < out.size()) {
      auto end = out.find('\n', at);
      lines.push_back(out.substr(at, end - at));
      at = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
  }
  std::vector<json> run(const FakeModelApiProcess& api, const std::string& input, int expected_exit = 0,
                        json extra = json::object()) {
    json config = {{"base_url", api.url()}, {"max_retries", 0}};
    config.update(extra);
    const auto config_file = folder.file("agent.json", config.dump());
    last = test_support::run_tool(VESKO_TOOL,
                                  {"agent", "session", "--config", config_file.string(), "--cwd", work.string()}, &input);
    EXPECT_EQ(last.exit_code, expected_exit) << last.out << last.err;
    std::vector<json> out;
    for (const auto& line : lines_in(last.out)) {
      if (!line.empty()) out.push_back(json::parse(line));
    }
    return out;
  }
  static std::vector<json> with(const std::vector<json>& lines, const std::string& key) {
    std::vector<json> out;
    for (const auto& l : lines) {
      if (l.contains(key)) out.push_back(l[key]);
    }
    return out;
  }
  static std::vector<std::string> events(const std::vector<json>& lines) {
    std::vector<std::string> out;
    for (const auto& l : with(lines, "event")) out.push_back(l.get<std::string>());
    return out;
  }
  ToolRun last;
};

json script(std::vector<json> replies) { return {{"routes", {{"POST /v1/chat/completions", replies}}}}; }

TEST_F(Session, ATurnStreamsItsEventsAndIsRecorded) {
  FakeModelApiProcess api(folder, script({text_stream({"Hel", "lo"})}));
  const auto lines = run(api, R"({"send":"hi"})" "\n" R"({"wait":"idle","timeout_ms":30000})" "\n");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].contains("conversation_id"));
  EXPECT_EQ(events(lines), (std::vector<std::string>{"ordano_task_started", "ordano_token_count", "ordano_task_complete"}));
  EXPECT_EQ(with(lines, "status"), (std::vector<json>{"working", "idle"}));
  EXPECT_EQ(with(lines, "activity"), (std::vector<json>{"begin", "end"}));
  EXPECT_EQ(with(lines, "turn"), (std::vector<json>{{{"outcome", "completed"}, {"text", "Hello"}, {"attempts", 1}}}));
  EXPECT_TRUE(std::filesystem::exists(home / "sessions.db") || std::filesystem::exists(home / "sessions"))
      << "nothing recorded under " << home;
  EXPECT_FALSE(std::filesystem::exists(home / "agents")) << "--cwd is the working folder";
}

struct RetryCase {
  const char* name;
  std::vector<json> replies;
  json turn;          // the members checked
  std::size_t requests;
};

TEST_F(Session, FailingRequestsAreRetriedByTheWrapperOnly) {
  const json dropped = {{"sse", {chunk({{"content", "x"}})}}, {"drop", true}};
  const json unavailable = {{"status", 503}, {"body", {{"error", {{"message", "overloaded"}}}}}};
  const json missing = {{"status", 404}, {"body", {{"error", {{"message", "no such model"}}}}}};
  const std::vector<RetryCase> cases = {
      {"two dropped replies then success", {dropped, dropped, text_stream({"ok"})},
       {{"outcome", "completed"}, {"text", "ok"}, {"attempts", 3}}, 3},
      {"503 three times", {unavailable}, {{"outcome", "failed"}, {"http_status", 503}}, 3},
      {"404 once", {missing}, {{"outcome", "failed"}, {"http_status", 404}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder own;  // a request log of its own
    FakeModelApiProcess api(own, script(c.replies));
    const auto begin = std::chrono::steady_clock::now();
    const auto lines = run(api, R"({"send":"hi"})" "\n" R"({"wait":"idle","timeout_ms":60000})" "\n");
    const auto took = std::chrono::steady_clock::now() - begin;
    const auto turns = with(lines, "turn");
    ASSERT_EQ(turns.size(), 1u) << last.out;
    for (const auto& [key, value] : c.turn.items()) EXPECT_EQ(turns[0][key], value) << turns[0].dump();
    EXPECT_EQ(api.requests().size(), c.requests);
    if (c.requests == 3) {
      EXPECT_GE(took, std::chrono::milliseconds(3000));  // waits of 1000 and 2000 ms
    }
    if (turns[0]["outcome"] == "failed") {
      EXPECT_EQ(with(lines, "status").back(), "error");
      EXPECT_TRUE(turns[0]["raw"].get<std::string>().rfind("Task execution error: ", 0) == 0) << turns[0].dump();
    }
  }
}

TEST_F(Session, InterruptStopsASlowTurnAndTimesOutWhenIdle) {
  const json stalled = {{"sse", {chunk({{"content", "thinking"}})}}, {"stall", true}};
  FakeModelApiProcess api(folder, script({stalled}));
  const auto lines = run(api, R"({"interrupt":true})" "\n" R"({"wait":"idle","timeout_ms":5000})" "\n"
                              R"({"send":"hi"})" "\n" R"({"wait":"ordano_task_started","timeout_ms":30000})" "\n"
                              R"({"interrupt":true})" "\n" R"({"wait":"idle","timeout_ms":30000})" "\n");
  const auto interrupts = with(lines, "interrupt");
  ASSERT_EQ(interrupts.size(), 2u) << last.out;
  EXPECT_EQ(interrupts[0], json({{"error", "Interruption timeout after 200ms"}}));
  const auto turns = with(lines, "turn");
  ASSERT_EQ(turns.size(), 1u) << last.out;
  EXPECT_EQ(turns[0]["outcome"], "interrupted");
  EXPECT_GE(turns[0]["events"].get<int>(), 1);
}

// The steer goes in only once the first turn's request has reached the
// model: interrupted before that, the first turn would never take the
// stalled reply and the steered turn would get it instead.
TEST_F(Session, SteeringNeedsAQueuedClientMessageId) {
  const json stalled = {{"sse", {chunk({{"content", "busy"}})}}, {"stall", true}};
  FakeModelApiProcess api(folder, script({stalled, text_stream({"steered"})}));
  const json config = {{"base_url", api.url()}, {"max_retries", 0}};
  const auto config_file = folder.file("agent.json", config.dump());
  std::map<std::string, std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) environment[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  ChildProcess session(VESKO_TOOL, {"agent", "session", "--config", config_file.string(), "--cwd", work.string()},
                       environment);
  ASSERT_TRUE(session.send(R"({"send":"first"})" "\n"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (api.requests().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(api.requests().size(), 1u) << "the first turn asked the model";
  const std::string queued =
      R"({"send":[{"type":"text","text":"next","metadata":{"clientMessageId":"q1"}}],"priority":"low"})";
  ASSERT_TRUE(session.send(queued + "\n" R"({"steer":"nope"})" "\n" R"({"steer":" q1 "})" "\n"
                           R"({"wait":"idle","timeout_ms":30000})" "\n"));
  session.close_stdin();
  std::vector<json> lines;
  std::string out;
  for (std::string line = session.read_line(std::chrono::seconds(60)); line != "<eof>" && line != "<timeout>";
       line = session.read_line(std::chrono::seconds(60))) {
    out += line + "\n";
    lines.push_back(json::parse(line));
  }
  EXPECT_EQ(session.wait_exit(std::chrono::seconds(30)), 0) << out << session.error_text();
  const auto steers = with(lines, "steer");
  ASSERT_EQ(steers.size(), 2u) << out;
  EXPECT_EQ(steers[0], json({{"error", "Queued message is no longer waiting to run"}}));
  EXPECT_EQ(steers[1], "ok");
  const auto turns = with(lines, "turn");
  ASSERT_EQ(turns.size(), 2u) << out;
  EXPECT_EQ(turns[0]["outcome"], "interrupted");
  EXPECT_EQ(turns[1]["outcome"], "completed") << out;
  EXPECT_EQ(turns[1]["text"], "steered");
  EXPECT_EQ(api.requests().size(), 2u);
}

TEST_F(Session, AnAgentsCommandIsConfinedOrNotRun) {
  struct Case {
    const char* name;
    std::filesystem::path target;
    bool landlock_off;
  };
  const Case cases[] = {
      {"outside the workspace", home / "outside", false},
      {"inside, with Landlock forced off", work / "inside", true},
  };
  const json settings = {{"enable_shell_tool", true},
                         {"approval_policy", "never"},
                         {"sandbox_policy", {{"type", "workspace-write"}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder own;
    ScopedEnv forced("ORDANO_LINUX_SANDBOX_FORCE_NO_LANDLOCK",
                     c.landlock_off ? std::optional<std::string>("1") : std::nullopt);
    FakeModelApiProcess api(own, script({shell_call({"touch", c.target.string()}), text_stream({"done"})}));
    const auto lines = run(api, R"({"send":"touch it"})" "\n" R"({"wait":"idle","timeout_ms":60000})" "\n", 0, settings);
    EXPECT_FALSE(std::filesystem::exists(c.target)) << last.out;
    EXPECT_EQ(with(lines, "turn").size(), 1u) << last.out;
    // The model was told how the command ended before it answered.
    EXPECT_EQ(api.requests().size(), 2u) << last.out;
  }
}

TEST_F(Session, LinesThatDoNotReadAreAnsweredAndTheSessionGoesOn) {
  FakeModelApiProcess api(folder, script({text_stream({"ok"})}));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "parse error"},
      {R"([1,2])", "a line is a JSON object"},
      {R"({"send":[]})", "\"send\" takes a text or a non-empty array"},
      {R"({"send":"x","priority":"urgent"})", "\"send\" takes a text"},
      {R"({"interrupt":false})", "\"interrupt\" takes true"},
      {R"({"wait":"idle","timeout_ms":-5})", "\"timeout_ms\" is a whole number"},
      {R"({"op":{"type":"no_such_op"}})", "\"op\": "},
      {R"({"hello":1})", "unknown line"},
  };
  std::string input;
  for (const auto& [line, message] : cases) input += line + "\n";
  // A wait longer than the clock holds waits as long as it takes.
  input += R"({"send":"[]"})" "\n" R"({"wait":"idle","timeout_ms":18446744073709551615})" "\n";
  const auto lines = run(api, input);
  const auto errors = with(lines, "error");
  ASSERT_EQ(errors.size(), cases.size()) << last.out;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    EXPECT_NE(errors[i]["message"].get<std::string>().find(cases[i].second), std::string::npos) << errors[i].dump();
  }
  // "[]" sent as a text is asked as that text.
  const auto turns = with(lines, "turn");
  ASSERT_EQ(turns.size(), 1u) << last.out;
  EXPECT_EQ(turns[0]["outcome"], "completed");
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_NE(api.requests()[0]["raw_body"].get<std::string>().find(R"("content":"[]")"), std::string::npos)
      << api.requests()[0]["raw_body"];
}

TEST_F(Session, StartFailuresUsageAndWaitsThatRunOut) {
  FakeModelApiProcess api(folder, script({text_stream({"x"})}));
  const auto file = folder.file("plain", "x");
  const std::string input;
  const ToolRun bad = test_support::run_tool(VESKO_TOOL, {"agent", "session", "--cwd", (file / "sub").string()}, &input);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("Agent configuration error: Failed to create agent workspace: "), std::string::npos) << bad.err;
  EXPECT_EQ(test_support::run_tool(VESKO_TOOL, {"agent", "session", "extra"}, &input).exit_code, 2);
  run(api, R"({"wait":"ordano_never","timeout_ms":100})" "\n", 3);
  EXPECT_NE(last.err.find("timed out waiting for ordano_never"), std::string::npos) << last.err;
}

}  // namespace
