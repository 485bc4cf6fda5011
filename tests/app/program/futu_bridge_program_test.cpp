// The Futu bridge control and the tick streams through `quenlor ipc` as a
// child: one session of the view's commands on fake-futulink, and the same
// on the real futulink in front of fake-opend; ticks from fake-twslink; a
// bridge goes when the application is killed.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/ipc_child.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::IpcChild;

// The account list as both bridges publish it, with an id past 2^53.
const char* kFakeScript = R"({"rules":[
    {"on":{"type_":"GetAccList"},"publish":[{"topic":"futu:sync",
      "json":{"type":"GetAccList","req_id":0,"ok":true,
              "data":{"s2c":{"acc_list":[{"trd_env":1,"acc_id":9007199254740993}]}}}}]},
    {"on":{"type_":"SubQuote"},"publish":[{"topic":"futu:quote:rt","delay_ms":300,"repeat":40,"every_ms":150,
      "json":{"ok":true,"proto_id":3009,"data":{"s2c":{"security":{"market":11,"code":"AAPL"},
              "rt_list":[{"time":"2024-03-01 14:30:00","price":180.5,"volume":1000,"timestamp":1709303400}]}}}}]}],
  "stdout":[{"at_ms":0,"line":"LOGIN SUCCESS"}]})";

// The gateway behind the real futulink: the accounts and, after each
// subscription, the minute rows of AAPL.
std::string gateway_script() {
  // Thirty pushes of the same row, 150 ms apart: the first after 300 ms, the last after 300 + 150
  // * 29 = 4650 ms. The ticks thus keep coming while the test waits for them.
  Json pushes = Json::array();
  for (int i = 0; i < 30; ++i) {
    pushes.push_back({{"proto_id", 3009},
                      {"delay_ms", 300 + 150 * i},
                      {"body",
                       {{"ret_type", 0},
                        {"s2c",
                         {{"security", {{"market", 11}, {"code", "AAPL"}}},
                          {"rt_list", Json::array({{{"time", "2024-03-01 14:30:00"},
                                                    {"minute", 870},
                                                    {"is_blank", false},
                                                    {"price", 180.5},
                                                    {"volume", 1000},
                                                    {"timestamp", 1709303400}}})}}}}}});
  }
  // The second rule asks for is_sub_or_un_sub to be true, so an unsubscribe request with false
  // does not set off the pushes. The account id is 2^53 + 1, which a double would round to
  // 9007199254740992.
  return Json({{"init", {{"conn_id", 1001}}},
               {"rules",
                {{{"on", {{"proto_id", 2001}}},
                  {"reply", {{"ret_type", 0}, {"s2c", {{"acc_list", Json::array({{{"trd_env", 1}, {"acc_id", 9007199254740993ULL}}})}}}}}},
                 {{"on", {{"proto_id", 3001}, {"c2s.is_sub_or_un_sub", true}}},
                  {"reply", {{"ret_type", 0}, {"s2c", Json::object()}}},
                  {"push", pushes}}}}})
      .dump();
}

// The home is the test's own folder and the service address is on the local machine, so a run
// touches neither the user's files nor an outside host.
std::map<std::string, std::string> base_env(const fs::path& home) {
  std::map<std::string, std::string> env{{"HOME", home.string()}, {"QUENLOR_APP_API_URL", "http://127.0.0.1:9"}};
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  return env;
}

// The parameter chooses the bridge: true runs the real futulink against a fake gateway, false runs
// the fake bridge, which plays kFakeScript. The test body is the same for both, so both must show
// the view the same behaviour.
class FutuBridgeProgram : public ::testing::TestWithParam<bool> {
 protected:
  bool real() const { return GetParam(); }

