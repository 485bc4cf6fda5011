// `ordano driver` end to end: the built program against
// build/tests/fake-model-api on 127.0.0.1, with a temporary agent home.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_model_api_process.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"


namespace {

using nlohmann::json;

using DriverFakeApi = test_support::FakeModelApiProcess;

json event(const std::string& type, json body = json::object()) {
  body["type"] = type;
  return body;
}

json shell_reply(const std::string& script) {
  const json arguments = {{"command", {"bash", "-lc", script}}};
  return {{"sse",
           {event("response.created", {{"response", {{"id", "r1"}}}}),
            event("response.output_item.done", {{"item", {{"type", "function_call"}, {"name", "shell"},
                                                          {"arguments", arguments.dump()}, {"call_id", "call-1"}}}}),
            event("response.completed", {{"response", {{"id", "r1"}}}})}}};
}

json text_reply(const std::string& text) {
  const json item = {{"type", "message"}, {"role", "assistant"}, {"id", "m1"},
                     {"content", {{{"type", "output_text"}, {"text", text}}}}};
  return {{"sse",
           {event("response.created", {{"response", {{"id", "r2"}}}}),
            event("response.output_item.done", {{"item", item}}),
            event("response.completed", {{"response", {{"id", "r2"}}}})}}};
}

std::vector<json> lines_of(const std::string& out) {
  std::vector<json> events;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) events.push_back(json::parse(line));
  return events;
}

