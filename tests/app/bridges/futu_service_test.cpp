// The Futu bridge service commands, with fake-futulink started as
// futulink: start and stop, the launch token, the log, the connection
// check, a bridge that ends by itself with streams running, and orders with
// and without the token.
#include "app/bridges/futu/service.h"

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
#include "app/live/supervisor/session_registry.h"
#include "app/realtime/realtime_commands.h"
#include "app/realtime/stream_state.h"
#include "app/shell/state/app_state.h"
#include "support/process_probe.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "zir/bridge/command_exchange.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/futu/futu_link.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using quenlor::codec::JsonValue;

using bridge_test_support::holds_token;
using bridge_test_support::read_text;
using bridge_test_support::sha256_hex;
using test_support::eventually;

// The view, for the readers.
class ReadersToView final : public quenlor::app::TickSink {
 public:
  // Holds a plain reference, so the app must outlive every use of the sink; the fixture's
  // destructor sees to that.
  explicit ReadersToView(quenlor::app::App& app) : app_(app) {}
  // Passes the app's own result back unchanged, so a reader learns of a failed emit just as the
  // app reports it.
  std::optional<std::string> emit(std::string_view event, const JsonValue& payload) override {
    return app_.emit(event, payload);
  }

 private:
  quenlor::app::App& app_;
};

class FutuService : public ::testing::Test {
 protected:
  // The registry needs a sink that refers to the app, so it can be made and managed only once the
  // app exists.
  FutuService() {
    quenlor::app::install_futu_bridge(*services, *commands);
    quenlor::app::install_realtime(*services, *commands);
    app = std::make_unique<app_testing::TestApp>(services, commands);
    app->app.manage(state);
    registry = std::make_shared<quenlor::app::RealtimeStreamState>(std::make_shared<ReadersToView>(app->app));
    app->app.manage(registry);
  }
  // The order matters: the streams are cancelled and given up to 3 s to end, then the outlet is
  // detached so that a late reader cannot reach the app, and the app goes last.
  ~FutuService() override {
    registry->cancel_all();
    (void)registry->gauge()->wait_idle(3s);
    registry->detach_outlet();
    // Ends a bridge that the test left running, with its whole process group. The lock and the
    // recorded child are both checked, since a test may have stopped its bridge already.
    if (auto child = state->futu_child.try_lock(); child && (*child)->has_value()) (*child)->value().kill_group(SIGKILL);
    app.reset();
  }

  // Sets what the next fake does, so it has to be called before start(). A second call replaces
  // the earlier setting, and the variable is restored when the fixture goes.
  void script(const std::string& text) { script_env.emplace("QUENLOR_FAKE_BRIDGE_SCRIPT", text); }
  std::vector<json> launches() {
    std::vector<json> out;
    std::ifstream in(fake_log_path);
    for (std::string line; std::getline(in, line);) {
      json parsed = json::parse(line);
      // The fake's log is one JSON object per line, and the entries with argv mark launches, so
      // the size of the result is the number of processes started. A log that does not exist yet
      // gives an empty list.
      if (parsed.contains("argv")) out.push_back(parsed);
    }
    return out;
  }
  JsonValue start(const std::string& host = "127.0.0.1") {
    return app->ok("start_futu_service", {{"host", host}, {"opendPort", 11111}});
  }
  // Statuses in the order sent, with repeats kept, so a test can tell one "disconnected" from two.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : app->sink->named("app-status:futu")) out.push_back(e.payload["status"]);
    return out;
  }
  // A recorded bridge that does not go on SIGTERM, without a watcher.
  void record_stubborn_bridge(std::uint16_t pub, std::uint16_t cmd) {
    quenlor::process::SpawnRequest request;
    request.program = "/bin/sh";
    // An ignored signal stays ignored in the programs a shell starts, so the sleep does not end on
    // SIGTERM either. The 30 s bound its life should nothing kill it.
    request.args = {"-c", "trap '' TERM; sleep 30"};
    // Gives the shell and its sleep a group of their own, so kill_group reaches both and not the
    // test itself.
    request.new_process_group = true;
    request.stdout_stream = quenlor::process::Stdio::null();
    request.stderr_stream = quenlor::process::Stdio::null();
    **state->futu_child.try_lock() = quenlor::process::spawn(request);
    **state->futu_pub_port.try_lock() = pub;
    **state->futu_cmd_port.try_lock() = cmd;
  }

  test_support::TempFolder home;
  // The environment members stand before the services and the app, so they are set before the app
  // is built and restored after it has gone.
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  test_support::ScopedEnv quenlor_home{"QUENLOR_HOME", std::nullopt};
  test_support::ScopedEnv program{"QUENLOR_FUTULINK_PROGRAM", std::string(FAKE_FUTULINK)};
  // Beside the home folder and not inside it: for a home named x it is x-fake.log. The token test
  // walks all of home and so does not read the fake's own record.
  fs::path fake_log_path = home.path().parent_path() / (home.path().filename().string() + "-fake.log");
  test_support::ScopedEnv fake_log_env{"QUENLOR_FAKE_BRIDGE_LOG", fake_log_path.string()};
  std::optional<test_support::ScopedEnv> script_env;
  std::shared_ptr<quenlor::app::AppServices> services = std::make_shared<quenlor::app::AppServices>();
  std::shared_ptr<quenlor::app::CommandRegistry> commands = std::make_shared<quenlor::app::CommandRegistry>();
  std::shared_ptr<quenlor::app::AppState> state = std::make_shared<quenlor::app::AppState>();
  std::unique_ptr<app_testing::TestApp> app;
  std::shared_ptr<quenlor::app::RealtimeStreamState> registry;
};

