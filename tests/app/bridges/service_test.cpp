// The TWS bridge service commands, with fake-twslink started as twslink:
// start and stop, the launch token, the metadata file, the log, the probe
// command, a bridge that ends by itself, and orders with and without the
// token.
#include "app/bridges/tws/service.h"

#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/app_test_support.h"
#include "app/bridges/bridge_test_support.h"
#include "app/bridges/bridge_commands.h"
#include "app/bridges/tws/metadata.h"
#include "app/live/supervisor/session_registry.h"
#include "app/shell/state/app_state.h"
#include "support/process_probe.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/bridge/tws/tws_link.h"
#include "zir/bridge/command_exchange.h"
#include "zir/bridge/zmq_socket.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using quenlor::app::TwsBridgeState;

using bridge_test_support::holds_token;
using bridge_test_support::read_text;
using bridge_test_support::sha256_hex;
using test_support::eventually;

// Runs the bridge commands end to end: the app launches the fake twslink as a real process, and
// the tests compare what the commands return with the state slots, the metadata file and the
// fake's own log. The environment carries the setup, pointing HOME at a temporary folder and
// naming the program, its log and its script. A script therefore has to be set before the start
// that should use it. Much happens in other threads or in the child process, so the tests poll for
// such effects instead of reading them once.
class TwsService : public ::testing::Test {
 protected:
  TwsService() {
    // The commands go into the registry before the TestApp is built over it.
    quenlor::app::install_tws_bridge(*services, *commands);
    app = std::make_unique<app_testing::TestApp>(services, commands);
    app->app.manage(state);
  }
  ~TwsService() override {
    // The app goes first, while the environment and the home folder are still in place. The
    // offline flag is cleared after it, so nothing done during the app's teardown can leave the
    // flag set for the next test.
    app.reset();
    quenlor::app::set_connector_offline("tws", false);
  }

  // A second call replaces the earlier script. A process receives its environment when it is
  // launched, so a running fake keeps the script it started with.
  void script(const std::string& text) { script_env.emplace("QUENLOR_FAKE_BRIDGE_SCRIPT", text); }

  // The fake's log: the start line of each launch, then its commands.
  std::vector<json> fake_log() {
    std::vector<json> out;
    // Before the fake has created its log the stream does not open and the result is empty, which
    // lets callers poll this without a special case.
    std::ifstream in(fake_log_path);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  std::vector<json> launches() {
    std::vector<json> out;
    for (auto& line : fake_log()) {
      if (line.contains("argv")) out.push_back(line);
    }
    return out;
  }

  quenlor::codec::JsonValue start() { return app->ok("start_ibtws_service", {{"host", "127.0.0.1"}, {"twsPort", 7497}}); }

  // Declared ahead of the environment guards because they take their values from its path. Members
  // are destroyed in reverse order, so the guards go before the folder does.
  test_support::TempFolder home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  test_support::ScopedEnv quenlor_home{"QUENLOR_HOME", std::nullopt};
  test_support::ScopedEnv program{"QUENLOR_TWSLINK_PROGRAM", std::string(FAKE_TWSLINK)};
  // Placed beside the home folder and not in it: a home of /tmp/x gives /tmp/x-fake.log. A walk
  // over the home folder then meets only files of the application and the bridge.
  fs::path fake_log_path = home.path().parent_path() / (home.path().filename().string() + "-fake.log");
  test_support::ScopedEnv fake_log_env{"QUENLOR_FAKE_BRIDGE_LOG", fake_log_path.string()};
  std::optional<test_support::ScopedEnv> script_env;
  std::shared_ptr<quenlor::app::AppServices> services = std::make_shared<quenlor::app::AppServices>();
  std::shared_ptr<quenlor::app::CommandRegistry> commands = std::make_shared<quenlor::app::CommandRegistry>();
  std::shared_ptr<quenlor::app::AppState> state = std::make_shared<quenlor::app::AppState>();
  std::unique_ptr<app_testing::TestApp> app;
};

TEST_F(TwsService, StartRunsTwslinkWithItsFourArgumentsAndTheTokenOnDescriptorThree) {
  EXPECT_TRUE(start().is_null());
  // The command can return before the child has written its start line, so front() is used only
  // once a line is there.
  ASSERT_TRUE(eventually([&] { return !launches().empty(); }));
  const json launch = launches().front();
  const auto metadata = json::parse(read_text(*quenlor::app::tws_bridge_metadata_path()));
  // The two ports are not known beforehand. They are read from the metadata and then looked for in
  // the arguments, which shows that both places name the same pair.
  const std::string pub = std::to_string(metadata["pub_port"].get<int>());
  const std::string cmd = std::to_string(metadata["cmd_port"].get<int>());
  EXPECT_NE(pub, cmd);
  EXPECT_EQ(launch["argv"], json::array({"127.0.0.1", "7497", pub, cmd}));
  EXPECT_EQ(launch["token_bytes"], 64);
  EXPECT_EQ(metadata["tws_host"], "127.0.0.1");
  EXPECT_EQ(metadata["bridge_host"], "127.0.0.1");

  // The token is in no file of the user's, nor in what other users can
  // read of the bridge process.
  const std::string sha = launch["token_sha256"];
  // Unwraps the lock attempt, the guarded slot and the child held in it. An attempt on a slot
  // locked elsewhere would have no value to unwrap.
  const pid_t pid = state->tws_child.try_lock().value()->value().id();
  EXPECT_FALSE(holds_token(read_text("/proc/" + std::to_string(pid) + "/environ"), sha));
  EXPECT_FALSE(holds_token(read_text("/proc/" + std::to_string(pid) + "/cmdline"), sha));
  // Log lines may still be queued. Without the flush, the walk over the files could miss a token
  // about to be written.
  ASSERT_TRUE(quenlor::app::flush_logs(5s));
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    if (entry.is_regular_file()) EXPECT_FALSE(holds_token(read_text(entry.path()), sha)) << entry.path();
  }
  EXPECT_FALSE(holds_token(read_text(fake_log_path), sha));

