// The live session records and the registry: the views' record and the
// status events, the frontier's P&L and trust, control delivery (a full
// channel waits, an ended task answers false), removal, the workspace
// sweep, the live book, and what dropping a running armed session writes.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/live/supervisor/execution_checks.h"
#include "app/live/supervisor/live_session_commands.h"
#include "app/live/supervisor/session_registry.h"
#include "app/shell/state/app_state.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/scripts/scripts.h"
#include "app/shell/app_error.h"
#include "app/app_test_support.h"
#include "zir/live_state/run_state_store.h"

namespace quenlor::app {
namespace session_registry_test {

using codec::JsonValue;

// The tests run live sessions made of real tasks and channels but scripted loop bodies, and check
// what the registry, the checks and the commands do with them. A test registers a session through
// the fixture, which spawns its body on the App's runtime and then puts the session in the
// registry. Controls travel through a bounded channel to the body, and answers come back through
// one-shot replies or events caught by the sink. The registry and the connector marks outlive a
// single test, so each test must leave them empty. The test thread races the runtime's threads, so
// results are read after a join, a latch, a reply or a bounded poll.
JsonValue j(const std::string& text) { return JsonValue::parse(text); }

// The run id and the time are fixed fillers. Only the execution report varies, and nullopt stands
// for a frontier that carries no report at all.
ZirLiveFrontierEvent frontier_with(std::optional<JsonValue> execution) {
  ZirLiveFrontierEvent event;
  event.run_id = "r";
  event.frontier = "2026-01-05T15:00:00Z";
  event.execution = std::move(execution);
  return event;
}

TEST(SessionRecords, PnlAndTrustOfAFrontier) {
  // Each row feeds one report to both readers. An accounting error withholds the P&L even though
  // run_pnl holds 12.5. Without a trust_score the first confidence score counts, so 0.4 is taken
  // and not the higher 0.9. A number given as a string, or an empty score list, yields no value
  // and no exception.
  const struct {
    const char* execution;  // null: no report
    std::optional<double> pnl;
    std::optional<double> trust;
  } cases[] = {
      {nullptr, std::nullopt, std::nullopt},
      {R"({"run_pnl":12.5,"accounting_error":null,"trust_score":{"trust":0.8}})", 12.5, 0.8},
      {R"({"run_pnl":12.5,"accounting_error":"no marks"})", std::nullopt, std::nullopt},
      {R"({"run_pnl":7,"confidence_scores":[{"trust":0.4},{"trust":0.9}]})", 7.0, 0.4},
      {R"({"run_pnl":"7","trust_score":{"trust":"x"},"confidence_scores":[]})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto event = frontier_with(c.execution ? std::optional(j(c.execution)) : std::nullopt);
    EXPECT_EQ(pnl_from_frontier(event), c.pnl) << (c.execution ? c.execution : "none");
    EXPECT_EQ(trust_from_frontier(event), c.trust) << (c.execution ? c.execution : "none");
  }
  // A missing report leaves the key out altogether, unlike the optional fields of the session info
  // below, which are written as null.
  EXPECT_FALSE(to_json(frontier_with(std::nullopt)).contains("execution"));
}

TEST(SessionRecords, TheInfoAndEventForms) {
  LiveSessionInfo info;
  info.run_id = "r1";
  info.label = "L";
  info.provider = "tws";
  info.data_provider = "tws";
  info.allocated_capital = 1000;
  info.capital_currency = "USD";
  info.max_loss = 200;
  info.status = LiveSessionStatus::Running;
  info.started_at = "2026-01-05T14:00:00Z";
  // The comparison is of text, so key order and number form count as well as the values: a capital
  // assigned as 1000 must come out as 1000.0. Fields the test leaves alone show their defaults,
  // such as PaperLive and trading.
  EXPECT_EQ(to_json(info).dump(),
            R"({"run_id":"r1","workspace":"","project":"","label":"L","provider":"tws","data_provider":"tws",)"
            R"("account":null,"script_ref":"","allocated_capital":1000.0,"capital_currency":"USD",)"
            R"("execution_mode":"PaperLive","max_loss":200.0,"status":"running","session_kind":"trading",)"
            R"("started_at":"2026-01-05T14:00:00Z","last_frontier_at":null,"trust":null,"pnl":null,)"
            R"("live_state_path":null,"connector_offline":false})");
  LiveSessionDescriptor replay{ReplaySessionDescriptor{"p", "d", "tws", std::nullopt, "ib_historical_bars",
                                                       "intraday_bars", "2026-01-02", "2026-01-03", "x10"},
                               LiveSessionKind::ReplayChild};
  // The payload keeps run_id in snake case next to camel-case keys such as sessionKind and
  // parentRunId, so readers of this event depend on the mixture. The absent broker is written as
  // null, and the last argument becomes the error key.
  EXPECT_EQ(session_status_payload("p-replay-1", LiveSessionStatus::Halted, replay, "boom").dump(),
            R"({"run_id":"p-replay-1","status":"halted","sessionKind":"replay_child","replay":{"parentRunId":"p",)"
            R"("datasetId":"d","provider":"tws","broker":null,"source":"ib_historical_bars","fidelity":"intraday_bars",)"
            R"("range":{"startSession":"2026-01-02","endSession":"2026-01-03"},"speed":"x10"},"error":"boom"})");
  EXPECT_EQ(session_removed_payload("r1").dump(), R"({"run_id":"r1","status":"removed"})");
  EXPECT_EQ(status_display(LiveSessionStatus::Halting), "Halting");
}

// An App with a clean registry; sessions whose task is a body given by the
// test.
std::shared_ptr<CommandRegistry> live_commands() {
  auto commands = std::make_shared<CommandRegistry>();
  install_live_session_commands(*commands);
  return commands;
}

// Gives each test its own App with the live session commands installed, while live_sessions()
// takes no App and is shared by all of them. TearDown therefore has to empty the registry, or the
// sessions of one test would show up in the lists and sweeps of the next.
class Registry : public ::testing::Test {
 protected:
  app_testing::TestApp t{nullptr, live_commands()};

  template <class F>
  auto run(F&& f) {
    // The closure belongs to the caller's full expression and block_on returns only when the
    // coroutine has ended, so lambdas passed here may capture. That does not hold for bodies given
    // to add, whose coroutines run on after the call.
    return t.app.runtime().block_on(f());
  }

  // Every task is joined before the App stops its runtime.
  void TearDown() override {
    t.app.runtime().block_on([]() -> boost::asio::awaitable<void> {
      // The handles are copied out first, so the joins below do not depend on entries that the
      // shutdown takes out of the registry. The inner scope lets go of the read lock before the
      // shutdown starts.
      std::vector<std::shared_ptr<SessionTask>> tasks;
      {
        auto& registry = live_sessions();
        auto held = co_await registry.lock.read();
        for (const auto& entry : registry.sessions) tasks.push_back(entry.second->task);
      }
      co_await shutdown_all_live_sessions();
      for (const auto& task : tasks) co_await task->join();
    }());
  }

  // Registers a session whose task is `body` given the receiver (a plain
  // function's coroutine: a lambda coroutine would refer to a closure gone
  // by the time it runs).
  using Body = std::function<boost::asio::awaitable<void>(ControlReceiver)>;
  // Builds a session the way the registry expects it and returns the state it shares with its
  // task. The task is spawned before the session is inserted, so a body may already be running, or
  // even have ended, when the registry first knows the run id.
  std::shared_ptr<SessionShared> add(const std::string& run_id, Body body, std::string workspace = "",
                                     bool armed = false, std::optional<std::string> state_path = std::nullopt,
                                     std::function<void(LiveStrategySession&)> fill = nullptr) {
    auto session = std::make_unique<LiveStrategySession>();
    // The caller's hook runs first, so what it sets for the run id, label, workspace or state path
    // is overwritten below. It is meant for the other fields, such as provider, tickers, execution
    // mode or status.
    if (fill) fill(*session);
    session->run_id = run_id;
    session->label = run_id;
    session->workspace = std::move(workspace);
    session->live_state_path = state_path;
    // The id, the label and the state path are held twice, in the session and in the shared part.
    // The task is given only the shared part, so the two copies have to agree.
    session->shared->run_id = run_id;
    session->shared->label = run_id;
    if (state_path) session->shared->live_state_path = *state_path;
    session->shared->armed = armed;
    // The sender stays with the session and the receiver goes to the body. Dropping the session
    // therefore closes the channel, which is how the idle bodies below learn that they should end.
    auto [tx, rx] = async::make_channel<SessionControl>(kSessionControlCapacity);
    session->control = std::move(tx);
    // The shared part is copied out here because the session itself is moved into the registry two
    // steps later and cannot be read afterwards.
    auto shared = session->shared;
    session->task = spawn_session_task(t.app.runtime(), shared, body(std::move(rx)));
    t.app.runtime().block_on(insert_session(std::move(session)));
    return shared;
  }

  // Copies the task handle under the read lock, so it stays usable after the session is removed.
  // An id that is not registered makes at() throw, so a test that removes a session must fetch the
  // handle beforehand.
  std::shared_ptr<SessionTask> task_of(const std::string& run_id) {
    return run([run_id]() -> boost::asio::awaitable<std::shared_ptr<SessionTask>> {
      auto& registry = live_sessions();
      auto held = co_await registry.lock.read();
      co_return registry.sessions.at(run_id)->task;
    });
  }
  // Blocks until the task has ended, so it suits bodies that end by themselves or have been told
  // to stop. With an idle body still registered it would wait forever.
  void join(const std::string& run_id) { t.app.runtime().block_on(task_of(run_id)->join()); }

  // A live-run file holding one running record of `run_id`; its path.
  std::string seed_run(const std::string& run_id) {
    // The path is the same for each call within one test, since it depends on the App's root and
    // not on the run id. The store object is a temporary: later checks open the file anew and so
    // read what was really written.
    const std::string file = (t.root / "runs.json").string();
    zir::LiveExecutionConfig config;
    config.run_id = run_id;
    zir::LiveExecutionReport report;
    report.run_id = run_id;
    zir::LiveRunStateStore(file).record_execution(config, std::nullopt, report);
    return file;
  }
};

// Stands for a loop that is over while its session is still registered. Closing the receiver makes
// a later delivery answer false instead of queueing. Tests join it before they send, because the
// close happens on a runtime thread.
boost::asio::awaitable<void> ended_body(ControlReceiver rx) {
  rx.close();
  co_return;
}

// Takes each control and discards it, and leaves when recv yields nothing, which means the sending
// side is gone. A control that carries a reply would have that reply dropped here.
boost::asio::awaitable<void> idle_body(ControlReceiver rx) {
  for (;;) {
    auto control = co_await rx.recv();
    if (!control) break;
  }
}

// Takes nothing until the latch is set, so controls pile up in the channel and a test can fill it
// to the last place. Afterwards it drains like the idle body.
boost::asio::awaitable<void> busy_body(ControlReceiver rx, std::shared_ptr<async::Latch> release) {
  co_await release->wait();
  for (;;) {
    auto control = co_await rx.recv();
    if (!control) break;
  }
}

// Shared by the worker thread and the test thread. The two flags are atomic; the status is a plain
// field, so it is written before call_done is set and read once the task has been joined.
struct CallProbe {
  std::atomic<bool> in_call{false};
  std::atomic<bool> call_done{false};
  std::optional<zir::LiveRunStatus> status_at_call_end;
};

// A slow worker call that notes the run's status when it ends.
struct SlowCall {
  std::string file;
  std::shared_ptr<CallProbe> probe;
  void operator()() const {
    // Set before the sleep, so the test can wait for it and then remove the session while about
    // 150 ms of the call are still ahead.
    probe->in_call = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Read from the file at the very end of the call. Had the drop marked the run at once instead
    // of waiting for the worker, this would already be Interrupted.
    probe->status_at_call_end = zir::LiveRunStateStore(file).read_run("armed")->status;
    probe->call_done = true;
  }
};

// The worker's call runs on while a drop cancels the task.
boost::asio::awaitable<void> armed_body(ControlReceiver rx, async::BlockingPool* pool, std::string file,
                                        std::shared_ptr<CallProbe> probe) {
  SlowCall call{std::move(file), std::move(probe)};
  // The removal cancels the task while it is suspended here. The pool's thread cannot be
  // interrupted, so the call runs to its end regardless, and the loop below is for a task that was
  // not cancelled.
  co_await pool->run(std::move(call));
  for (;;) {
    auto control = co_await rx.recv();
    if (!control) break;
  }
}

// Ends at the first stop, as a real loop would, and ignores other controls. The latch is set after
// the pair is stored, so a test that has waited for it may read the vector without a mutex.
boost::asio::awaitable<void> stop_recording_body(ControlReceiver rx,
                                                 std::shared_ptr<std::vector<std::pair<bool, bool>>> stops,
                                                 std::shared_ptr<async::Latch> seen) {
  while (auto control = co_await rx.recv()) {
    if (const auto* stop = std::get_if<StopControl>(&*control)) {
      stops->emplace_back(stop->cancel_open_orders, stop->flatten_positions);
      seen->set();
      co_return;
    }
  }
}

boost::asio::awaitable<void> sleep_ms(int ms) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

TEST_F(Registry, DeliveryToUnknownAndEndedSessions) {
  // An unknown id and an ended loop fail in different ways: the first throws an AppError, the
  // second answers false. The exception is turned into text inside the coroutine, so the test
  // thread compares a plain string.
  EXPECT_EQ(run([]() -> boost::asio::awaitable<std::string> {
              try {
                SessionControl pause = PauseControl{};
                co_await try_deliver_control("nope", std::move(pause));
              } catch (const AppError& e) {
                co_return e.what();
              }
              co_return "delivered";
            }),
            "no live session with run_id=nope");

  // A task that has ended: false, and the reply inside reports a drop.
  add("ended", ended_body);
  // The task starts on another thread. Without this join the control could be queued before the
  // receiver closes, and delivery would answer true.
  join("ended");
  const bool dropped = run([]() -> boost::asio::awaitable<bool> {
    // No structured bindings and no temporaries with destructors in
    // co_await expressions: g++ 12 mishandles both in coroutines.
    auto channel = async::make_one_shot<ControlOutcome>();
    auto reply = std::move(channel.second);
    // The sending half of the reply travels inside the control. When the control cannot be queued
    // it is destroyed with that half, so the waiting side gets OneShotDropped and does not hang.
    SessionControl control = SetAllocationControl{5, std::move(channel.first)};
    const bool queued = co_await try_deliver_control("ended", std::move(control));
    const auto answer = co_await reply.recv();
    co_return !queued && std::holds_alternative<async::OneShotDropped>(answer);
  });
  EXPECT_TRUE(dropped);
}

TEST_F(Registry, AFullChannelMakesTheSeventeenthWait) {
  auto release = std::make_shared<async::Latch>();
  add("busy", [release](ControlReceiver rx) { return busy_body(std::move(rx), release); });
  const bool waited = run([release]() -> boost::asio::awaitable<bool> {
    // Sixteen controls fill the channel exactly, so none of these sends has to wait although the
    // body is held at its latch. Changing kSessionControlCapacity breaks this count and the one in
    // the thirty-second test.
    for (int i = 0; i < 16; ++i) {
      SessionControl pause = PauseControl{};
      co_await try_deliver_control("busy", std::move(pause));
    }
    SessionControl now = ResumeControl{};
    // The immediate form does not wait for a place: it returns the reason as text, where
    // try_deliver_control would suspend until the loop takes something.
    const auto refused = co_await try_send_control_now("busy", std::move(now));
    EXPECT_EQ(refused, std::optional<std::string>("no available capacity"));
    co_return true;
  });
  ASSERT_TRUE(waited);
  // The 17th waits for a free place while the loop is busy.
  auto seventeenth_done = std::make_shared<std::atomic<bool>>(false);
  // Spawned and not blocked on, because this thread has to set the latch that frees a place. The
  // flag is passed as a parameter so that it lives in the coroutine's own frame; the closure is a
  // temporary and captures nothing.
  t.app.runtime().spawn("seventeenth", [](std::shared_ptr<std::atomic<bool>> done) -> boost::asio::awaitable<void> {
    SessionControl seventeenth = ResumeControl{};
    *done = co_await try_deliver_control("busy", std::move(seventeenth));
  }(seventeenth_done));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // After 100 ms the send must still be pending. Once the latch is set, the poll below allows up
  // to 500 rounds of 2 ms, about a second, for it to go through.
  EXPECT_FALSE(*seventeenth_done);
  release->set();
  for (int i = 0; i < 500 && !*seventeenth_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(*seventeenth_done);
  const bool queued = run([]() -> boost::asio::awaitable<bool> {
    SessionControl again = ResumeControl{};
    const bool sent = co_await try_deliver_control("busy", std::move(again));
    co_return sent;
  });
  EXPECT_TRUE(queued);
}

TEST_F(Registry, RemovalEmitsAlsoForAnUnknownRun) {
  run([this]() -> boost::asio::awaitable<void> { co_await remove_session(t.app, "ghost"); });
  const auto removed = t.sink->named("live-session-status");
  // Removing an id that was never registered does not fail and still announces it once, so a view
  // holding a stale row can drop it.
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].payload.dump(), R"({"run_id":"ghost","status":"removed"})");
}

TEST_F(Registry, DroppingARunningArmedSessionMarksItsRunInterruptedAfterItsCall) {
  const std::string file = seed_run("armed");
  auto probe = std::make_shared<CallProbe>();
  auto* pool = &t.app.runtime().blocking();
  // Armed together with a state path is what makes the drop mark the run. The next test changes
  // only the armed flag among these and expects no mark. The lambda copies the pool's address,
  // which stays valid because the runtime outlives the task.
  add("armed", [=](ControlReceiver rx) { return armed_body(std::move(rx), pool, file, probe); }, "", true, file);
  while (!probe->in_call) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The handle has to be taken before the removal, since the lookup throws for an id that is gone.
  auto task = task_of("armed");
  run([this]() -> boost::asio::awaitable<void> { co_await remove_session(t.app, "armed"); });
  // The removal may return while the worker is still in its call. The join waits for the whole end
  // of the task, including the mark, so the checks below see the final record.
  run([task]() -> boost::asio::awaitable<void> { co_await task->join(); });
  EXPECT_TRUE(probe->call_done);
  EXPECT_EQ(probe->status_at_call_end, zir::LiveRunStatus::Running) << "not marked while the call was still running";
  EXPECT_EQ(zir::LiveRunStateStore(file).read_run("armed")->status, zir::LiveRunStatus::Interrupted);
}

TEST_F(Registry, AnUnarmedOrFinishedSessionIsNotMarked) {
  const std::string file = seed_run("quiet");
  add("quiet", idle_body, "", false, file);
  run([this]() -> boost::asio::awaitable<void> { co_await remove_session(t.app, "quiet"); });
  // The task is not joined here, so the pause gives a wrongly written mark time to reach the file
  // before the check that there is none.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(zir::LiveRunStateStore(file).read_run("quiet")->status, zir::LiveRunStatus::Interrupted);
}

TEST_F(Registry, TheWorkspaceSweepStopsOrphansWithBothFlags) {
  auto stops = std::make_shared<std::vector<std::pair<bool, bool>>>();
  auto seen = std::make_shared<async::Latch>();
  // Five sessions cover the sweep's choices: two in a deleted workspace with a running and an
  // ended loop, one in an open workspace, one with no workspace, and one deleted-workspace session
  // in Live mode.
  add("orphan", [stops, seen](ControlReceiver rx) { return stop_recording_body(std::move(rx), stops, seen); }, "gone");
  add("ended-orphan", ended_body, "gone");
  join("ended-orphan");
  add("kept", idle_body, "open");
  add("no-workspace", idle_body);
  // A Live session of a deleted workspace is paused, never wound down.
  add("live-orphan", idle_body, "gone", true, std::nullopt,
      [](LiveStrategySession& session) { session.execution_mode = zir::ExecutionMode::Live; });
  const std::set<std::string> open = {"open"};
  // The answer names the sessions stopped or removed. "kept" is left because its workspace is
  // open, and "no-workspace" because an empty name is exempt although it is not in the open set.
  // "live-orphan" is only paused, so it is reported by its own event and not in this list.
  const auto handled = t.app.runtime().block_on(cleanup_sessions_outside_workspaces(t.app, open));
  EXPECT_EQ(handled, (std::vector<std::string>{"ended-orphan", "orphan"}));
  const auto orphaned = t.sink->named("live-session-orphaned");
  ASSERT_EQ(orphaned.size(), 1u);
  EXPECT_EQ(orphaned[0].payload.dump(), R"({"run_id":"live-orphan","workspace":"gone"})");
  EXPECT_TRUE(task_of("live-orphan") != nullptr) << "the paused Live session stays registered";
  // The sweep sends the stop without waiting for the loop to take it, so the recorded flags may be
  // read only after this latch.
  run([seen]() -> boost::asio::awaitable<void> { co_await seen->wait(); });
  EXPECT_EQ(*stops, (std::vector<std::pair<bool, bool>>{{true, true}}));
  const auto removed = t.sink->named("live-session-status");
  ASSERT_EQ(removed.size(), 1u) << "only the ended one is removed by the sweep itself";
  EXPECT_EQ(removed[0].payload["run_id"], "ended-orphan");
}

// Stays alive after a pause, unlike the stop recorder, so a second pause sent by a later sweep
// would be counted too.
boost::asio::awaitable<void> pause_counting_body(ControlReceiver rx, std::shared_ptr<std::atomic<int>> pauses) {
  while (auto control = co_await rx.recv()) {
    if (std::holds_alternative<PauseControl>(*control)) ++*pauses;
  }
}

TEST_F(Registry, TheWorkspaceSweepPausesALiveOrphanOnlyOnce) {
  auto pauses = std::make_shared<std::atomic<int>>(0);
  const auto live = [](LiveStrategySession& session) { session.execution_mode = zir::ExecutionMode::Live; };
  add("live-orphan", [pauses](ControlReceiver rx) { return pause_counting_body(std::move(rx), pauses); }, "gone", true,
      std::nullopt, live);
  // A Live session whose loop has ended has nothing to pause: it goes.
  add("ended-live", ended_body, "gone", true, std::nullopt, live);
  join("ended-live");
  const std::set<std::string> open = {"open"};
  // The running Live orphan is missing from the answer because it was paused and kept. The ended
  // one is listed because it was removed.
  EXPECT_EQ(t.app.runtime().block_on(cleanup_sessions_outside_workspaces(t.app, open)),
            std::vector<std::string>{"ended-live"});
  // Delivery to the channel comes before the loop counts it, so the test polls for up to about a
  // second and then requires exactly one pause.
  for (int i = 0; i < 500 && *pauses == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(*pauses, 1);
  ASSERT_EQ(t.sink->named("live-session-orphaned").size(), 1u);
  const auto removed = t.sink->named("live-session-status");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].payload["run_id"], "ended-live");
  // The user may have resumed it since: a later sweep leaves it alone.
  EXPECT_TRUE(t.app.runtime().block_on(cleanup_sessions_outside_workspaces(t.app, open)).empty());
  // Gives a second pause, had the repeated sweep sent one, time to arrive before the count is
  // checked again.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(*pauses, 1);
  EXPECT_EQ(t.sink->named("live-session-orphaned").size(), 1u);
  EXPECT_TRUE(task_of("live-orphan") != nullptr);
}

TEST_F(Registry, TheLiveBookListsArmedSessionsByRunId) {
  const auto idle = idle_body;
  // "b" is added before "a", so the expected order proves sorting by run id and not by insertion.
  // "c" is unarmed and must be missing from the book.
  auto b = add("b", idle, "", true);
  add("a", idle, "", true);
  add("c", idle, "", false);
  run([b]() -> boost::asio::awaitable<void> {
    auto event = frontier_with(JsonValue::parse(R"({"run_pnl":3,"trust_score":{"trust":0.5}})"));
    // The last frontier has its own lock, and the event is built before that lock is taken.
    // Writing through the shared part is enough: the book reads P&L 3 and trust 0.5 from there
    // without the session being touched.
    auto cell = co_await b->last_frontier.lock();
    *cell = std::move(event);
  });
  const auto book = run([]() -> boost::asio::awaitable<std::vector<LiveSessionBrief>> { co_return co_await live_book_brief(); });
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[0].run_id, "a");
  // No test step sets a status here, so this is the default one in its display form.
  EXPECT_EQ(book[0].status, "Starting");
  EXPECT_EQ(book[1].pnl, 3.0);
  EXPECT_EQ(book[1].trust, 0.5);
  const auto infos =
      run([]() -> boost::asio::awaitable<std::vector<LiveSessionInfo>> { co_return co_await list_session_infos(); });
  // The plain list counts all three sessions, the unarmed one included, while the book holds two.
  // The filter for armed sessions therefore belongs to the book and not to the list.
  EXPECT_EQ(infos.size(), 3u);
}

