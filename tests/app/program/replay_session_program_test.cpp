// Replay sessions through the built program: `quenlor ipc` as a child over
// build/fake-bridge as the TWS bridge, the split history asked of a
// loopback chart-data server, the trading-hours service away (the start
// falls back to local closing times). From an open intraday chart a replay
// is started, retries a history request the bridge fails transiently,
// plays to "completed" with a result hash, and the same request again
// reuses the sealed bundle without asking the bridge; a replay whose
// history is slow is paused and stopped while it prepares.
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

#include "support/child_process.h"
#include "support/ipc_child.h"
#include "support/quiet_chart_data.h"
#include "support/temp_folder.h"

namespace replay_session_program_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test_support::ChildProcess;
using test_support::IpcChild;

// Made to fit history_rows(): bars with an even index close 0.5 above their open and buy, odd ones
// close 0.5 below and sell, so the signal changes at each bar.
constexpr const char* kScript = "Buy = C > O; Sell = C < O;";

// Five-minute bars: ten on Friday 2 January 2026 (warm-up), twelve on
// Monday 5 January from 09:30 New York time (the replayed session).
Json history_rows() {
  Json rows = Json::array();
  const auto add = [&](const char* day, int i, double base) {
    char date[64];
    // Minutes are counted from 09:00 and start at 30, so the hour carries over by division. Bar 6
    // gives 60, printed as 10:00, and bar 11 gives 85, printed as 10:25.
    const int minute = 30 + 5 * i;
    std::snprintf(date, sizeof date, "%s %02d:%02d:00 US/Eastern", day, 9 + minute / 60, minute % 60);
    // High and low enclose both open and close whichever way the bar goes: at base 100 and i 1 the
    // open is 101, the close 100.5, the high 102.5 and the low 100.
    rows.push_back({{"Date", date}, {"Open", base + i}, {"High", base + i + 1.5}, {"Low", base + i - 1},
                    {"Close", base + i + (i % 2 == 0 ? 0.5 : -0.5)}, {"Volume", 100}});
  };
  for (int i = 0; i < 10; ++i) add("20260102", i, 90);
  // The number of bars here is the eventsTotal the first test expects; change both together.
  for (int i = 0; i < 12; ++i) add("20260105", i, 100);
  return rows;
}

// Answers a history request for one symbol with the same bars whatever range is asked. The keys of
// extra are set at the top level of the rule, beside "on" and "publish", and replace a key of the
// same name.
Json history_rule(const std::string& symbol, Json extra = Json::object()) {
  Json rule = {{"on", {{"type", "ReqHistoricalBars"}, {"contract.symbol", symbol}}},
               {"publish", {{{"topic", "ibtws:hist:${req_id}"}, {"json", history_rows()}}}}};
  // The callers use this for a use limit ("times") or a late acknowledgement ("ack_delay_ms").
  for (auto& [key, value] : extra.items()) rule[key] = value;
  return rule;
}

// SYM: the chart's history, then one pacing violation, then history
// always. LOTT: the chart's history, then history acknowledged late. Time &
// Sales of the paper orders' windows: none traded.
Json bridge_script() {
  // The request's own id is put into the topic and the body, so the end marker reaches the request
  // that asked, with no ticks before it.
  Json quiet_tape = {{"on", {{"type", "ReqHistoricalTicks"}}},
                     {"publish",
                      {{{"topic", "ibtws:ticks:historical:${req_id}"},
                        {"json", {{"event", "historicalTicksEnd"}, {"reqId", "${req_id}"}}}}}}};
  // Limited to one use, so the retry that follows finds the ordinary history rule. The error
  // carries the request id, which ties it to the request that failed.
  Json pacing = {{"on", {{"type", "ReqHistoricalBars"}, {"contract.symbol", "SYM"}}},
                 {"times", 1},
                 {"publish",
                  {{{"topic", "ibtws:error"},
                    {"json",
                     {{"reqId", "${req_id}"},
                      {"errorCode", 162},
                      {"error", "Historical Market Data Service error message:API historical data query pacing violation"}}}}}}};
  // The order of the rules is part of the scenario. The chart has to use up the single-use rule of
  // its symbol before the replay asks, or the violation or the delay would hit the chart instead.
  // The four seconds for LOTT are the time the second test has to pause and stop a preparation.
  return {{"bridge", "tws"},
          {"account", {{"id", "DU1"}, {"cash", 100000}}},
          {"rules",
           {history_rule("SYM", {{"times", 1}}), pacing, history_rule("SYM"), history_rule("LOTT", {{"times", 1}}),
            history_rule("LOTT", {{"ack_delay_ms", 4000}}), quiet_tape}}};
}

