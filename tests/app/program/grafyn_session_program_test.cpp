// A strategy's live chart session as the view drives it through the built
// program: `quenlor ipc` over build/fake-bridge as the TWS bridge, whose
// SYM and LOTT have one-minute history and SYM live bars. The session is
// opened from the view's chart configuration, its symbol switched, its
// indicators changed and it is closed; every reply that is text is parsed
// again, as the view does.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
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

namespace {

using Json = nlohmann::json;
using test_support::ChildProcess;
using test_support::IpcChild;

// A whole minute a quarter of an hour ago, in Unix seconds: the history
// window of a one-minute chart is the last week before now.
long first_minute() {
  const long now = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
  // Integer division drops the seconds before the quarter hour comes off: 1000000030 becomes
  // 1000000020, then 999999120. Ten history bars and four live ones from here end one minute
  // before the current minute, so no bar lies in the future.
  return now / 60 * 60 - 15 * 60;
}

std::string utc_text(long seconds) {
  const std::time_t t = seconds;
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char out[32];
  // The zone is written out, so the text does not depend on the zone of the machine or the
  // exchange. With its terminator it takes 22 of the 32 bytes.
  std::strftime(out, sizeof out, "%Y%m%d %H:%M:%S UTC", &utc);
  return out;
}

// Ten one-minute bars from `first`, as the bridge sends history.
Json history(const std::string& symbol, long first) {
  Json rows = Json::array();
  for (int i = 0; i < 10; ++i) {
    // Bar i = 3 opens and closes at 103 with a range of 102 to 104. Each close is above zero, so
    // the script's Buy holds on each bar and its Sell on none.
    rows.push_back({{"Date", utc_text(first + 60 * i)}, {"Open", 100 + i}, {"High", 101 + i}, {"Low", 99 + i},
                    {"Close", 100 + i}, {"Volume", 100}});
  }
  return {{"on", {{"type", "ReqHistoricalBars"}, {"contract.symbol", symbol}}},
          {"publish", {{{"topic", "ibtws:hist:${req_id}"}, {"json", rows}}}}};
}

Json bridge_script() {
  // Taken once and shared by both histories and the live bars. A second call could fall in the
  // next minute and leave a gap between them.
  const long first = first_minute();
  Json live = Json::array();
  for (int i = 0; i < 4; ++i) {
    // The live bars carry on at minute 10, right after the last history bar at minute 9, and go
    // out 500, 800, 1100 and 1400 ms after the request.
    live.push_back({{"topic", "ibtws:bars:realtime"},
                    {"json",
                     {{"reqId", "${req_id}"}, {"time", first + 60 * (10 + i)}, {"open", 110}, {"high", 111},
                      {"low", 109}, {"close", 110}, {"volume", 100}}},
                    {"delay_ms", 500 + 300 * i}});
  }
  return {{"bridge", "tws"},
          {"account", {{"id", "DU1"}, {"cash", 100000}}},
          {"rules",
           {history("SYM", first), history("LOTT", first),
            {{"on", {{"type", "ReqRealTimeBars"}, {"contract.symbol", "SYM"}}}, {"times", 1}, {"publish", live}}}}};
}

// Runs the program against a scripted bridge with no account signed in. SetUp must finish first,
// because the bridge picks its own ports and the program learns them from `env`, which the test
// hands over when it starts the child.
class GrafynSessionProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    env["HOME"] = home.path().string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["QUENLOR_KEYCHAIN"] = "file";
    env["QUENLOR_DATA_URL"] = "http://127.0.0.1:9";  // the trading-hours service is away
    env["QUENLOR_SYMBOL_INDEX_FILE"] = QUENLOR_SOURCE_DIR "/tests/fixtures/paper/symbol_index.json";
    env["QUENLOR_TWS_BRIDGE_FILE"] = (home / "no-bridge-file.json").string();
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    for (const auto& [name, value] : chart_data.env()) env[name] = value;
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before the bridge is started to read it.
    std::ofstream(home / "bridge.json") << bridge_script().dump();
    bridge = std::make_unique<ChildProcess>(
        FAKE_BRIDGE, std::vector<std::string>{"--script", (home / "bridge.json").string()},
        std::map<std::string, std::string>{});
    // The bridge's first line names its ports. Parsing without exceptions turns an empty or broken
    // line into a non-object, so the check below fails with the bridge's own error text, and the
    // test body is then not run.
    const Json ports = Json::parse(bridge->read_line(std::chrono::seconds(10)), nullptr, false);
    ASSERT_TRUE(ports.is_object()) << bridge->error_text();
    env["QUENLOR_TWS_HOST"] = "127.0.0.1";
    env["QUENLOR_TWS_PUB_PORT"] = std::to_string(ports["pub_port"].get<int>());
    env["QUENLOR_TWS_CMD_PORT"] = std::to_string(ports["cmd_port"].get<int>());
  }
  void TearDown() override {
    // TearDown runs after a failed SetUp too, when there may be no bridge yet. Waiting for the
    // exit keeps the child from outliving the temporary folder.
    if (bridge) {
      ::kill(bridge->pid(), SIGTERM);
      (void)bridge->wait_exit(std::chrono::seconds(10));
    }
  }

  // The value of a call that must succeed, a text reply parsed again.
  static Json value_of(const Json& answer) {
    // EXPECT rather than ASSERT, since a gtest ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(answer["type"], "resolve") << answer.dump();
    const Json& value = answer["value"];
    // Some commands answer with JSON inside a string, others with plain JSON, and both end up in
    // the same form here: the text "null" and a bare null each give null. Text that is not JSON
    // throws and fails the test.
    return value.is_string() ? Json::parse(value.get<std::string>()) : value;
  }

  // Declared first and so destroyed last, after the objects that may still use files in it.
  test_support::TempFolder home;
  test_support::QuietChartData chart_data;
  std::unique_ptr<ChildProcess> bridge;
  std::map<std::string, std::string> env;
};