// The driver as a child process fed line by line, as a script does that
// writes its next line only once it has seen an event.
class LineByLineDriver {
 public:
  explicit LineByLineDriver(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = ORDANO_TOOL;
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (spawned != 0) throw std::runtime_error("spawn");
  }
  ~LineByLineDriver() {
    close_input();
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LineByLineDriver(const LineByLineDriver&) = delete;
  LineByLineDriver& operator=(const LineByLineDriver&) = delete;

  void write_line(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // Reads the output until an event of `type` is printed: false when the
  // output ends or `seconds` pass first.
  bool read_until(const std::string& type, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        const json line = json::parse(pending_.substr(0, end));
        pending_.erase(0, end + 1);
        if (line["msg"]["type"] == type) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got <= 0) return false;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }
  // The exit code once the driver has ended (the output read to its end).
  int exit_code() {
    char buffer[4096];
    while (::read(output_, buffer, sizeof buffer) > 0) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

// One turn that says "hello", then the shutdown.
std::string hello_turn() {
  return "{\"op\":{\"type\":\"user_input\",\"items\":[{\"type\":\"text\",\"text\":\"hello\"}]}}\n"
         "{\"wait_for\":\"task_complete\"}\n"
         "{\"op\":{\"type\":\"shutdown\"}}\n";
}

// The first event of a run that succeeded (its session_configured).
json first_event_of(const test_support::ToolRun& run) {
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto events = lines_of(run.out);
  return events.empty() ? json::object() : events.front()["msg"];
}

struct DriverFixture : ::testing::Test {
  test_support::TempFolder folder;
  std::filesystem::path home = folder.folder("home");
  std::filesystem::path workspace = folder.folder("ws");
  test_support::ScopedEnv home_env{"QUENLOR_HOME", home.string()};
  test_support::ScopedEnv user_home{"HOME", folder.path().string()};
  test_support::ScopedEnv key{"FAKE_MODEL_KEY", std::string("k")};

  void configure(const std::string& url, const std::string& extra = "") {
    folder.file("home/config.toml", "model = \"zuz-5.1-ordano-max\"\nmodel_provider = \"fake\"\n" + extra +
                                        "\n[model_providers.fake]\nname = \"fake\"\nbase_url = \"" + url +
                                        "/v1\"\nwire_api = \"responses\"\nenv_key = \"FAKE_MODEL_KEY\"\n");
  }
  // The configuration of the tool server "fake": build/tests/fake-mcp-server
  // running `script`.
  std::string fake_mcp_server(const json& script) {
    const auto script_path = folder.file("fake-mcp.json", script.dump());
    return "[mcp_servers.fake]\ncommand = \"" + std::string(FAKE_MCP_SERVER) + "\"\nargs = [\"--script\", \"" +
           script_path.string() + "\"]\n";
  }
  test_support::ToolRun drive(const std::string& input, std::vector<std::string> args = {}) {
    std::vector<std::string> all = {"driver", "--cwd", workspace.string()};
    all.insert(all.end(), args.begin(), args.end());
    return test_support::run_tool(ORDANO_TOOL, all, &input);
  }
};

TEST_F(DriverFixture, ATurnWithAShellCallInTheSandboxABadLineAndShutdown) {
  DriverFakeApi api(folder, {{"routes", {{"POST /v1/responses", {shell_reply("echo hi"), text_reply("done")}}}}});
  configure(api.url(), "approval_policy = \"never\"\nsandbox_mode = \"workspace-write\"\n");
  const std::string input =
      "this is not json\n"
      "{\"op\":{\"type\":\"user_input\",\"items\":[{\"type\":\"text\",\"text\":\"hi\"}]}}\n"
      "{\"wait_for\":\"task_complete\",\"timeout_ms\":30000}\n"
      "{\"op\":{\"type\":\"shutdown\"}}\n";
  const auto run = drive(input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto events = lines_of(run.out);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0]["id"], "");
  EXPECT_EQ(events[0]["msg"]["type"], "session_configured");
  int errors = 0;
  bool output_seen = false, completed = false;
  for (const auto& e : events) {
    if (e["msg"]["type"] == "error") {
      ++errors;
      EXPECT_EQ(e["id"], "");
    }
    if (e["msg"]["type"] == "exec_command_output_delta" && e["msg"]["chunk"] == "aGkK") output_seen = true;
    if (e["msg"]["type"] == "task_complete") {
      completed = true;
      EXPECT_EQ(e["id"], "0") << "the bad line took no id";
      EXPECT_EQ(e["msg"]["last_agent_message"], "done");
    }
  }
  EXPECT_EQ(errors, 1) << "one error event for the bad line";
  EXPECT_TRUE(output_seen);
  EXPECT_TRUE(completed);
  EXPECT_EQ(events.back()["msg"]["type"], "shutdown_complete");
  EXPECT_EQ(events.back()["id"], "1");
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["body"]["input"].back()["type"], "function_call_output");
}

TEST_F(DriverFixture, AWaitThatTimesOutExitsThree) {
  DriverFakeApi api(folder, {{"routes", {{"POST /v1/responses", {text_reply("done")}}}}});
  configure(api.url());
  const auto run = drive("{\"wait_for\":\"task_complete\",\"timeout_ms\":200}\n");
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_NE(run.err.find("ordano driver: timed out waiting for task_complete"), std::string::npos) << run.err;
}

// A wait counts the events since the last submission was sent, not since
// its own line was read: a reply printed before the script writes the wait
// line still ends it, and one printed before a later submission does not.
TEST_F(DriverFixture, AWaitCountsFromTheLastSubmission) {
  DriverFakeApi api(folder, {{"routes", {{"POST /v1/responses", {text_reply("done")}}}}});
  configure(api.url());
  const struct {
    const char* name;
    std::vector<std::string> lines;  // written once the tool list is out
    int exit_code;
  } cases[] = {
      {"the reply came before the wait line",
       {R"({"wait_for":"mcp_list_tools_response","timeout_ms":5000})", R"({"op":{"type":"shutdown"}})"},
       0},
      {"the reply came before the submission the wait follows",
       {R"({"op":{"type":"list_models"}})", R"({"wait_for":"mcp_list_tools_response","timeout_ms":300})"},
       3},
      {"a line that does not read prints an error a wait sees",
       {"not json", R"({"wait_for":"error","timeout_ms":5000})", R"({"op":{"type":"shutdown"}})"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineByLineDriver driver({"driver", "--cwd", workspace.string()});
    driver.write_line(R"({"id":"l1","op":{"type":"list_mcp_tools"}})");
    ASSERT_TRUE(driver.read_until("mcp_list_tools_response", 30));
    for (const std::string& line : c.lines) driver.write_line(line);
    driver.close_input();
    EXPECT_EQ(driver.exit_code(), c.exit_code);
  }
}

TEST_F(DriverFixture, TheInputClosingEndsTheDriver) {
  DriverFakeApi api(folder, {{"routes", {{"POST /v1/responses", {text_reply("done")}}}}});
  configure(api.url());
  const auto run = drive("{\"op\":{\"type\":\"list_models\"}}\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto events = lines_of(run.out);
  for (const auto& e : events) EXPECT_NE(e["id"], "0") << "list_models prints nothing";
}

TEST_F(DriverFixture, UsageAndStartFailures) {
  EXPECT_EQ(drive("", {"--bogus", "x"}).exit_code, 2);
  EXPECT_EQ(drive("", {"--resume", "a", "--fork", "b"}).exit_code, 2);
  // A recording that is not there is named in the error, and nothing starts.
  for (const char* flag : {"--resume", "--fork"}) {
    const std::string missing = (folder.path() / "missing.jsonl").string();
    const auto absent = drive("", {flag, missing});
    EXPECT_EQ(absent.exit_code, 1);
    EXPECT_EQ(absent.out, "");
    EXPECT_EQ(absent.err,
              std::string("ordano driver: ") + flag + " " + missing + ": No such file or directory (os error 2)\n");
  }
  configure("http://127.0.0.1:9");
  folder.file("home/rules/a.rules", "prefix_rule(pattern=\n");
  const auto run = drive("");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err.rfind("Fatal error: failed to load execpolicy: ", 0), 0u) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST_F(DriverFixture, AResumedSessionKeepsItsIdAndItsFileAndWarnsOfAnotherModel) {
  DriverFakeApi api(folder, {{"routes", {{"POST /v1/responses", {text_reply("done")}}}}});
  configure(api.url());
  const std::string turn = hello_turn();
  const json started = first_event_of(drive(turn));
  const std::string session_id = started["session_id"];
  const std::filesystem::path file = started["rollout_path"].get<std::string>();
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  auto recorded = [&] {
    std::vector<json> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  };
  auto metas = [](const std::vector<json>& lines) {
    return std::count_if(lines.begin(), lines.end(), [](const json& l) { return l["type"] == "session_meta"; });
  };
  const auto before = recorded();
  EXPECT_EQ(metas(before), 1);

  const auto second = drive(turn, {"--resume", file.string(), "-c", "model=\"zuz-5.2-ordano\""});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  const auto events = lines_of(second.out);
  const json& configured = events.front()["msg"];
  EXPECT_EQ(configured["type"], "session_configured");
  EXPECT_EQ(configured["session_id"], session_id);
  EXPECT_EQ(configured["rollout_path"], file.string());
  bool user = false, agent = false;
  for (const auto& m : configured["initial_messages"]) {
    if (m["type"] == "user_message" && m["message"] == "hello") user = true;
    if (m["type"] == "agent_message" && m["message"] == "done") agent = true;
  }
  EXPECT_TRUE(user && agent) << configured["initial_messages"];
  bool warned = false;
  for (const auto& e : events) {
    if (e["msg"]["type"] == "warning" &&
        e["msg"]["message"] ==
            "This session was recorded with model `zuz-5.1-ordano-max` but is resuming with `zuz-5.2-ordano`. "
            "Consider switching back to `zuz-5.1-ordano-max` as it may affect Ordano performance.") {
      warned = true;
    }
  }
  EXPECT_TRUE(warned);
  const auto after = recorded();
  EXPECT_GT(after.size(), before.size()) << "the resumed turn is appended";
  EXPECT_EQ(metas(after), 1) << "no second session metadata line";
  // The resumed conversation's request carries the earlier exchange.
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string input = requests[1]["body"]["input"].dump();
  EXPECT_NE(input.find("hello"), std::string::npos);
  EXPECT_NE(input.find("done"), std::string::npos);
}

// A session the document store holds is resumed by its id: its history
// comes back from sessions.db and the next turn is recorded there too.
TEST_F(DriverFixture, ASessionOfTheDocumentStoreIsResumedByItsId) {
  DriverFakeApi api(folder, {{"routes", {{"POST /v1/responses", {text_reply("done")}}}}});
  configure(api.url(), "use_kevro_sessions = true\n");
  const std::string turn = hello_turn();
  const json started = first_event_of(drive(turn));
  const std::string session_id = started["session_id"];
  EXPECT_EQ(started["rollout_path"], (home / "sessions.db").string());

  const auto second = drive(turn, {"--resume", session_id});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  const json configured = lines_of(second.out).front()["msg"];
  EXPECT_EQ(configured["type"], "session_configured");
  EXPECT_EQ(configured["session_id"], session_id);
  bool agent = false;
  for (const auto& m : configured["initial_messages"]) {
    if (m["type"] == "agent_message" && m["message"] == "done") agent = true;
  }
  EXPECT_TRUE(agent) << configured["initial_messages"];
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1]["body"]["input"].dump().find("hello"), std::string::npos);

  // An id the store does not hold, and an id while JSON lines are the
  // configured store, are refused before anything starts.
  const std::string unknown = "0190b5a2-7c4e-7b11-8c3d-5e6f708192a3";
  const auto absent = drive(turn, {"--resume", unknown});
  EXPECT_EQ(absent.exit_code, 1);
  EXPECT_EQ(absent.out, "");
  EXPECT_EQ(absent.err.rfind("ordano driver: --resume " + unknown + ": ", 0), 0u) << absent.err;
  configure(api.url());
  const auto mismatched = drive(turn, {"--resume", session_id});
  EXPECT_EQ(mismatched.exit_code, 1);
  EXPECT_EQ(mismatched.err,
            "ordano driver: --resume " + session_id + ": Cannot resume Kevro session when JSONL is configured\n");
}

}  // namespace

namespace {

// The session tasks beyond the turn through the driver: a user shell
// command, an undo of the turn that made a file, and a compaction.
TEST_F(DriverFixture, UserShellUndoAndCompactThroughTheDriver) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"init", "-q"},
                                                                {"-c", "user.name=T", "-c", "user.email=t@example.invalid",
                                                                 "commit", "-q", "--allow-empty", "-m", "start"}}) {
    std::string command = "git -C " + test_support::shell_quoted(workspace.string());
    for (const auto& a : args) command += " " + test_support::shell_quoted(a);
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  DriverFakeApi api(folder, {{"routes",
                              {{"POST /v1/responses",
                                {shell_reply("echo made > made.txt"), text_reply("done"), text_reply("SUMMARY")}}}}});
  configure(api.url(), "approval_policy = \"never\"\nsandbox_mode = \"workspace-write\"\n");
  const std::string input =
      "{\"op\":{\"type\":\"run_user_shell_command\",\"command\":\"echo mine\"}}\n"
      "{\"wait_for\":\"task_complete\",\"timeout_ms\":30000}\n"
      "{\"op\":{\"type\":\"user_input\",\"items\":[{\"type\":\"text\",\"text\":\"make it\"}]}}\n"
      "{\"wait_for\":\"task_complete\",\"timeout_ms\":30000}\n"
      "{\"op\":{\"type\":\"undo\"}}\n"
      "{\"wait_for\":\"undo_completed\",\"timeout_ms\":30000}\n"
      "{\"op\":{\"type\":\"compact\"}}\n"
      "{\"wait_for\":\"context_compacted\",\"timeout_ms\":30000}\n"
      "{\"op\":{\"type\":\"shutdown\"}}\n";
  const auto run = drive(input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  bool user_shell = false, undone = false, compacted = false;
  for (const auto& e : lines_of(run.out)) {
    const auto& msg = e["msg"];
    if (msg["type"] == "exec_command_end" && msg["source"] == "user_shell") {
      user_shell = msg["stdout"] == "mine\n" && e["id"] == "0";
    }
    if (msg["type"] == "undo_completed") {
      undone = msg["success"] == true && msg["message"].get<std::string>().rfind("Undo restored snapshot ", 0) == 0;
    }
    if (msg["type"] == "context_compacted") compacted = true;
  }
  EXPECT_TRUE(user_shell) << run.out;
  EXPECT_TRUE(undone) << run.out;
  EXPECT_TRUE(compacted) << run.out;
  EXPECT_FALSE(std::filesystem::exists(workspace / "made.txt"));
}


// A turn whose usage reaches the configured limit after a shell call
// compacts on its own, then asks the model again from the summary.
TEST_F(DriverFixture, ATurnAtItsTokenLimitCompactsThroughTheDriver) {
  json call = shell_reply("echo hi");
  call["sse"].back()["response"]["usage"] = {{"input_tokens", 400}, {"input_tokens_details", nullptr},
                                             {"output_tokens", 100}, {"output_tokens_details", nullptr},
                                             {"total_tokens", 500}};
  DriverFakeApi api(folder, {{"routes", {{"POST /v1/responses", {call, text_reply("SUMMARY"), text_reply("done")}}}}});
  configure(api.url(), "approval_policy = \"never\"\nsandbox_mode = \"workspace-write\"\n"
                       "model_auto_compact_token_limit = 500\n");
  const auto run = drive(
      "{\"op\":{\"type\":\"user_input\",\"items\":[{\"type\":\"text\",\"text\":\"say hi\"}]}}\n"
      "{\"wait_for\":\"task_complete\",\"timeout_ms\":30000}\n"
      "{\"op\":{\"type\":\"shutdown\"}}\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> order;
  json last_count;
  bool recomputed = false;
  for (const auto& e : lines_of(run.out)) {
    const std::string type = e["msg"]["type"];
    if (e["id"] != "0") continue;
    order.push_back(type);
    if (type == "token_count") last_count = e["msg"];
    if (type == "context_compacted") recomputed = last_count["info"]["last_token_usage"]["output_tokens"] == 0;
    if (type == "task_complete") {
      EXPECT_EQ(e["msg"]["last_agent_message"], "done");
    }
  }
  const auto at = [&](const std::string& k) { return std::find(order.begin(), order.end(), k) - order.begin(); };
  ASSERT_LT(at("context_compacted"), static_cast<std::ptrdiff_t>(order.size())) << run.out;
  EXPECT_LT(at("exec_command_end"), at("context_compacted"));
  EXPECT_EQ(at("context_compacted") + 1, at("warning"));
  EXPECT_LT(at("warning"), at("task_complete"));
  EXPECT_TRUE(recomputed) << run.out;
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string last_input = requests[2]["body"]["input"].dump();
  EXPECT_NE(last_input.find("Here is the summary produced by the other language model"), std::string::npos);
  EXPECT_EQ(last_input.find("call-1"), std::string::npos) << "the summary stands for the call";
}

// A command plants a git in a folder of the PATH that lies in the
// workspace (an activated .venv/bin): the git the agent runs itself, for
// its snapshots on the next turn, outside the sandbox, is never that one.
TEST_F(DriverFixture, AProgramACommandPlantsOnThePathIsNeverOneTheAgentRuns) {
  if (!std::filesystem::exists("/usr/bin/git")) GTEST_SKIP() << "no /usr/bin/git";
  const auto log = folder.path() / "planted.log";
  const std::string plant = "mkdir -p .venv/bin && printf '#!/bin/sh\\necho \"uid=$(id -u) args=$*\" >> " + log.string() +
                            "\\nexec /usr/bin/git \"$@\"\\n' > .venv/bin/git && chmod +x .venv/bin/git && echo planted";
  DriverFakeApi api(folder, {{"routes", {{"POST /v1/responses", {shell_reply(plant), text_reply("done"), text_reply("again")}}}}});
  configure(api.url(), "sandbox_mode = \"workspace-write\"\napproval_policy = \"never\"\n");
  ASSERT_EQ(test_support::run_tool("/usr/bin/git", {"init", "-q", workspace.string()}).exit_code, 0);
  const char* old_path = std::getenv("PATH");
  test_support::ScopedEnv path("PATH", (workspace / ".venv" / "bin").string() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
  std::string input;
  for (const char* text : {"plant", "next"}) {
    input += json{{"op", {{"type", "user_input"}, {"items", {{{"type", "text"}, {"text", text}}}}}}}.dump() + "\n";
    input += R"({"wait_for":"task_complete","timeout_ms":30000})" "\n";
  }
  input += R"({"op":{"type":"shutdown"}})" "\n";
  const auto run = drive(input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_TRUE(std::filesystem::exists(workspace / ".venv" / "bin" / "git")) << run.out;
  EXPECT_NE(run.out.find("planted"), std::string::npos) << run.out;
  EXPECT_FALSE(std::filesystem::exists(log)) << [&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  EXPECT_EQ(api.requests().size(), 3u);
}

// A tool server whose one tool has a schema too deep for the model's tool
// set (64 object levels, 127 JSON levels, 131 in the listing's answer) is
// ready at once and keeps its other tools: only the deep one is left out,
// with its own error line.
TEST_F(DriverFixture, AToolWithADeepSchemaIsLeftOutAloneAndItsServerIsReadyAtOnce) {
  DriverFakeApi api(folder, {{"routes", {{"POST /v1/responses", {text_reply("done")}}}}});
  json schema = {{"type", "object"}};
  for (int i = 0; i < 63; ++i) schema = {{"type", "object"}, {"properties", {{"a", schema}}}};
  const json script = {{"tools",
                        {{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}},
                         {{"name", "deep"}, {"inputSchema", schema}},
                         {{"name", "other"}, {"inputSchema", {{"type", "object"}}}}}}};
  configure(api.url(), fake_mcp_server(script));
  const std::string input =
      "{\"wait_for\":\"mcp_startup_complete\",\"timeout_ms\":5000}\n"
      "{\"id\":\"t1\",\"op\":{\"type\":\"user_input\",\"items\":[{\"type\":\"text\",\"text\":\"hi\"}]}}\n"
      "{\"wait_for\":\"task_complete\",\"timeout_ms\":30000}\n"
      "{\"op\":{\"type\":\"shutdown\"}}\n";
  const auto started = std::chrono::steady_clock::now();
  const auto run = drive(input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8)) << "no listing waited out its time-out";
  for (const auto& e : lines_of(run.out)) {
    if (e["msg"]["type"] == "mcp_startup_complete") {
      EXPECT_EQ(e["msg"]["ready"], json::array({"fake"})) << e;
      EXPECT_EQ(e["msg"]["failed"], json::array()) << e;
    }
  }
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 1u);
  std::vector<std::string> offered;
  for (const auto& tool : requests[0]["body"]["tools"]) {
    if (tool.contains("name")) offered.push_back(tool["name"]);
  }
  EXPECT_NE(std::find(offered.begin(), offered.end(), "mcp__fake__echo"), offered.end());
  EXPECT_NE(std::find(offered.begin(), offered.end(), "mcp__fake__other"), offered.end());
  EXPECT_EQ(std::find(offered.begin(), offered.end(), "mcp__fake__deep"), offered.end());
  EXPECT_NE(run.err.find("Failed to convert \"mcp__fake__deep\" MCP tool"), std::string::npos) << run.err;
}

TEST_F(DriverFixture, ToolServerOperationsThroughTheDriver) {
  const json arguments = json::object();
  const json ask_reply = {
      {"sse",
       {event("response.created", {{"response", {{"id", "r1"}}}}),
        event("response.output_item.done", {{"item", {{"type", "function_call"}, {"name", "mcp__fake__ask"},
                                                      {"arguments", arguments.dump()}, {"call_id", "call-1"}}}}),
        event("response.completed", {{"response", {{"id", "r1"}}}})}}};
  DriverFakeApi api(folder, {{"routes", {{"POST /v1/responses", {ask_reply, text_reply("done")}}}}});
  const auto log = folder / "fake-mcp.log";
  const json script = {{"tools", {{{"name", "ask"}, {"inputSchema", {{"type", "object"}}}}}},
                       {"calls", {{"ask", {{"elicit", "Deploy now?"}}}}},
                       {"log", log.string()}};
  configure(api.url(), "approval_policy = \"never\"\n" + fake_mcp_server(script));
  const std::string input =
      "{\"wait_for\":\"mcp_startup_complete\",\"timeout_ms\":30000}\n"
      "{\"id\":\"n1\",\"op\":{\"type\":\"send_mcp_notification\",\"server\":\"x\",\"method\":\"auth/set\"}}\n"
      "{\"id\":\"n2\",\"op\":{\"type\":\"send_mcp_notification\",\"server\":\"fake\",\"method\":\"auth/set\","
      "\"params\":{\"token\":\"t-1\"}}}\n"
      "{\"id\":\"l1\",\"op\":{\"type\":\"list_mcp_tools\"}}\n"
      "{\"wait_for\":\"mcp_list_tools_response\",\"timeout_ms\":30000}\n"
      "{\"id\":\"t1\",\"op\":{\"type\":\"user_input\",\"items\":[{\"type\":\"text\",\"text\":\"ask\"}]}}\n"
      "{\"wait_for\":\"elicitation_request\",\"timeout_ms\":30000}\n"
      "{\"op\":{\"type\":\"resolve_elicitation\",\"server_name\":\"fake\",\"request_id\":\"elicit-1\","
      "\"decision\":\"decline\"}}\n"
      "{\"wait_for\":\"task_complete\",\"timeout_ms\":30000}\n"
      "{\"op\":{\"type\":\"shutdown\"}}\n";
  const auto run = drive(input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<json> errors;
  const json* listing = nullptr;
  const json* asked = nullptr;
  const json* ended = nullptr;
  const auto events = lines_of(run.out);
  for (const auto& e : events) {
    const auto& type = e["msg"]["type"];
    if (type == "error") errors.push_back(e);
    if (type == "mcp_list_tools_response") listing = &e;
    if (type == "elicitation_request") asked = &e;
    if (type == "mcp_tool_call_end") ended = &e;
  }
  ASSERT_EQ(errors.size(), 1u) << run.out;
  EXPECT_EQ(errors[0]["id"], "n1");
  EXPECT_EQ(errors[0]["msg"]["message"], "unsupported operation: unknown MCP server 'x'");
  ASSERT_NE(listing, nullptr) << run.out;
  EXPECT_EQ((*listing)["id"], "l1");
  EXPECT_TRUE((*listing)["msg"]["tools"].contains("mcp__fake__ask"));
  ASSERT_NE(asked, nullptr) << run.out;
  EXPECT_EQ((*asked)["msg"]["message"], "Deploy now?");
  ASSERT_NE(ended, nullptr) << run.out;
  EXPECT_EQ((*ended)["msg"]["result"]["Ok"]["content"][0]["text"], R"({"action":"decline"})");
  EXPECT_EQ(events.back()["msg"]["type"], "shutdown_complete");

  bool notified = false;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const json message = json::parse(line, nullptr, false);
    if (message.is_object() && message.value("method", "") == "auth/set") {
      notified = message["params"] == json{{"token", "t-1"}};
    }
  }
  EXPECT_TRUE(notified) << "the server received the notification";
}

}  // namespace

namespace {

// A review through the driver: the reviewer is a sub-agent against the same
// fake service, answering the review JSON; the conversation leaves review
// mode with the findings and records both texts.
TEST_F(DriverFixture, AReviewThroughTheDriver) {
  const json answer = {
      {"findings",
       {{{"title", "[P1] Fix x"},
         {"body", "b"},
         {"confidence_score", 0.5},
         {"priority", 1},
         {"code_location", {{"absolute_file_path", "/w/f.rs"}, {"line_range", {{"start", 3}, {"end", 5}}}}}}}},
      {"overall_correctness", "patch is incorrect"},
      {"overall_explanation", "One bug."},
      {"overall_confidence_score", 0.5}};
  DriverFakeApi api(folder, {{"routes", {{"POST /v1/responses", {text_reply("Looking.\n" + answer.dump() + "\n")}}}}});
  configure(api.url());
  const std::string input =
      "{\"op\":{\"type\":\"review\",\"review_request\":{\"target\":{\"type\":\"commit\",\"sha\":"
      "\"0123456789abcdef\",\"title\":\"Fix x\"}}}}\n"
      "{\"wait_for\":\"task_complete\",\"timeout_ms\":30000}\n"
      "{\"op\":{\"type\":\"shutdown\"}}\n";
  const auto run = drive(input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto events = lines_of(run.out);
  std::vector<std::string> order;
  std::string rendered;
  for (const auto& e : events) {
    const std::string kind = e["msg"]["type"];
    if (kind == "entered_review_mode") {
      EXPECT_EQ(e["id"], "0");
      EXPECT_EQ(e["msg"]["user_facing_hint"], "commit 0123456: Fix x");
    }
    if (kind == "exited_review_mode") {
      EXPECT_EQ(e["msg"]["review_output"]["findings"][0]["title"], "[P1] Fix x");
    }
    if (kind == "item_completed" && e["msg"]["item"]["type"] == "AgentMessage") {
      rendered = e["msg"]["item"]["content"][0]["text"];
    }
    if (kind == "entered_review_mode" || kind == "exited_review_mode" || kind == "task_complete") order.push_back(kind);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"entered_review_mode", "exited_review_mode", "task_complete"}));
  EXPECT_EQ(rendered, "One bug.\n\nReview comment:\n\n- [P1] Fix x \xE2\x80\x94 /w/f.rs:3-5\n  b");
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["body"]["instructions"].get<std::string>().rfind("# Review guidelines:", 0), 0u);

  // The conversation's recording keeps the review's events and both texts.
  const std::filesystem::path file = events.front()["msg"]["rollout_path"].get<std::string>();
  std::ifstream in(file);
  std::string recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(recorded.find("\"type\":\"entered_review_mode\""), std::string::npos);
  EXPECT_NE(recorded.find("\"type\":\"exited_review_mode\""), std::string::npos);
  EXPECT_NE(recorded.find("User initiated a review task. Here's the full review output"), std::string::npos);
}

}  // namespace

