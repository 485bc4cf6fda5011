// The replay child's task: silent when its start is never signalled, the
// counted retries of a provider that stays unavailable, a stop while it
// waits, a TWS outage that is not counted, and a replay from its start
// signal to "completed" over scripted history.
#include <gtest/gtest.h>

#include <thread>

#include "app/live/replay/child_task.h"
#include "replay_session_fixtures.h"
#include "support/captured_log.h"

namespace child_task_test {

using namespace replay_session_testing;
using std::chrono::minutes;
using std::chrono::seconds;

// Each test scripts a history provider, takes the task's inputs from inputs(), sends or drops the
// start signal, and drives the task to its end through run(). The results are read afterwards from
// the events in the app's sink, from the requests and waits that the scripted history and clock
// recorded, and from the child's own status. The order of calls matters: inputs() creates the
// start channel, so it must come before any use of start. It also moves the control receiver out
// of the child, so it serves one task per test.
const zir::Ticker kSpy = zir::Ticker::symbol("SPY");

struct ChildTask : ::testing::Test {
  app_testing::TestApp app;
  test_support::TempFolder files;
  std::shared_ptr<ScriptedHistory> history = std::make_shared<ScriptedHistory>();
  std::shared_ptr<InstantClock> clock = std::make_shared<InstantClock>();
  ReplayChildSessionSeed seed = [] {
    ReplayChildSessionSeed s = replay_seed("ds-task");
    s.run_id = "task-1-replay-1";
    s.collateral = JsonValue::object();
    return s;
  }();
  std::optional<RegisteredChild> child;
  std::optional<ReplayStartSignal::Sender> start;

  // The child is registered before the test body runs, so it starts from the default seed. A body
  // that edits seed afterwards changes what inputs() hands to the task.
  void SetUp() override { child.emplace(app.app, seed); }

  ReplayChildTaskInputs inputs() {
    ReplayChildTaskInputs in;
    in.app = &app.app;
    in.seed = seed;
    in.bundle_root = files.path() / "bundles";
    in.state_path = files.path() / "runs.json";
    in.allocated_capital = 1000;
    in.max_loss = 200;
    in.provider = *parse_replay_provider(seed.descriptor.replay->provider);
    in.controls = std::move(child->receiver);
    in.shared = child->shared;
    // The sending half stays in the fixture, so a test can either send true or destroy the sender
    // by resetting the optional.
    auto [tx, rx] = quenlor::async::make_one_shot<bool>();
    start.emplace(std::move(tx));
    in.start = std::move(rx);
    // The captured h lives in the closure and not in the coroutine's frame, so the function object
    // has to stay alive until the awaitable has finished.
    in.sources.provider = [h = history](ReplayProvider) -> boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> {
      co_return h;
    };
    in.sources.tws_health = [] { return std::optional<TwsHealthSnapshot>(); };
    in.sources.splits = [](const std::vector<zir::Ticker>&, zir::UtcDateTime, zir::UtcDateTime) { return SplitMap{}; };
    in.clock = clock;
    return in;
  }
  // The task's return is not the end of the work: when the child has a worker_idle signal, this
  // waits for it too, so that the checks do not race with the worker's last writes.
  void run(ReplayChildTaskInputs in) {
    app.app.runtime().block_on(run_replay_child_task(std::move(in)));
    if (child->shared->worker_idle) (void)app.app.runtime().block_on(child->shared->worker_idle->wait());
  }
  // Takes the last status event in the sink, whatever its run id, and a null value when there was
  // none.
  JsonValue final_status() const {
    const auto events = app.sink->named("live-session-status");
    return events.empty() ? JsonValue() : events.back().payload;
  }
};

TEST_F(ChildTask, AStartSignalDroppedEndsItSilently) {
  CapturedLog log;
  auto in = inputs();
  // Destroying the sender without a send resolves the receiver with no value, which is different
  // from a false sent on purpose.
  start.reset();
  run(std::move(in));
  EXPECT_TRUE(app.sink->events().empty());
  EXPECT_TRUE(history->requests().empty());
  EXPECT_EQ(child->status(), LiveSessionStatus::Starting);
}

TEST_F(ChildTask, SixCountedRetriesThenTheUserIsToldToRestart) {
  seed.descriptor.replay->provider = "futu";
  seed.descriptor.replay->source = "futu_historical_minute_bars";
  seed.descriptor.replay->fidelity = "intraday_bars";
  history->fail_with([](const zir::DataRequest&, int) -> std::optional<zir::InterpreterError> { return transient(); });
  CapturedLog log(quenlor::log::Level::warn);
  auto in = inputs();
  in.seed = seed;
  in.provider = ReplayProvider::Futu;
  start->send(true);
  run(std::move(in));
  // The waits double from 2 s and are capped at 30 s: after 2, 4, 8 and 16 the next step would be
  // 32 and becomes 30, and the sixth stays there.
  EXPECT_EQ(clock->waits(), (std::vector<seconds>{seconds(2), seconds(4), seconds(8), seconds(16), seconds(30),
                                                  seconds(30)}));
  EXPECT_EQ(history->requests().size(), 7u) << "the first attempt and six retries";
  // One warning is logged per failed attempt, the last included, so there are seven warnings
  // against six waits.
  EXPECT_EQ(log.containing("replay history preparation will retry incomplete requests").size(), 7u);
  const std::string text =
      "Historical data remains unavailable after six retries. Check the provider connection, then restart Replay.";
  EXPECT_EQ(final_status()["status"], "error");
  EXPECT_EQ(final_status()["error"], text);
  EXPECT_EQ(final_status()["sessionKind"], "replay_child");
  EXPECT_EQ(preparations(*app.sink, seed.run_id).back()["error"], text);
  EXPECT_TRUE(log.has("replay child failed"));
  EXPECT_EQ(child->status(), LiveSessionStatus::Error);
  const auto records = preparations(*app.sink, seed.run_id);
  bool attempt_six = false;
  for (const auto& r : records) attempt_six = attempt_six || (r.contains("retry_attempt") && r["retry_attempt"] == 6);
  EXPECT_TRUE(attempt_six);
}

TEST_F(ChildTask, APermanentFailureIsNotRetried) {
  history->fail_with([](const zir::DataRequest&, int) -> std::optional<zir::InterpreterError> {
    return zir::InterpreterError::runtime("no market data permissions");
  });
  auto in = inputs();
  start->send(true);
  run(std::move(in));
  // No recorded wait shows that the failure was judged permanent on the first attempt, before any
  // backoff began.
  EXPECT_TRUE(clock->waits().empty());
  EXPECT_EQ(final_status()["error"], "Runtime error: no market data permissions");
}

TEST_F(ChildTask, AStopWhileWaitingHalts) {
  history->fail_with([](const zir::DataRequest&, int) -> std::optional<zir::InterpreterError> { return transient(); });
  auto in = inputs();
  // The real clock replaces the instant one, so that the task is truly inside its first wait when
  // the stop comes 300 ms later.
  in.clock = steady_preparation_clock();
  ControlSender sender = *child->control;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SessionControl stop = StopControl{};
    (void)sender.try_send(stop);
  });
  start->send(true);
  const auto started = std::chrono::steady_clock::now();
  run(std::move(in));
  stopper.join();
  // An end before 2 s proves that the stop cuts the wait short. A task that looked at its controls
  // after the wait would take at least the full 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(2)) << "the first wait is 2 s";
  EXPECT_EQ(final_status()["status"], "halted");
  EXPECT_EQ(final_status()["error"], JsonValue());
  EXPECT_EQ(preparations(*app.sink, seed.run_id).back()["phase"], "stopped");
  EXPECT_EQ(child->status(), LiveSessionStatus::Halted);
}