  EXPECT_EQ(app->error("start_ibtws_service", {{"host", "127.0.0.1"}, {"twsPort", 7497}}),
            "TWS service is already running");
  const auto statuses = app->sink->named("app-status:tws");
  ASSERT_FALSE(statuses.empty());
  // A launched process does not prove that TWS was reached, so the last status after a start is
  // still connecting.
  EXPECT_EQ(statuses.back().payload["status"], "connecting");
}

TEST_F(TwsService, TwoStartsAtOnceStartOneBridge) {
  std::pair<bool, quenlor::codec::JsonValue> first, second;
  std::thread a([&] { first = app->invoke("start_ibtws_service", {{"host", "127.0.0.1"}, {"twsPort", 7497}}); });
  std::thread b([&] { second = app->invoke("start_ibtws_service", {{"host", "127.0.0.1"}, {"twsPort", 7497}}); });
  a.join();
  b.join();
  // Exactly one call may succeed, whichever thread wins. The next line picks the loser: if the
  // first succeeded, the error is in the second.
  EXPECT_NE(first.first, second.first);
  EXPECT_EQ((first.first ? second : first).second, "TWS service is already running");
  // Gives a second process time to write its start line. Counted at once, a double launch could go
  // unseen.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(launches().size(), 1u);
}

TEST_F(TwsService, StopEndsTheBridgeAndClearsWhatItPublished) {
  // Before any start both commands fail with their own message: there is no bridge to stop and no
  // log path to read.
  EXPECT_EQ(app->error("stop_ibtws_service"), "No ibtws service running.");
  EXPECT_EQ(app->error("read_ibtws_log"), "Log file path not found.");
  script(R"({"stdout": [{"at_ms": 0, "line": "hello from twslink"}]})");
  start();
  // Taken now because the stop empties the slot. Signal 0 later only tests whether the process
  // exists, and that fails once it has ended and been reaped.
  const pid_t pid = state->tws_child.try_lock().value()->value().id();
  // The log file is there once the first line has been written.
  ASSERT_TRUE(eventually([&] {
    const auto [read, text] = app->invoke("read_ibtws_log");
    // The bracket closes the prefix the log puts before a line, and the newline shows that the
    // line was written whole.
    return read && text.get<std::string>().find("] hello from twslink\n") != std::string::npos;
  }));
  EXPECT_TRUE(app->ok("stop_ibtws_service").is_null());
  EXPECT_FALSE(fs::exists(*quenlor::app::tws_bridge_metadata_path()));
  EXPECT_EQ(app->ok("tws_status_snapshot").dump(), R"({"status":"disconnected","detail":null})");
  EXPECT_EQ(app->error("stop_ibtws_service"), "No ibtws service running.");
  // The bridge is asked to stop (SIGTERM) and goes.
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
  EXPECT_FALSE(state->tws_pub_port.try_lock().value()->has_value());
  EXPECT_FALSE(state->tws_cmd_socket.try_lock().value()->has_value());
  // The log of the stopped run is still there to read.
  EXPECT_NE(app->ok("read_ibtws_log").get<std::string>().find("hello from twslink"), std::string::npos);
  // A start succeeds again, so the stop has left nothing behind that counts as a running service.
  EXPECT_TRUE(start().is_null());
}

