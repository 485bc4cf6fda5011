// Live chart sessions through the built program: `quenlor ipc` as a child
// over build/fake-bridge as the TWS bridge (its simulated account DU1 holds
// 100000 USD), the maker's hosted services faked here with the user's
// master key in their key service, the split history asked of a loopback
// chart-data server. A chart of a ticker with no history and one whose
// history fails is refused with its reason; a chart whose live bars never
// come says why it waits; a chart whose bars come late prepares, waits,
// runs, refuses an arm at each Live gate (account, eligibility, buying
// power) without changing, is armed for Live in place, survives being
// opened again and closed, and ends when it is flattened.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/live/eligibility/trusted_artifact.h"
#include "app/script_runs/evidence/evidence.h"
#include "app/secure/secure_storage.h"
#include "support/child_process.h"
#include "support/fake_hosted/fake_hosted.h"
#include "support/ipc_child.h"
#include "support/quiet_chart_data.h"
#include "support/temp_folder.h"

namespace grafyn_program_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quenlor::codec::JsonValue;
using test_support::ChildProcess;
using test_support::IpcChild;

constexpr const char* kScript = "Buy = C > 0; Sell = C < 0;";
constexpr const char* kEmail = "ann@example.com";
// 2026-01-05 14:30 UTC (09:30 in New York), a Monday, in Unix seconds.
constexpr long kFirstMinute = 1767623400;

std::string day_text(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &utc);
  return out;
}

// Ten one-minute bars from 09:30 New York time, as the bridge sends history.
Json history_rows() {
  Json rows = Json::array();
  for (int i = 0; i < 10; ++i) {
    char date[64];
    std::snprintf(date, sizeof date, "20260105 09:%02d:00 US/Eastern", 30 + i);
    rows.push_back({{"Date", date}, {"Open", 100 + i}, {"High", 101 + i}, {"Low", 99 + i}, {"Close", 100 + i},
                    {"Volume", 100}});
  }
  return rows;
}

Json history_rule(const std::string& symbol, Json publish) {
  return {{"on", {{"type", "ReqHistoricalBars"}, {"contract.symbol", symbol}}}, {"publish", std::move(publish)}};
}

// The bridge: SYM has history and live bars that begin 1.5 s after its
// subscription; NICK has no history; LOTF's history fails; LOTT has history
// and never a live bar.
Json bridge_script() {
  Json live = Json::array();
  for (int i = 0; i < 8; ++i) {
    live.push_back({{"topic", "ibtws:bars:realtime"},
                    {"json",
                     {{"reqId", "${req_id}"}, {"time", kFirstMinute + 60 * (10 + i)}, {"open", 110}, {"high", 111},
                      {"low", 109}, {"close", 110}, {"volume", 100}}},
                    {"delay_ms", 1500 + 300 * i}});
  }
  const Json rows = {{{"topic", "ibtws:hist:${req_id}"}, {"json", history_rows()}}};
  return {{"bridge", "tws"},
          {"account", {{"id", "DU1"}, {"cash", 100000}}},
          {"rules",
           {history_rule("SYM", rows),
            history_rule("LOTT", rows),
            history_rule("NICK", {{{"topic", "ibtws:hist:${req_id}"}, {"json", Json::array()}}}),
            history_rule("LOTF", {{{"topic", "ibtws:error"},
                                   {"json",
                                    {{"reqId", "${req_id}"},
                                     {"errorCode", 200},
                                     {"error", "No security definition has been found for the request"}}}}}),
            {{"on", {{"type", "ReqRealTimeBars"}, {"contract.symbol", "SYM"}}}, {"times", 1}, {"publish", live}}}}};
}

Json open_args(const std::string& id, const std::vector<std::string>& symbols) {
  Json listed = Json::array();
  for (const std::string& symbol : symbols) listed.push_back({{"symbol", symbol}, {"label", symbol}});
  return {{"sessionId", id},
          {"workspace", "ws-1"},
          {"project", "pr-1"},
          {"provider", "tws"},
          {"symbols", listed},
          {"activeSymbol", symbols.front()},
          {"strategyScript", kScript},
          {"historyStart", "2026-01-05"},
          {"historyEnd", "2026-01-06"},
          {"timeframe", "1m"},
          {"useRth", false}};
}

