// The agent's UI actions end to end through `quenlor ipc`: a signed-in
// user's conversation (fake-hosted as the sign-in backend, the model faked
// in this process) whose model calls the built zirserve's zir_backtest on
// sample bars; the run is recorded in the conversation, and the UI action
// commands then open its tabs: a portfolio, a chart of its first ticker and
// its report dashboard, saved from the agent's own result and never taken
// for live-eligibility evidence.
#include <gtest/gtest.h>

#include <fstream>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/ipc_child.h"
#include "support/fake_model_server.h"
#include "support/temp_folder.h"

// Named apart: the program tests share unity batches.
namespace workspace_program_testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test_support::ChildProcess;
using test_support::IpcChild;

// A fake hosted process prints the settings that the program is started with, an in-process model
// server plays two scripted replies, and the built program is driven through its ipc commands. The
// order matters: sign in, start a conversation, resume the turn, and wait for
// ordano_task_complete, because enrich_ui_action refuses until a run is recorded. After that each
// enriched call is compared with the arguments of the scripted backtest. The tool call's id,
// call-bt, is the thread to follow: it comes back as the session id and as the report id.
constexpr const char* kWorkspace = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a001";
constexpr const char* kProject = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a002";
// The final newline matters later: the portfolio's zirScript is expected without it.
constexpr const char* kScript = "Buy = Cross(C, MA(C, 10));\nSell = Cross(MA(C, 10), C);\n";

// Builds a whole home folder and environment for one run of the program. SetUp fills env but
// starts only the hosted fake, so a test can still add model routes before it starts the program
// itself.
class WorkspaceProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // This child has to run first, because its output supplies part of the environment. It prints
    // its base URL on one line and then the export lines read by the loop below.
    hosted = std::make_unique<ChildProcess>(QUENLOR_FAKE_HOSTED, std::vector<std::string>{},
                                            std::map<std::string, std::string>{});
    const std::string base = hosted->read_line(std::chrono::seconds(10));
    ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;
    // Exactly eleven settings are taken. With fewer, the next read is no export line and the
    // assertion stops the set-up; a twelfth would never reach env, so this count has to follow the
    // fake's output.
    for (int i = 0; i < 11; ++i) {
      const std::string line = hosted->read_line(std::chrono::seconds(10));
      const auto eq = line.find('=');
      ASSERT_EQ(line.rfind("export ", 0), 0u) << line;
      // The value stands between one-character quotes and is taken as it is, with no unescaping.
      // For export A='xy' the size is 13 and eq is 8: the name is substr(7, 1), A, and the value
      // is substr(10, 2), xy.
      env[line.substr(7, eq - 7)] = line.substr(eq + 2, line.size() - eq - 3);
    }
    // These assignments follow the loop, so they win over a setting of the same name printed by
    // the fake. HOME in the temporary folder keeps the program's ~/.quenlor apart from the
    // developer's own.
    env["HOME"] = home.path().string();
    env["QUENLOR_KEYCHAIN"] = "file";
    // The base URL already carries /v1, which is why the chat route in the test is POST
    // /v1/chat/completions.
    env["QUENLOR_BASE_URL"] = model.url("/v1");
    // The tool server's sign-in check goes to a profile endpoint here,
    // which answers every check.
    env["QUENLOR_PROFILE_URL"] = model.url("/v1/benchmark/profile");
    model.route("GET /v1/benchmark/profile", {{{"status", 200}, {"body", nlohmann::json::object()}}});
    // getenv gives null for an unset variable, and a std::string must not be built from null, so
    // PATH is left out in that case.
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    // The sample symbol index as the user's own, and the sample bars where
    // the tool server may read them: under ~/.quenlor.
    fs::create_directories(home.path() / ".quenlor");
    fs::copy_file(fs::path(QUENLOR_SOURCE_DIR) / "data" / "reference" / "symbol_search_index.json",
                  home.path() / ".quenlor" / "symbol_search_index.json");
    // The bars lie as 1_day/ACME.csv and so on below market(), the folder that the backtest names
    // as its data_dir.
    const fs::path bars = market() / "1_day";
    fs::create_directories(bars);
    for (const char* ticker : {"ACME", "BOLT", "NOVA"}) {
      fs::copy_file(fs::path(QUENLOR_SOURCE_DIR) / "data" / "market" / "1_day" / (std::string(ticker) + ".csv"),
                    bars / (std::string(ticker) + ".csv"));
    }
  }
  fs::path market() const { return home.path() / ".quenlor" / "market"; }
  // This folder need not exist after a run; the test's last check accepts a missing one as well as
  // an empty one.
  fs::path evidence() const { return home.path() / ".quenlor" / "zir_data" / "backtests"; }

  // Members are destroyed in reverse order, so the hosted child goes before the model server and
  // the temporary folder goes last.
  test_support::TempFolder home;
  quenlor::testing::FakeModelServer model;
  std::unique_ptr<ChildProcess> hosted;
  std::map<std::string, std::string> env;
};

