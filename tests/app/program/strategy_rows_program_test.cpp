// The strategy views' rows through the built program: fake-hosted as the
// sign-in backend and data service (the tree's ACME and BOLT daily bars),
// `quenlor ipc` signed in with a private home. An exploration is answered,
// its table served, found available and drawn by the reference viewer; a
// backtest's chart images come back with its cached dashboard; the
// library's indicators are listed. Over build/fake-bridge, a bounded live
// run with live orders stops at the live-session gate before any feed or
// order, one on the paper venue runs, and a run's time limit is at least a
// second.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/ipc_child.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test_support::ChildProcess;
using test_support::IpcChild;
using ::testing::HasSubstr;

// Both columns the script adds must come back in the exploration's table, next to Ticker and Date,
// which it does not add.
constexpr const char* kCloses = "AddColumn(C, \"Close\", 1.2);\nAddColumn(V, \"Volume\", 1.0);";
// The backtest and the later cache lookup are both given this text with kParams, so the cached
// dashboard is found by script and settings rather than by a runtime id.
constexpr const char* kCross = "Buy = Cross(C, MA(C, 10));\nSell = Cross(MA(C, 10), C);";

// Two tickers, because the exploration is expected to answer one row for each: the row count of 2
// checked below follows from this list.
const Json kParams = Json::parse(
    R"({"tickers":["ACME","BOLT"],"dateRange":{"start":"2024-06-01","end":"2024-12-31"},"timeframe":"1d"})");

// Reads the command's standard output to its end in pieces of up to 4096 bytes. A pipe that cannot
// be opened gives an empty string and the exit status is dropped, so callers judge a command by
// its text alone.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Starts the fake host, takes the program's settings from its output, then starts the program and
// signs in, so a test body begins with a signed-in user. The order is fixed: the addresses are
// known only once the host has printed them.
class StrategyRowsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    hosted_ = std::make_unique<ChildProcess>(QUENLOR_FAKE_HOSTED, std::vector<std::string>{},
                                             std::map<std::string, std::string>{});
    // The port is not known beforehand, so only the start of the address is compared; rfind with
    // position 0 is a prefix test. The failure text adds what the host wrote on its error stream.
    const std::string base = hosted_->read_line(std::chrono::seconds(10));
    ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base << hosted_->error_text();
    // The loop ends at a known last name instead of waiting for the output to end, since the host
    // keeps running. Any line that is no export line, such as a timed-out read, fails the test
    // here.
    for (;;) {
      const std::string line = hosted_->read_line(std::chrono::seconds(10));
      ASSERT_EQ(line.rfind("export ", 0), 0u) << line;
      const auto eq = line.find('=');
      // The name starts after the 7 characters of "export ", and the value loses one quote at each
      // end. For export A='b' the size is 12 and eq is 8: the name is one character at 7, the
      // value 12 - 8 - 3 = 1 character at 10.
      const std::string name = line.substr(7, eq - 7);
      env_[name] = line.substr(eq + 2, line.size() - eq - 3);
      if (name == "QUENLOR_CRON_BASE_URL") break;
    }
    // Set after the host's exports, so these win over an exported setting of the same name. Home
    // and data folder both lie in the test's temporary folder, which keeps the user's own files
    // out of the run.
    env_["HOME"] = home_.path().string();
    env_["XDG_DATA_HOME"] = (home_ / "data").string();
    env_["QUENLOR_KEYCHAIN"] = "file";
    env_["QUENLOR_LOG"] = "warn";
    if (const char* path = std::getenv("PATH")) env_["PATH"] = path;
    ipc_ = std::make_unique<IpcChild>(QUENLOR_PROGRAM, env_);
    ASSERT_TRUE(ipc_->ready()) << ipc_->child().error_text();
    // The code must be requested before it is verified. A fatal failure in SetUp also keeps the
    // test body from running, so no test goes on with a signed-out program.
    ASSERT_EQ(ipc_->call("auth_send_otp_email", {{"email", "ann@example.com"}})["type"], "resolve");
    const Json verified = ipc_->call("auth_verify_otp_email", {{"email", "ann@example.com"}, {"token", "123456"}});
    ASSERT_EQ(verified["type"], "resolve") << verified.dump() << ipc_->child().error_text();
  }

  // The value of a call that must resolve.
  Json value_of(const std::string& command, const Json& args = Json::object()) {
    const Json answer = ipc_->call(command, args, std::chrono::seconds(120));
    EXPECT_EQ(answer["type"], "resolve") << command << ": " << answer.dump() << ipc_->child().error_text();
    // A rejection has already failed the test above; the null returned lets the body go on without
    // reading a value that is not there.
    return answer["type"] == "resolve" ? answer["value"] : Json();
  }
  // The JSON text a row answers (a JSON string), parsed.
  Json text_of(const std::string& command, const Json& args = Json::object()) {
    // Two layers of JSON: the call's value is a string, and that string is itself a document. A
    // value of another kind is reported and becomes null instead of reaching the parser.
    const Json value = value_of(command, args);
    EXPECT_TRUE(value.is_string()) << command << ": " << value.dump();
    return value.is_string() ? Json::parse(value.get<std::string>()) : Json();
  }

  // Members are destroyed in reverse order, so the program's handle goes before the host's, and
  // the folder both may use goes last.
  test_support::TempFolder home_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<ChildProcess> hosted_;
  std::unique_ptr<IpcChild> ipc_;
};