  // The fake bridge gets its script through the environment. The real one needs none, as its data
  // comes from the gateway whose port is passed when the service is started.
  std::map<std::string, std::string> environment() {
    auto env = base_env(home.path());
    if (real()) {
      env["QUENLOR_FUTULINK_PROGRAM"] = FUTULINK_PROGRAM;
    } else {
      env["QUENLOR_FUTULINK_PROGRAM"] = FAKE_FUTULINK;
      env["QUENLOR_FAKE_BRIDGE_SCRIPT"] = kFakeScript;
    }
    return env;
  }

  // With the real bridge: the fake gateway it connects to.
  std::uint16_t opend_port() {
    // No gateway is started for the fake bridge, so this is only a number to pass on, and opend
    // stays null.
    if (!real()) return 11111;
    const fs::path script = home.path() / "gateway.json";
    // The temporary stream is closed at the end of this statement, so the script is fully written
    // before the gateway is launched to read it.
    std::ofstream(script) << gateway_script();
    opend = std::make_unique<ChildProcess>(FAKE_OPEND, std::vector<std::string>{"--script", script.string()},
                                           std::map<std::string, std::string>{});
    // The gateway reports its port as JSON on its first line. Waiting for that line also makes
    // sure that it is up before the bridge is told to connect.
    return Json::parse(opend->read_line(20s))["port"].get<std::uint16_t>();
  }

  // Declared before the gateway process and so destroyed after it: the script file stays as long
  // as its reader.
  test_support::TempFolder home;
  std::unique_ptr<ChildProcess> opend;
};

// A single session in which each step builds on the state left by the one before: not started,
// running, subscribed, unsubscribed, stopped. Moving a call changes the answer it should get.
TEST_P(FutuBridgeProgram, TheViewRunsTheBridgeReadsItsAccountsAndStreamsTicks) {
  const std::uint16_t port = opend_port();
  IpcChild ipc(QUENLOR_PROGRAM, environment());
  ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();
  EXPECT_EQ(ipc.call("is_futu_connected")["value"], false);
  EXPECT_EQ(ipc.call("read_futu_log")["error"], "Log file path not found.");
  EXPECT_EQ(ipc.call("request_futu_account")["error"], "Futu service not connected");

  const Json start = {{"host", "127.0.0.1"}, {"opendPort", port}};
  const Json started = ipc.call("start_futu_service", start);
  EXPECT_EQ(started["type"], "resolve") << started.dump();
  EXPECT_EQ(started["value"], nullptr);
  // Only one bridge may run at a time; the refused second start leaves the first one connected, as
  // the next line checks.
  EXPECT_EQ(ipc.call("start_futu_service", start)["error"], "Futu service is already running");
  EXPECT_EQ(ipc.call("is_futu_connected")["value"], true);

  const Json accounts = ipc.call("request_futu_account");
  ASSERT_EQ(accounts["type"], "resolve") << accounts.dump();
  // The value is the bridge's answer as text, so it is parsed once more. The id was published as a
  // number but must arrive as a string with every digit, since a reader using doubles would turn
  // the final 3 into a 2.
  EXPECT_EQ(Json::parse(accounts["value"].get<std::string>())["data"]["s2c"]["acc_list"][0]["acc_id"],
            "9007199254740993");
  EXPECT_TRUE(ipc.wait_event("app-status:futu", [](const Json& p) { return p["status"] == "connected"; }));

  const Json args = {{"args", {{"subscriptionId", "chart-1"}, {"provider", "futu"}, {"futuCode", "AAPL"}}}};
  EXPECT_EQ(ipc.call("subscribe_realtime_bars", args)["value"], nullptr);
  EXPECT_EQ(ipc.call("subscribe_realtime_bars", args)["error"], "Subscription 'chart-1' already active");
  ASSERT_TRUE(ipc.wait_event("realtime:tick", [](const Json& p) { return p["subscriptionId"] == "chart-1"; }, 0, 20s));
  Json tick;
  // Accepts whichever tick it is given and copies it out for the comparison. That is enough
  // because chart-1 is the only subscription.
  ipc.wait_event("realtime:tick", [&](const Json& p) {
    tick = p;
    return true;
  });
  // Price and time come from the pushed row, but its volume of 1000 is not passed on: the size is
  // 0. The whole object is compared, so an additional key would fail too.
  EXPECT_EQ(tick, Json::parse(R"({"subscriptionId":"chart-1","provider":"futu","time":1709303400,"price":180.5,
                                 "size":0.0,"tickType":"RT"})"));
  EXPECT_EQ(ipc.call("unsubscribe_realtime_bars", {{"subscriptionId", "chart-1"}})["value"], nullptr);
  // Repeated on purpose: giving up an id that is no longer subscribed succeeds quietly, whereas
  // subscribing an active one is an error.
  EXPECT_EQ(ipc.call("unsubscribe_realtime_bars", {{"subscriptionId", "chart-1"}})["value"], nullptr);

  const Json log = ipc.call("read_futu_log");
  ASSERT_EQ(log["type"], "resolve");
  const std::string text = log["value"];
  EXPECT_NE(text.find("REQUEST type=GetAccList timeout_ms=Some(5000) len="), std::string::npos) << text;
  EXPECT_NE(text.find("RESPONSE topic=futu:sync bytes="), std::string::npos);

  // Stopping is not like unsubscribing: a second stop is refused, because no bridge is left to
  // end.
  EXPECT_EQ(ipc.call("stop_futu_service")["value"], nullptr);
  EXPECT_EQ(ipc.call("is_futu_connected")["value"], false);
  EXPECT_EQ(ipc.call("stop_futu_service")["error"], "No Futu service is running");
  EXPECT_TRUE(ipc.wait_event("app-status:futu", [](const Json& p) { return p["status"] == "disconnected"; }));
  EXPECT_NE(ipc.call("read_futu_log")["value"].get<std::string>().find("REQUEST type=GetAccList"), std::string::npos)
      << "the log of the stopped bridge stays readable";
  // Closing the input is the orderly way to end the program, which must then exit with 0 within a
  // minute.
  ipc.child().close_stdin();
  EXPECT_EQ(ipc.child().wait_exit(60s), 0) << ipc.child().error_text();
}

