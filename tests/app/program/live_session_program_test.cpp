// A paper-live session through the built program: build/fake-bridge as the
// TWS bridge with its simulated account, `quenlor ipc` as a child whose TWS
// provider slot is filled at start-up from the bridge client settings, the
// live-run file under a temporary HOME. The session runs from its start
// through pause, resume and a new allocation; the program is then killed
// (SIGKILL) and started again: the run it left behind places no live
// orders, so the next start settles it Completed, and a new start under the
// same run id begins a fresh paper book, is flattened and dismissed.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/ipc_child.h"
#include "support/tool_run.h"
#include "support/temp_folder.h"
#include "support/quiet_chart_data.h"

namespace live_session_program_test {

using Json = nlohmann::json;
using test_support::ChildProcess;

constexpr const char* kRunId = "prog-paper-1";
// 2026-01-05 14:30 UTC, a Monday, in Unix seconds.
constexpr long kFirstMinute = 1767623400;

// The bridge: its account answers time, accounts and contracts; the first
// real-time bar request is answered by one five-second bar at the start of
// each of ten minutes, 300 ms apart, each closing its minute at once (the
// provider's clock is far past them). Later requests get no bars.
Json bridge_script() {
  Json bars = Json::array();
  for (int i = 0; i < 10; ++i) {
    const double close = 100 + i;
    bars.push_back({{"topic", "ibtws:bars:realtime"},
                    {"json",
                     {{"reqId", "${req_id}"}, {"time", kFirstMinute + 60 * i}, {"open", close}, {"high", close + 1},
                      {"low", close - 1}, {"close", close}, {"volume", 100}}},
                    {"delay_ms", 500 + 300 * i}});
  }
  return {{"bridge", "tws"},
          {"account", {{"id", "DU1"}}},
          {"rules", {{{"on", {{"type", "ReqRealTimeBars"}}}, {"times", 1}, {"publish", bars}}}}};
}

Json start_params() {
  return {{"provider", "tws"},
          {"runId", kRunId},
          {"tickers", {"SYM"}},
          {"timeframe", "1m"},
          {"warmupDays", 0},
          {"allocatedCapital", 1000},
          {"confidenceBaseline",
           {{"recent_window", "2y"},
            {"mean_return", 0.01},
            {"stddev_return", 0.02},
            {"win_rate", 0.55},
            {"max_drawdown", 0.1},
            {"n_trades", 40}}}};
}

// `quenlor ipc` over the test's environment.
struct IpcSession : test_support::IpcChild {
  explicit IpcSession(const std::map<std::string, std::string>& env) : IpcChild(QUENLOR_PROGRAM, env) {}
};

bool of_run(const Json& payload) {
  return payload.value("run_id", payload.value("runId", std::string())) == kRunId;
}

class LiveSessionProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(home / "bridge.json") << bridge_script().dump();
    bridge = std::make_unique<ChildProcess>(
        FAKE_BRIDGE,
        std::vector<std::string>{"--script", (home / "bridge.json").string(), "--log", (home / "bridge.log").string()},
        std::map<std::string, std::string>{});
    const Json ports = Json::parse(bridge->read_line(std::chrono::seconds(10)), nullptr, false);
    ASSERT_TRUE(ports.is_object()) << bridge->error_text();
    env["HOME"] = home.path().string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["QUENLOR_KEYCHAIN"] = "file";
    env["QUENLOR_DATA_URL"] = "http://127.0.0.1:9";
    env["QUENLOR_SYMBOL_INDEX_FILE"] = QUENLOR_SOURCE_DIR "/tests/fixtures/paper/symbol_index.json";
    env["QUENLOR_TWS_HOST"] = "127.0.0.1";
    env["QUENLOR_TWS_PUB_PORT"] = std::to_string(ports["pub_port"].get<int>());
    env["QUENLOR_TWS_CMD_PORT"] = std::to_string(ports["cmd_port"].get<int>());
    env["QUENLOR_TWS_BRIDGE_FILE"] = (home / "no-bridge-file.json").string();
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    for (const auto& [name, value] : chart_data.env()) env[name] = value;
  }
  void TearDown() override {
    if (bridge) {
      ::kill(bridge->pid(), SIGTERM);
      (void)bridge->wait_exit(std::chrono::seconds(10));
    }
  }

  std::vector<Json> bridge_commands() const {
    std::vector<Json> out;
    std::ifstream in(home / "bridge.log");
    for (std::string line; std::getline(in, line);) {
      Json parsed = Json::parse(line, nullptr, false);
      if (!parsed.is_discarded()) out.push_back(parsed);
    }
    return out;
  }

  test_support::TempFolder home;
  test_support::QuietChartData chart_data;
  std::unique_ptr<ChildProcess> bridge;
  std::map<std::string, std::string> env;
};

Json paper_positions(const Json& detail) {
  const Json& runtime = detail["value"]["run_state"]["execution_runtime"];
  return runtime.is_object() && runtime.contains("paper_positions") ? runtime["paper_positions"] : Json();
}