// A running armed session on `provider` / `account` owning `tickers`.
std::function<void(LiveStrategySession&)> trading(std::string provider, std::optional<std::string> account,
                                                  std::vector<std::string> tickers,
                                                  LiveSessionStatus status = LiveSessionStatus::Running) {
  // Returns a hook for add. The captures are copies, because the hook runs after the arguments
  // here are gone. Taking the status lock with try_lock().value() works because the hook runs
  // before the task is spawned, when nobody else can hold it.
  return [=](LiveStrategySession& s) {
    s.provider = provider;
    s.account = account;
    s.tickers = tickers;
    *s.shared->status.try_lock().value() = status;
  };
}

// The failure's text, taken on the runtime: the exception does not cross
// to the test's thread.
boost::asio::awaitable<std::string> text_of(boost::asio::awaitable<void> check) {
  try {
    // An awaitable can be moved but not copied, and is awaited once, so each check needs a fresh
    // one.
    co_await std::move(check);
  } catch (const AppError& e) {
    co_return std::string(e.what());
  }
  co_return std::string("no error");
}

// Success and failure both come back as a string, so a test tells them apart by the text alone.
boost::asio::awaitable<std::string> script_or_text(AppState& state, std::string source) {
  try {
    co_return co_await resolve_live_script(state, std::move(source));
  } catch (const AppError& e) {
    co_return std::string(e.what());
  }
}