TEST_F(FutuService, StartRunsFutulinkWithItsEightArgumentsAndTheTokenOnDescriptorThree) {
  EXPECT_TRUE(start().is_null());
  // start() can return before the new process has written its first line, hence the wait.
  ASSERT_TRUE(eventually([&] { return !launches().empty(); }));
  const json launch = launches().front();
  const std::string pub = std::to_string(**state->futu_pub_port.try_lock().value());
  const std::string cmd = std::to_string(**state->futu_cmd_port.try_lock().value());
  EXPECT_NE(pub, cmd);
  // The ports are chosen at the start, so the expected arguments are built from what the state
  // recorded. This also shows that the process and the state agree on them.
  EXPECT_EQ(launch["argv"], json::array({"--host", "127.0.0.1", "--opend-port", "11111", "--pub-port", pub, "--cmd-port", cmd}));
  EXPECT_EQ(launch["token_bytes"], 64);
  EXPECT_EQ(*state->futu_host.try_lock().value(), "127.0.0.1");
  EXPECT_EQ(*state->futu_opend_port.try_lock().value(), 11111);
  EXPECT_EQ(app->ok("is_futu_connected"), true);

  // The token is in no file of the user's, nor in what other users can
  // read of the bridge process.
  const std::string sha = launch["token_sha256"];
  const pid_t pid = state->futu_child.try_lock().value()->value().id();
  EXPECT_FALSE(holds_token(read_text("/proc/" + std::to_string(pid) + "/environ"), sha));
  EXPECT_FALSE(holds_token(read_text("/proc/" + std::to_string(pid) + "/cmdline"), sha));
  // Flushed first, so that the walk below reads the log with all its lines.
  ASSERT_TRUE(quenlor::app::flush_logs(5s));
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    if (entry.is_regular_file()) EXPECT_FALSE(holds_token(read_text(entry.path()), sha)) << entry.path();
  }

  EXPECT_EQ(app->error("start_futu_service", {{"host", "127.0.0.1"}, {"opendPort", 11111}}),
            "Futu service is already running");
  // The refused second start launched no process.
  EXPECT_EQ(launches().size(), 1u);
  // Starting reports "connecting" and no more; "connected" has to wait for a line from futulink,
  // and this fake prints none.
  EXPECT_EQ(statuses(), std::vector<std::string>{"connecting"});
}

TEST_F(FutuService, TheHostGoesToFutulinkAsGiven) {
  // A host with a space must arrive as one argument, and an empty one must still be passed and not
  // dropped, or the arguments after it would shift.
  for (const std::string host : {"a b", ""}) {
    EXPECT_TRUE(start(host).is_null()) << host;
    // The fake's log grows over both rounds, so the first host waits for one launch and the
    // second, the empty one, for two.
    ASSERT_TRUE(eventually([&] { return launches().size() == (host.empty() ? 2u : 1u); }));
    EXPECT_EQ(launches().back()["argv"][1], host);
    // Without the stop, the next round's start would be refused as already running.
    EXPECT_TRUE(app->ok("stop_futu_service").is_null());
  }
}

