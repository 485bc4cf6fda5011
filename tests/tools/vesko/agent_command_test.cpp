// build/vesko agent and template end to end: settings and their agent-core
// configuration over a temporary agent home, the working folder, errors, the
// message queue, retry delays and prompt template references.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

using nlohmann::json;
using test_support::ToolRun;

ToolRun agent_tool(const std::vector<std::string>& args, const std::string* input = nullptr) {
  return test_support::run_tool(VESKO_TOOL, args, input);
}

json agent_line(const ToolRun& run) {
  const json parsed = json::parse(run.out, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << run.out << run.err;
  return parsed;
}

TEST(VeskoAgentCommand, SettingsProfilesAndTheirConfiguration) {
  const json defaults = agent_line(agent_tool({"agent", "defaults"}));
  EXPECT_EQ(defaults["model"], "zuz-5");
  EXPECT_EQ(defaults["role"], "worker");
  EXPECT_EQ(defaults["approval_policy"], "on-request");
  EXPECT_EQ(defaults["interrupt_grace_ms"], 200);
  const json workspace = agent_line(agent_tool({"agent", "profile", "workspace", "w", "p", "2025-03-05"}));
  EXPECT_EQ(workspace["instructions"],
            R"(@@quenlor-template:agent/workspace_system {"workspace_id":"w","project_id":"p","today":"2025-03-05"})");
  EXPECT_EQ(workspace["skills"].size(), 9u);
  EXPECT_EQ(agent_line(agent_tool({"agent", "profile", "coordinator", "m", "i"}))["role"], "coordinator");

  test_support::TempFolder home;
  std::ofstream(home.path() / "config.toml") << "model_context_window = 999\n[mcp_servers.files]\ncommand = \"echo\"\n";
  const std::string settings = R"({"agent_home":")" + home.path().string() +
                               R"(","skills":["a","b"],"base_url":"  svc/api/ ","enable_align_tickers_tool":true,)"
                               R"("tool_call_budget":{"admitted_tools":null,"call_limit":4}})";
  const ToolRun run = agent_tool({"agent", "config"}, &settings);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json config = agent_line(run);
  EXPECT_EQ(config["model"], "zuz-5");
  EXPECT_EQ(config["model_provider_id"], "quenlor");
  EXPECT_EQ(config["model_provider"]["base_url"], "svc/api/v1");
  EXPECT_EQ(config["model_provider"]["http_headers"]["X-Quenlor-Skills"], "a,b");
  EXPECT_EQ(config["model_context_window"], 999);
  EXPECT_EQ(config["mcp_servers"], json::object());
  EXPECT_EQ(config["external_tool_names"], json::parse(R"(["zir_align_tickers"])"));
  EXPECT_EQ(config["tool_call_budget"], json::parse(R"({"admitted_tools":null,"call_limit":4})"));

  const std::string under_file = R"({"agent_home":")" + (home.path() / "config.toml" / "x").string() + "\"}";
  const ToolRun failed = agent_tool({"agent", "config"}, &under_file);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(agent_line(failed)["error"]["message"].get<std::string>().rfind("Agent configuration error: ", 0), 0u);
  const std::string unknown = R"({"modle":"x"})";
  EXPECT_EQ(agent_line(agent_tool({"agent", "config"}, &unknown))["error"]["message"], "unknown field `modle`");

  const std::string relative = R"({"working_directory":"rel"})";
  EXPECT_EQ(agent_line(agent_tool({"agent", "workdir"}, &relative))["path"], "rel");
}

TEST(VeskoAgentCommand, ErrorShowsTextsStatusAndRetryClass) {
  struct Case {
    std::vector<std::string> args;
    std::string display;
    json status;
    bool transient;
  };
  const Case cases[] = {
      {{"agent", "error", "interrupt-timeout", "--secs", "5"}, "Interruption timeout after 5s", nullptr, false},
      {{"agent", "error", "task-execution", "boom"}, "Task execution error: boom", nullptr, false},
      {{"agent", "error", "core-unexpected-status", "gone", "--status", "404"},
       "unexpected status 404 Not Found: gone", 404, false},
      {{"agent", "error", "core-unexpected-status", "busy", "--status", "429"},
       "unexpected status 429 Too Many Requests: busy", 429, true},
      {{"agent", "error", "vesko-other-error", "x"}, "Error in Kestrune: x", nullptr, false},
  };
  for (const auto& c : cases) {
    const ToolRun run = agent_tool(c.args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json out = agent_line(run);
    EXPECT_EQ(out["display"], c.display);
    EXPECT_EQ(out["http_status"], c.status);
    EXPECT_EQ(out["transient"], c.transient);
  }
  const json timeout = agent_line(agent_tool({"agent", "error", "interrupt-timeout", "--secs", "5"}));
  EXPECT_EQ(timeout["user_message"], "Interruption requested, but the agent did not stop within 5s.");
  EXPECT_EQ(agent_line(agent_tool({"agent", "error", "core-sandbox", "denied: /etc/x"}))["user_message"],
            "denied: /etc/x")
      << "a denied command shows its output";
  EXPECT_EQ(agent_line(agent_tool({"agent", "error", "core-context-window-exceeded"}))["recovery_hint"],
            "Start a new conversation or clear earlier history to reduce context size.");
  EXPECT_EQ(agent_tool({"agent", "error", "core-no-such"}).exit_code, 2);
}

TEST(VeskoAgentCommand, QueueAnswersEachRequestLine) {
  std::string input;
  for (int i = 0; i < 10; ++i) input += R"({"enqueue":"m)" + std::to_string(i) + R"("})" "\n";
  input += R"({"enqueue":"late","priority":"high"})" "\n";
  input += R"({"promote":"m9"})" "\n" R"({"dequeue":true})" "\n";
  const ToolRun run = agent_tool({"agent", "queue"}, &input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<json> lines;
  std::size_t at = 0;
  while (at < run.out.size()) {
    const std::size_t end = run.out.find('\n', at);
    lines.push_back(json::parse(run.out.substr(at, end - at)));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[10]["error"], "Task execution error: Message queue is full (max: 10)");
  EXPECT_EQ(lines[11]["promoted"], true);
  EXPECT_EQ(lines[12]["content"], "m9");
  const std::string bad = "{\"push\":1}\n";
  EXPECT_EQ(agent_tool({"agent", "queue"}, &bad).exit_code, 1);
}

TEST(VeskoAgentCommand, DelaysAndTemplates) {
  EXPECT_EQ(agent_line(agent_tool({"agent", "delays", "--jitter", "0", "0", "1", "2", "3", "6", "40"}))["delays_ms"],
            json::parse("[1000,1000,2000,4000,32000,32000]"));
  EXPECT_EQ(agent_line(agent_tool({"agent", "delays", "--base", "1", "--max", "10", "--jitter", "0", "4"}))["delays_ms"],
            json::parse("[8]"));
  EXPECT_EQ(agent_tool({"agent", "delays"}).exit_code, 2);
  EXPECT_EQ(agent_line(agent_tool({"template", "x"}))["reference"], "@@quenlor-template:x {}");
  EXPECT_EQ(agent_line(agent_tool({"template", "agent/t", R"({"b":1,"a":"x y"})"}))["reference"],
            "@@quenlor-template:agent/t {\"b\":1,\"a\":\"x y\"}");
  EXPECT_EQ(agent_tool({"template", "x", "{"}).exit_code, 1);
}

}  // namespace