TEST_F(GrafynSessionProgram, OpenedFromTheChartConfigurationSteeredAndClosed) {
  IpcChild ipc(QUENLOR_PROGRAM, env);
  ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();

  // No provider is named, so the program has to choose one itself. The refusal leaves no session
  // behind under V1, and the same id is opened below.
  const Json refused = ipc.call("open_grafyn_session",
                                {{"sessionId", "V1"},
                                 {"scriptSource", "Buy = C > 0; Sell = C < 0;"},
                                 {"params", {{"dataSourceConfig", {{"tickers", {"SYM"}}, {"timeframe", "5m"}}}}}});
  EXPECT_EQ(refused["error"], "Intraday bar sizes require IB TWS or Futu OpenD to be connected")
      << "a bridge attached without its process is not usable for the automatic choice";

  // The configuration is deliberately untidy: " $SYM " must come out as SYM, the provider "TWS" as
  // "tws" and "1m" as "1 min", which the replies below confirm.
  const Json params = {{"dataSourceConfig",
                        {{"tickers", {" $SYM ", "LOTT"}},
                         {"timeframe", "1m"},
                         {"provider", "TWS"},
                         {"useRTH", false}}},
                       {"series", "Candles"},
                       {"workspace", "ws-1"},
                       {"project", "pr-1"}};
  const Json opened = ipc.call("open_grafyn_session",
                               {{"sessionId", "V1"}, {"scriptSource", "Buy = C > 0; Sell = C < 0;"}, {"params", params}});
  ASSERT_TRUE(opened["value"].is_string()) << opened.dump() << ipc.child().error_text();
  EXPECT_EQ(value_of(opened), Json::parse(R"({"sessionId":"V1","activeSymbol":"SYM","symbols":["SYM","LOTT"]})"));
  // Waits for a first price series before steering the session, so the switch below acts on a
  // chart that has already been prepared.
  ASSERT_TRUE(ipc.wait_event("grafyn:series", [](const Json& p) {
    return p.value("sessionId", std::string()) == "V1" && p.contains("price");
  })) << ipc.child().error_text();

  // Lower case and blanks are accepted here as well: " lott " selects LOTT, whose history the
  // bridge serves although it has no live bars.
  const Json selected = value_of(ipc.call("select_grafyn_ticker", {{"sessionId", "V1"}, {"symbol", " lott "}}));
  EXPECT_EQ(selected["sessionId"], "V1");
  EXPECT_EQ(selected["activeSymbol"], "LOTT");
  EXPECT_EQ(selected["provider"], "tws");
  EXPECT_EQ(selected["timeframe"], "1 min");
  EXPECT_TRUE(selected["preparationError"].is_null()) << selected.dump();
  // A symbol outside the opened list is refused, not added to the session.
  EXPECT_EQ(ipc.call("select_grafyn_ticker", {{"sessionId", "V1"}, {"symbol", "TSLA"}})["error"],
            "TSLA is not part of this Grafyn session");

  const Json indicators = {{"price", {{{"id", "MA1"}, {"instanceKey", "k"}, {"params", {{"Periods", 3}}}}}}};
  EXPECT_TRUE(value_of(ipc.call("set_grafyn_indicators",
                                {{"sessionId", "V1"}, {"series", "Line"}, {"indicators", indicators}}))
                  .is_null());

  EXPECT_TRUE(value_of(ipc.call("close_grafyn_session", {{"sessionId", "V1"}})).is_null());
  // After the close, selecting a symbol is an error, while asking for the market status still
  // resolves, with null.
  EXPECT_EQ(ipc.call("select_grafyn_ticker", {{"sessionId", "V1"}, {"symbol", "SYM"}})["error"],
            "No such Grafyn session");
  EXPECT_TRUE(value_of(ipc.call("grafyn_market_status", {{"sessionId", "V1"}})).is_null());
}

}  // namespace