std::string failure_of(AppRuntime& runtime, boost::asio::awaitable<void> check) {
  return runtime.block_on(text_of(std::move(check)));
}

TEST(ExecutionChecks, TargetsAccountsAndCandidates) {
  // Provider names compare without letter case, and accounts are also trimmed: " U123 " on TWS is
  // the same target as u123 on tws. A blank account equals an absent one, but a named account does
  // not.
  EXPECT_TRUE(same_execution_target("TWS", std::string(" U123 "), "tws", std::string("u123")));
  EXPECT_FALSE(same_execution_target("tws", std::string("U123"), "tws", std::nullopt));
  EXPECT_TRUE(same_execution_target("tws", std::string("  "), "tws", std::nullopt));
  EXPECT_FALSE(same_execution_target("tws", std::nullopt, "futu", std::nullopt));

  // The wanted MSFT and TSLA meet AAPL and MSFT, so the message names MSFT alone. Ownership counts
  // per execution target: below, the same ticker under DU1 and DU2 is no conflict.
  const auto conflict = scoped_universe_conflict_error(
      "tws", std::nullopt, {"MSFT", "TSLA"}, {{"r1", "Momentum", "tws", std::nullopt, {"AAPL", "MSFT"}}});
  EXPECT_EQ(conflict, "ticker-universe conflict: MSFT already owned by running strategy 'Momentum' (run_id=r1). "
                      "Disarm/flatten that strategy first, or re-scope this one to non-overlapping tickers.");
  EXPECT_FALSE(scoped_universe_conflict_error("tws", std::string("DU2"), {"MSFT"},
                                              {{"r1", "M", "tws", std::string("DU1"), {"MSFT"}}}));
  EXPECT_FALSE(scoped_universe_conflict_error("tws", std::nullopt, {"msft"}, {{"r1", "M", "tws", std::nullopt, {"MSFT"}}}))
      << "letter case makes another symbol";

  // The second argument holds the symbols that the watchlist resolved to, with nullopt for no
  // list. Symbols come back joined with a trailing comma, hence "AAPL,", and a failure comes back
  // as its text.
  const auto candidates = [](const char* cfg, std::optional<std::vector<std::string>> list) {
    try {
      const auto symbols = declared_candidate_symbols_from_ds_cfg(JsonValue::parse(cfg), list);
      std::string joined;
      for (const auto& s : symbols) joined += s + ",";
      return joined;
    } catch (const AppError& e) {
      return std::string(e.what());
    }
  };
  // A blank watchlist id counts as none, so the tickers apply. A named watchlist that resolves to
  // nothing is an error even though AAPL is also given: there is no falling back to the tickers.
  // The rfind calls with position 0 test for a prefix.
  EXPECT_EQ(candidates(R"({"watchlistId":"  ","tickers":["AAPL"]})", std::nullopt), "AAPL,");
  EXPECT_EQ(candidates(R"({"watchlistId":"w","tickers":["AAPL"]})", std::vector<std::string>{}).rfind(
                "ticker-universe unavailable: watchlist 'w' resolved to no candidate symbols.", 0),
            0u);
  EXPECT_EQ(candidates(R"({"watchlistId":"w"})", std::vector<std::string>{"SPY"}), "SPY,");
  EXPECT_EQ(candidates("{}", std::nullopt).rfind("ticker-universe unavailable: live trading requires a declared", 0), 0u);
}

