// The trading desk through the built program: `quenlor ipc` as a child
// over two build/fake-bridge processes (a TWS bridge with its simulated
// account DU1, a Futu bridge with a simulated account), signed in on the
// maker's hosted services faked in this process, and build/zirserve beside
// the program for the minimum-capital estimate, reading daily bars of its
// own from CSV files under the temporary HOME.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/secure/secure_storage.h"
#include "support/child_process.h"
#include "support/fake_hosted/fake_hosted.h"
#include "support/fake_http_server.h"
#include "support/ipc_child.h"
#include "support/temp_folder.h"

namespace trading_desk_program_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test_support::ChildProcess;
using test_support::IpcChild;
using namespace std::chrono_literals;

constexpr const char* kEmail = "ann@example.com";
constexpr const char* kProfilePath = "/v1/benchmark/profile";

// A bridge child, its ports read from its first line.
struct Bridge {
  std::unique_ptr<ChildProcess> child;
  int pub_port = 0;
  int cmd_port = 0;

  // The script is written to a file and its path handed to the child, whose first output line is a
  // JSON object with both ports.
  Bridge(const fs::path& folder, const std::string& name, const Json& script) {
    const fs::path file = folder / (name + "-bridge.json");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child starts reading it.
    std::ofstream(file) << script.dump();
    child = std::make_unique<ChildProcess>(FAKE_BRIDGE, std::vector<std::string>{"--script", file.string()},
                                           std::map<std::string, std::string>{});
    // With exceptions off, a line that is not JSON gives a discarded value instead of a throw;
    // is_object() is then false, the child's error text lands in the failure, and both ports stay
    // 0.
    const Json ports = Json::parse(child->read_line(std::chrono::seconds(10)), nullptr, false);
    EXPECT_TRUE(ports.is_object()) << child->error_text();
    if (ports.is_object()) {
      pub_port = ports["pub_port"];
      cmd_port = ports["cmd_port"];
    }
  }
  ~Bridge() {
    ::kill(child->pid(), SIGTERM);
    (void)child->wait_exit(std::chrono::seconds(10));
  }
};

// Daily bars of SYM at 100 for every day of the last 500, as the CSV
// provider reads them.
void write_recent_bars(const fs::path& folder) {
  fs::create_directories(folder);
  std::ofstream out(folder / "SYM.csv");
  out << "time,open,high,low,close,volume\n";
  const auto now = std::chrono::system_clock::now();
  // Counts down so that the rows run from the oldest day to yesterday; today has no row. Weekends
  // get bars too.
  for (int back = 500; back >= 1; --back) {
    // Steps of 24 hours taken in UTC land on consecutive dates, since UTC has no daylight saving
    // shift; in local time a date could repeat or drop out.
    const std::time_t t = std::chrono::system_clock::to_time_t(now - std::chrono::hours(24) * back);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &utc);
    out << day << "T00:00:00+0000,100,101,99,100,100000\n";
  }
}

// Googletest builds a new fixture for each test, so each gets its own bridges, folder and key.
// Members are built before SetUp runs, which is why SetUp can read the ports.
class TradingDeskProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    hosted.script(quenlor::testing::HostedJson{
        {"state", {{"app", {{"local_keys", {{"user-1", master->hex()}}}}}}}});
    // Copied first, so an assignment further down replaces a hosted setting of the same name.
    for (const auto& [name, value] : hosted.settings()) env[name] = value;
    // Moves "~" into the temporary folder; the estimate test writes its bars there and names them
    // as ~/.quenlor/market.
    env["HOME"] = home.path().string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["QUENLOR_KEYCHAIN"] = "file";
    env["QUENLOR_DATA_URL"] = "http://127.0.0.1:9";
    env["QUENLOR_CHART_DATA_PRIMARY_URL"] = "http://127.0.0.1:9";
    env["QUENLOR_CHART_DATA_FALLBACK_URL"] = "http://127.0.0.1:9";
    env["QUENLOR_SYMBOL_INDEX_FILE"] = QUENLOR_SOURCE_DIR "/tests/fixtures/paper/symbol_index.json";
    env["QUENLOR_TWS_BRIDGE_FILE"] = (home / "no-bridge-file.json").string();
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    env["QUENLOR_TWS_HOST"] = "127.0.0.1";
    env["QUENLOR_TWS_PUB_PORT"] = std::to_string(tws.pub_port);
    env["QUENLOR_TWS_CMD_PORT"] = std::to_string(tws.cmd_port);
    env["QUENLOR_FUTU_HOST"] = "127.0.0.1";
    env["QUENLOR_FUTU_PUB_PORT"] = std::to_string(futu.pub_port);
    env["QUENLOR_FUTU_CMD_PORT"] = std::to_string(futu.cmd_port);
    // The tool server checks the sign-in at a loopback profile endpoint of
    // its own.
    profile.route("GET", kProfilePath, quenlor::testing::FakeReply{.status = 200, .body = "{}"});
    env["QUENLOR_PROFILE_URL"] = profile.url(kProfilePath);
  }

  // The code is requested first and verified second. An ASSERT that fails here leaves this helper
  // and not the test calling it.
  void sign_in(IpcChild& ipc) {
    const Json sent = ipc.call("auth_send_otp_email", {{"email", kEmail}});
    ASSERT_EQ(sent["type"], "resolve") << sent.dump();
    const Json verified = ipc.call("auth_verify_otp_email", {{"email", kEmail}, {"token", "123456"}});
    ASSERT_EQ(verified["type"], "resolve") << verified.dump();
  }
  static Json value_of(const Json& answer) {
    EXPECT_EQ(answer["type"], "resolve") << answer.dump();
    return answer["value"];
  }
  // A call that unexpectedly resolves gives "resolved: " and the full answer, so a comparison with
  // an error text fails and shows what came back.
  static std::string error_of(const Json& answer) {
    return answer["type"] == "reject" ? answer["error"].get<std::string>() : "resolved: " + answer.dump();
  }

  // Declared ahead of the bridges because members are built in order and their constructors write
  // scripts into this folder; destruction runs in reverse, so both bridges stop before the folder
  // object goes.
  test_support::TempFolder home;
  Bridge tws{home.path(), "tws", {{"bridge", "tws"}, {"account", {{"id", "DU1"}, {"cash", 25000}}}}};
  Bridge futu{home.path(), "futu", {{"bridge", "futu"}, {"account", Json::object()}}};
  quenlor::testing::FakeHosted hosted;
  quenlor::testing::FakeHttpServer profile;
  std::shared_ptr<const quenlor::app::MasterKey> master = quenlor::app::MasterKey::generate();
  std::map<std::string, std::string> env;
};