// The session id given here is later passed as the parent runId when a replay is started. The
// timeframe has to match the five-minute step of history_rows(), and the dates take in both of its
// days.
Json open_args(const std::string& id, const std::string& symbol) {
  return {{"sessionId", id},
          {"workspace", "ws-1"},
          {"project", "pr-1"},
          {"provider", "tws"},
          {"symbols", {{{"symbol", symbol}, {"label", symbol}}}},
          {"activeSymbol", symbol},
          {"strategyScript", kScript},
          {"historyStart", "2026-01-02"},
          {"historyEnd", "2026-01-06"},
          {"timeframe", "5m"},
          {"useRth", true}};
}

// Both replays of the first test send these same values, which is what lets the second find the
// bundle of the first. The label comes back in the child's record with a suffix added.
Json replay_params() {
  return {{"provider", "tws"}, {"startSession", "2026-01-05"}, {"allocatedCapital", 1000}, {"label", "Monday"}};
}

// Each test gets a new folder and a new bridge, so the single-use rules are fresh and no bundle is
// left from another test.
class ReplaySessionProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    env["HOME"] = home.path().string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["QUENLOR_KEYCHAIN"] = "file";
    env["QUENLOR_DATA_URL"] = "http://127.0.0.1:9";  // the trading-hours service is away
    env["QUENLOR_SYMBOL_INDEX_FILE"] = QUENLOR_SOURCE_DIR "/tests/fixtures/paper/symbol_index.json";
    // The fixture does not create this file; the bridge is found through the host and port
    // variables set below.
    env["QUENLOR_TWS_BRIDGE_FILE"] = (home / "no-bridge-file.json").string();
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    for (const auto& [name, value] : chart_data.env()) env[name] = value;
    // The temporary stream closes the script before the bridge is started on it.
    std::ofstream(home / "bridge.json") << bridge_script().dump();
    bridge = std::make_unique<ChildProcess>(
        FAKE_BRIDGE,
        std::vector<std::string>{"--script", (home / "bridge.json").string(), "--log", (home / "bridge.log").string()},
        std::map<std::string, std::string>{});
    // Parsing without exceptions turns a timeout, an early end or broken text into a discarded
    // value. The assertion then fails with the bridge's own error output instead of an exception.
    const Json ports = Json::parse(bridge->read_line(std::chrono::seconds(10)), nullptr, false);
    ASSERT_TRUE(ports.is_object()) << bridge->error_text();
    env["QUENLOR_TWS_HOST"] = "127.0.0.1";
    // The ports are known once the bridge has printed them, so a program started from env before
    // this point would lack them.
    env["QUENLOR_TWS_PUB_PORT"] = std::to_string(ports["pub_port"].get<int>());
    env["QUENLOR_TWS_CMD_PORT"] = std::to_string(ports["cmd_port"].get<int>());
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed assertion, so the pointer is tested. The
    // bridge has to be told to end, and waiting for it collects the process before the folder
    // goes.
    if (bridge) {
      ::kill(bridge->pid(), SIGTERM);
      (void)bridge->wait_exit(std::chrono::seconds(10));
    }
  }

  // History requests the bridge has seen.
  std::size_t history_requests() const {
    // Counts lines that mention the request, one for each line however often the name occurs in
    // it. A log that can't be opened counts as zero.
    std::size_t n = 0;
    std::ifstream in(home / "bridge.log");
    for (std::string line; std::getline(in, line);) n += line.find("ReqHistoricalBars") != std::string::npos;
    return n;
  }

  // The chart session `id` of `symbol`, open once its first series came.
  void open_chart(IpcChild& ipc, const std::string& id, const std::string& symbol) {
    // A resolved call is not enough: the chart's own history has to arrive first, so that it and
    // not the replay takes the first rule of the bridge script.
    const Json opened = ipc.call("grafyn_monitor_open", open_args(id, symbol));
    ASSERT_EQ(opened["type"], "resolve") << opened.dump();
    ASSERT_TRUE(ipc.wait_event("grafyn:series", [&](const Json& p) {
      return p.value("sessionId", "") == id && p.contains("price");
    })) << ipc.child().error_text();
  }

  // Returns a value, and the fatal assertions of the test library work in void functions alone, so
  // a refusal is recorded here without ending the test.
  static std::string start_replay(IpcChild& ipc, const std::string& parent) {
    const Json started = ipc.call("live_replay_start_from_grafyn", {{"runId", parent}, {"params", replay_params()}},
                                  std::chrono::seconds(60));
    EXPECT_EQ(started["type"], "resolve") << started.dump();
    return started["value"].value("runId", "");
  }

  // The preparation phases sent for `run_id` since `from`, repeats collapsed.
  static std::vector<std::string> phases(IpcChild& ipc, const std::string& run_id, std::size_t from) {
    // Uses count() to walk the events: the predicate answers false throughout and collects the
    // phases as a side effect, so the count itself is thrown away.
    std::vector<std::string> out;
    (void)ipc.count("live-replay-progress", [&](const Json& p) {
      if (p.value("runId", "") != run_id || !p.contains("preparation")) return false;
      const std::string phase = p["preparation"]["phase"];
      // Only neighbours are collapsed: loading, loading, retrying, loading becomes loading,
      // retrying, loading. A return to an earlier phase thus stays visible.
      if (out.empty() || out.back() != phase) out.push_back(phase);
      return false;
    });
    (void)from;
    return out;
  }

  // Waits for a status that need not be final; the tests also use it for "paused" and "halting".
  static bool ended(IpcChild& ipc, const std::string& run_id, const std::string& status, std::size_t from,
                    std::chrono::seconds limit = std::chrono::seconds(90)) {
    return ipc.wait_event("live-session-status", [&](const Json& p) {
      // Status events spell the key run_id while progress events spell it runId. With the default
      // value a wrong spelling would raise no error and just wait until the limit.
      return p.value("run_id", "") == run_id && p.value("status", "") == status;
    }, from, limit);
  }

  // Declared before the bridge and so destroyed after it, as the bridge's script and log are kept
  // in this folder.
  test_support::TempFolder home;
  test_support::QuietChartData chart_data;
  std::unique_ptr<ChildProcess> bridge;
  std::map<std::string, std::string> env;
};