TEST(ExecutionChecks, LiveAccountsAndAccounting) {
  // Runs both validators in this order and returns the first failure, so a row that expects "no
  // error" has passed both.
  const auto account = [](const char* provider, zir::ExecutionMode mode, std::optional<std::string> a) {
    try {
      validate_execution_account(provider, mode, a);
      validate_live_accounting_provider(provider, mode);
    } catch (const AppError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  using zir::ExecutionMode;
  EXPECT_EQ(account("tws", ExecutionMode::Live, std::nullopt), "Live requires an explicit executable broker account");
  EXPECT_EQ(account("tws", ExecutionMode::Live, std::string(" ")), "Live requires an explicit executable broker account");
  EXPECT_EQ(account("futu", ExecutionMode::Live, std::string("****5678")),
            "Futu Live requires the numeric executable acc_id, not a masked account label");
  // A numeric account gets past the complaint about masked labels, yet Futu in Live mode is still
  // refused, whatever the letter case of the provider. PaperLive on Futu needs no account at all.
  EXPECT_EQ(account("Futu", ExecutionMode::Live, std::string("12345678")).rfind("Futu Live is unavailable", 0), 0u);
  EXPECT_EQ(account("futu", ExecutionMode::PaperLive, std::nullopt), "no error");
  EXPECT_EQ(account("tws", ExecutionMode::Live, std::string("DU1")), "no error");
  // The whole text has to be a number, with a leading plus allowed. The last value is 2 to the
  // 64th, one more than an unsigned 64-bit integer holds, and gives no value instead of wrapping
  // round to 0.
  EXPECT_EQ(parse_account_id("+123"), 123u);
  EXPECT_EQ(parse_account_id("12a"), std::nullopt);
  EXPECT_EQ(parse_account_id(""), std::nullopt);
  EXPECT_EQ(parse_account_id("18446744073709551616"), std::nullopt);
  // Three conditions must hold together: the flag is true, the first port is not 0, and the two
  // ports differ. Each of the first three lines breaks one of them.
  EXPECT_FALSE(bridge_ports_usable(true, 5000, 5000));
  EXPECT_FALSE(bridge_ports_usable(true, 0, 5001));
  EXPECT_FALSE(bridge_ports_usable(false, 5000, 5001));
  EXPECT_TRUE(bridge_ports_usable(true, 5000, 5001));
}

TEST_F(Registry, OneAccountPerConnectorAndTickerExclusivity) {
  add("r1", idle_body, "", true, std::nullopt, trading("futu", "111", {"AAPL", "MSFT"}));
  auto& rt = t.app.runtime();
  EXPECT_EQ(failure_of(rt, check_provider_account_compatibility("new", "futu", std::string("222"))),
            "provider 'futu' is already executing through account '111'; the shared connector supports one active "
            "account at a time");
  EXPECT_EQ(failure_of(rt, check_provider_account_compatibility("new", "futu", std::string("111"))), "no error");
  EXPECT_EQ(failure_of(rt, check_provider_account_compatibility("r1", "futu", std::string("222"))), "no error")
      << "a session does not conflict with itself";
  // A session without an account still occupies the connector, under the name 'default', so a
  // newcomer with the explicit account DU9 is refused.
  add("r2", idle_body, "", true, std::nullopt, trading("tws", std::nullopt, {"AAPL", "MSFT"}));
  EXPECT_EQ(failure_of(rt, check_provider_account_compatibility("new", "tws", std::string("DU9"))),
            "provider 'tws' is already executing through account 'default'; the shared connector supports one active "
            "account at a time");
  // The registry's check adds the execution target to the text that the bare comparison gives, so
  // the user sees where the clash is.
  EXPECT_EQ(failure_of(rt, check_ticker_universe_exclusivity("new", "tws", std::nullopt, {"MSFT", "TSLA"})),
            "ticker-universe conflict: MSFT already owned by running strategy 'r2' (run_id=r2). Disarm/flatten that "
            "strategy first, or re-scope this one to non-overlapping tickers. Execution target: tws / default.");
  // Neither session blocks a newcomer: one is armed but halted, the other is not armed. The checks
  // count sessions that are both armed and running, so account C and ticker X are free.
  add("halted", idle_body, "", true, std::nullopt, trading("ib", "A", {"X"}, LiveSessionStatus::Halted));
  add("unarmed", idle_body, "", false, std::nullopt, trading("ib", "B", {"X"}));
  EXPECT_EQ(failure_of(rt, check_provider_account_compatibility("new", "ib", std::string("C"))), "no error");
  EXPECT_EQ(failure_of(rt, check_ticker_universe_exclusivity("new", "ib", std::string("A"), {"X"})), "no error");
}

TEST_F(Registry, ResolvingAProviderNeverMovesTheAccountOfAnArmedSession) {
  AppState state;
  auto& rt = t.app.runtime();
  // The coroutine takes its strings by value and refers to the AppState, which is a local of the
  // test and lives past block_on. Only the error text is kept; the provider returned on success is
  // discarded.
  const auto resolve = [&](std::string provider, std::optional<std::string> account) {
    return failure_of(rt, [](AppState& s, std::string p, std::optional<std::string> a) -> boost::asio::awaitable<void> {
      (void)co_await resolve_live_provider(s, std::move(p), JsonValue::object(), std::move(a));
    }(state, std::move(provider), std::move(account)));
  };
  // The provider name is matched without letter case but not trimmed, so " tws" is unknown while
  // "TWS" gets as far as the missing provider. The message quotes the name as it was written.
  EXPECT_EQ(resolve(" tws", std::nullopt), "Provider ' tws' does not support live mode (use tws or futu)");
  EXPECT_EQ(resolve("TWS", std::nullopt), "TWS provider not available; start the twslink first");
  EXPECT_EQ(resolve("Futu", std::nullopt), "Futu provider not available; start the Futu service first");
  auto tws = std::make_shared<zir::TWSDataProvider>(t.root / "tws");
  **state.tws_provider.try_lock() = tws;
  EXPECT_EQ(resolve("tws", std::string("DU1")), "TWS provider not available; start the twslink first")
      << "no bridge attached to the provider";
  // The refused attempt must not leave DU1 behind on the shared provider: the account is set only
  // when resolving succeeds.
  EXPECT_FALSE(tws->configured_trade_account().has_value());
  tws->with_connection("127.0.0.1", 9, 10);
  EXPECT_EQ(resolve("tws", std::string("DU1")), "no error");
  EXPECT_EQ(tws->configured_trade_account(), "DU1");
  add("r1", idle_body, "", true, std::nullopt, trading("tws", "DU1", {"AAPL"}));
  // The provider object is shared by all TWS sessions, so the compatibility check has to come
  // before the account is written. In the other order the armed session r1 would go on trading
  // under DU2 although this call reports a failure.
  EXPECT_EQ(resolve("tws", std::string("DU2")),
            "provider 'tws' is already executing through account 'DU1'; the shared connector supports one active "
            "account at a time");
  EXPECT_EQ(tws->configured_trade_account(), "DU1") << "the shared provider keeps the armed session's account";
  // After trimming and ignoring case this is the account already in use, so it does not conflict.
  EXPECT_EQ(resolve("tws", std::string(" du1 ")), "no error");
}

TEST_F(Registry, LiveScriptsByReference) {
  AppState state;
  auto& rt = t.app.runtime();
  const auto script = [&](std::string source) { return rt.block_on(script_or_text(state, std::move(source))); };
  // The stages run in a fixed order. Text without the prefix is returned unchanged as the script
  // itself, before the script store is looked at.
  EXPECT_EQ(script("Script:x"), "Script:x") << "only the lower-case prefix is a reference";
  // The store is still missing at this point, yet the error is about the empty name, so the name
  // is checked first. The later lines show that spaces around the name are trimmed.
  EXPECT_EQ(script("script:   "), "script reference is empty (expected script:<name>)");
  EXPECT_EQ(script("script: x"), "ZIR scripts not initialized");
  **state.zir_scripts.try_lock() = std::make_unique<zir::Scripts>();
  EXPECT_EQ(script("script: no/such/script "), "ZIR script not found: no/such/script");
}

// A loop that answers controls as an armed session's would, enough for the
// commands' side: allocations, stop moves, the end on Stop.
boost::asio::awaitable<void> answering_body(ControlReceiver rx) {
  for (;;) {
    auto control = co_await rx.recv();
    if (!control) co_return;
    if (auto* allocation = std::get_if<SetAllocationControl>(&*control)) {
      ControlOutcome outcome;
      // Written as a negated comparison so that NaN is refused along with zero and negative
      // amounts. An outcome left empty means the change was accepted.
      if (!(allocation->capital > 0)) outcome = "allocated capital must be a positive amount";
      allocation->reply.send(std::move(outcome));
    } else if (auto* stop = std::get_if<TightenStopControl>(&*control)) {
      // The fields are the order id, the previous price and the new price, and the last one echoes
      // the request. A request of 97.5 therefore answers with 95.0 as the previous price.
      StopMoveOutcome outcome = zir::ManualStopUpdate{"o-7", 95.0, stop->price};
      stop->reply.send(std::move(outcome));
    } else if (std::holds_alternative<StopControl>(*control)) {
      // Returning destroys the receiver, so whatever is sent afterwards finds an ended loop. Pause
      // and resume fall through above and are ignored.
      co_return;
    }
  }
}

TEST_F(Registry, TheSessionCommands) {
  const std::string file = seed_run("live");
  add("live", answering_body, "", true, file, [](LiveStrategySession& s) {
    s.allocated_capital = 1000;
    *s.shared->status.try_lock().value() = LiveSessionStatus::Running;
  });
  add("monitor", idle_body);
  const JsonValue listed = t.ok("live_session_list");
  ASSERT_EQ(listed.size(), 1u) << "an unarmed chart monitor is not listed";
  EXPECT_EQ(listed[0]["run_id"], "live");

  // The run state is read from the file named by the session's state path. The monitor has no such
  // path, so it answers with null and not with an error.
  const JsonValue detail = t.ok("live_session_get", {{"runId", "live"}});
  EXPECT_EQ(detail["info"]["live_state_path"], file);
  EXPECT_TRUE(detail["last_frontier"].is_null());
  EXPECT_EQ(detail["run_state"]["run_id"], "live");
  EXPECT_TRUE(t.ok("live_session_get", {{"runId", "monitor"}})["run_state"].is_null());
  EXPECT_EQ(t.error("live_session_get", {{"runId", "x"}}), "no live session with run_id=x");

  // The refusal comes from the loop through the reply and becomes the command's error. The
  // accepted change that follows is what updates the stored capital to 2500 and sends the
  // "updated" event.
  EXPECT_EQ(t.error("live_session_set_allocation", {{"runId", "live"}, {"allocatedCapital", 0}}),
            "allocated capital must be a positive amount");
  EXPECT_TRUE(t.ok("live_session_set_allocation", {{"runId", "live"}, {"allocatedCapital", 2500}}).is_null());
  EXPECT_EQ(t.ok("live_session_list")[0]["allocated_capital"], 2500.0);
  const auto notices = t.sink->named("live-session-status");
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().payload.dump(), R"({"run_id":"live","status":"updated"})");

  EXPECT_EQ(t.ok("live_session_tighten_stop", {{"runId", "live"}, {"symbol", "AAPL"}, {"price", 97.5}}).dump(),
            R"({"order_id":"o-7","previous_price":95.0,"price":97.5})");
  EXPECT_TRUE(t.ok("live_session_pause", {{"runId", "live"}}).is_null());
  // Dismissal goes by the session's status, which is still Running because this body ignores the
  // pause.
  EXPECT_EQ(t.error("live_session_dismiss", {{"runId", "live"}}), "session is still running; disarm it first");

  // The flatten reaches the loop, which ends; a second one finds it ended
  // and removes the session.
  EXPECT_TRUE(t.ok("live_session_flatten", {{"runId", "live"}}).is_null());
  // The flatten answers as soon as the control is queued. Without the join, the allocation change
  // below could be queued ahead of the loop's end and fail with a different message.
  join("live");
  EXPECT_EQ(t.error("live_session_set_allocation", {{"runId", "live"}, {"allocatedCapital", 5}}),
            "session is no longer running; allocation can only be changed on a live loop");
  // Disarming an ended loop has nothing to stop, so it removes the session, and the next command
  // no longer knows the run id.
  EXPECT_TRUE(t.ok("live_session_disarm", {{"runId", "live"}}).is_null());
  EXPECT_EQ(t.error("live_session_pause", {{"runId", "live"}}), "no live session with run_id=live");
  EXPECT_EQ(zir::LiveRunStateStore(file).read_run("live")->status, zir::LiveRunStatus::Running)
      << "an ended loop's removal marks nothing";
}

TEST_F(Registry, DismissingAFinishedSession) {
  add("done", ended_body, "", true, std::nullopt,
      [](LiveStrategySession& s) { *s.shared->status.try_lock().value() = LiveSessionStatus::Halted; });
  // The command looks the session up first, so a second dismissal is an error, whereas
  // remove_session itself accepts an unknown id.
  EXPECT_TRUE(t.ok("live_session_dismiss", {{"runId", "done"}}).is_null());
  EXPECT_EQ(t.sink->named("live-session-status").back().payload.dump(), R"({"run_id":"done","status":"removed"})");
  EXPECT_EQ(t.error("live_session_dismiss", {{"runId", "done"}}), "no live session with run_id=done");
}

// The commands' own rules on top of the registry: the order in which the
// rows decode their arguments, the disarm's flags, the order of the list,
// and the limits on a loop that takes or answers nothing.

TEST_F(Registry, ArgumentsAreDecodedInTheRowsOrder) {
  add("live", idle_body, "", true);
  struct Case {
    const char* command;
    JsonValue args;
    const char* failure;
  };
  // Each row carries at least two faults, and the message must name the one whose argument comes
  // first. In the second row both flags have the wrong type, but cancelOpenOrders is decoded
  // before flattenPositions. In the last row the missing price wins over the bad lastPrice.
  const std::vector<Case> cases = {
      {"live_session_disarm", {{"cancelOpenOrders", "yes"}},
       "invalid args `runId` for command `live_session_disarm`: command live_session_disarm missing required key "
       "runId"},
      {"live_session_disarm", {{"runId", "live"}, {"cancelOpenOrders", "yes"}, {"flattenPositions", 1}},
       "invalid args `cancelOpenOrders` for command `live_session_disarm`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"live_session_tighten_stop", {{"runId", "live"}, {"lastPrice", "x"}},
       "invalid args `symbol` for command `live_session_tighten_stop`: command live_session_tighten_stop missing "
       "required key symbol"},
      {"live_session_tighten_stop", {{"runId", "live"}, {"symbol", "AAPL"}, {"lastPrice", "x"}},
       "invalid args `price` for command `live_session_tighten_stop`: command live_session_tighten_stop missing "
       "required key price"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.error(c.command, c.args), c.failure) << c.command << " " << c.args.dump();
}

// The stops a loop was sent, as its thread records them and the test
// thread reads them: a disarm returns before the loop takes its control.
struct RecordedStops {
  std::mutex mutex;
  std::vector<std::pair<bool, bool>> flags;  // under mutex

  // Returns a copy, so the test can compare and index the flags without holding the mutex while
  // the loop goes on recording.
  std::vector<std::pair<bool, bool>> copy() {
    std::lock_guard held(mutex);
    return flags;
  }
};

// Does not return on a stop. If it did, the second disarm of the test would find an ended loop and
// remove the session. The lock is released before the next co_await, so it is not held across a
// suspension.
boost::asio::awaitable<void> recording_stop_body(ControlReceiver rx, std::shared_ptr<RecordedStops> stops) {
  while (auto control = co_await rx.recv()) {
    if (const auto* stop = std::get_if<StopControl>(&*control)) {
      std::lock_guard held(stops->mutex);
      stops->flags.emplace_back(stop->cancel_open_orders, stop->flatten_positions);
    }
  }
}

TEST_F(Registry, TheDisarmFlags) {
  auto stops = std::make_shared<RecordedStops>();
  add("live", [stops](ControlReceiver rx) { return recording_stop_body(std::move(rx), stops); }, "", true);
  // An absent flag and a flag given as null both read as false, and neither flag implies the
  // other.
  const std::vector<std::pair<JsonValue, std::pair<bool, bool>>> cases = {
      {{{"runId", "live"}}, {false, false}},
      {{{"runId", "live"}, {"cancelOpenOrders", true}}, {true, false}},
      {{{"runId", "live"}, {"cancelOpenOrders", nullptr}, {"flattenPositions", true}}, {false, true}},
  };
  for (const auto& [args, flags] : cases) EXPECT_TRUE(t.ok("live_session_disarm", args).is_null());
  EXPECT_TRUE(t.ok("live_session_flatten", {{"runId", "live"}}).is_null());
  std::vector<std::pair<bool, bool>> seen = stops->copy();
  // Waits up to about a second for three disarms and one flatten. The channel keeps their order,
  // which lets the checks below match the entry at each index with the case of the same index.
  for (int i = 0; i < 500 && seen.size() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    seen = stops->copy();
  }
  ASSERT_EQ(seen.size(), 4u);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(seen[i], cases[i].second) << cases[i].first.dump();
  EXPECT_EQ(seen.back(), std::make_pair(true, true)) << "a flatten cancels and flattens";
}

// A dismissal by status: only a session that has stopped may go.
TEST_F(Registry, ADismissalByStatus) {
  const std::vector<std::pair<LiveSessionStatus, bool>> cases = {
      {LiveSessionStatus::Starting, false}, {LiveSessionStatus::Running, false}, {LiveSessionStatus::Paused, false},
      {LiveSessionStatus::Halting, false},  {LiveSessionStatus::Halted, true},   {LiveSessionStatus::Completed, true},
      {LiveSessionStatus::Error, true},
  };
  // The loop is alive in all seven cases, so it is the status alone that decides. A refused
  // dismissal must leave the session in place, which the second check of that branch confirms.
  for (const auto& [status, goes] : cases) {
    const std::string run_id = "s" + std::to_string(static_cast<int>(status));
    add(run_id, idle_body, "", true, std::nullopt,
        [status](LiveStrategySession& s) { *s.shared->status.try_lock().value() = status; });
    if (goes) {
      EXPECT_TRUE(t.ok("live_session_dismiss", {{"runId", run_id}}).is_null()) << run_id;
      EXPECT_EQ(t.error("live_session_get", {{"runId", run_id}}), "no live session with run_id=" + run_id);
    } else {
      EXPECT_EQ(t.error("live_session_dismiss", {{"runId", run_id}}), "session is still running; disarm it first");
      EXPECT_EQ(t.ok("live_session_get", {{"runId", run_id}})["info"]["run_id"], run_id) << "still there";
    }
  }
}

// A loop that keeps the stop moves it is sent and answers each.
boost::asio::awaitable<void> stop_move_body(ControlReceiver rx, std::shared_ptr<std::vector<std::optional<double>>> marks) {
  while (auto control = co_await rx.recv()) {
    if (auto* stop = std::get_if<TightenStopControl>(&*control)) {
      // Needs no mutex: the mark is stored before the reply is sent, and the command returns to
      // the test only after that reply.
      marks->push_back(stop->last_price);
      StopMoveOutcome outcome = zir::ManualStopUpdate{"o-1", 90.0, stop->price};
      stop->reply.send(std::move(outcome));
    }
  }
}

TEST_F(Registry, ControlsOfEndedAndUnknownSessions) {
  // A pause of an ended loop is no failure and leaves the session.
  add("ended", ended_body, "", true);
  join("ended");
  // Delivery answers false for the ended loop, and the command passes over it without removing
  // anything or sending an event. Flatten differs: for an ended loop it does remove the session.
  EXPECT_TRUE(t.ok("live_session_pause", {{"runId", "ended"}}).is_null());
  EXPECT_TRUE(t.ok("live_session_resume", {{"runId", "ended"}}).is_null());
  EXPECT_EQ(t.ok("live_session_get", {{"runId", "ended"}})["info"]["run_id"], "ended");
  EXPECT_TRUE(t.sink->named("live-session-status").empty());
  // A flatten of it removes it, with the event.
  EXPECT_TRUE(t.ok("live_session_flatten", {{"runId", "ended"}}).is_null());
  EXPECT_EQ(t.sink->named("live-session-status").back().payload.dump(), R"({"run_id":"ended","status":"removed"})");
  EXPECT_EQ(t.error("live_session_get", {{"runId", "ended"}}), "no live session with run_id=ended");

  // The removal above has left an event in the sink. Clearing it makes the emptiness check below
  // speak for the allocation change alone.
  t.sink->clear();
  EXPECT_EQ(t.error("live_session_set_allocation", {{"runId", "nope"}, {"allocatedCapital", 5}}),
            "no live session with run_id=nope");
  EXPECT_TRUE(t.sink->named("live-session-status").empty()) << "nothing announced for an unknown run";

  // A last price given as null is no last price.
  auto marks = std::make_shared<std::vector<std::optional<double>>>();
  add("live", [marks](ControlReceiver rx) { return stop_move_body(std::move(rx), marks); }, "", true);
  for (const JsonValue& last : {JsonValue(), JsonValue(99.5)}) {
    // The price is passed as the integer 95 and comes back as 95.0, since the control holds it as
    // a double.
    JsonValue args = {{"runId", "live"}, {"symbol", "AAPL"}, {"price", 95}, {"lastPrice", last}};
    EXPECT_EQ(t.ok("live_session_tighten_stop", args).dump(), R"({"order_id":"o-1","previous_price":90.0,"price":95.0})");
  }
  EXPECT_EQ(*marks, (std::vector<std::optional<double>>{std::nullopt, 99.5}));
}

// Start times as the records hold them: a string sort would put 00.5Z
// before 00Z.
TEST_F(Registry, TheListIsInStartOrderThenByRunId) {
  // As text, '.' sorts before 'Z', so 00.5Z would come ahead of 00Z. Compared as times, z at 29:59
  // is first, a and c tie and go by run id, and b follows half a second later. A start that cannot
  // be parsed goes last.
  const std::vector<std::pair<std::string, std::string>> started = {
      {"b", "2026-01-05T14:30:00.5Z"}, {"x", "not a time"},           {"c", "2026-01-05T14:30:00Z"},
      {"a", "2026-01-05T14:30:00Z"},   {"z", "2026-01-05T14:29:59Z"},
  };
  for (const auto& [run_id, at] : started) {
    add(run_id, idle_body, "", true, std::nullopt, [at](LiveStrategySession& s) { s.started_at = at; });
  }
  add("monitor", idle_body, "", false);
  std::vector<std::string> order;
  for (const auto& info : t.ok("live_session_list")) order.push_back(info["run_id"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"z", "a", "c", "b", "x"}));
}

// A loop that takes its controls and never answers one (the replies are
// kept, so none reads as dropped).
boost::asio::awaitable<void> silent_body(ControlReceiver rx, std::shared_ptr<std::vector<SessionControl>> kept) {
  while (auto control = co_await rx.recv()) kept->push_back(std::move(*control));
}

// A loop that takes nothing until released, then counts what it takes.
boost::asio::awaitable<void> counting_busy_body(ControlReceiver rx, std::shared_ptr<async::Latch> release,
                                                std::shared_ptr<std::atomic<int>> taken) {
  co_await release->wait();
  while (auto control = co_await rx.recv()) ++*taken;
}

struct TimedAnswer {
  bool ok = false;
  JsonValue value;
  std::chrono::steady_clock::duration took{};
};

// A command's answer, waited for longer than the fixture's own 30 s.
std::shared_future<TimedAnswer> invoke_timed(App& app, const std::string& command, JsonValue args) {
  // Shared with the reply's callback, because the answer arrives after this function has returned.
  // A promise can be set once, so a command that answered twice would throw here.
  auto answer = std::make_shared<std::promise<TimedAnswer>>();
  const auto sent = std::chrono::steady_clock::now();
  Call call;
  call.command = command;
  call.args = std::make_shared<const JsonValue>(std::move(args));
  // The duration is taken when the answer arrives and not when the test collects it, so the order
  // of the waits below does not distort it.
  call.reply = Reply([answer, sent](bool ok, const JsonValue& value) {
    answer->set_value({ok, value, std::chrono::steady_clock::now() - sent});
  });
  app.dispatcher().dispatch_or_reject(std::move(call));
  return answer->get_future().share();
}

// Three waits of 30 s, side by side: a control that finds the channel full,
// an allocation change and a stop move that the loop never answers. Each
// fails at 30 s, not earlier; the control that timed out was not queued.
TEST_F(Registry, ALoopThatTakesOrAnswersNothingFailsTheCallAtThirtySeconds) {
  auto release = std::make_shared<async::Latch>();
  auto taken = std::make_shared<std::atomic<int>>(0);
  add("busy", [release, taken](ControlReceiver rx) { return counting_busy_body(std::move(rx), release, taken); }, "",
      true);
  auto kept = std::make_shared<std::vector<SessionControl>>();
  add("silent", [kept](ControlReceiver rx) { return silent_body(std::move(rx), kept); }, "", true);
  // These fill the channel of the busy loop, and each returns at once because a pause does not
  // wait for the loop to act on it.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(t.ok("live_session_pause", {{"runId", "busy"}}).is_null());

  // All three calls are sent before the first wait, so their 30 seconds overlap and the test takes
  // about that long instead of 90.
  auto seventeenth = invoke_timed(t.app, "live_session_pause", {{"runId", "busy"}});
  auto allocation = invoke_timed(t.app, "live_session_set_allocation", {{"runId", "silent"}, {"allocatedCapital", 5}});
  auto stop = invoke_timed(t.app, "live_session_tighten_stop", {{"runId", "silent"}, {"symbol", "AAPL"}, {"price", 9}});
  const struct {
    std::shared_future<TimedAnswer>* answer;
    const char* failure;
  } expected[] = {
      {&seventeenth, "session control channel is full; live session busy did not take the control within 30 seconds"},
      {&allocation, "allocation change timed out"},
      {&stop, "stop change timed out"},
  };
  for (const auto& e : expected) {
    // The readiness check must come before get(), which would otherwise block without limit if a
    // command gave no answer. The 45 seconds are slack over the 38 allowed below.
    ASSERT_EQ(e.answer->wait_for(std::chrono::seconds(45)), std::future_status::ready) << e.failure;
    const TimedAnswer& got = e.answer->get();
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.value, JsonValue(e.failure));
    EXPECT_GE(got.took, std::chrono::seconds(30)) << e.failure;
    EXPECT_LT(got.took, std::chrono::seconds(38)) << e.failure;
  }
  EXPECT_TRUE(t.sink->named("live-session-status").empty()) << "a timed-out allocation change is not announced";

  release->set();
  for (int i = 0; i < 500 && *taken < 16; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Sixteen controls have been counted by now. The extra time lets a seventeenth show itself if
  // the timed-out pause had been left in the channel.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(*taken, 16) << "the control that timed out was never queued";
}

// A session's worker thread is detached and may finish its last call after
// the runtime has stopped: the task waiting for it is woken by the stop,
// while its context still lives, and the worker's late wake-up touches
// nothing freed (AddressSanitizer saw a use after free here).
TEST(SessionTaskAtStop, AWorkerThatEndsAfterTheRuntimeWakesNothingGone) {
  auto shared = std::make_shared<SessionShared>();
  shared->run_id = "late-worker";
  async::Latch idle;
  // The task waits on this latch before it counts as finished. The test keeps its own handle and
  // so plays the worker, choosing the moment at which the last call ends.
  shared->worker_idle = idle;
  // Declared outside the block so that the handle outlives the runtime and can still be asked
  // afterwards.
  std::shared_ptr<SessionTask> task;
  {
    AppRuntime runtime(2, 1);
    task = spawn_session_task(runtime, shared, []() -> boost::asio::awaitable<void> { co_return; }());
    // The body has ended and the task waits for the worker.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The body has returned at once, yet the task is not finished, because it still waits for the
    // worker to be idle.
    EXPECT_FALSE(task->finished());
    runtime.stop();
  }
  // By now the runtime and its context are destroyed. Setting the latch must not post a wake-up to
  // them, which is why the stop has to end the task's wait beforehand.
  idle.set();
  EXPECT_FALSE(task->finished()) << "a stopped runtime runs no more of the task";
}

// A connector marked offline under one spelling is offline under every
// ASCII case of it: sessions name their provider as their user wrote it.
TEST(OfflineConnectors, NamesCompareWithoutAsciiCase) {
  struct Step {
    const char* mark;
    bool offline;
    const char* asked;
    bool answer;
  };
  // The steps build on each other, since the marks persist between them. In the third, futu is
  // online while TWS is still marked. In the fourth, "tws" clears the mark that was made as "TWS".
  const Step steps[] = {
      {"TWS", true, "tws", true},
      {"TWS", true, "Tws", true},
      {"TWS", true, "futu", false},
      {"tws", false, "TWS", false},
      {"Futu", true, "FUTU", true},
      {"futu", false, "Futu", false},
  };
  for (const Step& step : steps) {
    set_connector_offline(step.mark, step.offline);
    EXPECT_EQ(connector_is_offline(step.asked), step.answer) << step.mark << " / " << step.asked;
  }
  // The marks belong to the process and not to an App, so they are cleared here to keep later
  // tests from finding a connector offline.
  set_connector_offline("tws", false);
  set_connector_offline("futu", false);
}

}  // namespace session_registry_test
}  // namespace quenlor::app
