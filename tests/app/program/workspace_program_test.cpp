// The agent's UI actions end to end through `quenlor ipc`: a signed-in
// user's conversation (fake-hosted as the sign-in backend, the model faked
// in this process) whose model calls the built zirserve's zir_backtest on
// sample bars; the run is recorded in the conversation, and the UI action
// commands then open its tabs: a portfolio, a chart of its first ticker and
// its report dashboard, saved from the agent's own result and never taken
// for live-eligibility evidence.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/fake_model_server.h"
#include "support/temp_folder.h"

// Named apart: the program tests share unity batches.
namespace workspace_program_testing {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::ChildProcess;

constexpr const char* kWorkspace = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a001";
constexpr const char* kProject = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a002";
constexpr const char* kScript = "Buy = Cross(C, MA(C, 10));\nSell = Cross(MA(C, 10), C);\n";

// `quenlor ipc` a call at a time, so that later calls use earlier answers.
class Ipc {
 public:
  explicit Ipc(const std::map<std::string, std::string>& env) : child_(QUENLOR_PROGRAM, {"ipc"}, env) {}
  Json call(const std::string& command, Json args = Json::object()) {
    const int id = ++next_;
    child_.send(Json{{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump() + "\n");
    for (;;) {
      const Json line = read();
      if (line.is_null()) return Json{{"type", "reject"}, {"error", "no answer"}};
      if ((line["type"] == "resolve" || line["type"] == "reject") && line["id"] == id) return line;
    }
  }
  Json value(const std::string& command, Json args = Json::object()) {
    Json answer = call(command, std::move(args));
    EXPECT_EQ(answer["type"], "resolve") << command << ": " << answer.dump() << "\n" << child_.error_text().substr(0, 6000);
    return answer["value"];
  }
  // Reads on until an "agent_session_event" whose "event" is `name`.
  bool wait_agent_event(const std::string& name) {
    for (std::size_t i = 0;; ++i) {
      if (i >= lines_.size() && read().is_null()) return false;
      const Json& line = lines_[i];
      if (line["type"] == "event" && line["event"] == "agent_session_event" && line["payload"]["event"] == name) {
        return true;
      }
    }
  }
  // The agent events read so far, for a failure's message.
  std::string agent_events() const {
    std::string out;
    for (const Json& line : lines_) {
      if (line["type"] == "event" && line["event"] == "agent_session_event") {
        out += line["payload"]["event"].get<std::string>() + " " + line["payload"]["payload"].dump().substr(0, 600) + "\n";
      }
    }
    return out;
  }
  int finish() {
    child_.close_stdin();
    while (!read().is_null()) {
    }
    return child_.wait_exit(std::chrono::seconds(60)).value_or(-1);
  }
  const std::string& errors() { return child_.error_text(); }

 private:
  Json read() {
    const std::string line = child_.read_line(std::chrono::seconds(120));
    if (line == "<eof>" || line == "<timeout>") return nullptr;
    lines_.push_back(Json::parse(line));
    return lines_.back();
  }
  ChildProcess child_;
  std::vector<Json> lines_;
  int next_ = 0;
};

class WorkspaceProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    hosted = std::make_unique<ChildProcess>(QUENLOR_FAKE_HOSTED, std::vector<std::string>{},
                                            std::map<std::string, std::string>{});
    const std::string base = hosted->read_line(std::chrono::seconds(10));
    ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;
    for (int i = 0; i < 11; ++i) {
      const std::string line = hosted->read_line(std::chrono::seconds(10));
      const auto eq = line.find('=');
      ASSERT_EQ(line.rfind("export ", 0), 0u) << line;
      env[line.substr(7, eq - 7)] = line.substr(eq + 2, line.size() - eq - 3);
    }
    env["HOME"] = home.path().string();
    env["QUENLOR_KEYCHAIN"] = "file";
    env["QUENLOR_BASE_URL"] = model.url("/v1");
    // The tool server's sign-in check goes to a profile endpoint here,
    // which answers every check.
    env["QUENLOR_PROFILE_URL"] = model.url("/v1/benchmark/profile");
    model.route("GET /v1/benchmark/profile", {{{"status", 200}, {"body", nlohmann::json::object()}}});
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    // The sample symbol index as the user's own, and the sample bars where
    // the tool server may read them: under ~/.quenlor.
    fs::create_directories(home.path() / ".quenlor");
    fs::copy_file(fs::path(QUENLOR_SOURCE_DIR) / "data" / "reference" / "symbol_search_index.json",
                  home.path() / ".quenlor" / "symbol_search_index.json");
    const fs::path bars = market() / "1_day";
    fs::create_directories(bars);
    for (const char* ticker : {"ACME", "BOLT", "NOVA"}) {
      fs::copy_file(fs::path(QUENLOR_SOURCE_DIR) / "data" / "market" / "1_day" / (std::string(ticker) + ".csv"),
                    bars / (std::string(ticker) + ".csv"));
    }
  }
  fs::path market() const { return home.path() / ".quenlor" / "market"; }
  fs::path evidence() const { return home.path() / ".quenlor" / "zir_data" / "backtests"; }