TEST_F(ReplaySessionProgram, AReplayRetriesPlaysToItsEndAndIsReusedTheNextTime) {
  IpcChild ipc(QUENLOR_PROGRAM, env);
  ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();
  open_chart(ipc, "G1", "SYM");

  // Taken before the start, because events of the replay may arrive before the call is answered
  // and would be missed by a later mark.
  const std::size_t mark = ipc.events_seen();
  const std::string first = start_replay(ipc, "G1");
  ASSERT_EQ(first.rfind("G1-replay-", 0), 0u) << first;
  Json done;
  ASSERT_TRUE(ipc.wait_event("live-replay-progress", [&](const Json& p) {
    if (p.value("runId", "") != first || p.value("state", "") != "completed") return false;
    // Keeps the matching event for the checks below, as the wait itself reports only whether one
    // came.
    done = p;
    return true;
  }, mark, std::chrono::seconds(120))) << ipc.child().error_text();
  EXPECT_EQ(done["resultHash"].get<std::string>().size(), 16u);
  // The twelve Monday bars; the ten of Friday are not counted as played events.
  EXPECT_EQ(done["eventsTotal"], 12);
  EXPECT_EQ(done["datasetId"], "grafyn-G1");
  ASSERT_TRUE(ended(ipc, first, "completed", mark)) << ipc.child().error_text();
  const std::vector<std::string> seen = phases(ipc, first, mark);
  // The pacing violation must show as a phase of its own, and the preparation must still finish.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "retrying"), seen.end()) << Json(seen).dump();
  EXPECT_EQ(seen.back(), "ready") << Json(seen).dump();

  // The record of the child for the views.
  const Json got = ipc.call("live_session_get", {{"runId", first}});
  ASSERT_EQ(got["type"], "resolve") << got.dump();
  EXPECT_EQ(got["value"]["info"]["session_kind"], "replay_child");
  EXPECT_EQ(got["value"]["info"]["label"], "Monday \u00b7 Replay");
  EXPECT_EQ(got["value"]["info"]["status"], "completed");
  EXPECT_EQ(got["value"]["info"]["preparation"]["phase"], "ready");
  // The record holds the status twice, in lower case under info and capitalised under run_state.
  EXPECT_EQ(got["value"]["run_state"]["status"], "Completed");
  EXPECT_TRUE(ipc.call("live_session_dismiss", {{"runId", first}})["value"].is_null());

  // The same request again: the sealed bundle, no history asked.
  const std::size_t asked = history_requests();
  const std::size_t again_mark = ipc.events_seen();
  const std::string second = start_replay(ipc, "G1");
  ASSERT_TRUE(ended(ipc, second, "completed", again_mark)) << ipc.child().error_text();
  // The whole list is compared, so a loading or retrying phase between the cache check and the
  // chart fails the test even if no request reached the bridge.
  EXPECT_EQ(phases(ipc, second, again_mark), (std::vector<std::string>{"checking_cache", "building_chart", "ready"}));
  EXPECT_EQ(history_requests(), asked);
  EXPECT_EQ(ipc.count("live-replay-progress", [&](const Json& p) {
    return p.value("runId", "") == second && p.value("state", "") == "completed" && p["eventsTotal"] == 12;
  }), 1u) << "the same bundle, played again";
}