TEST_F(ChildTask, ATwsOutageIsWaitedOutWithoutCounting) {
  // Unavailable through its first two attempts; the health of a started
  // bridge says historical data is down meanwhile.
  auto calls = std::make_shared<std::atomic<int>>(0);
  // Copies of health go to the failure script, the repair thread and the task, and the test relies
  // on them all showing one shared state.
  quenlor::app::TwsHealth health;
  const auto epoch = health.start();
  health.mark_connected(epoch);
  health.observe(epoch, quenlor::app::FarmBroken{"ushmds", quenlor::app::TwsFarmKind::Historical});
  history->fail_with([calls, health, epoch](const zir::DataRequest&, int) mutable -> std::optional<zir::InterpreterError> {
    // The first request fails while the farm is down, so that wait is not counted, and the farm
    // recovers 100 ms later. The second fails with the farm healthy and costs the first counted
    // wait, 2 s. The third gets nullopt and is answered from the bars.
    if (++*calls <= 2) {
      if (*calls == 1) {
        std::thread([health, epoch]() mutable {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          health.observe(epoch, quenlor::app::FarmOk{"ushmds"});
        }).detach();
      }
      return transient();
    }
    return std::nullopt;
  });
  history->set_bars(kSpy, zir::BarSize::Kind::Minute5,
                    five_minute_bars(instant("2024-03-04T14:30:00Z"), instant("2024-03-04T15:00:00Z")));
  auto in = inputs();
  in.tws_health = health;
  in.sources.tws_health = [] { return std::optional<TwsHealthSnapshot>(); };  // the attempt itself does not check
  start->send(true);
  run(std::move(in));
  EXPECT_EQ(final_status()["status"], "completed") << final_status().dump();
  bool waited = false;
  for (const auto& r : preparations(*app.sink, seed.run_id)) waited = waited || r["phase"] == "waiting_provider";
  EXPECT_TRUE(waited);
  EXPECT_EQ(clock->waits(), (std::vector<seconds>{seconds(2)})) << "the count began again after the outage";
}

TEST_F(ChildTask, FromTheStartSignalToCompleted) {
  history->set_bars(kSpy, zir::BarSize::Kind::Minute5,
                    five_minute_bars(instant("2024-03-04T14:30:00Z"), instant("2024-03-04T16:00:00Z")));
  auto in = inputs();
  start->send(true);
  run(std::move(in));
  const JsonValue status = final_status();
  EXPECT_EQ(status["status"], "completed") << status.dump();
  EXPECT_EQ(status["error"], JsonValue());
  EXPECT_EQ(status["replay"]["datasetId"], "ds-task");
  EXPECT_EQ(phases(*app.sink, seed.run_id).back(), "ready");
  std::optional<JsonValue> done;
  for (const auto& e : app.sink->named("live-replay-progress")) {
    if (e.payload.contains("state")) done = e.payload;
  }
  ASSERT_TRUE(done);
  // The bars run from 14:30 to 16:00, and 90 minutes in steps of five give 18 events.
  EXPECT_EQ(done->at("eventsTotal"), 18);
  EXPECT_EQ(statuses(*app.sink, seed.run_id), (std::vector<std::string>{"running", "completed"}));
}

}  // namespace child_task_test
