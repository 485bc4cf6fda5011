// The Futu bridge output watcher: futulink's lines into the log and the
// "futu" status, and the take-down when futulink ends.
#include "app/bridges/futu/watcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/logs/sidecar_log.h"
#include "app/shell/state/app_state.h"
#include "common/process/process.h"
#include "support/captured_log.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quenlor::app::SidecarEvent;
using Kind = SidecarEvent::Kind;

// Keeps what the watcher reports, in order, in place of sending it to a view, so a step can be
// tested without an app.
struct FutuStatusOutlet final : quenlor::app::FutuWatcherOutlet {
  std::vector<std::pair<std::string, std::optional<std::string>>> statuses;
  std::vector<std::string> pulses;
  void status(std::string status, std::optional<std::string> detail) override {
    statuses.emplace_back(std::move(status), std::move(detail));
  }
  void pulse(std::string kind) override { pulses.push_back(std::move(kind)); }
};

// Flushes before reading, because lines can still be queued when the watcher's step returns.
std::string futu_log_text(const fs::path& path) {
  EXPECT_TRUE(quenlor::app::flush_logs(5s));
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FutuWatcherStep, OutputLinesMoveTheStatusAndPulseTheirActivity) {
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, std::optional<std::string>>> status;
    std::optional<std::string> pulse;
  };
  using Status = std::pair<std::string, std::optional<std::string>>;
  // "Disconnected" contains "connected", so the lines about a loss must be recognised first.
  // Matching ignores case, and the detail is the line without its trailing spaces and carriage
  // return. The start line names OpenD's address but says nothing of a connection, so it moves no
  // status. A published GetKL reply pulses "bars". The invalid byte ff becomes U+FFFD, in UTF-8 ef
  // bf bd, so the detail is valid text.
  const std::vector<Case> cases = {
      {"Disconnected from OpenD", Status{"degraded", "Disconnected from OpenD"}, std::nullopt},
      {"OpenD connection lost, retrying  \r", Status{"degraded", "OpenD connection lost, retrying"}, std::nullopt},
      {"LOGIN SUCCESS", Status{"connected", std::nullopt}, std::nullopt},
      {"futulink connected to OpenD", Status{"connected", std::nullopt}, std::nullopt},
      {"Login Success for user", Status{"connected", std::nullopt}, std::nullopt},
      {"futulink started: opend=127.0.0.1:11111", std::nullopt, std::nullopt},
      {"publishing futu response type=\"GetKL\"", std::nullopt, "bars"},
      {"Disconnect \xff", Status{"degraded", "Disconnect \xef\xbf\xbd"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new folder, outlet and watcher for each line, so that no case depends on the status an
    // earlier one left.
    test_support::TempFolder folder;
    FutuStatusOutlet outlet;
    quenlor::app::FutuOutputWatcher watcher(folder.path() / "futu_opend.log", outlet);
    // An empty result means the output goes on; a value is returned once the batch holds the end
    // of the process.
    EXPECT_FALSE(watcher.step(std::vector<SidecarEvent>{SidecarEvent{Kind::Stdout, c.line, {}}}));
    if (c.status) {
      EXPECT_EQ(outlet.statuses, std::vector<Status>{*c.status}) << c.line;
    } else {
      EXPECT_TRUE(outlet.statuses.empty()) << c.line;
    }
    EXPECT_EQ(outlet.pulses, c.pulse ? std::vector<std::string>{*c.pulse} : std::vector<std::string>{}) << c.line;
  }
}

TEST(FutuWatcherStep, ErrorOutputDropsAndTheEndAreWrittenToTheLog) {
  CapturedLog captured;
  test_support::TempFolder folder;
  const fs::path log = folder.path() / "futu_opend.log";
  FutuStatusOutlet outlet;
  quenlor::app::FutuOutputWatcher watcher(log, outlet);
  // One batch with every kind of event, and 3 as the number of lines dropped before it. The end
  // stands before the last line, to show that the step stops there.
  const auto ended = watcher.step(std::vector<SidecarEvent>{SidecarEvent{Kind::Stdout, "hello", {}},
                                   SidecarEvent{Kind::Stderr, "connected  ", {}},
                                   SidecarEvent{Kind::Error, "read failed", {}},
                                   SidecarEvent{Kind::Terminated, "", {1, std::nullopt}},
                                   SidecarEvent{Kind::Stdout, "after the end", {}}},
                                  3);
  ASSERT_TRUE(ended);
  // The step hands back the exit payload, here code 1 without a signal.
  EXPECT_EQ(ended->code, 1);
  EXPECT_TRUE(outlet.statuses.empty()) << "standard error never moves the status";
  const std::string text = futu_log_text(log);
  // The drop warning is a line of its own, and the error output "connected  " loses its trailing
  // spaces.
  for (const char* line : {"] WARNING: 3 futulink output line(s) dropped (the bridge wrote faster than they were "
                           "handled)\n",
                           "] hello\n", "] ERROR: connected\n",
                           "] Service terminated: TerminatedPayload { code: Some(1), signal: None }\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
  }
  // A read error is left out of the file, and so is whatever follows the end in the same batch.
  EXPECT_EQ(text.find("read failed"), std::string::npos);
  EXPECT_EQ(text.find("after the end"), std::string::npos);
  // Error output and the end go to the application's log as well as to the bridge's own file.
  EXPECT_TRUE(captured.has("futu-opend stderr: connected"));
  EXPECT_TRUE(captured.has("futu-opend service terminated with payload: TerminatedPayload { code: Some(1), signal: None }"));
}

// The take-down of a futulink that ended by itself.
class FutuTakeDown : public ::testing::Test {
 protected:
  FutuTakeDown() {
    // Stands in for the cancelling of the realtime streams and notes the provider, so the tests
    // can see whether it was asked for, how often and for whom. It is set before the app is built.
    services->cancel_realtime_subscriptions = [this](quenlor::app::App&, std::string_view provider) {
      cancelled.emplace_back(provider);
    };
    app = std::make_unique<app_testing::TestApp>(services);
    app->app.manage(state);
  }

  // A running bridge recorded as the start records it; its process id.
  int record_bridge() {
    quenlor::process::SpawnRequest sleeper;
    sleeper.program = "sleep";
    sleeper.args = {"30"};
    sleeper.stdout_stream = quenlor::process::Stdio::null();
    sleeper.stderr_stream = quenlor::process::Stdio::null();
    quenlor::process::Child child = quenlor::process::spawn(sleeper);
    // Read before the child is moved into the state.
    const int pid = child.id();
    **state->futu_child.try_lock() = std::move(child);
    // The socket is opened but connected to nothing; the take-down tests just need one recorded,
    // to see whether it is dropped.
    zir::bridge::ZmqStatus status;
    **state->futu_cmd_socket.try_lock() = zir::bridge::Socket::open(zir::bridge::SocketKind::Request, status);
    **state->futu_pub_port.try_lock() = 40001;
    **state->futu_cmd_port.try_lock() = 40002;
    **state->futu_host.try_lock() = "127.0.0.1";
    **state->futu_log_path.try_lock() = (home.path() / "futu_opend.log").string();
    return pid;
  }
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : app->sink->named("app-status:futu")) out.push_back(e.payload["status"]);
    return out;
  }

  test_support::TempFolder home;
  std::shared_ptr<quenlor::app::AppServices> services = std::make_shared<quenlor::app::AppServices>();
  std::vector<std::string> cancelled;
  std::shared_ptr<quenlor::app::AppState> state = std::make_shared<quenlor::app::AppState>();
  std::unique_ptr<app_testing::TestApp> app;
};