// Gives the two runs readable names in place of the indexes 0 and 1. GoogleTest allows only
// letters, digits and underscores in them.
INSTANTIATE_TEST_SUITE_P(FakeAndReal, FutuBridgeProgram, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Futulink") : std::string("Fake"); });

TEST(RealtimeProgram, TwsTicksOfTheSubscriptionReachTheView) {
  test_support::TempFolder home;
  auto env = base_env(home.path());
  env["QUENLOR_TWSLINK_PROGRAM"] = FAKE_TWSLINK;
  // Publishes trades and bid/ask rows side by side for one request, so the test can see that a
  // subscription to ALL_LAST lets only the trades through.
  env["QUENLOR_FAKE_BRIDGE_SCRIPT"] = R"({"rules":[{"on":{"type":"ReqTickByTickData"},"publish":[
      {"topic":"ibtws:ticks:by_tick","delay_ms":300,"repeat":40,"every_ms":150,
       "json":{"reqId":"${req_id}","tickType":"AllLast","time":1700000000,"price":101.25,"size":"100"}},
      {"topic":"ibtws:ticks:by_tick","delay_ms":300,"repeat":40,"every_ms":150,
       "json":{"reqId":"${req_id}","tickType":"BidAsk","time":1700000000,"bidPrice":101}}]}]})";
  IpcChild ipc(QUENLOR_PROGRAM, env);
  ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();
  EXPECT_EQ(ipc.call("start_ibtws_service", {{"host", "127.0.0.1"}, {"twsPort", 7497}})["value"], nullptr);
  const Json args = {{"args", {{"subscriptionId", "t"}, {"provider", "tws"}, {"symbol", "AAPL"}, {"tickType", "ALL_LAST"}}}};
  EXPECT_EQ(ipc.call("subscribe_realtime_bars", args)["value"], nullptr);
  ASSERT_TRUE(ipc.wait_event("realtime:tick", [](const Json& p) { return p["subscriptionId"] == "t"; }, 0, 20s));
  // Counted after a first tick has arrived, so a zero here is not simply the result of an empty
  // stream.
  EXPECT_EQ(ipc.count("realtime:tick", [](const Json& p) { return p["tickType"] != "AllLast"; }), 0u);
  // The bridge's stop ends its streams: the id is free again, nothing is
  // sent for it any more.
  EXPECT_EQ(ipc.call("stop_ibtws_service")["value"], nullptr);
  EXPECT_EQ(ipc.call("unsubscribe_realtime_bars", {{"subscriptionId", "t"}})["value"], nullptr);
  // The error is about the missing connection and not about an id already active, which shows that
  // the stop has released "t".
  EXPECT_EQ(ipc.call("subscribe_realtime_bars", args)["error"],
            "TWS cmd socket is not initialized (service not connected?)");
  ipc.child().close_stdin();
  EXPECT_EQ(ipc.child().wait_exit(60s), 0) << ipc.child().error_text();
}