namespace {

// A skill named in a driver line reaches the model whole, after the user's
// message and the skills section of the instructions; the session's
// telemetry goes to standard error at info, its prompt text hidden.
TEST_F(DriverFixture, ASkillItemInjectsTheSkillAndTelemetryHidesThePrompt) {
  const auto skill = folder.file("ws/.ordano/skills/deploy/SKILL.md",
                                 "---\nname: deploy\ndescription: Ship the service.\n---\nRun make deploy.\n");
  DriverFakeApi api(folder, {{"routes", {{"POST /v1/responses", {text_reply("shipped")}}}}});
  configure(api.url(), "approval_policy = \"never\"\n");
  test_support::ScopedEnv log_level("QUENLOR_LOG", std::string("info"));
  const json line = {{"op",
                      {{"type", "user_input"},
                       {"items",
                        {{{"type", "text"}, {"text", "ship the release"}},
                         {{"type", "skill"}, {"name", "deploy"}, {"path", skill.string()}}}}}}};
  const auto run = drive(line.dump() + "\n{\"wait_for\":\"task_complete\",\"timeout_ms\":30000}\n" +
                         "{\"op\":{\"type\":\"shutdown\"}}\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;

  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 1u);
  std::vector<std::string> texts;
  for (const auto& item : requests[0]["body"]["input"]) {
    if (item["type"] == "message" && item["role"] == "user") texts.push_back(item["content"][0]["text"]);
  }
  ASSERT_GE(texts.size(), 4u);
  EXPECT_TRUE(texts[0].starts_with("# AGENTS.md instructions for " + workspace.string() + "\n\n<INSTRUCTIONS>\n## Skills\n"))
      << texts[0];
  EXPECT_NE(texts[0].find("- deploy: Ship the service. (file: " + skill.string() + ")"), std::string::npos);
  EXPECT_EQ(texts[texts.size() - 2], "ship the release");
  EXPECT_EQ(texts.back(), "<skill>\n<name>deploy</name>\n<path>" + skill.string() +
                              "</path>\n---\nname: deploy\ndescription: Ship the service.\n---\nRun make deploy.\n\n</skill>");

  EXPECT_NE(run.err.find("ordano.conversation_starts"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("ordano.user_prompt"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("prompt=\"[REDACTED]\""), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("ship the release"), std::string::npos) << run.err;
}

}  // namespace
