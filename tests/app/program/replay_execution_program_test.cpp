// The execution evidence of replay sessions through the built program:
// `quenlor ipc` as a child over build/fake-bridge as the TWS bridge. An
// intraday chart's replay fills its paper orders from the Time & Sales the
// bridge gives for each order's window, sealing each resolved window into
// the replay root as a new revision; a daily chart's replay plays its
// sessions' edges and settles an opening-auction order at the next open.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/ipc_child.h"
#include "support/quiet_chart_data.h"
#include "support/temp_folder.h"

namespace replay_execution_program_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test_support::ChildProcess;
using test_support::IpcChild;

// With the rows below this gives a signal on each bar in turn: even-numbered bars close 0.5 above
// their open and buy, odd-numbered ones close 0.5 below it and sell.
constexpr const char* kScript = "Buy = C > O; Sell = C < O;";
constexpr std::int64_t kMondayOpen = 1767623400;  // 2026-01-05 14:30:00 UTC, 09:30 in New York

// Five-minute bars: ten on Friday 2 January 2026 (warm-up), twelve on
// Monday 5 January from 09:30 New York time (the replayed session).
Json history_rows() {
  // Bars are kept in time order, Friday before Monday. The two days have different price bases, 90
  // and 100, so a price tells which day it came from.
  Json rows = Json::array();
  const auto add = [&](const char* day, int i, double base) {
    char date[64];
    // Minutes are counted from 09:00 so that the division carries into the hour. For i = 11 the
    // sum is 85, which gives 10:25, the start of Monday's last bar.
    const int minute = 30 + 5 * i;
    std::snprintf(date, sizeof date, "%s %02d:%02d:00 US/Eastern", day, 9 + minute / 60, minute % 60);
    // High and low lie 1.5 above and 1 below the open, so a close half a point to either side
    // stays within the bar's range.
    rows.push_back({{"Date", date}, {"Open", base + i}, {"High", base + i + 1.5}, {"Low", base + i - 1},
                    {"Close", base + i + (i % 2 == 0 ? 0.5 : -0.5)}, {"Volume", 100}});
  };
  for (int i = 0; i < 10; ++i) add("20260102", i, 90);
  for (int i = 0; i < 12; ++i) add("20260105", i, 100);
  return rows;
}

// Prints every 20 seconds through Monday's first hour: each Time & Sales
// request keeps those of its own window.
Json monday_tape() {
  // The 210 prints run from 09:30:00 to 10:39:40, beyond the end of the last replayed bar at
  // 10:30, so a window opened by a late order still finds prints. The price climbs by 0.25 from
  // 100 to 109.75 and starts again every 40 prints, or 800 seconds.
  Json ticks = Json::array();
  for (int i = 0; i < 210; ++i) {
    // The request id is left as a placeholder for the bridge to fill in, since one tape answers
    // every request. The same placeholder stands in the topic, so that the two agree.
    ticks.push_back({{"reqId", "${req_id}"}, {"time", kMondayOpen + 20 * i}, {"price", 100 + (i % 40) * 0.25},
                     {"size", "100"}, {"specialConditions", "@"}});
  }
  return ticks;
}

// The braces carry meaning here: the JSON library reads a list of pairs that start with a string
// as an object, and other lists as arrays. The extra level around a single message keeps "publish"
// an array. The tick rule publishes the batch first and the end event after it. The bar rule names
// no bar size, so any size asked for SYM gets the five-minute rows.
Json bridge_script() {
  return {{"bridge", "tws"},
          {"account", {{"id", "DU1"}, {"cash", 100000}}},
          {"rules",
           {{{"on", {{"type", "ReqHistoricalBars"}, {"contract.symbol", "SYM"}}},
             {"publish", {{{"topic", "ibtws:hist:${req_id}"}, {"json", history_rows()}}}}},
            {{"on", {{"type", "ReqHistoricalTicks"}}},
             {"publish",
              {{{"topic", "ibtws:ticks:historical:${req_id}"},
                {"json", {{"event", "historicalTicksLastBatch"}, {"reqId", "${req_id}"}, {"ticks", monday_tape()}}}},
               {{"topic", "ibtws:ticks:historical:${req_id}"},
                {"json", {{"event", "historicalTicksEnd"}, {"reqId", "${req_id}"}}}}}}}}}};
}