// One long scenario, since each step needs the state left by the one before: refusals first, then
// the run, then the three tabs, then finding a tab again.
TEST_F(WorkspaceProgram, AnAgentsBacktestOpensItsTabs) {
  // The arguments the scripted model passes to the tool. Title, tickers, dates and provider are
  // expected again in the tabs, so a change here has to be carried into the checks below.
  const Json backtest = {{"script", kScript},
                         {"title", "Crossing"},
                         {"tickers", {"ACME", "BOLT", "NOVA"}},
                         {"start_date", "2020-01-02"},
                         {"end_date", "2022-12-30"},
                         {"provider", "csv"},
                         {"data_dir", market().string()}};
  // The first reply asks for the tool under the id call-bt; the second is for the request that
  // follows the tool's result and ends the turn with plain text.
  model.route("POST /v1/chat/completions",
              {quenlor::testing::chat_tool_call_reply("mcp__zir__zir_backtest", backtest, "call-bt"),
               quenlor::testing::chat_chunks_reply({"Backtested."}, true)});
  IpcChild ipc(QUENLOR_PROGRAM, env);
  ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();
  // Uses EXPECT because gtest's fatal assertions need a function returning void. A refusal is
  // therefore reported with the program's error text, but does not stop the test here.
  const auto value = [&](const std::string& command, const Json& args) {
    const Json answer = ipc.call(command, args);
    EXPECT_EQ(answer["type"], "resolve") << command << ": " << answer.dump() << "\n"
                                         << ipc.child().error_text().substr(0, 6000);
    return answer["value"];
  };
  // The agent events seen, for a failure's message.
  const auto agent_events = [&] {
    std::string out;
    // The predicate answers false for every event: count serves only to visit them, and its result
    // is dropped.
    ipc.count("agent_session_event", [&](const Json& p) {
      out += p["event"].get<std::string>() + " " + p["payload"].dump().substr(0, 600) + "\n";
      return false;
    });
    return out;
  };
  ASSERT_EQ(ipc.call("auth_send_otp_email", {{"email", "ann@example.com"}})["type"], "resolve");
  ASSERT_EQ(ipc.call("auth_verify_otp_email", {{"email", "ann@example.com"}, {"token", "123456"}})["type"], "resolve");
  // Before any conversation there is nothing to enrich.
  EXPECT_EQ(ipc.call("enrich_ui_action", {{"toolName", "focus_tab"}, {"params", Json::object()}})["error"],
            "No active conversation");
  const std::string conversation =
      value("start_agent_conversation", {{"workspaceId", kWorkspace}, {"projectId", kProject}});
  // Now the conversation is found but holds no run, so the refusal differs from the one above.
  EXPECT_EQ(ipc.call("enrich_ui_action", {{"toolName", "focus_tab"}, {"params", Json::object()}})["error"],
            "No recent ZIR context. Run /backtest, /scan, or /explore first.");
  // A resolved reply is not taken as the end of the turn; the completion event is awaited for up
  // to 120 seconds.
  ASSERT_EQ(ipc.call("resume_agent_turn", {{"conversationId", conversation}})["type"], "resolve");
  ASSERT_TRUE(ipc.wait_event("agent_session_event", [](const Json& p) {
    return p["event"] == "ordano_task_complete";
  }, 0, std::chrono::seconds(120))) << ipc.child().error_text();

  const Json available = value("get_ui_action_availability", {{"conversationId", conversation}});
  // gtest evaluates the streamed message only on failure, so the log files and the model's
  // requests are not read in a passing run.
  ASSERT_EQ(available["hasZirContext"], true) << available.dump() << "\n"
                                              << agent_events() << "\n"
                                              << ipc.child().error_text().substr(0, 8000) << "\n"
                                              << [&] {
                                                   std::string out;
                                                   for (const auto& e : fs::recursive_directory_iterator(home.path())) {
                                                     const std::string name = e.path().filename().string();
                                                     if (name.rfind("quenlor_backend", 0) == 0 || name.rfind("zir_mcp", 0) == 0) {
                                                       std::ifstream in(e.path());
                                                       const std::string text((std::istreambuf_iterator<char>(in)), {});
                                                       // Only the tail of a log is kept: with 6500
                                                       // characters the text starts at offset 500.
                                                       out += "--- " + name + "\n" + text.substr(text.size() > 6000 ? text.size() - 6000 : 0) + "\n";
                                                     }
                                                   }
                                                   for (const auto& r : model.request_log()) {
                                                     out += r.dump().substr(0, 1500) + "\n";
                                                     // What a follow-up carries past the opening.
                                                     const std::string whole = r.dump();
                                                     if (whole.size() > 1500) out += "... " + whole.substr(whole.size() - 1500) + "\n";
                                                   }
                                                   return out;
                                                 }();
  EXPECT_EQ(available["zirRunType"], "backtest");
  ASSERT_EQ(available["suggestedActions"].size(), 2u);
  // The suggestion adds Strategy to the backtest's title, while the portfolio tab below is named
  // plain Crossing.
  EXPECT_EQ(available["suggestedActions"][1]["params"]["title"], "Crossing Strategy");

  // Names the conversation explicitly, unlike the two refused calls above, which left it out.
  const auto enrich = [&](const std::string& tool, Json params) {
    return value("enrich_ui_action", {{"toolName", tool}, {"params", std::move(params)}, {"conversationId", conversation}});
  };
  const Json portfolio = enrich("visualize_results", {{"view_type", "portfolio"}})["calls"][0]["parameters"];
  EXPECT_EQ(portfolio["component"], "portfolio-chart");
  EXPECT_EQ(portfolio["name"], "Crossing");
  EXPECT_EQ(portfolio["config"]["zirSession"]["sessionId"], "call-bt");
  EXPECT_EQ(portfolio["config"]["zirSession"]["zirScript"], std::string(kScript, std::strlen(kScript) - 1));  // trimmed
  EXPECT_EQ(portfolio["config"]["dataSourceConfig"]["tickers"], Json({"ACME", "BOLT", "NOVA"}));
  EXPECT_EQ(portfolio["config"]["workspace"], kWorkspace);

  // No parameters are given, so contract, provider and dates must all come from the recorded run;
  // ACME is the first of its three tickers.
  const Json chart = enrich("open_chart", Json::object())["calls"][0]["parameters"];
  EXPECT_EQ(chart["component"], "grafyn");
  EXPECT_EQ(chart["config"]["contract"], "ACME");
  EXPECT_EQ(chart["config"]["provider"], "csv");
  EXPECT_EQ(chart["config"]["dateRange"], Json({{"start", "2020-01-02"}, {"end", "2022-12-30"}}));

  const Json report = enrich("show_dashboard", Json::object())["calls"][0]["parameters"];
  EXPECT_EQ(report["component"], "zir-analysis");
  EXPECT_EQ(report["config"]["historicalReportId"], "call-bt");
  // A reference into report, which therefore has to stay alive until the last dashboard check.
  const Json& dashboard = report["config"]["cachedDashboardData"];
  EXPECT_EQ(dashboard["saved_report"], Json({{"id", "call-bt"}, {"scope", {{"workspace", kWorkspace}, {"project", kProject}}}}))
      << dashboard.dump().substr(0, 2000);
  EXPECT_EQ(dashboard["chart_data"].size(), 6u);

  // The tabs are the conversation's now: the portfolio is found again.
  const Json focused = enrich("focus_tab", {{"tab_type", "portfolio"}});
  // The test itself never reports a tab as opened, so the equal id shows that the enrich call
  // alone was enough to record it.
  EXPECT_EQ(focused["calls"][0]["parameters"]["tabId"], portfolio["id"]);
  // Closing the input ends the program. Waiting for its exit before looking at the evidence folder
  // means that a file written during shutdown would be noticed too.
  ipc.child().close_stdin();
  EXPECT_EQ(ipc.child().wait_exit(std::chrono::seconds(60)), 0) << ipc.child().error_text();
  // The agent's result was never written as live-eligibility evidence.
  EXPECT_FALSE(fs::exists(evidence()) && !fs::is_empty(evidence()));
}

}  // namespace workspace_program_testing