TEST_F(FutuService, TwoStartsAtOnceStartOneBridge) {
  std::pair<bool, JsonValue> first, second;
  std::thread a([&] { first = app->invoke("start_futu_service", {{"host", "127.0.0.1"}, {"opendPort", 11111}}); });
  std::thread b([&] { second = app->invoke("start_futu_service", {{"host", "127.0.0.1"}, {"opendPort", 11111}}); });
  a.join();
  b.join();
  // The two success flags differ, so exactly one start won, whichever thread came first.
  EXPECT_NE(first.first, second.first);
  // Picks the loser's result: if the first call succeeded, the second must hold the refusal.
  EXPECT_EQ((first.first ? second : first).second, "Futu service is already running");
  // Time for a second process, had one been started, to show up in the fake's log.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(launches().size(), 1u);
}

TEST_F(FutuService, StopEndsTheBridgeAndItsLogStaysReadable) {
  EXPECT_EQ(app->error("stop_futu_service"), "No Futu service is running");
  EXPECT_EQ(app->error("read_futu_log"), "Log file path not found.");
  EXPECT_EQ(app->ok("is_futu_connected"), false);
  script(R"({"stdout": [{"at_ms": 0, "line": "LOGIN SUCCESS"}]})");
  start();
  // The id is read now because the stop takes the child out of the state.
  const pid_t pid = state->futu_child.try_lock().value()->value().id();
  ASSERT_TRUE(eventually([&] {
    // The read may fail while there is no log file yet, so its success flag is checked before its
    // value is used as text.
    const auto [read, text] = app->invoke("read_futu_log");
    return read && text.get<std::string>().find("] LOGIN SUCCESS\n") != std::string::npos;
  }));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "connected"}));
  EXPECT_TRUE(app->ok("stop_futu_service").is_null());
  EXPECT_EQ(app->ok("is_futu_connected"), false);
  EXPECT_EQ(app->error("stop_futu_service"), "No Futu service is running");
  // Signal 0 sends nothing and only asks whether the process exists. One that has ended but was
  // not reaped still counts as existing, so this waits for the reaping too.
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
  // The watcher, once the process has gone, empties the ports.
  EXPECT_TRUE(eventually([&] {
    auto port = state->futu_pub_port.try_lock();
    return port && !(*port)->has_value();
  }));
  // Two "disconnected" are expected: one from the stop, one when the watcher sees the process end.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "connected", "disconnected", "disconnected"}));
  EXPECT_NE(app->ok("read_futu_log").get<std::string>().find("Service terminated: TerminatedPayload"), std::string::npos);
  script("{}");
  EXPECT_TRUE(start().is_null());
}

TEST_F(FutuService, StopLeavesThePortsAndTheConnectionCheckLooksAtAllThree) {
  // With no watcher to empty them, the ports stay as they were after the stop.
  record_stubborn_bridge(40001, 40002);
  EXPECT_EQ(app->ok("is_futu_connected"), true);
  EXPECT_TRUE(app->ok("stop_futu_service").is_null());
  // Both ports are still recorded here, so it is the missing child that makes the answer false.
  EXPECT_EQ(app->ok("is_futu_connected"), false);
  EXPECT_EQ(**state->futu_pub_port.try_lock().value(), 40001);
  EXPECT_EQ(**state->futu_cmd_port.try_lock().value(), 40002);
  struct Case {
    std::optional<std::uint16_t> pub, cmd;
    bool connected;
  };
  // Only the first case counts as connected. A port of 0, two equal ports or an absent port each
  // make the check fail, even with a child recorded.
  const std::vector<Case> cases = {{40001, 40002, true}, {0, 40002, false}, {40001, 0, false},
                                   {40001, 40001, false}, {std::nullopt, 40002, false}};
  for (const Case& c : cases) {
    // A fresh child for each case, so that the ports alone decide the result; the zeros are
    // overwritten at once.
    record_stubborn_bridge(0, 0);
    **state->futu_pub_port.try_lock() = c.pub;
    **state->futu_cmd_port.try_lock() = c.cmd;
    EXPECT_EQ(app->ok("is_futu_connected"), c.connected) << c.pub.value_or(1) << " " << c.cmd.value_or(1);
    // The shell ignores SIGTERM, so SIGKILL it is, before the next round records another child in
    // its place.
    state->futu_child.try_lock().value()->value().kill_group(SIGKILL);
  }
}