// Daily bars of 29 December 2025 to 6 January 2026, and the five-minute
// observations of the two replayed sessions, 5 and 6 January.
Json daily_rows() {
  // Every day closes at 102 over an open of 100, so the condition C > O holds on each of them.
  Json rows = Json::array();
  for (const char* day : {"20251229", "20251230", "20251231", "20260102", "20260105", "20260106"}) {
    rows.push_back({{"Date", day}, {"Open", 100}, {"High", 103}, {"Low", 99}, {"Close", 102}, {"Volume", 10000}});
  }
  return rows;
}

Json observation_rows() {
  Json rows = Json::array();
  for (const char* day : {"20260105", "20260106"}) {
    // 78 bars of five minutes fill the session from 09:30 to 16:00; for i = 77 the minute count is
    // 415, which gives 15:55.
    for (int i = 0; i < 78; ++i) {
      char date[64];
      const int minute = 30 + 5 * i;
      std::snprintf(date, sizeof date, "%s %02d:%02d:00 US/Eastern", day, 9 + minute / 60, minute % 60);
      // Taken together, a day's bars open at 100 and end at 102.125, with a range of 99.5 to
      // 102.81. The day is thus an up day here as in the daily rows, and its range stays within
      // theirs.
      rows.push_back({{"Date", date}, {"Open", 100 + i * 0.02}, {"High", 100.5 + i * 0.03}, {"Low", 99.5},
                      {"Close", 100.2 + i * 0.025}, {"Volume", 100}});
    }
  }
  return rows;
}

// Tuesday's opening cross at 09:30 New York time, and trading after it.
Json tuesday_open_tape() {
  // Adding a plain day is right because New York keeps the same clock offset from Monday to
  // Tuesday.
  constexpr std::int64_t kTuesdayOpen = kMondayOpen + 86400;
  Json ticks = Json::array();
  // The cross has a price of its own: later prints are at 100.8 and the daily bar opens at 100. A
  // fill at 100.75 can therefore come only from this print.
  ticks.push_back({{"reqId", "${req_id}"}, {"time", kTuesdayOpen}, {"price", 100.75}, {"size", "5000"},
                   {"specialConditions", "O X"}});
  for (int i = 1; i < 30; ++i) {
    ticks.push_back({{"reqId", "${req_id}"}, {"time", kTuesdayOpen + 10 * i}, {"price", 100.8}, {"size", "100"},
                     {"specialConditions", "@"}});
  }
  return ticks;
}

// Matching on the bar size as well lets one symbol answer daily and five-minute requests with
// different rows.
Json bars_rule(const std::string& bar_size, const Json& rows) {
  return {{"on", {{"type", "ReqHistoricalBars"}, {"contract.symbol", "SYM"}, {"historical_bars.bar_size", bar_size}}},
          {"publish", {{{"topic", "ibtws:hist:${req_id}"}, {"json", rows}}}}};
}

Json daily_bridge_script() {
  return {{"bridge", "tws"},
          {"account", {{"id", "DU1"}, {"cash", 100000}}},
          {"rules",
           {bars_rule("1 day", daily_rows()), bars_rule("5 mins", observation_rows()),
            {{"on", {{"type", "ReqHistoricalTicks"}}},
             {"publish",
              {{{"topic", "ibtws:ticks:historical:${req_id}"},
                {"json",
                 {{"event", "historicalTicksLastBatch"}, {"reqId", "${req_id}"}, {"ticks", tuesday_open_tape()}}}},
               {{"topic", "ibtws:ticks:historical:${req_id}"},
                {"json", {{"event", "historicalTicksEnd"}, {"reqId", "${req_id}"}}}}}}}}}};
}