  test_support::TempFolder home;
  quenlor::testing::FakeModelServer model;
  std::unique_ptr<ChildProcess> hosted;
  std::map<std::string, std::string> env;
};

TEST_F(WorkspaceProgram, AnAgentsBacktestOpensItsTabs) {
  const Json backtest = {{"script", kScript},
                         {"title", "Crossing"},
                         {"tickers", {"ACME", "BOLT", "NOVA"}},
                         {"start_date", "2020-01-02"},
                         {"end_date", "2022-12-30"},
                         {"provider", "csv"},
                         {"data_dir", market().string()}};
  model.route("POST /v1/chat/completions",
              {quenlor::testing::chat_tool_call_reply("mcp__zir__zir_backtest", backtest, "call-bt"),
               quenlor::testing::chat_chunks_reply({"Backtested."}, true)});
  Ipc ipc(env);
  ASSERT_EQ(ipc.call("auth_send_otp_email", {{"email", "ann@example.com"}})["type"], "resolve");
  ASSERT_EQ(ipc.call("auth_verify_otp_email", {{"email", "ann@example.com"}, {"token", "123456"}})["type"], "resolve");
  // Before any conversation there is nothing to enrich.
  EXPECT_EQ(ipc.call("enrich_ui_action", {{"toolName", "focus_tab"}, {"params", Json::object()}})["error"],
            "No active conversation");
  const std::string conversation =
      ipc.value("start_agent_conversation", {{"workspaceId", kWorkspace}, {"projectId", kProject}});
  EXPECT_EQ(ipc.call("enrich_ui_action", {{"toolName", "focus_tab"}, {"params", Json::object()}})["error"],
            "No recent ZIR context. Run /backtest, /scan, or /explore first.");
  ASSERT_EQ(ipc.call("resume_agent_turn", {{"conversationId", conversation}})["type"], "resolve");
  ASSERT_TRUE(ipc.wait_agent_event("ordano_task_complete")) << ipc.errors();

  const Json available = ipc.value("get_ui_action_availability", {{"conversationId", conversation}});
  ASSERT_EQ(available["hasZirContext"], true) << available.dump() << "\n" << ipc.agent_events();
  EXPECT_EQ(available["zirRunType"], "backtest");
  ASSERT_EQ(available["suggestedActions"].size(), 2u);
  EXPECT_EQ(available["suggestedActions"][1]["params"]["title"], "Crossing Strategy");

  const auto enrich = [&](const std::string& tool, Json params) {
    return ipc.value("enrich_ui_action", {{"toolName", tool}, {"params", std::move(params)}, {"conversationId", conversation}});
  };
  const Json portfolio = enrich("visualize_results", {{"view_type", "portfolio"}})["calls"][0]["parameters"];
  EXPECT_EQ(portfolio["component"], "portfolio-chart");
  EXPECT_EQ(portfolio["name"], "Crossing");
  EXPECT_EQ(portfolio["config"]["zirSession"]["sessionId"], "call-bt");
  EXPECT_EQ(portfolio["config"]["zirSession"]["zirScript"], std::string(kScript, std::strlen(kScript) - 1));  // trimmed
  EXPECT_EQ(portfolio["config"]["dataSourceConfig"]["tickers"], Json({"ACME", "BOLT", "NOVA"}));
  EXPECT_EQ(portfolio["config"]["workspace"], kWorkspace);

  const Json chart = enrich("open_chart", Json::object())["calls"][0]["parameters"];
  EXPECT_EQ(chart["component"], "grafyn");
  EXPECT_EQ(chart["config"]["contract"], "ACME");
  EXPECT_EQ(chart["config"]["provider"], "csv");
  EXPECT_EQ(chart["config"]["dateRange"], Json({{"start", "2020-01-02"}, {"end", "2022-12-30"}}));

  const Json report = enrich("show_dashboard", Json::object())["calls"][0]["parameters"];
  EXPECT_EQ(report["component"], "zir-analysis");
  EXPECT_EQ(report["config"]["historicalReportId"], "call-bt");
  const Json& dashboard = report["config"]["cachedDashboardData"];
  EXPECT_EQ(dashboard["saved_report"], Json({{"id", "call-bt"}, {"scope", {{"workspace", kWorkspace}, {"project", kProject}}}}))
      << dashboard.dump().substr(0, 2000);
  EXPECT_EQ(dashboard["chart_data"].size(), 6u);

  // The tabs are the conversation's now: the portfolio is found again.
  const Json focused = enrich("focus_tab", {{"tab_type", "portfolio"}});
  EXPECT_EQ(focused["calls"][0]["parameters"]["tabId"], portfolio["id"]);
  EXPECT_EQ(ipc.finish(), 0) << ipc.errors();
  // The agent's result was never written as live-eligibility evidence.
  EXPECT_FALSE(fs::exists(evidence()) && !fs::is_empty(evidence()));
}

}  // namespace workspace_program_testing