TEST_F(LiveSessionProgram, APaperLiveSessionKilledWithTheProgramIsSettledAtTheNextStart) {
  const Json run = {{"runId", kRunId}};
  Json book;
  {
    IpcSession first(env);
    ASSERT_TRUE(first.ready()) << first.child().error_text();
    const Json started = first.call("live_session_start", {{"scriptSource", "Buy = C > 0; Sell = C < 0;"},
                                                            {"params", start_params()}});
    ASSERT_EQ(started["type"], "resolve") << started.dump() << first.child().error_text();
    EXPECT_EQ(started["value"], Json({{"run_id", kRunId}}));
    ASSERT_TRUE(first.wait_event("live-session-status", [](const Json& p) { return of_run(p) && p["status"] == "running"; }));

    // The bars close minutes: frontiers go out, the entry is filled on the
    // paper venue and the book changes; after the last bar the book stays.
    ASSERT_TRUE(first.wait_event("zir-live-frontier", [](const Json& p) {
      return of_run(p) && p["frontier"] == "2026-01-05T14:39:00Z";
    })) << first.child().error_text();
    EXPECT_EQ(first.count("zir-live-frontier", of_run), 10u);
    EXPECT_GE(first.count("broker-book-updated", of_run), 1u);
    EXPECT_GE(first.count("live-marks", of_run), 10u);

    const Json listed = first.call("live_session_list");
    ASSERT_EQ(listed["value"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["value"][0]["run_id"], kRunId);
    EXPECT_EQ(listed["value"][0]["provider"], "tws");
    EXPECT_EQ(listed["value"][0]["execution_mode"], "PaperLive");

    std::size_t mark = first.events_seen();
    EXPECT_TRUE(first.call("live_session_pause", run)["value"].is_null());
    EXPECT_TRUE(first.wait_event("live-session-status", [](const Json& p) { return of_run(p) && p["status"] == "paused"; }, mark));
    mark = first.events_seen();
    EXPECT_TRUE(first.call("live_session_resume", run)["value"].is_null());
    EXPECT_TRUE(first.wait_event("live-session-status", [](const Json& p) { return of_run(p) && p["status"] == "running"; }, mark));

    const Json refused = first.call("live_session_set_allocation", {{"runId", kRunId}, {"allocatedCapital", 0}});
    EXPECT_EQ(refused["error"], "allocated capital must be a positive amount") << refused.dump();
    mark = first.events_seen();
    EXPECT_TRUE(first.call("live_session_set_allocation", {{"runId", kRunId}, {"allocatedCapital", 1500}})["value"].is_null());
    EXPECT_TRUE(first.wait_event("live-session-status", [](const Json& p) { return of_run(p) && p["status"] == "updated"; }, mark));
    EXPECT_EQ(first.call("live_session_list")["value"][0]["allocated_capital"], 1500.0);
    EXPECT_EQ(first.call("live_session_dismiss", run)["error"], "session is still running; disarm it first");

    // The book as the session left it in the live-run file.
    const Json detail = first.call("live_session_get", run);
    ASSERT_EQ(detail["type"], "resolve") << detail.dump();
    EXPECT_FALSE(detail["value"]["last_frontier"].is_null());
    book = paper_positions(detail);
    ASSERT_TRUE(book.is_array() || book.is_object()) << detail.dump();
    ASSERT_FALSE(book.empty()) << "the entry filled on the paper venue: " << detail.dump();

    ::kill(first.child().pid(), SIGKILL);
    (void)first.child().wait_exit(std::chrono::seconds(10));
  }

  // The next start of the program settles the run the dead process left:
  // a paper-live run has nothing at a broker, so it is wound down and
  // marked Completed (its claim went with the dead process). The call waits
  // for the settling of the start-up, or makes it.
  IpcSession second(env);
  ASSERT_TRUE(second.ready()) << second.child().error_text();
  EXPECT_TRUE(second.call("live_session_list")["value"].empty());
  const Json settled = second.call("live_session_rehydrate");
  ASSERT_EQ(settled["type"], "resolve") << settled.dump();
  for (const Json& report : settled["value"]) EXPECT_EQ(report["recovered"], true) << settled.dump();
  const auto shown = test_support::run_tool(ZIR_PROGRAM, {"live", "runs", "show", kRunId, "--runs-file",
                                                          (home / ".quenlor/runtime/zir-live-runs.json").string()});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(Json::parse(shown.out)["status"], "Completed") << shown.out;

  // A start under the same run id begins a new run: the old book is not
  // taken over.
  const Json restarted = second.call("live_session_start", {{"scriptSource", "Buy = C > 0; Sell = C < 0;"},
                                                             {"params", start_params()}});
  ASSERT_EQ(restarted["type"], "resolve") << restarted.dump() << second.child().error_text();
  const Json fresh = second.call("live_session_get", run);
  ASSERT_EQ(fresh["type"], "resolve") << fresh.dump();
  EXPECT_NE(paper_positions(fresh), book) << fresh.dump();

  std::size_t mark = second.events_seen();
  EXPECT_TRUE(second.call("live_session_flatten", run)["value"].is_null());
  EXPECT_TRUE(second.wait_event("live-session-status", [](const Json& p) { return of_run(p) && p["status"] == "halted"; }, mark));
  // A paper-live flatten sends nothing to the broker.
  for (const Json& command : bridge_commands()) {
    EXPECT_NE(command["command"].value("type", std::string()), "PlaceOrder") << command.dump();
  }
  mark = second.events_seen();
  EXPECT_TRUE(second.call("live_session_dismiss", run)["value"].is_null());
  EXPECT_TRUE(second.wait_event("live-session-status", [](const Json& p) { return of_run(p) && p["status"] == "removed"; }, mark));
  EXPECT_TRUE(second.call("live_session_list")["value"].empty());
  const Json gone = second.call("live_session_get", run);
  EXPECT_EQ(gone["error"], std::string("no live session with run_id=") + kRunId);
  second.child().close_stdin();
  EXPECT_EQ(second.child().wait_exit(std::chrono::seconds(60)), 0) << second.child().error_text();
}

}  // namespace live_session_program_test