TEST_F(TradingDeskProgram, AccountsBooksCapacityAndAllocations) {
  IpcChild ipc(QUENLOR_PROGRAM, env);
  ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();
  EXPECT_EQ(value_of(ipc.call("broker_list_accounts", {{"provider", "tws"}})), Json::array({"DU1"}));
  EXPECT_EQ(value_of(ipc.call("broker_list_accounts", {{"provider", "futu"}})), Json::array())
      << "the Futu bridge holds only a simulated account";
  EXPECT_EQ(error_of(ipc.call("broker_list_accounts", {{"provider", "ib"}})),
            "Provider 'ib' does not support broker accounts");

  const Json du1 = {{"account", "DU1"}};
  const Json snapshot = value_of(ipc.call("broker_account_snapshot", {{"provider", "tws"}, {"params", du1}}));
  EXPECT_EQ(snapshot["account"], "DU1");
  EXPECT_EQ(snapshot["cash_balance"], 25000.0);
  EXPECT_EQ(snapshot["currency"], "USD");
  for (const char* query :
       {"broker_list_positions", "broker_list_orders", "broker_list_completed_orders", "broker_list_executions"}) {
    EXPECT_EQ(value_of(ipc.call(query, {{"provider", "tws"}, {"params", du1}})), Json::array()) << query;
  }

  // The account has spaces around it and the currency is lower case, yet the answer is for DU1:
  // 25000 of buying power less 0 allocated leaves 25000.
  const Json capacity = value_of(ipc.call(
      "broker_allocation_capacity", {{"provider", "tws"}, {"params", {{"account", " DU1 "}, {"capitalCurrency", "usd"}}}}));
  EXPECT_EQ(capacity["buying_power"], 25000.0) << capacity.dump();
  EXPECT_EQ(capacity["already_allocated"], 0.0);
  EXPECT_EQ(capacity["available_to_allocate"], 25000.0);
  EXPECT_EQ(value_of(ipc.call("live_session_list")), Json::array());

  // Asked before signing in, to see the refusal; this is why sign_in comes here, while the broker
  // calls above work without it.
  EXPECT_EQ(error_of(ipc.call("allocation_read")), "not authenticated");
  sign_in(ipc);
  EXPECT_EQ(value_of(ipc.call("allocation_read")), Json::parse(R"({"allocations":{}})"));
  // Braces around two numbers make a JSON array, [1,2]. The write itself resolves to null; the
  // data comes back in the event and in the next read.
  EXPECT_TRUE(value_of(ipc.call("allocation_write", {{"data", {1, 2}}})).is_null());
  EXPECT_TRUE(ipc.wait_event("live-allocation-updated", [](const Json& p) { return p == Json({1, 2}); }));
  EXPECT_EQ(value_of(ipc.call("allocation_read")), Json({1, 2}));
}

// The estimate through the tool server beside the program, on bars of the
// last 500 days: the tool's answer comes back as it gave it.
TEST_F(TradingDeskProgram, TheMinimumCapitalEstimateThroughTheToolServer) {
  write_recent_bars(home / ".quenlor/market/1_day");
  IpcChild ipc(QUENLOR_PROGRAM, env);
  ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();
  sign_in(ipc);
  // Two spellings of one symbol, for the single file SYM.csv. The bars lie in the 1_day folder
  // under data_dir.
  const Json cfg = {{"tickers", {" $SYM ", "SYM"}}, {"timeframe", "1d"}, {"provider", "csv"},
                    {"data_dir", "~/.quenlor/market"}};
  // The closes are all 100, so C > 0 holds on every bar and Sell = 0 on none: the script buys and
  // has no exit of its own.
  const Json args = {{"scriptSource", "Buy = C > 0; Sell = 0;"},
                     {"params", {{"dataSourceConfig", cfg}}},
                     {"allocatedCapital", 50000},
                     {"marginAccount", "  "}};
  const Json estimate = value_of(ipc.call("live_min_capital_estimate", args, 300s));
  ASSERT_TRUE(estimate.is_object()) << estimate.dump();
  // The tool's own window (the backtest's dates are not sent), every
  // instrument probed, and the allocation assessed.
  EXPECT_EQ(estimate["window"]["lookback_days"], 400) << estimate.dump().substr(0, 600);
  EXPECT_EQ(estimate["probe_failures"], Json::array()) << estimate.dump().substr(0, 600);
  EXPECT_TRUE(estimate.contains("assessment")) << estimate.dump().substr(0, 600);

  // Copies the good arguments and changes one field, so the refusal can come from the amount
  // alone; 0 is the edge just outside the accepted range.
  Json refused = args;
  refused["allocatedCapital"] = 0;
  EXPECT_EQ(error_of(ipc.call("live_min_capital_estimate", refused)), "Allocated capital must be a positive amount.");
}

}  // namespace trading_desk_program_test
