// The live gates through the built program: `quenlor ipc` as a child over
// build/fake-bridge (a TWS bridge whose simulated account DU1 fills orders
// at 100, and a Futu bridge with a simulated account), the maker's hosted
// services faked in this process with the user's master key K in their key
// service, and the trusted artifacts of exact backtests written here under
// K as the application writes them. The signed-in user prepares evidence;
// a Live start passes every gate or stops at the first that fails;
// capacity is read through both bridges; and the
// program killed (SIGKILL) around a wind-down's close settles the run at
// its next start without a second close.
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
#include "support/temp_folder.h"
#include "support/tool_run.h"
#include "support/quiet_chart_data.h"

namespace live_gates_program_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quenlor::codec::JsonValue;
using test_support::ChildProcess;
using test_support::IpcChild;

// True on any positive price, so the first bars lead to an entry and no bar leads to a sale; a
// SELL in the bridge's log therefore comes from a flatten. Starts and artifacts must use this same
// text, because the backtest reference is computed from it.
constexpr const char* kScript = "Buy = C > 0; Sell = C < 0;";
constexpr const char* kEmail = "ann@example.com";
// 2026-01-05 14:30 UTC, a Monday, in Unix seconds.
constexpr long kFirstMinute = 1767623400;

// Gives the UTC calendar day, for example "2026-01-05" for 1767623400.
std::string day_text(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &utc);
  return out;
}

// A bridge child and the log of the commands it received.
struct Bridge {
  // Owned here, so the bridge lives as long as this struct and can outlast a program that the test
  // kills and starts again.
  std::unique_ptr<ChildProcess> child;
  int pub_port = 0;
  int cmd_port = 0;
  fs::path log;

  // Asks the bridge to stop and waits up to ten seconds, so that it is gone before the test's
  // folder is removed. There is no child if starting it failed.
  ~Bridge() {
    if (child) {
      ::kill(child->pid(), SIGTERM);
      (void)child->wait_exit(std::chrono::seconds(10));
    }
  }
  // Reads the whole log again on each call, so a test can poll it while the bridge is still
  // writing.
  std::vector<Json> commands() const {
    std::vector<Json> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      // A last line caught half written does not parse; it is skipped now and counted by a later
      // call once it is complete.
      Json parsed = Json::parse(line, nullptr, false);
      if (!parsed.is_discarded() && parsed["command"].is_object()) out.push_back(parsed["command"]);
    }
    return out;
  }
  // The orders placed with the action ("BUY" or "SELL").
  std::size_t orders(const std::string& action) const {
    std::size_t n = 0;
    for (const Json& c : commands()) {
      // The type is tested first because other commands may have no "order" to look into. The
      // conditional covers the whole conjunction, so a line adds 1 only when both the type and the
      // action match.
      n += c.value("type", "") == "PlaceOrder" && c["order"].value("action", "") == action ? 1 : 0;
    }
    return n;
  }
};

// Ten one-minute bars of SYM at 100, 300 ms apart, for the first real-time
// bar request.
Json bar_rule() {
  Json bars = Json::array();
  for (int i = 0; i < 10; ++i) {
    // Bar i = 9 has the time 14:39 UTC and goes out 3200 ms after the request. KilledWindDown
    // waits for exactly that minute, so a change in the number of bars must be made there too.
    bars.push_back({{"topic", "ibtws:bars:realtime"},
                    {"json",
                     {{"reqId", "${req_id}"}, {"time", kFirstMinute + 60 * i}, {"open", 100}, {"high", 101},
                      {"low", 99}, {"close", 100}, {"volume", 100}}},
                    {"delay_ms", 500 + 300 * i}});
  }
  // Served once: a program started later against the same bridge gets no second run of these bars,
  // and so no fresh reason to trade.
  return {{"on", {{"type", "ReqRealTimeBars"}}}, {"times", 1}, {"publish", bars}};
}