TEST_F(StrategyRowsProgram, AnExplorationIsAnsweredServedAndDrawn) {
  const Json dashboard = text_of("run_zir_explore", {{"scriptSource", kCloses}, {"params", kParams}});
  const std::string rid = dashboard["config"]["id"];
  ASSERT_EQ(rid.rfind("rt-", 0), 0u) << dashboard.dump();
  // The ids are built from the runtime id: with rt-1 the dataset is ds-rt-1-explore and the chart
  // asked for below is explorer-rt-1-1. The dashboard's own form data must name the same dataset.
  const std::string ds = "ds-" + rid + "-explore";
  EXPECT_EQ(dashboard["chart_data"][0]["form_data"]["datasource"], ds);

  const Json table = text_of("get_chart_data", {{"chartId", "explorer-" + rid + "-1"},
                                                {"formData", Json::object()},
                                                {"dataSourceId", ds}});
  EXPECT_EQ(table["colnames"], Json::parse(R"(["Close","Date","Ticker","Volume"])"));
  // Fatal, because the next check indexes row 0, which must exist.
  ASSERT_EQ(table["data"].size(), 2u);
  EXPECT_EQ(table["data"][0]["Ticker"], "ACME");
  EXPECT_EQ(value_of("dashboard_datasets_available", {{"datasetIds", {ds}}}), true);
  // One unknown id among known ones makes the whole answer false: the exploration has its -explore
  // dataset but no -summary one.
  EXPECT_EQ(value_of("dashboard_datasets_available", {{"datasetIds", {ds, "ds-" + rid + "-summary"}}}), false);

  // Drawing needs a browser. Where none is on the search path the test still passes on the checks
  // above and leaves the picture out.
  if (std::system("command -v chromium >/dev/null 2>&1") == 0) {
    const fs::path in = home_ / "explorer.json";
    // The unnamed stream is destroyed at the end of this statement, so the file is complete and
    // closed before the renderer opens it.
    std::ofstream(in) << Json{{"dashboard", dashboard}, {"datasets", {{ds, table}}}}.dump();
    const std::string summary = output_of(std::string(QUENLOR_SOURCE_DIR) + "/scripts/render-chart '" + in.string() +
                                          "' '" + (home_ / "explorer.png").string() + "'");
    EXPECT_THAT(summary, HasSubstr("Explorer Dashboard: " + rid)) << summary;
    EXPECT_THAT(summary, HasSubstr("Explore Table | table | rows 2")) << summary;
  }
}

TEST_F(StrategyRowsProgram, ChartImagesComeBackWithTheCachedDashboard) {
  const Json dashboard = text_of("run_zir_backtest", {{"scriptSource", kCross}, {"params", kParams}});
  const std::string rid = dashboard["config"]["id"];
  // Success is a null value. A rejected call would also give null here, but value_of has then
  // already failed the test.
  EXPECT_EQ(value_of("save_strategy_chart_image",
                     {{"runtimeId", rid}, {"imageKey", "equity"}, {"dataUrl", "data:image/png;base64,AAAA"}}),
            nullptr);
  const Json refused =
      ipc_->call("save_strategy_chart_image", {{"runtimeId", rid}, {"imageKey", "equity"}, {"dataUrl", ""}});
  EXPECT_EQ(refused["type"], "reject");
  EXPECT_EQ(refused["error"], "data_url is empty") << refused.dump();
  // The refused empty image used the same key as the stored one, so finding the first image here
  // also shows that a refusal leaves the stored one in place.
  const Json cached = text_of("get_strategy_dashboard_from_cache", {{"scriptSource", kCross}, {"params", kParams}});
  EXPECT_EQ(cached["runtimeId"], rid);
  EXPECT_EQ(cached["images"], Json::parse(R"({"equity":"data:image/png;base64,AAAA"})"));
  EXPECT_EQ(cached["datasets"].size(), 6u);
}