// Each test gets its own home folder, bridge process and environment. SetUp must finish before the
// program is started, because env receives the bridge's ports only at its end.
class ReplayExecutionProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    env["HOME"] = home.path().string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["QUENLOR_KEYCHAIN"] = "file";
    env["QUENLOR_DATA_URL"] = "http://127.0.0.1:9";  // the trading-hours service is away
    env["QUENLOR_SYMBOL_INDEX_FILE"] = QUENLOR_SOURCE_DIR "/tests/fixtures/paper/symbol_index.json";
    // Names a file the fixture never creates; the bridge's address is given by the host and port
    // variables below.
    env["QUENLOR_TWS_BRIDGE_FILE"] = (home / "no-bridge-file.json").string();
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    // Set after the entries above, so the chart data's value wins where a name occurs in both.
    for (const auto& [name, value] : chart_data.env()) env[name] = value;
    // The test's name chooses the bridge data: a name containing "Daily", with that capital, gets
    // the daily script. Renaming a test can thus change what its bridge serves.
    const bool daily = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).find("Daily") !=
                       std::string::npos;
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before the bridge starts and reads it.
    std::ofstream(home / "bridge.json") << (daily ? daily_bridge_script() : bridge_script()).dump();
    bridge = std::make_unique<ChildProcess>(
        FAKE_BRIDGE,
        std::vector<std::string>{"--script", (home / "bridge.json").string(), "--log", (home / "bridge.log").string()},
        std::map<std::string, std::string>{});
    // The bridge reports its ports on its first output line. Parsing with exceptions off turns an
    // empty or broken line into a value that is not an object, so the assertion below fails with
    // the bridge's error text.
    const Json ports = Json::parse(bridge->read_line(std::chrono::seconds(10)), nullptr, false);
    ASSERT_TRUE(ports.is_object()) << bridge->error_text();
    env["QUENLOR_TWS_HOST"] = "127.0.0.1";
    env["QUENLOR_TWS_PUB_PORT"] = std::to_string(ports["pub_port"].get<int>());
    env["QUENLOR_TWS_CMD_PORT"] = std::to_string(ports["cmd_port"].get<int>());
  }
  void TearDown() override {
    // The test framework runs TearDown even when SetUp failed, so the bridge may not exist yet.
    if (bridge) {
      ::kill(bridge->pid(), SIGTERM);
      (void)bridge->wait_exit(std::chrono::seconds(10));
    }
  }

  std::size_t bridge_commands(const std::string& type) const {
    std::size_t n = 0;
    std::ifstream in(home / "bridge.log");
    // Counts lines, not occurrences. The quotes around the type keep a longer name that merely
    // contains it from matching. A log that cannot be opened counts as zero.
    for (std::string line; std::getline(in, line);) n += line.find("\"" + type + "\"") != std::string::npos;
    return n;
  }
  // Sealed revisions in the replay root's bundle store.
  std::size_t revisions() const {
    std::size_t n = 0;
    const fs::path root = home / "data" / "quenlor" / "replay" / "bundles";
    // Iterating a missing folder would throw; before anything is sealed the answer is zero.
    if (!fs::exists(root)) return 0;
    for (const auto& entry : fs::directory_iterator(root)) {
      // Only a folder with a manifest counts, and names starting with a dot are passed over.
      if (entry.is_directory() && fs::exists(entry.path() / "manifest.json") &&
          entry.path().filename().string().front() != '.') {
        ++n;
      }
    }
    return n;
  }

  // Members are destroyed in reverse order, so the bridge's handle goes before the folder that
  // holds its script and log.
  test_support::TempFolder home;
  test_support::QuietChartData chart_data;
  std::unique_ptr<ChildProcess> bridge;
  std::map<std::string, std::string> env;
};

TEST_F(ReplayExecutionProgram, PaperOrdersFillFromTheTimeAndSalesOfTheirWindows) {
  IpcChild ipc(QUENLOR_PROGRAM, env);
  ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();
  const Json opened = ipc.call("grafyn_monitor_open", {{"sessionId", "G1"},
                                                       {"workspace", "ws-1"},
                                                       {"project", "pr-1"},
                                                       {"provider", "tws"},
                                                       {"symbols", {{{"symbol", "SYM"}, {"label", "SYM"}}}},
                                                       {"activeSymbol", "SYM"},
                                                       {"strategyScript", kScript},
                                                       {"historyStart", "2026-01-02"},
                                                       {"historyEnd", "2026-01-06"},
                                                       {"timeframe", "5m"},
                                                       {"useRth", true}});
  ASSERT_EQ(opened["type"], "resolve") << opened.dump();
  // The replay is started from this session, so the test first waits until its chart has published
  // prices.
  ASSERT_TRUE(ipc.wait_event("grafyn:series", [](const Json& p) {
    return p.value("sessionId", "") == "G1" && p.contains("price");
  })) << ipc.child().error_text();

  // Taken before the start call, so that the later wait also covers progress events that arrive
  // while the call is still running.
  const std::size_t mark = ipc.events_seen();
  const Json started = ipc.call("live_replay_start_from_grafyn",
                                {{"runId", "G1"},
                                 {"params", {{"provider", "tws"}, {"startSession", "2026-01-05"}, {"allocatedCapital", 100000}}}},
                                std::chrono::seconds(60));
  ASSERT_EQ(started["type"], "resolve") << started.dump();
  const std::string child = started["value"]["runId"];
  Json done;
  // The predicate also keeps the matching payload in done, for the checks that follow. Filtering
  // by the replay's own run id ignores events of the chart session.
  ASSERT_TRUE(ipc.wait_event("live-replay-progress", [&](const Json& p) {
    if (p.value("runId", "") != child || p.value("state", "") != "completed") return false;
    done = p;
    return true;
  }, mark, std::chrono::seconds(120))) << ipc.child().error_text();

  // The paper book changed from the prints of the orders' windows.
  EXPECT_GE(ipc.count("broker-book-updated", [&](const Json& p) { return p.value("run_id", "") == child; }), 1u);
  EXPECT_GE(bridge_commands("ReqHistoricalTicks"), 1u);
  // The replayed session has twelve bars, so a total above 12 needs events other than one per bar.
  EXPECT_GT(done["eventsTotal"].get<int>(), 12) << "the windows' prints joined the timeline";
  EXPECT_EQ(done["executionDataState"], "idle");
  EXPECT_EQ(done["activeLeaseCount"], 0);
  // A missing field fails here too, because reading an absent key of a non-const object yields
  // null.
  EXPECT_FALSE(done["coverageWatermark"].is_null());
  // The root revision, and the latest revision holding every window sealed
  // (the ones it replaced retired).
  EXPECT_EQ(revisions(), 2u);
}