// The running children of a process (over all its threads).
std::vector<pid_t> children_of_process(pid_t pid) {
  // Linux lists children under the thread that started them, so the main thread's list alone could
  // miss a bridge launched from another one. The error code lets a process that has already ended
  // give an empty list instead of an exception.
  std::vector<pid_t> out;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child; in >> child;) out.push_back(child);
  }
  return out;
}

// A killed process stays in /proc as a zombie, state Z, until its parent collects it, so that
// state counts as gone. So does a stat file that cannot be read, which leaves the text empty.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string fields;
  std::getline(stat, fields);
  // The program's name stands in parentheses and may itself contain ')' or spaces, so the last ')'
  // is the one to search for. In "42 (a) b) Z 1" it is at 7, and the state letter is two further
  // on, at 9.
  const auto close = fields.rfind(')');
  return fields.empty() || (close != std::string::npos && close + 2 < fields.size() && fields[close + 2] == 'Z');
}

TEST(FutuBridgeProgramEnd, ABridgeEndsWhenTheApplicationIsKilled) {
  test_support::TempFolder home;
  auto env = base_env(home.path());
  env["QUENLOR_FUTULINK_PROGRAM"] = FAKE_FUTULINK;
  IpcChild ipc(QUENLOR_PROGRAM, env);
  ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();
  // Taken before the bridge starts, so that children the program already had are not mistaken for
  // it.
  const std::vector<pid_t> before = children_of_process(ipc.child().pid());
  ASSERT_EQ(ipc.call("start_futu_service", {{"host", "127.0.0.1"}, {"opendPort", 11111}})["value"], nullptr);
  pid_t bridge = 0;
  // The start call gives no process id, so the bridge is looked for among the new children, every
  // 50 ms for up to 20 seconds.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (bridge == 0 && std::chrono::steady_clock::now() < until) {
    for (const pid_t child : children_of_process(ipc.child().pid())) {
      if (std::find(before.begin(), before.end(), child) != before.end()) continue;
      std::ifstream cmdline("/proc/" + std::to_string(child) + "/cmdline");
      std::string text;
      // The arguments in cmdline are separated by zero bytes, so reading up to the first one gives
      // the program path alone. A child that has not yet switched to the bridge program does not
      // match and is looked at again in the next round.
      std::getline(cmdline, text, '\0');
      if (text == FAKE_FUTULINK) bridge = child;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(bridge, 0);
  ::kill(ipc.child().pid(), SIGKILL);
  // SIGKILL cannot be caught, so the application gets no chance to stop its bridge; the bridge has
  // to go without its help within these 10 seconds.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!gone(bridge) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(gone(bridge));
}

}  // namespace