TEST_F(StrategyRowsProgram, TheLibrarysIndicatorsAreListed) {
  const Json info = text_of("get_indicator_info");
  ASSERT_TRUE(info["groups"].is_array()) << info.dump();
  bool moving = false;
  // The flag stays true once a title has matched, so the group may stand anywhere in the list.
  for (const Json& group : info["groups"]) moving = moving || group["title"] == "Moving Average";
  EXPECT_TRUE(moving);
  EXPECT_FALSE(info["params"].empty());
}

// ---- run_zir_live over build/fake-bridge

constexpr const char* kLiveScript = "Buy = C > 0; Sell = C < 0;";
// 2026-01-05 14:30 UTC, a Monday, in Unix seconds.
constexpr long kFirstMinute = 1767623400;

// Runs the program against a scripted bridge. Each test calls start() itself, because the number
// of bars has to be in the bridge's script before the bridge is launched.
class LiveRowProgram : public ::testing::Test {
 protected:
  // The bridge publishes `bars` one-minute bars of SYM, 300 ms apart, for
  // the first real-time bar request.
  void start(int bars) {
    Json rules = Json::array();
    if (bars > 0) {
      Json published = Json::array();
      // Bar times are a minute apart while delivery is 300 ms apart, so minutes of market time
      // pass in seconds. The tenth bar (i = 9) carries kFirstMinute + 540 and is sent after 500 +
      // 2700 = 3200 ms.
      for (int i = 0; i < bars; ++i) {
        published.push_back({{"topic", "ibtws:bars:realtime"},
                             {"json",
                              {{"reqId", "${req_id}"}, {"time", kFirstMinute + 60 * i}, {"open", 100}, {"high", 101},
                               {"low", 99}, {"close", 100}, {"volume", 100}}},
                             {"delay_ms", 500 + 300 * i}});
      }
      rules.push_back({{"on", {{"type", "ReqRealTimeBars"}}}, {"times", 1}, {"publish", published}});
    }
    const fs::path script = home_ / "bridge.json";
    std::ofstream(script) << Json({{"bridge", "tws"},
                                   {"rules", rules},
                                   {"account", {{"id", "DU1"}, {"cash", 100000}, {"fill_price", 100}}}})
                                 .dump();
    bridge_ = std::make_unique<ChildProcess>(
        FAKE_BRIDGE, std::vector<std::string>{"--script", script.string(), "--log", bridge_log_.string()},
        std::map<std::string, std::string>{});
    // Parsing without exceptions turns a timeout or an error line into a discarded value, so the
    // check below can fail with the bridge's own error text.
    const Json ports = Json::parse(bridge_->read_line(std::chrono::seconds(10)), nullptr, false);
    ASSERT_TRUE(ports.is_object()) << bridge_->error_text();
    std::map<std::string, std::string> env = {
        {"HOME", home_.path().string()},
        {"XDG_DATA_HOME", (home_ / "data").string()},
        {"QUENLOR_KEYCHAIN", "file"},
        {"QUENLOR_LOG", "warn"},
        {"QUENLOR_DATA_URL", "http://127.0.0.1:9"},
        {"QUENLOR_SYMBOL_INDEX_FILE", QUENLOR_SOURCE_DIR "/tests/fixtures/paper/symbol_index.json"},
        {"QUENLOR_TWS_BRIDGE_FILE", (home_ / "no-bridge-file.json").string()},
        {"QUENLOR_TWS_HOST", "127.0.0.1"},
        {"QUENLOR_TWS_PUB_PORT", std::to_string(ports["pub_port"].get<int>())},
        {"QUENLOR_TWS_CMD_PORT", std::to_string(ports["cmd_port"].get<int>())},
    };
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    ipc_ = std::make_unique<IpcChild>(QUENLOR_PROGRAM, env);
    ASSERT_TRUE(ipc_->ready()) << ipc_->child().error_text();
  }
  // The program is closed first and must exit with 0 while the bridge is still there to take its
  // last commands. Both handles are tested, since start() may have stopped halfway.
  void TearDown() override {
    if (ipc_) {
      ipc_->child().close_stdin();
      EXPECT_EQ(ipc_->child().wait_exit(std::chrono::seconds(60)), 0) << ipc_->child().error_text();
    }
    if (bridge_) {
      ::kill(bridge_->pid(), SIGTERM);
      (void)bridge_->wait_exit(std::chrono::seconds(10));
    }
  }