TEST_F(ReplayExecutionProgram, ADailyReplaySettlesItsOpeningAuctionOrder) {
  IpcChild ipc(QUENLOR_PROGRAM, env);
  ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();
  // One bar of delay with the open as buy price moves a signal to the next session's open:
  // Monday's close of 102 over its open of 100 buys at Tuesday's open. Sell = 0 never gives an
  // exit signal.
  constexpr const char* kNextOpen = "SetTradeDelays(1, 1, 1, 1); BuyPrice = Open; Buy = C > O; Sell = 0;";
  const Json opened = ipc.call("grafyn_monitor_open", {{"sessionId", "D1"},
                                                       {"workspace", "ws-1"},
                                                       {"project", "pr-1"},
                                                       {"provider", "tws"},
                                                       {"symbols", {{{"symbol", "SYM"}, {"label", "SYM"}}}},
                                                       {"activeSymbol", "SYM"},
                                                       {"strategyScript", kNextOpen},
                                                       {"historyStart", "2025-12-29"},
                                                       {"historyEnd", "2026-01-07"},
                                                       {"timeframe", "daily"},
                                                       {"useRth", true}});
  ASSERT_EQ(opened["type"], "resolve") << opened.dump();
  ASSERT_TRUE(ipc.wait_event("grafyn:series", [](const Json& p) {
    return p.value("sessionId", "") == "D1" && p.contains("price");
  })) << ipc.child().error_text();

  const std::size_t mark = ipc.events_seen();
  // Two sessions are needed, one to give the signal and one to open after it. The script's own
  // trade timing is switched on here, which the intraday test does not do.
  const Json started = ipc.call("live_replay_start_from_grafyn",
                                {{"runId", "D1"},
                                 {"params",
                                  {{"provider", "tws"},
                                   {"startSession", "2026-01-05"},
                                   {"endSession", "2026-01-06"},
                                   {"allocatedCapital", 100000},
                                   {"dataSourceConfig", {{"honorScriptTradeTiming", true}}}}}},
                                std::chrono::seconds(60));
  ASSERT_EQ(started["type"], "resolve") << started.dump();
  const std::string child = started["value"]["runId"];
  Json done;
  ASSERT_TRUE(ipc.wait_event("live-replay-progress", [&](const Json& p) {
    if (p.value("runId", "") != child || p.value("state", "") != "completed") return false;
    done = p;
    return true;
  }, mark, std::chrono::seconds(120))) << ipc.child().error_text();
  // The forming day was drawn, the opening cross asked for and settled.
  EXPECT_GE(ipc.count("grafyn:series", [&](const Json& p) {
    // The default of true means that only an event saying live is false counts; one without the
    // field does not.
    return p.value("sessionId", "") == child && p.contains("price") && p.value("live", true) == false;
  }), 1u);
  EXPECT_GE(bridge_commands("ReqHistoricalTicks"), 1u);
  EXPECT_GE(ipc.count("broker-book-updated", [&](const Json& p) { return p.value("run_id", "") == child; }), 1u);
  const Json got = ipc.call("live_session_get", {{"runId", child}});
  ASSERT_EQ(got["type"], "resolve") << got.dump();
  const Json& trades = got["value"]["run_state"]["trades"];
  ASSERT_TRUE(trades.is_array() && !trades.empty()) << got.dump();
  // 100.75 is exact in binary, so plain equality is enough. A fill from the daily bar's open would
  // show 100, and one from the later prints 100.8.
  EXPECT_EQ(trades[0]["price"], 100.75) << "the opening cross";
}

}  // namespace replay_execution_program_test