// Prepares the hosted services, the user's key and the environment, but no bridge. A test starts
// the bridges it needs, attaches them and then builds the IpcChild, which takes `env` as it is at
// that moment.
class LiveGatesProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key is filed under user-1, the id that sign_in checks for. Artifacts written under
    // `master` are accepted because the signed-in program obtains this same key.
    hosted.script(quenlor::testing::HostedJson{
        {"state", {{"app", {{"local_keys", {{"user-1", master->hex()}}}}}}}});
    for (const auto& [name, value] : hosted.settings()) env[name] = value;
    // HOME ties three things together: the program's own files, the folder where `prove` writes
    // its artifacts and the runs file that `run_record` reads. All lie under this temporary
    // folder.
    env["HOME"] = home.path().string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["QUENLOR_KEYCHAIN"] = "file";
    env["QUENLOR_DATA_URL"] = "http://127.0.0.1:9";  // the trading-hours service is away
    env["QUENLOR_SYMBOL_INDEX_FILE"] = QUENLOR_SOURCE_DIR "/tests/fixtures/paper/symbol_index.json";
    env["QUENLOR_TWS_BRIDGE_FILE"] = (home / "no-bridge-file.json").string();
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    for (const auto& [name, value] : chart_data.env()) env[name] = value;
  }

  std::unique_ptr<Bridge> start_bridge(const std::string& name, const Json& script) {
    auto bridge = std::make_unique<Bridge>();
    // The name keeps the files of two bridges in one test apart, as in tws-bridge.json and
    // futu-bridge.json.
    const fs::path file = home / (name + "-bridge.json");
    std::ofstream(file) << script.dump();
    bridge->log = home / (name + "-bridge.log");
    bridge->child = std::make_unique<ChildProcess>(
        FAKE_BRIDGE, std::vector<std::string>{"--script", file.string(), "--log", bridge->log.string()},
        std::map<std::string, std::string>{});
    // Blocks until the bridge has printed its ports, for at most ten seconds, so the returned
    // bridge is ready to be attached.
    const Json ports = Json::parse(bridge->child->read_line(std::chrono::seconds(10)), nullptr, false);
    EXPECT_TRUE(ports.is_object()) << bridge->child->error_text();
    // On a bad first line the ports stay 0 and the failure has already been recorded above; the
    // function still has to return a bridge.
    if (ports.is_object()) {
      bridge->pub_port = ports["pub_port"];
      bridge->cmd_port = ports["cmd_port"];
    }
    return bridge;
  }
  // Must come before the IpcChild is built, since the program gets these variables when it starts.
  void attach_tws(const Bridge& bridge) {
    env["QUENLOR_TWS_HOST"] = "127.0.0.1";
    env["QUENLOR_TWS_PUB_PORT"] = std::to_string(bridge.pub_port);
    env["QUENLOR_TWS_CMD_PORT"] = std::to_string(bridge.cmd_port);
  }
  void attach_futu(const Bridge& bridge) {
    env["QUENLOR_FUTU_HOST"] = "127.0.0.1";
    env["QUENLOR_FUTU_PUB_PORT"] = std::to_string(bridge.pub_port);
    env["QUENLOR_FUTU_CMD_PORT"] = std::to_string(bridge.cmd_port);
  }

  // A failed ASSERT leaves this function but not the calling test, which goes on to its own
  // checks.
  void sign_in(IpcChild& ipc) {
    const Json sent = ipc.call("auth_send_otp_email", {{"email", kEmail}});
    ASSERT_EQ(sent["type"], "resolve") << sent.dump();
    const Json verified = ipc.call("auth_verify_otp_email", {{"email", kEmail}, {"token", "123456"}});
    ASSERT_EQ(verified["type"], "resolve") << verified.dump();
    // The artifacts can be authenticated only if the fake service signs in the same user under
    // whom SetUp filed the key.
    ASSERT_EQ(verified["value"]["user_id"], "user-1");
  }

  // A Live start's configuration on SYM through DU1, before its evidence;
  // `backtest_start` tells exact backtests apart.
  Json live_config(const std::string& run_id, const std::string& backtest_start = "2025-06-02") {
    // Passes the configuration gates as it stands, with 1000 of the 100000 USD requested. The
    // tests spoil one field at a time, so that each refusal has a single cause.
    return {{"provider", "tws"},
            {"executionMode", "live"},
            {"allowLiveOrders", true},
            {"account", "DU1"},
            {"runId", run_id},
            {"tickers", {"SYM"}},
            {"timeframe", "1m"},
            {"warmupDays", 0},
            {"allocatedCapital", 1000},
            {"capitalCurrency", "USD"},
            {"initialCapital", 100000},
            {"dateRange", {{"start", backtest_start}, {"end", yesterday}}}};
  }

  // Publishes the artifact of the configuration's exact backtest with
  // `trades` trades, its MAC under `key`, and names it in the configuration
  // as the views do with the evidence of live_eligibility_prepare.
  void prove(Json& cfg, std::uint64_t trades, const quenlor::app::MasterKey& key) {
    // The reference is derived from the configuration, so dates and tickers must be final before
    // this call. The allocated capital may still change afterwards: the case with 200000 gets past
    // the evidence and stops at buying power.
    const JsonValue config = quenlor::app::eligibility_backtest_config(JsonValue::parse(cfg.dump()));
    const quenlor::app::EligibilityRef ref = quenlor::app::eligibility_backtest_ref(kScript, config, {"SYM"});
    zir::StrategyBaseline baseline;
    baseline.recent_window = cfg["dateRange"]["start"].get<std::string>() + ".." + yesterday;
    baseline.mean_return = 0.01;
    baseline.stddev_return = 0.02;
    baseline.win_rate = 0.55;
    baseline.max_drawdown = 0.1;
    // The one statistic that varies between cases: 40 trades pass the rule of at least 10, and 3
    // do not.
    baseline.n_trades = trades;
    // The MAC key is derived from the given master key. An artifact written with another key is
    // well formed and still fails authentication.
    const fs::path path = quenlor::app::persist_trusted_baseline_artifact_in(
        home / ".quenlor/zir_data/backtests", quenlor::app::trusted_baseline_key(key), ref.reference, kScript,
        baseline, ref.identity,
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
    cfg["backtestRef"] = ref.reference;
    cfg["confidenceBaselinePath"] = path.string();
  }

  static Json start(IpcChild& ipc, const Json& cfg) {
    return ipc.call("live_session_start", {{"scriptSource", kScript}, {"params", cfg}});
  }
  static std::string refusal(IpcChild& ipc, const Json& cfg) {
    const Json answer = start(ipc, cfg);
    // An unexpected start comes back as text as well, so a comparison with the wanted reason fails
    // and shows the reply.
    return answer["type"] == "reject" ? answer["error"].get<std::string>() : "started: " + answer.dump();
  }

  Json run_record(const std::string& run_id) {
    // Asks a separate tool to read the runs file, which works even when the program has been
    // killed and cannot answer.
    const auto shown = test_support::run_tool(
        ZIR_PROGRAM, {"live", "runs", "show", run_id, "--runs-file", (home / ".quenlor/runtime/zir-live-runs.json").string()});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    return Json::parse(shown.out, nullptr, false);
  }

  test_support::TempFolder home;
  test_support::QuietChartData chart_data;
  quenlor::testing::FakeHosted hosted;
  std::shared_ptr<const quenlor::app::MasterKey> master = quenlor::app::MasterKey::generate();
  // Fixed once per test, so configurations and artifacts agree on the end date, and hence on the
  // reference, even when midnight passes during the test.
  std::string yesterday = day_text(std::chrono::system_clock::now() - std::chrono::hours(24));
  std::map<std::string, std::string> env;
};