TEST_F(TwsService, StopIsRefusedWhileArmedSessionsTradeThroughTws) {
  start();
  // Built by hand to be what the refusal looks for: a session on the tws provider that is armed
  // and running. No strategy has to run for it.
  auto session = std::make_unique<quenlor::app::LiveStrategySession>();
  session->run_id = "r";
  session->label = "r";
  session->provider = "tws";
  session->shared->run_id = "r";
  session->shared->label = "r";
  session->shared->armed = true;
  **session->shared->status.try_lock() = quenlor::app::LiveSessionStatus::Running;
  // The session is moved into the registry on the next line. This copy of the pointer keeps its
  // shared part within reach for disarming it later.
  auto shared = session->shared;
  app->app.runtime().block_on(quenlor::app::insert_session(std::move(session)));
  EXPECT_EQ(app->error("stop_ibtws_service"),
            "cannot stop the IB TWS bridge while 1 armed live session(s) depend on it (r); disarm them first");
  // The refusal comes before anything is taken down: the child and the metadata file are both
  // still there.
  EXPECT_TRUE(state->tws_child.try_lock().value()->has_value());
  EXPECT_TRUE(fs::exists(*quenlor::app::tws_bridge_metadata_path()));
  // Disarmed and then taken out of the registry. The registry functions take no app, so the
  // session would otherwise remain after this test.
  shared->armed = false;
  (void)app->app.runtime().block_on(quenlor::app::take_session("r"));
  EXPECT_TRUE(app->ok("stop_ibtws_service").is_null());
}

TEST_F(TwsService, TheProbeCommandAsksTheBridgeOnlyWhileOneRuns) {
  // With no bridge the command succeeds with false instead of failing, and the status stays
  // disconnected.
  EXPECT_EQ(app->ok("is_tws_connected"), false);
  EXPECT_EQ(app->ok("tws_status_snapshot").dump(), R"({"status":"disconnected","detail":null})");
  // The fake answers a time request by publishing on the sync topic, which is the answer the probe
  // waits for.
  script(R"({"rules": [{"on": {"type": "ReqCurrentTime"},
                        "publish": [{"topic": "ibtws:sync", "json": {"time": 1700000000}}]}]})");
  start();
  EXPECT_EQ(app->ok("is_tws_connected"), true);
  // The probe also records what it learned: the health is connected without a further request.
  EXPECT_EQ(app->ok("tws_status_snapshot").dump(), R"({"status":"connected","detail":null})");
}

// A probe answered (or failed) after a stop and a new start never marks
// the new run.
TEST_F(TwsService, ALateProbeChangesNothingForTheNextLaunch) {
  // The answer is held back for 1500ms, long enough for a stop and a new start to come in between.
  script(R"({"rules": [{"on": {"type": "ReqCurrentTime"},
                        "publish": [{"topic": "ibtws:sync", "text": "{}", "delay_ms": 1500}]}]})");
  start();
  std::pair<bool, quenlor::codec::JsonValue> probe;
  std::thread probing([&] { probe = app->invoke("is_tws_connected"); });
  // Lets the probe reach the first bridge. The stop and the second start then follow at about
  // 400ms, well before the answer due at about 1500ms.
  std::this_thread::sleep_for(400ms);
  app->ok("stop_ibtws_service");
  start();
  probing.join();
  // The command itself succeeds even though its bridge was stopped. What matters is the next line:
  // the second launch is still connecting.
  EXPECT_TRUE(probe.first);
  EXPECT_EQ(state->tws_health.snapshot().state, TwsBridgeState::Connecting);
}

TEST_F(TwsService, ABridgeThatEndsByItselfIsTakenDownAndMayStartAgain) {
  script(R"({"stdout": [{"at_ms": 0, "line": "Cannot connect to TWS"}], "exit": {"at_ms": 300, "code": 3}})");
  start();
  ASSERT_TRUE(eventually([&] {
    // The take-down may hold the slot at this moment. A failed attempt then counts as not yet and
    // is tried again, where value() would throw.
    auto held = state->tws_child.try_lock();
    return held && !(*held)->has_value();
  }));
  EXPECT_FALSE(fs::exists(*quenlor::app::tws_bridge_metadata_path()));
  // Unlike the tests above, nobody called stop here: the watcher of the output cleared the slot,
  // removed the file and set this flag.
  EXPECT_TRUE(quenlor::app::connector_is_offline("tws"));
  EXPECT_EQ(app->ok("tws_status_snapshot").dump(), R"({"status":"disconnected","detail":null})");
  EXPECT_NE(app->ok("read_ibtws_log").get<std::string>().find(
                "Service terminated: TerminatedPayload { code: Some(3), signal: None }"),
            std::string::npos);
  // Without a new script the next launch would read the old one and exit after 300ms as well.
  script("{}");
  EXPECT_TRUE(start().is_null());
}