TEST_F(ReplaySessionProgram, APreparationIsPausedAndStopped) {
  IpcChild ipc(QUENLOR_PROGRAM, env);
  ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();
  open_chart(ipc, "G2", "LOTT");
  const std::size_t mark = ipc.events_seen();
  const std::string child = start_replay(ipc, "G2");
  // Pausing has to wait for this phase, where the history request is held back by the bridge. Sent
  // at once, the pause could meet the replay before it loads anything.
  ASSERT_TRUE(ipc.wait_event("live-replay-progress", [&](const Json& p) {
    return p.value("runId", "") == child && p.contains("preparation") && p["preparation"]["phase"] == "loading_tickers";
  }, mark)) << ipc.child().error_text();
  EXPECT_TRUE(ipc.call("live_session_pause", {{"runId", child}})["value"].is_null());
  EXPECT_TRUE(ended(ipc, child, "paused", mark, std::chrono::seconds(10)));
  // Being paused does not make the replay ready: changing the capital is still refused, with the
  // preparation given as the reason.
  const Json refused = ipc.call("live_session_set_allocation", {{"runId", child}, {"allocatedCapital", 2000}});
  EXPECT_EQ(refused["error"], "Replay is still preparing historical data") << refused.dump();
  EXPECT_TRUE(ipc.call("live_session_disarm", {{"runId", child}})["value"].is_null());
  // Stopping has two steps: "halting" must come quickly, while "halted" gets a longer limit.
  EXPECT_TRUE(ended(ipc, child, "halting", mark, std::chrono::seconds(10)));
  ASSERT_TRUE(ended(ipc, child, "halted", mark, std::chrono::seconds(60))) << ipc.child().error_text();
  const std::vector<std::string> seen = phases(ipc, child, mark);
  EXPECT_EQ(seen.back(), "stopped") << Json(seen).dump();
  // In the first test an event with "state" reports the playing, so a count of zero shows that the
  // stopped replay never began to play.
  EXPECT_EQ(ipc.count("live-replay-progress", [&](const Json& p) { return p.value("runId", "") == child && p.contains("state"); }),
            0u);
}

}  // namespace replay_session_program_test