bool of_session(const Json& payload, const std::string& id) {
  return payload.value("run_id", payload.value("sessionId", std::string())) == id;
}

class GrafynProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    hosted.script(quenlor::testing::HostedJson{
        {"state", {{"app", {{"local_keys", {{"user-1", master->hex()}}}}}}}});
    for (const auto& [name, value] : hosted.settings()) env[name] = value;
    env["HOME"] = home.path().string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["QUENLOR_KEYCHAIN"] = "file";
    env["QUENLOR_DATA_URL"] = "http://127.0.0.1:9";  // the trading-hours service is away
    env["QUENLOR_SYMBOL_INDEX_FILE"] = QUENLOR_SOURCE_DIR "/tests/fixtures/paper/symbol_index.json";
    env["QUENLOR_TWS_BRIDGE_FILE"] = (home / "no-bridge-file.json").string();
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    for (const auto& [name, value] : chart_data.env()) env[name] = value;

    std::ofstream(home / "bridge.json") << bridge_script().dump();
    bridge = std::make_unique<ChildProcess>(
        FAKE_BRIDGE,
        std::vector<std::string>{"--script", (home / "bridge.json").string(), "--log", (home / "bridge.log").string()},
        std::map<std::string, std::string>{});
    const Json ports = Json::parse(bridge->read_line(std::chrono::seconds(10)), nullptr, false);
    ASSERT_TRUE(ports.is_object()) << bridge->error_text();
    env["QUENLOR_TWS_HOST"] = "127.0.0.1";
    env["QUENLOR_TWS_PUB_PORT"] = std::to_string(ports["pub_port"].get<int>());
    env["QUENLOR_TWS_CMD_PORT"] = std::to_string(ports["cmd_port"].get<int>());
  }
  void TearDown() override {
    if (bridge) {
      ::kill(bridge->pid(), SIGTERM);
      (void)bridge->wait_exit(std::chrono::seconds(10));
    }
  }

  void sign_in(IpcChild& ipc) {
    ASSERT_EQ(ipc.call("auth_send_otp_email", {{"email", kEmail}})["type"], "resolve");
    const Json verified = ipc.call("auth_verify_otp_email", {{"email", kEmail}, {"token", "123456"}});
    ASSERT_EQ(verified["type"], "resolve") << verified.dump();
  }

  // A Live arm's configuration for SYM through DU1, before its evidence.
  Json live_config() {
    return {{"provider", "tws"},
            {"executionMode", "live"},
            {"allowLiveOrders", true},
            {"account", "DU1"},
            {"tickers", {"SYM"}},
            {"timeframe", "1m"},
            {"allocatedCapital", 1000},
            {"capitalCurrency", "USD"},
            {"initialCapital", 100000},
            {"dateRange", {{"start", "2025-06-02"}, {"end", yesterday}}}};
  }

  // The exact backtest's artifact under the user's key, named in the
  // configuration as the views do.
  void prove(Json& cfg) {
    const JsonValue config = quenlor::app::eligibility_backtest_config(JsonValue::parse(cfg.dump()));
    const quenlor::app::EligibilityRef ref = quenlor::app::eligibility_backtest_ref(kScript, config, {"SYM"});
    zir::StrategyBaseline baseline;
    baseline.recent_window = "2025-06-02.." + yesterday;
    baseline.mean_return = 0.01;
    baseline.stddev_return = 0.02;
    baseline.win_rate = 0.55;
    baseline.max_drawdown = 0.1;
    baseline.n_trades = 40;
    const fs::path path = quenlor::app::persist_trusted_baseline_artifact_in(
        home / ".quenlor/zir_data/backtests", quenlor::app::trusted_baseline_key(*master), ref.reference, kScript,
        baseline, ref.identity,
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
    cfg["backtestRef"] = ref.reference;
    cfg["confidenceBaselinePath"] = path.string();
  }

  static std::string arm_refusal(IpcChild& ipc, const std::string& id, const Json& cfg) {
    const Json answer = ipc.call("live_session_arm", {{"runId", id}, {"params", cfg}}, std::chrono::seconds(90));
    return answer["type"] == "reject" ? answer["error"].get<std::string>() : "armed: " + answer.dump();
  }

  std::size_t orders() const {
    std::size_t n = 0;
    std::ifstream in(home / "bridge.log");
    for (std::string line; std::getline(in, line);) n += line.find("PlaceOrder") != std::string::npos;
    return n;
  }

  test_support::TempFolder home;
  test_support::QuietChartData chart_data;
  quenlor::testing::FakeHosted hosted;
  std::shared_ptr<const quenlor::app::MasterKey> master = quenlor::app::MasterKey::generate();
  std::string yesterday = day_text(std::chrono::system_clock::now() - std::chrono::hours(24));
  std::unique_ptr<ChildProcess> bridge;
  std::map<std::string, std::string> env;
};

