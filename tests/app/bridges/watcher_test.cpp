// The TWS bridge output watcher: twslink's lines into the log and the
// health, what reaches the views, and the take-down when twslink ends.
#include "app/bridges/tws/watcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/bridges/tws/metadata.h"
#include "app/live/supervisor/session_registry.h"
#include "app/logs/sidecar_log.h"
#include "app/shell/state/app_state.h"
#include "common/process/process.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quenlor::app::SidecarEvent;
using quenlor::app::TwsBridgeState;
using quenlor::app::TwsHealth;
using Kind = SidecarEvent::Kind;

// Feeds twslink output to the watcher in two ways. The step tests hand it batches of events
// directly and count, through this outlet, what would reach the views. The take-down tests run the
// whole coroutine on a prepared feed, with application state filled as if a bridge were running.
// In both, the epoch decides whether a line or an end may touch the health and the state, or
// belongs to an earlier launch.
struct CountingOutlet final : quenlor::app::TwsWatcherOutlet {
  int emitted = 0;
  std::vector<std::string> pulses;
  void emit_health() override { ++emitted; }
  void pulse(std::string kind) override { pulses.push_back(std::move(kind)); }
};

// Makes one batch in which every event has the same kind. Mixed batches are built by appending to
// the result.
std::vector<SidecarEvent> lines(std::initializer_list<std::string> texts, Kind kind = Kind::Stdout) {
  std::vector<SidecarEvent> out;
  for (const auto& text : texts) out.push_back(SidecarEvent{kind, text, {}});
  return out;
}

std::string log_text(const fs::path& path) {
  // Log lines are not sure to be in the file when step() returns, so the queue is flushed before
  // the file is read.
  EXPECT_TRUE(quenlor::app::flush_logs(5s));
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TwsWatcherStep : public ::testing::Test {
 protected:
  test_support::TempFolder folder;
  fs::path log = folder.path() / "ibtws.log";
  TwsHealth health;
  // Initialised by a call on the member above it, so health must stay declared before epoch.
  std::uint64_t epoch = health.start();
  CountingOutlet outlet;
};

TEST_F(TwsWatcherStep, ReconnectingAndConnectedLinesMoveTheHealth) {
  quenlor::app::TwsOutputWatcher watcher(health, epoch, log, outlet);
  // Any published message proves that the link to TWS is up, and its topic picks the pulse: one
  // under ibtws:acct gives account, and ibtws:sync gives sync.
  watcher.step(lines({"TWS publish: topic=ibtws:acct:updates bytes=12"}));
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Connected);
  EXPECT_EQ(outlet.emitted, 1);
  EXPECT_EQ(outlet.pulses, std::vector<std::string>{"account"});

  // The phrase is recognised behind a date and a level, not only at the start of a line. A change
  // of state goes out at once, though hardly any time has passed since the last one.
  watcher.step(lines({"2024-03-01 ERROR Connection Closed"}));
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Reconnecting);
  EXPECT_EQ(outlet.emitted, 2);

  watcher.step(lines({"TWS publish: topic=ibtws:sync bytes=40"}));
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Connected);
  EXPECT_EQ(outlet.emitted, 3);
  EXPECT_EQ(outlet.pulses.back(), "sync");
  const std::string text = log_text(log);
  EXPECT_NE(text.find("] 2024-03-01 ERROR Connection Closed\n"), std::string::npos) << text;
}

// A connected line comes with every published message: the health goes
// out again only after a change or a second.
TEST_F(TwsWatcherStep, AnUnchangedHealthIsNotSentAgainWithinASecond) {
  quenlor::app::TwsOutputWatcher watcher(health, epoch, log, outlet);
  // The first line moves the state from connecting to connected and is sent. The other two change
  // nothing and are held back, but pulses are not spaced, so all three arrive.
  watcher.step(lines({"TWS publish: topic=ibtws:sync", "TWS publish: topic=ibtws:sync", "TWS publish: topic=ibtws:sync"}));
  EXPECT_EQ(outlet.emitted, 1);
  EXPECT_EQ(outlet.pulses.size(), 3u);
  // Someone else changed it meanwhile (a failed probe): sent again.
  health.mark_reconnecting(epoch);
  // The health was changed from outside, so this line is a change again and is sent without
  // waiting out the second.
  watcher.step(lines({"TWS publish: topic=ibtws:sync"}));
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Connected);
  EXPECT_EQ(outlet.emitted, 2);

  // With a spacing of 0ms every connected line is sent, even though the state is already
  // connected. The finished account download counts as such a line too.
  CountingOutlet every;
  quenlor::app::TwsOutputWatcher unspaced(health, epoch, log, every, 0ms);
  unspaced.step(lines({"TWS publish: topic=ibtws:sync", "Account download finished: DU1"}));
  EXPECT_EQ(every.emitted, 2);
}