bool of_run(const Json& payload, const std::string& run_id) {
  // Events name the run as "run_id" or "runId", and the first form wins. A payload with neither
  // gives an empty string and matches no run.
  return payload.value("run_id", payload.value("runId", std::string())) == run_id;
}

TEST_F(LiveGatesProgram, ALiveStartPassesEveryGateOrStopsAtTheFirstThatFails) {
  const auto tws = start_bridge("tws", {{"bridge", "tws"}, {"account", {{"id", "DU1"}, {"cash", 100000}}}});
  const auto futu = start_bridge("futu", {{"bridge", "futu"}, {"account", {{"id", 281756}, {"cash", 50000}}}});
  attach_tws(*tws);
  attach_futu(*futu);
  IpcChild ipc(QUENLOR_PROGRAM, env);
  ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();

  // Capacity needs no sign-in: the account's buying power in the
  // strategy's currency, through each bridge.
  const Json usd = {{"account", "DU1"}, {"capitalCurrency", "usd"}};
  // The currency is sent in lower case and answered in upper case. Nothing is armed yet, so the
  // whole buying power is available.
  const Json capacity = ipc.call("broker_allocation_capacity", {{"provider", "tws"}, {"params", usd}});
  EXPECT_EQ(capacity["value"], Json::parse(R"({"account":"DU1","account_currency":"USD","capital_currency":"USD",
      "capital_currency_source":"declared","account_buying_power":100000.0,"buying_power":100000.0,
      "already_allocated":0.0,"available_to_allocate":100000.0})"))
      << capacity.dump();
  // Without parameters there is no declared currency, and the request is refused instead of
  // falling back to the account's own.
  EXPECT_EQ(ipc.call("broker_allocation_capacity", {{"provider", "tws"}})["error"],
            "Strategy capital currency unknown; re-run a currency-declared backtest");
  // The Futu bridge holds its account id as a number, while the request names it as text; both
  // must meet as "281756".
  const Json simulated = ipc.call(
      "broker_allocation_capacity",
      {{"provider", "futu"}, {"params", {{"accountId", "281756"}, {"futuReal", false}, {"capitalCurrency", "USD"}}}});
  EXPECT_EQ(simulated["value"]["account"], "281756") << simulated.dump();
  EXPECT_EQ(simulated["value"]["account_currency"], "USD");
  EXPECT_EQ(simulated["value"]["buying_power"], 50000.0);
  EXPECT_EQ(simulated["value"]["available_to_allocate"], 50000.0);

  Json good = live_config("live-1");
  prove(good, 40, *master);
  EXPECT_EQ(refusal(ipc, good), "strategy is not live-eligible: trusted baseline key unavailable: not authenticated")
      << "signed out there is no key to authenticate the artifact with";
  sign_in(ipc);

  // The evidence the views prepare before they enable Live: the fresh
  // artifact of this exact backtest, with its verdict.
  Json bare = live_config("live-1");
  // `bare` names no evidence. The program works out the reference by itself and must arrive at the
  // reference and path that `prove` wrote, which shows that the artifacts made here stand for the
  // program's own.
  const Json evidence = ipc.call("live_eligibility_prepare", {{"scriptSource", kScript}, {"params", bare}});
  ASSERT_EQ(evidence["type"], "resolve") << evidence.dump();
  EXPECT_EQ(evidence["value"]["backtestRef"], good["backtestRef"]);
  EXPECT_EQ(evidence["value"]["confidenceBaselinePath"], good["confidenceBaselinePath"]);
  EXPECT_EQ(evidence["value"]["eligible"], true);
  EXPECT_EQ(evidence["value"]["reasons"], Json::array());

  // Each case fails one gate, in the order a start checks them.
  Json no_account = good;
  no_account.erase("account");
  Json no_ref = good;
  no_ref.erase("backtestRef");
  // Another start date gives another reference, so this artifact lies beside the good one instead
  // of replacing it. The same holds for the case with few trades.
  Json forged = live_config("live-1", "2025-06-03");
  // Signed with a freshly generated key, which differs from the user's, so the content is fine and
  // only the authentication fails.
  prove(forged, 40, *quenlor::app::MasterKey::generate());
  Json few_trades = live_config("live-1", "2025-06-04");
  prove(few_trades, 3, *master);
  // Evidence that fails the rules is still an answer: the call resolves with eligible false and
  // the reasons, whereas a start with the same artifact is rejected.
  const Json ineligible = ipc.call("live_eligibility_prepare",
                                   {{"scriptSource", kScript}, {"params", live_config("live-1", "2025-06-04")}});
  EXPECT_EQ(ineligible["value"]["eligible"], false) << ineligible.dump();
  EXPECT_EQ(ineligible["value"]["reasons"], Json::array({"only 3 backtest trades (need >= 10)"}));
  Json too_much = good;
  // Twice the account's 100000 USD, with the good evidence left in place so that the start reaches
  // the last gate.
  too_much["allocatedCapital"] = 200000;
  const struct {
    const char* gate;
    Json cfg;
    std::string refusal;
  } cases[] = {
      {"account", no_account, "Live requires an explicit executable broker account"},
      {"reference", no_ref, "strategy is not live-eligible: Live requires a non-empty backtestRef"},
      {"authentication", forged,
       "strategy is not live-eligible: baseline artifact is not authenticated by this application"},
      {"rules", few_trades, "strategy is not live-eligible: only 3 backtest trades (need >= 10)"},
      {"buying power", too_much,
       "over-allocation: 0.00 USD in other live allocations + 200000.00 USD requested exceeds account buying power "
       "100000.00 USD (100000.00 USD)"},
  };
  // The cases share the run id live-1 with the good start below, so a refused start must not leave
  // that id taken.
  for (const auto& c : cases) EXPECT_EQ(refusal(ipc, c.cfg), c.refusal) << c.gate;
  for (const Json& command : tws->commands()) {
    EXPECT_NE(command.value("type", ""), "PlaceOrder") << "a refused start sends no order";
  }

  const Json started = start(ipc, good);
  ASSERT_EQ(started["type"], "resolve") << started.dump() << ipc.child().error_text();
  EXPECT_EQ(started["value"], Json({{"run_id", "live-1"}}));
  EXPECT_TRUE(ipc.wait_event("live-session-status",
                             [](const Json& p) { return of_run(p, "live-1") && p["status"] == "running"; }));
  const Json listed = ipc.call("live_session_list");
  ASSERT_EQ(listed["value"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["value"][0]["execution_mode"], "Live");

  // The armed session reserves its allocation on its account, and holds
  // the shared connector to it.
  const Json reserved = ipc.call("broker_allocation_capacity", {{"provider", "tws"}, {"params", usd}});
  EXPECT_EQ(reserved["value"]["already_allocated"], 1000.0) << reserved.dump();
  // Compared with the buying power in the same reply, not with a fixed number: 100000 would leave
  // 99000.
  EXPECT_EQ(reserved["value"]["available_to_allocate"], reserved["value"]["buying_power"].get<double>() - 1000);
  const std::string connector =
      "provider 'tws' is already executing through account 'DU1'; the shared connector supports one active account "
      "at a time";
  // This request names no currency either, yet the answer is about the connector, so the account
  // conflict is reported ahead of the missing currency.
  EXPECT_EQ(ipc.call("broker_allocation_capacity", {{"provider", "tws"}, {"params", {{"account", "DU2"}}}})["error"],
            connector);
  Json other_account = good;
  // A new run id, so the refusal comes from the second account and not from a repeated id.
  other_account["runId"] = "live-2";
  other_account["account"] = "DU2";
  EXPECT_EQ(refusal(ipc, other_account), connector);
  // Same account as the running session, so the connector rule is met and the overlap on SYM is
  // what remains to refuse it.
  Json same_ticker = good;
  same_ticker["runId"] = "live-2";
  EXPECT_EQ(refusal(ipc, same_ticker),
            "ticker-universe conflict: SYM already owned by running strategy 'live-1' (run_id=live-1). "
            "Disarm/flatten that strategy first, or re-scope this one to non-overlapping tickers. Execution target: "
            "tws / DU1.");

  // Taken before the flatten, so the wait below looks at events from this point on and not at
  // earlier ones.
  const std::size_t mark = ipc.events_seen();
  EXPECT_TRUE(ipc.call("live_session_flatten", {{"runId", "live-1"}})["value"].is_null());
  EXPECT_TRUE(ipc.wait_event("live-session-status",
                             [](const Json& p) { return of_run(p, "live-1") && p["status"] == "halted"; }, mark));
  // Closing its input tells the program to finish; exit code 0 shows an orderly end.
  ipc.child().close_stdin();
  EXPECT_EQ(ipc.child().wait_exit(std::chrono::seconds(60)), 0) << ipc.child().error_text();
}

TEST_F(LiveGatesProgram, WithoutABridgeTheRefusalSaysWhichToStart) {
  IpcChild ipc(QUENLOR_PROGRAM, env);
  ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();
  // The currency is declared so that the missing bridge, and not the missing currency, is the
  // reason given.
  const Json usd = {{"capitalCurrency", "USD"}};
  EXPECT_EQ(ipc.call("broker_allocation_capacity", {{"provider", "tws"}, {"params", usd}})["error"],
            "TWS provider not available; start the twslink first");
  EXPECT_EQ(ipc.call("broker_allocation_capacity", {{"provider", "futu"}, {"params", usd}})["error"],
            "Futu provider not available; start the Futu service first");
  sign_in(ipc);
  Json cfg = live_config("live-1");
  // With the user signed in and the evidence proven, the absent bridge is the only thing left to
  // refuse the start.
  prove(cfg, 40, *master);
  EXPECT_EQ(refusal(ipc, cfg), "TWS provider not available; start the twslink first");
  const Json settled = ipc.call("live_session_rehydrate");
  // The refused start left no run record that would need settling.
  EXPECT_EQ(settled["value"], Json::array()) << settled.dump();
  ipc.child().close_stdin();
  EXPECT_EQ(ipc.child().wait_exit(std::chrono::seconds(60)), 0) << ipc.child().error_text();
}

// A Live session on SYM whose entry filled at the broker is flattened; the
// program is killed as soon as the bridge has the close, while the program
// still waits on it. `script` decides what became of the close.
class KilledWindDown : public LiveGatesProgram {
 protected:
  // Leaves the state both tests begin with: one filled entry, one close received by the bridge, a
  // dead program and a run record that still lists the close as pending. The bridge keeps running
  // and holds the broker's side of the story.
  void run_until_the_close(const Json& script) {
    tws = start_bridge("tws", script);
    attach_tws(*tws);
    IpcChild first(QUENLOR_PROGRAM, env);
    ASSERT_TRUE(first.ready()) << first.child().error_text();
    sign_in(first);
    Json cfg = live_config("live-w");
    prove(cfg, 40, *master);
    const Json started = start(first, cfg);
    ASSERT_EQ(started["type"], "resolve") << started.dump() << first.child().error_text();
    // The last of the ten bars has been evaluated, so no further bar can add an order between the
    // counts below and the flatten.
    ASSERT_TRUE(first.wait_event("zir-live-frontier", [](const Json& p) {
      return of_run(p, "live-w") && p["frontier"] == "2026-01-05T14:39:00Z";
    })) << first.child().error_text();
    ASSERT_EQ(tws->orders("BUY"), 1u) << "the entry";
    ASSERT_EQ(tws->orders("SELL"), 0u);
    // The call returns before the close is settled, which gives the test time to kill the program
    // in the middle of the wind-down.
    EXPECT_TRUE(first.call("live_session_flatten", {{"runId", "live-w"}})["value"].is_null());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 10 ms to keep the gap between the close's arrival and the kill short. After 30
    // seconds without a close the loop gives up, and the count below fails.
    while (tws->orders("SELL") == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(first.child().pid(), SIGKILL);
    (void)first.child().wait_exit(std::chrono::seconds(10));
    // Counted again after the program is dead, so the number can no longer grow through it:
    // exactly one close was sent.
    ASSERT_EQ(tws->orders("SELL"), 1u) << "the close reached the bridge before the kill";
    const Json left = run_record("live-w");
    // Either final status would mean that the wind-down had finished before the kill, and the
    // restart would have nothing left to settle.
    ASSERT_NE(left["status"], "Completed") << "the program died inside the wind-down: " << left.dump();
    ASSERT_NE(left["status"], "Halted") << left.dump();
    ASSERT_TRUE(left["execution_runtime"]["pending_wind_down"].contains("SYM"))
        << "the close was recorded before it was sent: " << left.dump();
  }

  // As a member of the derived class it is destroyed before the fixture's folder, and it stays up
  // between the two programs.
  std::unique_ptr<Bridge> tws;
};

// The reply dropped is that of the second order: the entry is the first and the close the second.
// The entry is thus acknowledged as usual, and the close alone is left in doubt.
TEST_F(KilledWindDown, ACloseThatWentOutIsFoundFilledAndNotSentAgain) {
  // The broker carries the close out and fills it; its reply is lost, so
  // the program dies not knowing.
  run_until_the_close({{"bridge", "tws"},
                       {"rules", Json::array({bar_rule()})},
                       {"account", {{"id", "DU1"}, {"fill_price", 100}, {"drop_replies", {{"PlaceOrder", Json::array({2})}}}}}});
  // Same environment, so the second program finds the first one's run record and reaches the same
  // bridge with its fills.
  IpcChild second(QUENLOR_PROGRAM, env);
  ASSERT_TRUE(second.ready()) << second.child().error_text();
  // Waits for the start-up's settling, or settles the run itself.
  const Json settled = second.call("live_session_rehydrate");
  ASSERT_EQ(settled["type"], "resolve") << settled.dump();
  // The list may be empty if the start-up has already settled the run. Reports are therefore
  // checked when present, and the record and the order count below decide the test.
  for (const Json& report : settled["value"]) {
    EXPECT_EQ(report["recovered"], true) << settled.dump();
    EXPECT_EQ(report["flatten_actions"], 0);
  }
  EXPECT_EQ(run_record("live-w")["status"], "Completed");
  // The bridge's log spans both programs, so 1 is the first program's close and a repeated one
  // would make it 2.
  EXPECT_EQ(tws->orders("SELL"), 1u) << "found filled by its tag, never sent again";
  second.child().close_stdin();
  EXPECT_EQ(second.child().wait_exit(std::chrono::seconds(60)), 0) << second.child().error_text();
}

TEST_F(KilledWindDown, ACloseThatNeverWentOutLeavesTheRunHeldForTakeover) {
  // The bridge takes the close in but never passes it on nor acknowledges it.
  run_until_the_close({{"bridge", "tws"},
                       {"rules", Json::array({bar_rule(), {{"on", {{"type", "PlaceOrder"}, {"order.action", "SELL"}}},
                                                           {"no_ack", true}}})},
                       {"account", {{"id", "DU1"}, {"fill_price", 100}}}});
  // Read before the second program starts, so it can be compared with what that program leaves
  // behind.
  const std::string before = run_record("live-w")["status"];
  IpcChild second(QUENLOR_PROGRAM, env);
  ASSERT_TRUE(second.ready()) << second.child().error_text();
  // The run is not settled, so every call treats it again.
  const Json held = second.call("live_session_rehydrate");
  ASSERT_EQ(held["type"], "resolve") << held.dump();
  // Unlike in the test above, a report must be there: a run that stays open is reported by each
  // call, even after the start-up has looked at it.
  ASSERT_EQ(held["value"].size(), 1u) << held.dump();
  const Json& report = held["value"][0];
  EXPECT_EQ(report["run_id"], "live-w");
  EXPECT_EQ(report["execution_mode"], "Live");
  // The entry's fill is still held, hence one position. The close was not passed on, so the broker
  // has no working order for it.
  EXPECT_EQ(report["awaiting_takeover"], Json({{"positions", 1}, {"working_orders", 0}})) << held.dump();
  EXPECT_EQ(report["recovered"], false);
  // Being held for takeover is a regular outcome: the run is not recovered, but nothing is
  // reported as failed.
  EXPECT_EQ(report["errors"], Json::array());
  EXPECT_EQ(run_record("live-w")["status"], before) << "kept as it was";
  // The single SELL is the first program's. The second must not send its own while it cannot tell
  // what became of that one.
  EXPECT_EQ(tws->orders("SELL"), 1u) << "never flattened here";
  second.child().close_stdin();
  EXPECT_EQ(second.child().wait_exit(std::chrono::seconds(60)), 0) << second.child().error_text();
}

}  // namespace live_gates_program_test