TEST_F(FutuTakeDown, ABridgeThatEndsIsTakenDownAndReportedOnce) {
  const int pid = record_bridge();
  quenlor::app::SidecarFeed feed;
  // The whole feed is filled before the watcher runs. It reads the line, then the end, and
  // finishes, so block_on returns without waiting for a real process.
  feed.line(Kind::Stdout, "LOGIN SUCCESS");
  // No exit code and signal 9: ended by SIGKILL. The end is told by the feed alone; the sleep
  // started above plays no part in it.
  feed.terminate({std::nullopt, 9});
  app->app.runtime().block_on(
      quenlor::app::futu_bridge_output_watcher(app->app, state, feed.events(), home.path() / "futu_opend.log", pid));
  // What belongs to the running process goes: the child, the socket and both ports.
  EXPECT_FALSE(state->futu_child.try_lock().value()->has_value());
  EXPECT_FALSE(state->futu_cmd_socket.try_lock().value()->has_value());
  EXPECT_FALSE(state->futu_pub_port.try_lock().value()->has_value());
  EXPECT_FALSE(state->futu_cmd_port.try_lock().value()->has_value());
  // The host is a setting of the launch and not part of the process, so it stays.
  EXPECT_EQ(*state->futu_host.try_lock().value(), "127.0.0.1");
  EXPECT_TRUE(state->futu_log_path.try_lock().value()->has_value()) << "the log stays readable";
  // Exactly one cancellation, for Futu's streams and no other provider's.
  EXPECT_EQ(cancelled, std::vector<std::string>{"futu"});
  EXPECT_EQ(statuses(), (std::vector<std::string>{"connected", "disconnected"}));
}

TEST_F(FutuTakeDown, ABridgeStoppedBeforeItsEndArrivedLeavesTheNextLaunchAlone) {
  const int old_pid = record_bridge();
  // Empties the child as a stop does, while the end of that process has not reached its watcher
  // yet.
  state->futu_child.try_lock().value()->reset();  // the stop took it
  const int current = record_bridge();
  // The process id is how a watcher tells its own bridge from a later one, so the test means
  // nothing if the two are equal.
  ASSERT_NE(current, old_pid);
  quenlor::app::SidecarFeed feed;
  // The late end of the first bridge, while the state already holds the second.
  feed.terminate({0, std::nullopt});
  app->app.runtime().block_on(quenlor::app::futu_bridge_output_watcher(app->app, state, feed.events(),
                                                                       home.path() / "futu_opend.log", old_pid));
  // The recorded id is not the watcher's own, so child, socket and ports are left alone, no stream
  // is cancelled and no status is sent. Otherwise the old end would take down a bridge that has
  // just started.
  EXPECT_EQ(state->futu_child.try_lock().value()->value().id(), current);
  EXPECT_TRUE(state->futu_cmd_socket.try_lock().value()->has_value());
  EXPECT_EQ(*state->futu_pub_port.try_lock().value(), 40001);
  EXPECT_TRUE(cancelled.empty());
  EXPECT_TRUE(statuses().empty());
}

}  // namespace