TEST_F(TwsWatcherStep, LinesOfAnEarlierLaunchAreOnlyLogged) {
  quenlor::app::TwsOutputWatcher watcher(health, epoch, log, outlet);
  // Started after the watcher was built, so the epoch the watcher holds is already old when the
  // lines arrive.
  const std::uint64_t later = health.start();
  // One line would mark the bridge connected and the other reconnecting. Neither may touch the new
  // launch, yet both are still written to the log.
  watcher.step(lines({"TWS publish: topic=ibtws:ticks:by_tick", "Connection Closed"}));
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Connecting);
  EXPECT_EQ(health.snapshot().epoch, later);
  EXPECT_EQ(outlet.emitted, 0);
  EXPECT_TRUE(outlet.pulses.empty());
  EXPECT_NE(log_text(log).find("] Connection Closed\n"), std::string::npos);
}

TEST_F(TwsWatcherStep, ErrorOutputDropsAndTheEndAreWrittenToTheLog) {
  quenlor::app::TwsOutputWatcher watcher(health, epoch, log, outlet);
  // The same words that move the health on standard output do nothing on the error stream. A batch
  // without an end returns nullopt.
  EXPECT_EQ(watcher.step(lines({"Connection Closed   "}, Kind::Stderr), 3), std::nullopt);
  EXPECT_EQ(health.snapshot().state, TwsBridgeState::Connecting);
  EXPECT_EQ(outlet.emitted, 0);
  // The byte e9 alone is not valid UTF-8 and is logged as the replacement character, ef bf bd. The
  // space and tab at the end are trimmed.
  std::vector<SidecarEvent> rest = lines({"caf\xe9 \t"});
  rest.push_back(SidecarEvent{Kind::Terminated, {}, {0, std::nullopt}});
  // Placed behind the end in the same batch to show that step() stops at the end and ignores what
  // follows.
  rest.push_back(SidecarEvent{Kind::Stdout, "after the end", {}});
  // The 3 is a running total, not a new count. It equals the total of the first step, so no second
  // warning is written.
  const auto ended = watcher.step(rest, 3);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 0);
  const std::string text = log_text(log);
  EXPECT_NE(text.find("] WARNING: 3 twslink output line(s) dropped"), std::string::npos) << text;
  EXPECT_NE(text.find("] ERROR: Connection Closed\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] caf\xef\xbf\xbd\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] Service terminated: TerminatedPayload { code: Some(0), signal: None }\n"), std::string::npos);
  EXPECT_EQ(text.find("after the end"), std::string::npos);
  EXPECT_EQ(text.find("WARNING", text.find("WARNING") + 1), std::string::npos);  // counted once
}

// The take-down of a twslink that ended by itself.
class TwsTakeDown : public ::testing::Test {
 protected:
  TwsTakeDown() {
    // Records each cancellation by provider, which shows both that the take-down asked for it and
    // how often.
    services->cancel_realtime_subscriptions = [this](quenlor::app::App&, std::string_view provider) {
      cancelled.emplace_back(provider);
    };
    app = std::make_unique<app_testing::TestApp>(services);
    app->app.manage(state);
  }
  ~TwsTakeDown() override { quenlor::app::set_connector_offline("tws", false); }