TEST_F(GrafynProgram, AChartPreparesWaitsForLiveDataAndIsArmedInPlaceThroughTheLiveGates) {
  IpcChild ipc(QUENLOR_PROGRAM, env);
  ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();

  // History missing or failing: the chart says which and why.
  const Json failing = ipc.call("grafyn_monitor_open", open_args("G-bad", {"NICK", "LOTF"}));
  ASSERT_EQ(failing["type"], "resolve") << failing.dump();
  ASSERT_TRUE(ipc.wait_event("live-session-status", [](const Json& p) {
    return of_session(p, "G-bad") && p["status"] == "error";
  })) << ipc.child().error_text();
  std::string reason;
  ASSERT_TRUE(ipc.wait_event("grafyn:series", [&](const Json& p) {
    if (!of_session(p, "G-bad") || !p.contains("preparationError")) return false;
    reason = p["preparationError"];
    return true;
  }));
  EXPECT_EQ(reason,
            "Grafyn preparation failed (tws): NICK: Runtime error: TWS returned no bars; LOTF: Runtime error: TWS "
            "historical request failed: No security definition has been found for the request (error 200)");
  Json paper = {{"provider", "tws"}, {"account", "DU1"}, {"tickers", {"NICK"}}, {"timeframe", "1m"},
                {"confidenceBaseline",
                 {{"recent_window", "2y"}, {"mean_return", 0.01}, {"stddev_return", 0.02}, {"win_rate", 0.55},
                  {"max_drawdown", 0.1}, {"n_trades", 40}}}};
  EXPECT_EQ(arm_refusal(ipc, "G-bad", paper), reason);
  EXPECT_TRUE(ipc.call("close_grafyn_session", {{"sessionId", "G-bad"}})["value"].is_null());

  // Live bars that never come: the chart says why it still waits.
  ASSERT_EQ(ipc.call("grafyn_monitor_open", open_args("G-quiet", {"LOTT"}))["type"], "resolve");
  const std::string quiet =
      "No live market data yet for LOTT: the market may be closed (holiday or outside trading hours) or the feed is "
      "quiet. Enable live trading once the chart shows its first live bar.";
  bool waiting = false;
  for (int i = 0; i < 200 && !waiting; ++i) {
    waiting = ipc.call("grafyn_market_status", {{"sessionId", "G-quiet"}})["value"] == quiet;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(waiting);
  paper["tickers"] = {"LOTT"};
  EXPECT_EQ(arm_refusal(ipc, "G-quiet", paper), quiet);
  EXPECT_TRUE(ipc.call("close_grafyn_session", {{"sessionId", "G-quiet"}})["value"].is_null());

  // Bars that come late: the first series, then the session runs and the
  // chart follows the live bars.
  const Json opened = ipc.call("grafyn_monitor_open", open_args("G1", {"SYM"}));
  EXPECT_EQ(opened["value"], Json::parse(R"({"sessionId":"G1","activeSymbol":"SYM","symbols":["SYM"]})"))
      << opened.dump();
  ASSERT_TRUE(ipc.wait_event("grafyn:series", [](const Json& p) {
    return of_session(p, "G1") && p["live"] == false && p["price"]["data"].size() == 10u;
  })) << ipc.child().error_text();
  ASSERT_TRUE(ipc.wait_event("live-session-status", [](const Json& p) {
    return of_session(p, "G1") && p["status"] == "running";
  })) << ipc.child().error_text();
  EXPECT_TRUE(ipc.wait_event("grafyn:series", [](const Json& p) { return of_session(p, "G1") && p["live"] == true; }));
  EXPECT_TRUE(ipc.call("grafyn_market_status", {{"sessionId", "G1"}})["value"].is_null());
  // Every live bar evaluated before the arms: none of them can trade.
  ASSERT_TRUE(ipc.wait_event("zir-live-frontier", [](const Json& p) {
    return p["runId"] == "G1" && p["frontier"] == "2026-01-05T14:47:00Z";
  })) << ipc.child().error_text();

  // Each refused arm stops at its gate and leaves the chart as it was.
  Json good = live_config();
  prove(good);
  Json no_account = good;
  no_account.erase("account");
  EXPECT_EQ(arm_refusal(ipc, "G1", no_account), "Live requires an explicit executable broker account");
  EXPECT_EQ(arm_refusal(ipc, "G1", good),
            "strategy is not live-eligible: trusted baseline key unavailable: not authenticated")
      << "signed out there is no key to authenticate the evidence with";
  sign_in(ipc);
  EXPECT_EQ(arm_refusal(ipc, "G1", live_config()),
            "strategy is not live-eligible: Live requires a non-empty backtestRef");
  Json too_much = good;
  too_much["allocatedCapital"] = 200000;
  EXPECT_EQ(arm_refusal(ipc, "G1", too_much),
            "over-allocation: 0.00 USD in other live allocations + 200000.00 USD requested exceeds account buying "
            "power 100000.00 USD (100000.00 USD)");
  EXPECT_TRUE(ipc.call("live_session_list")["value"].empty()) << "no refused arm armed the chart";
  EXPECT_EQ(orders(), 0u);

  // Armed for Live in place: the same session, now on the desk.
  const std::size_t before = ipc.events_seen();
  const Json armed = ipc.call("live_session_arm", {{"runId", "G1"}, {"params", good}}, std::chrono::seconds(90));
  ASSERT_EQ(armed["type"], "resolve") << armed.dump() << ipc.child().error_text();
  EXPECT_EQ(armed["value"], Json({{"run_id", "G1"}}));
  EXPECT_TRUE(ipc.wait_event("live-session-status", [](const Json& p) { return p == Json({{"run_id", "G1"}, {"status", "running"}}); },
                             before));
  const Json listed = ipc.call("live_session_list");
  ASSERT_EQ(listed["value"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["value"][0]["run_id"], "G1");
  EXPECT_EQ(listed["value"][0]["execution_mode"], "Live");
  EXPECT_EQ(listed["value"][0]["account"], "DU1");
  EXPECT_EQ(arm_refusal(ipc, "G1", good), "session is already armed for trading");

  // Opened again and closed, the armed chart stays.
  const Json reopened = ipc.call("grafyn_monitor_open", open_args("G1", {"SYM"}));
  EXPECT_EQ(reopened["value"], Json::parse(R"({"sessionId":"G1","activeSymbol":"SYM","symbols":["SYM"]})"));
  EXPECT_TRUE(ipc.call("close_grafyn_session", {{"sessionId", "G1"}})["value"].is_null());
  EXPECT_EQ(ipc.call("live_session_list")["value"].size(), 1u);

  const std::size_t mark = ipc.events_seen();
  EXPECT_TRUE(ipc.call("live_session_flatten", {{"runId", "G1"}})["value"].is_null());
  EXPECT_TRUE(ipc.wait_event("live-session-status", [](const Json& p) {
    return of_session(p, "G1") && p["status"] == "halted";
  }, mark)) << ipc.child().error_text();
}

}  // namespace grafyn_program_test