// The engine's client is handed the token in memory: its orders pass. The
// same order without the token, or through the raw exchange, does not.
TEST_F(TwsService, OrdersPassOnlyWithTheLaunchToken) {
  // Put into the state before the start, so that the launch finds the client to which it hands the
  // endpoint and token.
  auto provider = std::make_shared<zir::TWSDataProvider>(home.path() / "cache");
  **state->tws_provider.try_lock() = provider;
  start();
  const quenlor::app::CommandBytes order = quenlor::app::tws_plain_command(quenlor::app::tws_cmd_type::kPlaceOrder);
  EXPECT_NO_THROW(provider->link().send_tws_cmd_ack(order, 2000));

  const auto endpoint = provider->link().endpoint();
  // A copy that differs from the working endpoint only in its token, so the refusal below can have
  // no other cause.
  zir::bridge::BridgeEndpoint bare = endpoint;
  bare.token.clear();
  const auto outcome = zir::bridge::exchange_command(bare, order, 2000ms);
  EXPECT_EQ(outcome.ack, "ERR:UNAUTHORIZED");

  // The command takes the bytes as a JSON array of numbers, and std::byte is not a number type, so
  // each one is converted.
  std::vector<int> raw;
  for (const std::byte b : order) raw.push_back(static_cast<int>(b));
  EXPECT_EQ(app->error("run_tws_sync_cmd", {{"cmdData", raw}}),
            "TWS command type PlaceOrder is not allowed through run_tws_sync_cmd; orders go through live sessions");
  // The fake's log confirms it from the other side: of three attempts with the same order, one was
  // acknowledged with OK.
  int accepted = 0;
  for (const json& line : fake_log()) {
    if (line.contains("ack") && line["ack"] == "OK" && line["command"].value("type", "") == "PlaceOrder") ++accepted;
  }
  EXPECT_EQ(accepted, 1);
}

// An account request answered through the engine's client marks the
// bridge connected and runs the recovery, which brings the connector back.
TEST_F(TwsService, AnAccountRequestThroughTheEngineClientRecovers) {
  auto provider = std::make_shared<zir::TWSDataProvider>(home.path() / "cache");
  **state->tws_provider.try_lock() = provider;
  script(R"({"account": {"id": "DU1"}})");
  start();
  // Forced offline after the start, so that coming back online can only be the work of the
  // recovery.
  quenlor::app::set_connector_offline("tws", true);
  EXPECT_EQ(app->ok("request_tws_account"), R"({"accounts":["DU1"]})");
  EXPECT_EQ(app->ok("tws_status_snapshot").dump(), R"({"status":"connected","detail":null})");
  // The reply does not wait for the recovery to finish, so the flag is polled.
  EXPECT_TRUE(eventually([] { return !quenlor::app::connector_is_offline("tws"); }));
}

// A log larger than what one read gives: its end, from a line start, with a
// note of what was left out.
TEST_F(TwsService, ALargeLogIsReadFromItsLastSixteenMebibytes) {
  // No bridge is started: a log path in the state is all the read command needs.
  const fs::path log = home.path() / "big.log";
  {
    std::ofstream out(log, std::ios::binary);
    const std::string line(99, 'a');
    // Each line is 100 bytes with its newline, and the closing line adds 14, which makes
    // 18,000,014. The last 16 MiB, or 16,777,216 bytes, would begin at 1,222,798, inside a line,
    // so the text shown starts at 1,222,800.
    for (int i = 0; i < 180000; ++i) out << line << '\n';  // 18,000,000 bytes
    out << "the last line\n";
  }
  **state->tws_log_path.try_lock() = log.string();
  const std::string text = app->ok("read_ibtws_log").get<std::string>();
  const std::uint64_t size = fs::file_size(log);
  const std::string lead = "[... ";
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  ASSERT_EQ(text.rfind(lead, 0), 0u);
  const std::size_t note_end = text.find(" earlier bytes not shown]\n");
  ASSERT_NE(note_end, std::string::npos);
  const std::uint64_t skipped = std::stoull(text.substr(lead.size(), note_end - lead.size()));
  const std::string body = text.substr(note_end + std::string(" earlier bytes not shown]\n").size());
  // The note must be exact: the bytes it reports as left out and the bytes returned add up to the
  // whole file.
  EXPECT_EQ(skipped + body.size(), size);
  EXPECT_LE(body.size(), quenlor::app::kTwsLogReadLimit);
  EXPECT_EQ(body.front(), 'a');
  EXPECT_EQ(skipped % 100, 0u);  // cut where a line starts
  EXPECT_TRUE(body.ends_with("the last line\n"));
}

}  // namespace