  // Reads the bridge's log afresh on every call, so a count covers the test up to that moment.
  // Lines that do not parse are passed over, and the comparison adds 0 or 1.
  std::size_t commands_of(const std::string& type) const {
    std::size_t n = 0;
    std::ifstream in(bridge_log_);
    for (std::string line; std::getline(in, line);) {
      const Json parsed = Json::parse(line, nullptr, false);
      if (!parsed.is_discarded() && parsed["command"].is_object()) n += parsed["command"].value("type", "") == type;
    }
    return n;
  }
  static Json config(Json settings) {
    Json cfg = {{"provider", "tws"},     {"tickers", {"SYM"}}, {"timeframe", "1m"}, {"warmupDays", 0},
                {"minFinalizedBars", 2}, {"timeoutSecs", 20},  {"account", "DU1"}};
    // config({}) arrives as null, because empty braces build a default Json, and update() throws
    // on null. Otherwise a given key replaces the default of the same name.
    if (settings.is_object()) cfg.update(settings);
    return cfg;
  }
  Json run(const std::string& script, const Json& params) {
    return ipc_->call("run_zir_live", {{"scriptSource", script}, {"params", params}}, std::chrono::seconds(60));
  }

  test_support::TempFolder home_;
  // Built from home_, so it has to stay declared after it.
  fs::path bridge_log_ = home_ / "bridge.log";
  std::unique_ptr<ChildProcess> bridge_;
  std::unique_ptr<IpcChild> ipc_;
};

TEST_F(LiveRowProgram, LiveOrdersStopAtTheLiveGateAndThePaperVenueRuns) {
  start(10);
  // Either spelling asks for live orders; without evidence the gate a live
  // session's start passes refuses before any subscription or order.
  const Json live[] = {
      {{"runId", "live-1"}, {"executeSignals", true}, {"executionMode", "Live"}, {"allowLiveOrders", true}},
      {{"runId", "live-2"}, {"execute_signals", true}, {"execution_mode", "Live"}, {"allow_live_orders", true}},
  };
  for (const Json& settings : live) {
    const Json answer = run(kLiveScript, config(settings));
    EXPECT_EQ(answer["type"], "reject") << answer.dump();
    EXPECT_THAT(answer["error"].get<std::string>(), ::testing::StartsWith("strategy is not live-eligible: "))
        << answer.dump();
  }
  // Zero requests also means that the bridge's bar rule, which answers once, is still unused for
  // the paper run below.
  EXPECT_EQ(commands_of("ReqRealTimeBars"), 0u) << "no feed subscribed";
  EXPECT_EQ(commands_of("PlaceOrder"), 0u);

  const Json answer = run(kLiveScript, config({{"runId", "paper-1"},
                                               {"executeSignals", true},
                                               {"executionMode", "PaperLive"},
                                               {"allowLiveOrders", true}}));
  ASSERT_EQ(answer["type"], "resolve") << answer.dump() << ipc_->child().error_text();
  ASSERT_TRUE(answer["value"].is_string()) << "the summary's text as a JSON string";
  const Json summary = Json::parse(answer["value"].get<std::string>());
  EXPECT_EQ(summary["runId"], "paper-1");
  // The run ends at minFinalizedBars, 2 by default here, although the bridge would send ten bars.
  EXPECT_EQ(summary["finalizedBars"], 2);
  EXPECT_EQ(ipc_->count("zir-live-frontier", [](const Json& p) { return p["runId"] == "paper-1"; }), 2u);
  EXPECT_EQ(commands_of("ReqRealTimeBars"), 1u);
  EXPECT_EQ(commands_of("PlaceOrder"), 0u) << "paper orders stay on the paper venue";
}

TEST_F(LiveRowProgram, AZeroTimeLimitIsOneSecondAndReferencesAreResolved) {
  start(0);
  // Nothing follows the prefix here; in the next call the name is given with blanks around it, and
  // the error shows it trimmed.
  EXPECT_EQ(run("script:", config({}))["error"], "script reference is empty (expected script:<name>)");
  EXPECT_EQ(run("script:  systems/Nope ", config({}))["error"], "ZIR script not found: systems/Nope");

  const auto began = std::chrono::steady_clock::now();
  // With start(0) the bridge sends no bar, so the one bar asked for cannot arrive and only the
  // time limit can end the run.
  const Json answer = run(kLiveScript, config({{"runId", "quiet"}, {"timeoutSecs", 0}, {"minFinalizedBars", 1}}));
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_EQ(answer["type"], "resolve") << answer.dump();
  EXPECT_EQ(Json::parse(answer["value"].get<std::string>())["finalizedBars"], 0);
  // The lower bound leaves 50 ms for timer differences. The upper one lies well under the 20 s of
  // config(), so the zero was neither ignored nor taken as no limit.
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_EQ(commands_of("CancelRealTimeBars"), 1u) << "released at the end";
}

}  // namespace
