/*
 * Runs the application's exit sequence against a test app with real child processes and checks
 * what is ended, in which order and what is logged. A test fills AppServices with hooks that note
 * their calls, hands it to start(), which builds the AppState, and may then install a bridge child
 * with start_twslink(), which needs that state. After run_exit_sequence returns, the test inspects
 * the shared state, the captured log and the process ids. The return value tells whether the final
 * log flush finished in time.
 */
#include "app/main/exit_sequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_test_support.h"
#include "app/logs/sidecar_log.h"
#include "app/shell/state/app_state.h"
#include "common/process/process.h"
#include "support/captured_log.h"
#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using namespace quenlor::app;
namespace process = quenlor::process;
using ::testing::HasSubstr;

// Signal 0 delivers nothing and only tests whether the pid exists. A child that has ended but has
// not been reaped still counts as alive.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Polls every 10 ms, because a killed child disappears only once it has been reaped, which may
// come a little after the kill.
bool gone_within(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!alive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Collects step names in call order. Hooks and coroutines hold it by shared_ptr, and the mutex
// covers additions from different threads. Tests read steps without the lock, after the sequence
// has returned.
struct Order {
  std::mutex mutex;
  std::vector<std::string> steps;
  void add(std::string step) {
    std::lock_guard held(mutex);
    steps.push_back(std::move(step));
  }
};

class ExitSequence : public ::testing::Test {
 protected:
  ExitSequence() { fs::create_directories(engine.path()); }

  // The order matters: the state is created from the running app, then handed to manage() so that
  // the app holds it too. The fixture keeps its own pointer to inspect the state afterwards. A
  // null services pointer is accepted.
  void start(std::shared_ptr<AppServices> services) {
    t = std::make_unique<app_testing::TestApp>(std::move(services));
    state = t->app.runtime().block_on(create_app_state(t->app, t->app.folders().data));
    t->app.manage(state);
  }
  // `sleep 60` as twslink, with its socket.
  pid_t start_twslink(const char* program = "sleep", std::vector<std::string> args = {"60"}) {
    process::SpawnRequest request{.program = program, .args = std::move(args)};
    request.stdout_stream = process::Stdio::null();
    request.stderr_stream = process::Stdio::null();
    process::Child child = process::spawn(request);
    // Read before the child is moved into the state, since the moved-from object can no longer be
    // relied on for its pid.
    const pid_t pid = child.id();
    **state->tws_child.try_lock() = std::move(child);
    zir::bridge::ZmqStatus status;
    **state->tws_cmd_socket.try_lock() = zir::bridge::Socket::open(zir::bridge::SocketKind::Request, status);
    // Marks the bridge as started. Without this the health would still be at epoch 0, as in the
    // test of a bridge that never ran.
    state->tws_health.start();
    return pid;
  }

  test_support::TempFolder engine;
  test_support::ScopedEnv home{"QUENLOR_HOME", engine.path().string()};
  std::unique_ptr<app_testing::TestApp> t;
  std::shared_ptr<AppState> state;
};

// Two live sessions: one warning, both gone before the bridge is killed;
// then twslink killed, its socket closed, the health stopped.
TEST_F(ExitSequence, EndsLiveSessionsThenTheBridges) {
  auto order = std::make_shared<Order>();
  auto services = std::make_shared<AppServices>();
  pid_t twslink = 0;
  // Takes twslink by reference because the hook must exist before start(), while the pid is known
  // only after start_twslink(). The value is read when the exit sequence calls the hook.
  services->live_sessions.remove_all = [order, &twslink](App&) -> boost::asio::awaitable<std::size_t> {
    order->add(alive(twslink) ? "sessions removed, twslink alive" : "sessions removed, twslink gone");
    co_return 2;
  };
  services->clear_tws_bridge_metadata = [order](App&) { order->add("metadata cleared"); };
  start(services);
  twslink = start_twslink();
  // Taken after the health has started, so the later epoch + 1 stands for the one change made by
  // the exit.
  const std::uint64_t epoch = state->tws_health.snapshot().epoch;
  CapturedLog log;
  EXPECT_TRUE(run_exit_sequence(t->app));
  EXPECT_TRUE(log.has("App is exiting"));
  const auto warning = log.containing("Shutting down live strategy sessions on app exit");
  ASSERT_EQ(warning.size(), 1u);
  // The count is what remove_all returned, 2, and both sessions share a single warning.
  EXPECT_THAT(warning[0], HasSubstr("count=2"));
  EXPECT_EQ(order->steps, (std::vector<std::string>{"sessions removed, twslink alive", "metadata cleared"}));
  EXPECT_TRUE(gone_within(twslink, std::chrono::seconds(5)));
  EXPECT_FALSE(state->tws_child.try_lock().value()->has_value());
  EXPECT_FALSE(state->tws_cmd_socket.try_lock().value()->has_value());
  EXPECT_EQ(state->tws_health.snapshot().state, TwsBridgeState::Disconnected);
  EXPECT_EQ(state->tws_health.snapshot().epoch, epoch + 1);
  EXPECT_FALSE(log.has("Failed to kill"));
}

TEST_F(ExitSequence, AChildThatEndedByItselfIsReportedAndItsSocketStillClosed) {
  start(nullptr);
  start_twslink("true", {});
  // Gives `true` time to end, so that the kill finds a child that has already exited with status
  // 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  process::SpawnRequest request{.program = "true"};
  request.stdout_stream = process::Stdio::null();
  request.stderr_stream = process::Stdio::null();
  **state->futu_child.try_lock() = process::spawn(request);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  CapturedLog log;
  run_exit_sequence(t->app);
  EXPECT_TRUE(log.has("Failed to kill TWS child process: the process had already exited (exit status 0)"));
  EXPECT_TRUE(log.has("Failed to kill Futu child process: the process had already exited (exit status 0)"));
  // The failed kill must not cut the clean-up short: the socket is closed all the same.
  EXPECT_FALSE(state->tws_cmd_socket.try_lock().value()->has_value());
}

// Only a socket is installed, with no child and no started health. The sequence then skips the
// bridge's clean-up: the metadata hook is not called, the epoch stays 0 and the socket stays open.
TEST_F(ExitSequence, ABridgeThatNeverRanIsLeftAlone) {
  auto metadata = std::make_shared<int>(0);
  auto services = std::make_shared<AppServices>();
  services->clear_tws_bridge_metadata = [metadata](App&) { ++*metadata; };
  start(services);
  zir::bridge::ZmqStatus status;
  **state->tws_cmd_socket.try_lock() = zir::bridge::Socket::open(zir::bridge::SocketKind::Request, status);
  CapturedLog log;
  run_exit_sequence(t->app);
  EXPECT_EQ(*metadata, 0);
  EXPECT_EQ(state->tws_health.snapshot().epoch, 0u);
  EXPECT_TRUE(state->tws_cmd_socket.try_lock().value()->has_value());
  EXPECT_FALSE(log.has("Shutting down live strategy sessions"));
}

// A session whose control channel stays full is given up after the limit,
// with a warning, and the kills that follow still happen.
TEST_F(ExitSequence, ASessionThatTakesNoShutdownControlDoesNotHoldTheExit) {
  auto services = std::make_shared<AppServices>();
  services->live_sessions.still_running = [](App&) -> boost::asio::awaitable<std::vector<LiveSessionAtExit>> {
    std::vector<LiveSessionAtExit> out;
    out.push_back({"r9", [](std::chrono::milliseconds limit) -> boost::asio::awaitable<LiveSessionAtExit::Delivery> {
                     // Stands in for a full control channel: it waits out the whole limit it is
                     // given, then reports timed_out. The timer suspends the coroutine without
                     // blocking its thread.
                     boost::asio::steady_timer full(co_await boost::asio::this_coro::executor, limit);
                     co_await full.async_wait(boost::asio::use_awaitable);
                     co_return LiveSessionAtExit::Delivery::timed_out;
                   }});
    // A session that had already ended is no failure, so r10 must not show up in the log.
    out.push_back({"r10", [](std::chrono::milliseconds) -> boost::asio::awaitable<LiveSessionAtExit::Delivery> {
                     co_return LiveSessionAtExit::Delivery::ended;
                   }});
    co_return out;
  };
  start(services);
  const pid_t twslink = start_twslink();
  CapturedLog log;
  const auto begin = std::chrono::steady_clock::now();
  run_exit_sequence(t->app, {.control_limit = std::chrono::milliseconds(100)});
  // The bound is loose against the 100 ms limit but far below the 60 s that the sleep child would
  // run by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  EXPECT_TRUE(log.has("live session r9 did not take the shutdown control"));
  EXPECT_FALSE(log.has("r10"));
  EXPECT_TRUE(gone_within(twslink, std::chrono::seconds(5)));
}

TEST_F(ExitSequence, ParticipantsRunInTheirPhasesAndAFailureIsLogged) {
  auto order = std::make_shared<Order>();
  auto services = std::make_shared<AppServices>();
  // Builds a participant that notes its name before it may throw, so a failing step still appears
  // in the order. The captures are copies because the coroutine runs long after this helper has
  // returned.
  const auto participant = [order](ExitPhase phase, std::string name, bool fail = false) {
    return ExitParticipant{phase, name, [order, name, fail](App&) -> boost::asio::awaitable<void> {
                             order->add(name);
                             if (fail) throw std::runtime_error("broken");
                             co_return;
                           }};
  };
  // Added out of order: the phase decides.
  services->exit_participants = {
      participant(ExitPhase::after_cleanup, "runtime file"), participant(ExitPhase::bridges, "bridges"),
      participant(ExitPhase::evolution_sessions, "evolution", true), participant(ExitPhase::timed_jobs, "cron"),
      participant(ExitPhase::realtime_streams, "realtime"), participant(ExitPhase::live_sessions, "live"),
      participant(ExitPhase::live_shutdown, "live shutdown")};
  // A plain hook, not a participant: it is expected after the bridges phase and before
  // after_cleanup.
  services->delete_zir_watchlist_cache = [order](App&) { order->add("watchlist cache"); };
  start(services);
  CapturedLog log;
  run_exit_sequence(t->app);
  EXPECT_EQ(order->steps, (std::vector<std::string>{"cron", "live", "realtime", "evolution", "live shutdown",
                                                    "bridges", "watchlist cache", "runtime file"}));
  // The exception's text ends up in the log, and the phases after evolution still run, as the
  // order above shows.
  EXPECT_TRUE(log.has("exit step evolution failed: broken"));
}

TEST_F(ExitSequence, ALogFlushThatTimesOutIsSaidOnStandardError) {
  start(nullptr);
  const fs::path busy = engine.path() / "busy.log";
  {
    std::ofstream out(busy, std::ios::binary);
    const std::string record = "[2000-01-01T00:00:00+00:00] " + std::string(200, 'x') + "\n";
    // Each record is 229 bytes, about 46 MB in all, and far older than the retention, so the prune
    // has the whole file to work through.
    for (int i = 0; i < 200000; ++i) out << record;
  }
  // Only hands the prune to the writer and returns, so the writer is still busy when the exit
  // sequence asks for its flush.
  prune_sliding_log_file(busy, kLogRetention);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(run_exit_sequence(t->app, {.flush_timeout = std::chrono::milliseconds(1)}));
  // The message goes to standard error because the log writers are the very thing that did not
  // answer. The comparison is exact, so other output there would fail the test.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "App log shutdown flush timed out or a writer disconnected\n");
  // Waits for the prune to end, so the writer is done with the file before the fixture is torn
  // down.
  ASSERT_TRUE(flush_logs(std::chrono::seconds(30)));
}

}  // namespace