TEST_F(FutuService, StopIsRefusedWhileArmedSessionsTradeThroughFutuNamingTheirRunIds) {
  start();
  auto session = std::make_unique<quenlor::app::LiveStrategySession>();
  session->run_id = "A";
  session->label = "Chart of A";
  // Upper case on purpose: the session must be matched to the Futu bridge although other calls
  // name the provider "futu".
  session->provider = "FUTU";
  session->shared->run_id = "A";
  session->shared->label = "Chart of A";
  session->shared->armed = true;
  **session->shared->status.try_lock() = quenlor::app::LiveSessionStatus::Running;
  // Taken before the session is moved into the registry, so the test can still disarm it
  // afterwards.
  auto shared = session->shared;
  app->app.runtime().block_on(quenlor::app::insert_session(std::move(session)));
  EXPECT_EQ(app->error("stop_futu_service"),
            "cannot stop the Futu OpenD bridge while 1 armed live session(s) depend on it (A); disarm them first");
  // The refusal comes before anything is taken down: the child is still recorded.
  EXPECT_TRUE(state->futu_child.try_lock().value()->has_value());
  shared->armed = false;
  (void)app->app.runtime().block_on(quenlor::app::take_session("A"));
  EXPECT_TRUE(app->ok("stop_futu_service").is_null());
}

// The engine's client is handed the token in memory: its orders pass; the
// same order without the token does not.
TEST_F(FutuService, TheEngineClientHoldsTheLaunchToken) {
  // The provider has to be in the state before the start, since the start hands it the endpoint
  // with the new token.
  auto provider = std::make_shared<zir::FutuDataProvider>(home.path() / "cache");
  **state->futu_provider.try_lock() = provider;
  start();
  const auto endpoint = provider->link().endpoint();
  EXPECT_EQ(endpoint.host, "127.0.0.1");
  EXPECT_EQ(endpoint.pub_port, **state->futu_pub_port.try_lock().value());
  EXPECT_EQ(endpoint.token.size(), 64u);
  const quenlor::app::CommandBytes order = quenlor::app::futu_plain_command(21);  // PlaceOrder
  EXPECT_EQ(zir::bridge::exchange_command(endpoint, order, 2000ms).ack, "OK");
  // A copy that differs in the token alone, so the refusal below can have no other cause.
  zir::bridge::BridgeEndpoint bare = endpoint;
  bare.token.clear();
  EXPECT_EQ(zir::bridge::exchange_command(bare, order, 2000ms).ack, "ERR:UNAUTHORIZED");
}

TEST_F(FutuService, ABridgeThatEndsByItselfTakesItsStreamsDown) {
  // 1.5 s of life leaves time to subscribe both streams before the process exits with code 3.
  script(R"({"exit": {"at_ms": 1500, "code": 3}})");
  start();
  for (const char* id : {"a", "b"}) {
    EXPECT_TRUE(app->ok("subscribe_realtime_bars",
                        {{"args", {{"subscriptionId", id}, {"provider", "futu"}, {"futuCode", "00700"}, {"futuMarket", "HK"}}}})
                    .is_null());
  }
  // Both readers must be running at this point, or the idle check after the bridge's end would
  // prove nothing.
  EXPECT_EQ(registry->gauge()->running(), 2u);
  // No stop is called here: the child disappears from the state because the watcher noticed the
  // exit.
  ASSERT_TRUE(eventually([&] {
    auto child = state->futu_child.try_lock();
    return child && !(*child)->has_value();
  }));
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_TRUE(registry->gauge()->wait_idle(2s));
  // Measured from when the child was seen gone. The readers must be told to end, not left to find
  // out slowly.
  EXPECT_LT(std::chrono::steady_clock::now() - ended, 1500ms);
  EXPECT_FALSE(registry->registered("a"));
  EXPECT_FALSE(registry->registered("b"));
  EXPECT_FALSE(state->futu_cmd_socket.try_lock().value()->has_value());
  EXPECT_FALSE(state->futu_pub_port.try_lock().value()->has_value());
  EXPECT_FALSE(state->futu_cmd_port.try_lock().value()->has_value());
  // One "disconnected", unlike after a stop, where the stop reports as well.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "disconnected"}));
  EXPECT_EQ(app->error("subscribe_realtime_bars", {{"args", {{"subscriptionId", "a"}, {"provider", "futu"}, {"futuCode", "1"}}}}),
            "Futu service not connected");
  // Without the exit in the script, the next bridge stays up; the start shows that the take-down
  // left nothing that blocks it.
  script("{}");
  EXPECT_TRUE(start().is_null());
}

}  // namespace