  // A running bridge recorded as the start records it.
  std::uint64_t record_bridge() {
    // A real process fills the child slot, so the take-down has something to end. Its 30 seconds
    // outlast the test.
    quenlor::process::SpawnRequest sleeper;
    sleeper.program = "sleep";
    sleeper.args = {"30"};
    sleeper.stdout_stream = quenlor::process::Stdio::null();
    sleeper.stderr_stream = quenlor::process::Stdio::null();
    **state->tws_child.try_lock() = quenlor::process::spawn(sleeper);
    zir::bridge::ZmqStatus status;
    **state->tws_cmd_socket.try_lock() = zir::bridge::Socket::open(zir::bridge::SocketKind::Request, status);
    **state->tws_pub_port.try_lock() = 40001;
    **state->tws_cmd_port.try_lock() = 40002;
    // The writer returns an error text or nullopt, so nullopt here means that the file was
    // written.
    EXPECT_EQ(quenlor::app::write_tws_bridge_metadata("127.0.0.1", 7497, 40001, 40002), std::nullopt);
    // The start comes last and yields the epoch a watcher of this bridge must carry.
    return state->tws_health.start();
  }

  test_support::TempFolder home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  std::shared_ptr<quenlor::app::AppServices> services = std::make_shared<quenlor::app::AppServices>();
  std::vector<std::string> cancelled;
  std::shared_ptr<quenlor::app::AppState> state = std::make_shared<quenlor::app::AppState>();
  std::unique_ptr<app_testing::TestApp> app;
};

TEST_F(TwsTakeDown, ABridgeThatEndsIsTakenDownOnce) {
  const std::uint64_t epoch = record_bridge();
  quenlor::app::SidecarFeed feed;
  // The feed is filled before the watcher runs. It finds a line and the end waiting, handles both
  // and returns, so block_on comes back without a timeout.
  feed.line(Kind::Stdout, "TWS publish: topic=ibtws:sync");
  feed.terminate({1, std::nullopt});
  app->app.runtime().block_on(quenlor::app::tws_bridge_output_watcher(app->app, state, feed.events(),
                                                                      home.path() / "ibtws.log", state->tws_health,
                                                                      epoch));
  // Both ports, the socket and the child are cleared together. A slot left filled could make the
  // next start take the bridge for a running one.
  EXPECT_FALSE(state->tws_child.try_lock().value()->has_value());
  EXPECT_FALSE(state->tws_cmd_socket.try_lock().value()->has_value());
  EXPECT_FALSE(state->tws_pub_port.try_lock().value()->has_value());
  EXPECT_FALSE(state->tws_cmd_port.try_lock().value()->has_value());
  EXPECT_FALSE(std::filesystem::exists(*quenlor::app::tws_bridge_metadata_path()));
  EXPECT_TRUE(quenlor::app::connector_is_offline("tws"));
  EXPECT_EQ(cancelled, std::vector<std::string>{"tws"});
  EXPECT_EQ(state->tws_health.snapshot().state, TwsBridgeState::Disconnected);
  const auto statuses = app->sink->named("app-status:tws");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().payload["status"], "disconnected");

  // Nothing is left to take down a second time.
  app->app.runtime().block_on(quenlor::app::take_down_tws_bridge(app->app, *state, epoch));
  // The second call carries the same epoch, but the health has already left that launch, so the
  // subscriptions are not cancelled again.
  EXPECT_EQ(cancelled.size(), 1u);
}

TEST_F(TwsTakeDown, ABridgeStoppedBeforeItsEndArrivedIsLeftToTheNextLaunch) {
  const std::uint64_t old_epoch = record_bridge();
  // The order a user's stop and restart would give: the first launch is stopped, a second is
  // recorded in the same slots, and only then does the end of the first arrive.
  state->tws_health.stop(old_epoch);
  const std::uint64_t current = record_bridge();
  quenlor::app::SidecarFeed feed;
  feed.terminate({0, std::nullopt});
  // Run with the old epoch, as the first launch's watcher would be. The mismatch with the current
  // one is all that keeps it from taking down the second bridge.
  app->app.runtime().block_on(quenlor::app::tws_bridge_output_watcher(app->app, state, feed.events(),
                                                                      home.path() / "ibtws.log", state->tws_health,
                                                                      old_epoch));
  // The child, socket, metadata file and subscriptions now belong to the second launch, and its
  // epoch is still the current one.
  EXPECT_TRUE(state->tws_child.try_lock().value()->has_value());
  EXPECT_TRUE(state->tws_cmd_socket.try_lock().value()->has_value());
  EXPECT_TRUE(std::filesystem::exists(*quenlor::app::tws_bridge_metadata_path()));
  EXPECT_TRUE(cancelled.empty());
  EXPECT_EQ(state->tws_health.snapshot().epoch, current);
}

}  // namespace
