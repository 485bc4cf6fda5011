// A replay child's preparation: the progress record's state machine, its
// events through the registry, the retry delay and the choice between two
// failures, and the preparation control: the controls it answers, a step
// settled under a pause or a stop, the retry wait and the workers'
// permission.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/live/replay/bundle_acquisition.h"
#include "replay_session_fixtures.h"

namespace preparation_test {

using namespace replay_session_testing;
namespace up = quenlor::app::preparation_update;
using Phase = ReplayPreparationPhase;

const zir::Ticker kAapl = zir::Ticker::symbol("AAPL");
const zir::Ticker kMsft = zir::Ticker::symbol("MSFT");

// One update and whether the record is expected to take it. The flag is also counted, to check the
// revision number afterwards.
struct Step {
  ReplayPreparationUpdate update;
  bool accepted;
};

// The phase and the completed count describe the record after the last step. In a case where no
// step is accepted there is no record, and these two fields go unused.
struct MachineCase {
  const char* name;
  std::vector<Step> steps;
  Phase phase;
  std::uint64_t completed;
};

// Runs the state machine through sequences of updates, refused ones included. A refused update
// must leave the phase, the count and the revision as they were, so the sequence can go on after
// it.
TEST(ReplayPreparationState, AcceptsOnlyTheStepsThatFollow) {
  // One ticker is listed twice. The record counts two, which is why two completions are enough to
  // let the chart phase begin.
  const up::Start start{{kAapl, kMsft, kAapl}};
  // Loading has to come after corporate actions, or after a retry. The chart phase is refused
  // while a ticker is outstanding, and a repeated or unknown ticker is not counted towards it.
  // While paused, a new phase is accepted but held back until the resume, which then shows that
  // phase. Ready, error and stopped are final: even a failure or a new start is refused after
  // them.
  const std::vector<MachineCase> cases = {
      {"a start counts distinct tickers", {{start, true}}, Phase::CheckingCache, 0},
      {"loading straight from the cache check",
       {{start, true}, {up::Phase{Phase::LoadingTickers}, false}},
       Phase::CheckingCache,
       0},
      {"corporate actions, then loading",
       {{start, true}, {up::Phase{Phase::CorporateActions}, true}, {up::Phase{Phase::LoadingTickers}, true}},
       Phase::LoadingTickers,
       0},
      {"building the chart waits for every ticker",
       {{start, true},
        {up::Phase{Phase::CorporateActions}, true},
        {up::Phase{Phase::LoadingTickers}, true},
        {up::TickerCompleted{kAapl}, true},
        {up::Phase{Phase::BuildingChart}, false},
        {up::TickerCompleted{kAapl}, false},
        {up::TickerCompleted{zir::Ticker::symbol("QQQ")}, false},
        {up::TickerCompleted{kMsft}, true},
        {up::Phase{Phase::BuildingChart}, true}},
       Phase::BuildingChart,
       2},
      {"a pause keeps its phase through a step; the resume takes the step",
       {{start, true},
        {up::Phase{Phase::CorporateActions}, true},
        {up::Phase{Phase::LoadingTickers}, true},
        {up::TickerCompleted{kAapl}, true},
        {up::TickerCompleted{kMsft}, true},
        {up::Paused{"p"}, true},
        {up::Phase{Phase::BuildingChart}, true},
        {up::Resumed{}, true}},
       Phase::BuildingChart,
       2},
      {"a resume while not paused", {{start, true}, {up::Resumed{}, false}}, Phase::CheckingCache, 0},
      {"a retry must name a waiting phase",
       {{start, true}, {up::Retrying{std::nullopt, "r", 1, Phase::Paused}, false}},
       Phase::CheckingCache,
       0},
      {"a retry goes back to loading",
       {{start, true},
        {up::Retrying{4, "r", 1, Phase::Retrying}, true},
        {up::Phase{Phase::LoadingTickers}, true}},
       Phase::LoadingTickers,
       0},
      {"nothing after ready",
       {{start, true},
        {up::AllCompleted{}, true},
        {up::Phase{Phase::Ready}, true},
        {up::Failed{"late"}, false},
        {up::Stopped{}, false}},
       Phase::Ready,
       2},
      {"nothing after an error", {{up::Failed{"boom"}, true}, {up::Start{{kAapl}}, false}}, Phase::Error, 0},
      {"nothing after a stop", {{start, true}, {up::Stopped{}, true}, {up::Failed{"x"}, false}}, Phase::Stopped, 0},
      {"only a start or a failure opens a record", {{up::AllCompleted{}, false}, {up::Paused{"p"}, false}},
       Phase::CheckingCache, 0},
  };
  for (const MachineCase& c : cases) {
    ReplayPreparationState state;
    std::uint64_t accepted = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      // The return value tells whether the update was taken. Later steps run on the same state, so
      // a wrong acceptance here would also show up in the final phase or count.
      EXPECT_EQ(state.apply(c.steps[i].update), c.steps[i].accepted) << c.name << ", step " << i;
      accepted += c.steps[i].accepted ? 1 : 0;
    }
    if (accepted == 0) {
      // An update that can't open a record must not leave an empty one behind. The rest of the
      // checks would dereference it, so the case ends here.
      EXPECT_FALSE(state.preparation) << c.name;
      continue;
    }
    ASSERT_TRUE(state.preparation) << c.name;
    EXPECT_EQ(state.preparation->phase, c.phase) << c.name;
    EXPECT_EQ(state.preparation->completed_tickers, c.completed) << c.name;
    // The revision starts at 1 with the first accepted update and grows by one per acceptance, so
    // a reader can order records by it. A refused update must not use up a number.
    EXPECT_EQ(state.preparation->revision, accepted) << c.name << ": one revision per accepted update";
  }
}

// Pins the exact text of the record, including the order of its keys. Fields without a value are
// left out instead of being written as null.
TEST(ReplayPreparationState, RecordFieldsAndTheirJson) {
  ReplayPreparationState state;
  ASSERT_TRUE(state.apply(up::Start{{kAapl, kMsft, kAapl}}));
  // The total is 2 for three listed tickers, as the repeated one counts once.
  EXPECT_EQ(to_json(*state.preparation).dump(),
            R"({"revision":1,"phase":"checking_cache","completed_tickers":0,"total_tickers":2})");
  ASSERT_TRUE(state.apply(up::Phase{Phase::CorporateActions}));
  ASSERT_TRUE(state.apply(up::Phase{Phase::LoadingTickers}));
  ASSERT_TRUE(state.apply(up::TickerCompleted{kMsft}));
  ASSERT_TRUE(state.apply(up::Retrying{8, "wait", 3, Phase::Retrying}));
  // Five accepted updates give revision 5. The retry keeps what was done so far, so the completed
  // count of 1 and the last ticker stay next to the retry fields.
  EXPECT_EQ(to_json(*state.preparation).dump(),
            R"({"revision":5,"retry_attempt":3,"retry_after_seconds":8,"reason":"wait","phase":"retrying",)"
            R"("completed_tickers":1,"total_tickers":2,"last_completed_ticker":"MSFT"})");
  ASSERT_TRUE(state.apply(up::Paused{"held"}));
  // The record was waiting 8 seconds when the pause came. That time would be wrong while held, so
  // it goes away.
  EXPECT_FALSE(state.preparation->retry_after_seconds) << "a pause clears the retry time";
  ASSERT_TRUE(state.apply(up::Stopped{}));
  // The stop brings its own reason, replacing the text of the pause.
  EXPECT_EQ(state.preparation->reason, "Replay preparation stopped");

  ReplayPreparationState failed;
  // A failure may come before a start, so it opens a record by itself. Its totals are zero because
  // no ticker list was ever given.
  ASSERT_TRUE(failed.apply(up::Failed{"no data"}));
  EXPECT_EQ(to_json(*failed.preparation).dump(),
            R"({"revision":1,"phase":"error","completed_tickers":0,"total_tickers":0,"error":"no data"})");
}

// The delay is two to the power of the attempt, counted from zero, and capped at 30. Attempt 4
// gives 16 seconds; attempt 5 would give 32 and is cut to 30.
TEST(ReplayPreparationRetryDelay, DoublesUpToThirtySeconds) {
  const std::vector<std::int64_t> expected = {1, 2, 4, 8, 16, 30, 30, 30};
  for (std::uint64_t attempt = 0; attempt < expected.size(); ++attempt) {
    EXPECT_EQ(preparation_retry_delay(attempt).count(), expected[attempt]) << attempt;
  }
  // The attempt number has no upper limit, and shifting an integer by its width or more is
  // undefined. The largest attempt checks that the cap holds without such a shift.
  EXPECT_EQ(preparation_retry_delay(std::numeric_limits<std::uint64_t>::max()).count(), 30);
}

// Covers which failures may be retried, the text they show, and which of two failures is reported
// when two fetches ran together.
TEST(PreparationError, TransienceTextsAndTheFailureOfTwoFetches) {
  // Two of the four are transient, the disconnected provider and the paced request. The other two
  // can't be cured by waiting, and that difference decides the pairs below.
  const auto unavailable = PreparationError::provider_unavailable();
  const auto engine = PreparationError::engine(transient("paced"));
  const auto permanent_engine = PreparationError::engine(zir::InterpreterError::runtime("gone"));
  const auto message = PreparationError::message("bad bars");
  EXPECT_TRUE(unavailable.is_transient());
  EXPECT_TRUE(engine.is_transient());
  EXPECT_FALSE(permanent_engine.is_transient());
  EXPECT_FALSE(message.is_transient());
  EXPECT_EQ(unavailable.text(), "Interactive Brokers historical data is disconnected");
  EXPECT_EQ(engine.text(), "Historical data temporarily unavailable (Pacing): paced");
  EXPECT_EQ(permanent_engine.text(), "Runtime error: gone");

  // A null pointer stands for a fetch that did not fail. The expected text is absent when neither
  // did.
  struct Pair {
    const PreparationError* first;
    const PreparationError* second;
    std::optional<std::string> expected;
  };
  // The first failure is reported unless it is transient and the second is permanent. That is why
  // the bad bars win over a disconnected provider on either side: a retry could not help while one
  // fetch is bound to fail again. With two transient or two permanent failures, the first one
  // stands.
  const std::vector<Pair> pairs = {
      {nullptr, nullptr, std::nullopt},
      {&message, nullptr, "bad bars"},
      {nullptr, &engine, engine.text()},
      {&unavailable, &message, "bad bars"},
      {&unavailable, &engine, unavailable.text()},
      {&message, &unavailable, "bad bars"},
      {&permanent_engine, &message, permanent_engine.text()},
  };
  for (const Pair& p : pairs) {
    const auto got = settled_preparation_failure(p.first, p.second);
    // Failures are compared by their text, and the absence of one by an empty optional.
    EXPECT_EQ(got ? std::optional<std::string>(got->text()) : std::nullopt, p.expected);
  }
  // When both fetches succeed, the first alternative of the result holds the two values together,
  // in the order given.
  auto both = settled_preparation_pair<int, std::string>(1, std::string("x"));
  EXPECT_EQ(std::get<0>(both), (std::pair<int, std::string>(1, "x")));
}

// Members are built from top to bottom and destroyed in reverse. The child needs both the app and
// the seed, so it has to stay last, and it is then gone before the app it is registered with.
struct PreparationFixture : ::testing::Test {
  app_testing::TestApp app;
  ReplayChildSessionSeed seed = [] {
    ReplayChildSessionSeed s = replay_seed("ds-prep");
    s.run_id = "prep-run-replay-1";
    return s;
  }();
  RegisteredChild child{app.app, seed};

  // Runs a coroutine on the app's runtime and blocks the test until it has finished, so references
  // passed into the task stay valid for its whole run.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return app.app.runtime().block_on(std::move(task));
  }
};

// Four updates are sent and two take effect. Events are sent for accepted updates alone, so a view
// does not see a record that was not changed.
TEST_F(PreparationFixture, UpdatesReachTheViewOnlyWhenAccepted) {
  run(update_replay_preparation(app.app, seed.run_id, up::Start{{kAapl, kMsft, kAapl}}));
  // Loading can't follow the cache check directly, so this one is refused and must not send an
  // event. The next update shows that the refusal did no harm to the record.
  run(update_replay_preparation(app.app, seed.run_id, up::Phase{Phase::LoadingTickers}));
  run(update_replay_preparation(app.app, seed.run_id, up::Phase{Phase::CorporateActions}));
  // An unknown run is passed over without an error and without an event.
  run(update_replay_preparation(app.app, "no-such-run", up::Start{{kAapl}}));
  const auto events = app.sink->named("live-replay-progress");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload.dump(),
            R"({"runId":"prep-run-replay-1","datasetId":"ds-prep","preparation":{"revision":1,)"
            R"("phase":"checking_cache","completed_tickers":0,"total_tickers":2}})");
  // The second event is the corporate actions phase, which shows that the refused loading phase in
  // between left no trace.
  EXPECT_EQ(events[1].payload["preparation"]["phase"], "corporate_actions");

  // The session record shows the same record.
  const auto snapshot = run(session_snapshot(seed.run_id));
  ASSERT_TRUE(snapshot);
  // A view that opens late reads the snapshot, and one that was open gets the event. Both must
  // show the same record.
  EXPECT_EQ(to_json(snapshot->info)["preparation"], events[1].payload["preparation"]);
}

// The session is registered and the update is a valid start, so its kind is the one thing that can
// hold the event back.
TEST_F(PreparationFixture, OtherSessionKindsTakeNoProgress) {
  ReplayChildSessionSeed trading = seed;
  trading.run_id = "prep-trading";
  trading.descriptor.session_kind = LiveSessionKind::Trading;
  RegisteredChild other(app.app, trading);
  run(update_replay_preparation(app.app, trading.run_id, up::Start{{kAapl}}));
  EXPECT_TRUE(app.sink->named("live-replay-progress").empty());
}

// Takes the control by value, so a caller can pass a concrete control and have it converted and
// moved, reply channel included. The reference to the preparation is fine because the callers wait
// for the task to end.
boost::asio::awaitable<void> serve(PreparationControl& control, SessionControl c) {
  co_await control.command(std::move(c));
}

// During preparation the control loop answers commands in place of the running session. Orders and
// allocation changes are refused with a text, pause and resume change the state, and a stop is
// passed on to the work in flight.
TEST_F(PreparationFixture, ControlsAnsweredWhilePreparing) {
  PreparationControl control(seed.run_id, child.receiver, &app.app);
  run(control.progress(up::Start{{kAapl}}));

  auto [arm_tx, arm_rx] = quenlor::async::make_one_shot<ControlOutcome>();
  run(serve(control, ArmControl{std::nullopt, {}, nullptr, std::move(arm_tx), false}));
  // Receiving gives either the outcome or a mark that the sender was dropped. Taking the outcome
  // with std::get therefore also checks that an answer was sent, since it throws otherwise.
  auto armed = run(arm_rx.recv());
  EXPECT_EQ(std::get<ControlOutcome>(armed), "Cannot arm orders during historical replay preparation");

  auto [cap_tx, cap_rx] = quenlor::async::make_one_shot<ControlOutcome>();
  run(serve(control, SetAllocationControl{2000, std::move(cap_tx)}));
  EXPECT_EQ(std::get<ControlOutcome>(run(cap_rx.recv())), "Replay is still preparing historical data");

  auto [stop_tx, stop_rx] = quenlor::async::make_one_shot<StopMoveOutcome>();
  run(serve(control, TightenStopControl{std::nullopt, "AAPL", 10, std::move(stop_tx)}));
  // The outcome of a stop move is itself a variant, and its string alternative carries the
  // refusal, hence the two nested calls.
  EXPECT_EQ(std::get<std::string>(std::get<StopMoveOutcome>(run(stop_rx.recv()))),
            "Replay is still preparing historical data");

  // This control has no reply channel. It leaves no mark on the phases compared further down, so
  // it must not send a record.
  run(serve(control, RebuildChartControl{}));
  run(serve(control, PauseControl{}));
  EXPECT_TRUE(control.paused());
  // The workers watch this copy of the pause flag instead of asking the control, so it has to
  // change together with the control's own.
  EXPECT_TRUE(control.commands().borrow().paused);
  EXPECT_EQ(child.status(), LiveSessionStatus::Paused);
  run(serve(control, ResumeControl{}));
  // A resumed preparation is still not a running session, so the status goes back to starting.
  EXPECT_EQ(child.status(), LiveSessionStatus::Starting);
  run(serve(control, StopControl{}));
  EXPECT_TRUE(control.stopped());
  // The shared cancellation flag lets work in flight see the stop without receiving a control.
  EXPECT_TRUE(control.cancellation()->load());
  EXPECT_EQ(child.status(), LiveSessionStatus::Halting);
  // The resume returns to the phase before the pause. The stop shows up as a second paused record,
  // not as stopped, because requests still in flight have to settle first; the reason checked next
  // says so.
  EXPECT_EQ(phases(*app.sink, seed.run_id),
            (std::vector<std::string>{"checking_cache", "paused", "checking_cache", "paused"}));
  EXPECT_EQ(preparations(*app.sink, seed.run_id).back()["reason"],
            "Stopping. Waiting for in-flight historical requests to settle.");
  EXPECT_EQ(statuses(*app.sink, seed.run_id), (std::vector<std::string>{"paused", "starting", "halting"}));

  // After the stop a control is dropped unanswered.
  auto [late_tx, late_rx] = quenlor::async::make_one_shot<ControlOutcome>();
  // The late control is taken and dropped along with its sender. The receiver then gets the
  // dropped mark instead of waiting forever.
  run(serve(control, SetAllocationControl{1, std::move(late_tx)}));
  EXPECT_TRUE(std::holds_alternative<quenlor::async::OneShotDropped>(run(late_rx.recv())));
}

// A step that runs until released, counting how often it ran to its end.
struct HeldStep {
  // Both fields are shared pointers, so the copies handed to the coroutines below use the same
  // latch and the same counter as the test.
  std::shared_ptr<quenlor::async::Latch> release = std::make_shared<quenlor::async::Latch>();
  std::shared_ptr<std::atomic<int>> finished = std::make_shared<std::atomic<int>>(0);
  // Hands the pointers to a static coroutine instead of using the members. A member coroutine
  // would hold a bare pointer to the object, which may be gone before the step is resumed.
  boost::asio::awaitable<int> operator()() const { return body(release, finished); }
  static boost::asio::awaitable<int> body(std::shared_ptr<quenlor::async::Latch> release,
                                          std::shared_ptr<std::atomic<int>> finished) {
    co_await release->wait();
    // Counted after the wait, so a step that was abandoned at the latch leaves the counter at
    // zero. This is how the tests tell a finished step from a dropped one.
    ++*finished;
    co_return 7;
  }
};

// Waits in real time on the executor of the calling coroutine, which leaves other coroutines free
// to run in the meantime.
boost::asio::awaitable<void> after(std::chrono::milliseconds wait) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// A step already running is not cut off by a stop: it is driven to its end and its result thrown
// away. A step that has not begun does not start.
TEST_F(PreparationFixture, StopWhileAStepRunsDrivesItToItsEndAndDropsItsResult) {
  // A stop queued before the step: the first checkpoint stops, the step never starts.
  PreparationControl control(seed.run_id, child.receiver, &app.app);
  HeldStep step;
  // Sent before the step is settled, so the stop is already in the queue at the first checkpoint.
  child.send(StopControl{});
  // Creating the step does not run it, because an asio awaitable starts when it is awaited. The
  // counter staying at zero shows that it was not.
  EXPECT_EQ(run(control.settle(step())), std::nullopt);
  EXPECT_EQ(step.finished->load(), 0);

  // A stop that comes while the step runs.
  RegisteredChild second(app.app, [&] {
    // Same session under a new run id, because the first child has been stopped and is still
    // registered.
    ReplayChildSessionSeed s = seed;
    s.run_id = "prep-run-replay-2";
    return s;
  }());
  PreparationControl running(second.run_id, second.receiver, &app.app);
  HeldStep held;
  auto result = app.app.runtime().block_on(
      [](PreparationControl& c, HeldStep s, RegisteredChild& r) -> boost::asio::awaitable<std::optional<int>> {
        using namespace boost::asio::experimental::awaitable_operators;
        // Passes its arguments as parameters and captures nothing, so the coroutine frame keeps
        // its own copy of the step while it is suspended.
        auto drive = [](PreparationControl& c2, HeldStep s2) -> boost::asio::awaitable<std::optional<int>> {
          co_return co_await c2.settle(s2());
        };
        // Plays the outside world in a fixed order: let the step begin, send the stop, queue
        // another control after it, and release the step last. The pauses of 20 milliseconds give
        // the driver time to react to one event before the next.
        auto poke = [](RegisteredChild& r2, HeldStep s2) -> boost::asio::awaitable<void> {
          co_await after(std::chrono::milliseconds(20));
          r2.send(StopControl{});
          co_await after(std::chrono::milliseconds(20));
          auto [tx, rx] = quenlor::async::make_one_shot<ControlOutcome>();
          r2.send(SetAllocationControl{5, std::move(tx)});
          co_await after(std::chrono::milliseconds(20));
          // Without this release the settling would wait for the step forever, since a stop does
          // not interrupt it.
          s2.release->set();
        };
        // Both sides run side by side and the expression ends when both have. The poking side
        // returns nothing, so the result is that of the driver alone.
        auto both = co_await (drive(c, s) && poke(r, s));
        co_return both;
      }(running, held, second));
  EXPECT_EQ(result, std::nullopt) << "the result after a stop is dropped";
  // The count of 1 next to the empty result shows the two halves of the rule: the step did finish,
  // and what it returned was not handed on.
  EXPECT_EQ(held.finished->load(), 1) << "the step ran to its end";
  EXPECT_TRUE(running.stopped());
  // After the stop the queue is left alone, so the later control can still be taken from it here.
  EXPECT_TRUE(second.receiver.try_recv()) << "the allocation change after the stop was not read";
  // A checkpoint after a stop answers false, which tells the caller not to begin further work.
  EXPECT_FALSE(run(running.checkpoint()));
}

// A pause does not interrupt a running step either. Unlike a stop it keeps the result, and hands
// it over once resumed.
TEST_F(PreparationFixture, PauseWhileAStepRunsHoldsItsResultUntilResumed) {
  PreparationControl control(seed.run_id, child.receiver, &app.app);
  HeldStep held;
  auto result = app.app.runtime().block_on(
      [](PreparationControl& c, HeldStep s, RegisteredChild& r) -> boost::asio::awaitable<std::optional<int>> {
        using namespace boost::asio::experimental::awaitable_operators;
        auto drive = [](PreparationControl& c2, HeldStep s2) -> boost::asio::awaitable<std::optional<int>> {
          co_return co_await c2.settle(s2());
        };
        auto poke = [](PreparationControl& c2, RegisteredChild& r2, HeldStep s2) -> boost::asio::awaitable<void> {
          co_await after(std::chrono::milliseconds(20));
          r2.send(PauseControl{});
          co_await after(std::chrono::milliseconds(20));
          s2.release->set();
          // Longer than the other waits, to give the settling a chance to return too early. If it
          // did not hold the result, the pause checked next would not be what keeps it.
          co_await after(std::chrono::milliseconds(50));
          EXPECT_EQ(s2.finished->load(), 1) << "the step finished while paused";
          EXPECT_TRUE(c2.paused()) << "and settle holds its result";
          r2.send(ResumeControl{});
        };
        auto both = co_await (drive(c, s) && poke(c, r, s));
        co_return both;
      }(control, held, child));
  // The value 7 is the one the step returns, so the result went through the pause unchanged.
  EXPECT_EQ(result, 7);
  EXPECT_FALSE(control.paused());
}

// The wait is shown as a retrying record with the seconds left, and ends with a return to the
// loading phase so that the tickers still open can be fetched.
TEST_F(PreparationFixture, RetryWaitReportsTheSecondsLeftThenGoesBackToLoading) {
  // This clock ends a wait at once and notes its length, so the test can check four seconds
  // without spending them.
  auto clock = std::make_shared<InstantClock>();
  PreparationControl control(seed.run_id, child.receiver, &app.app, clock);
  run(control.progress(up::Start{{kAapl}}));
  run(control.progress(up::Phase{Phase::CorporateActions}));
  run(control.progress(up::Phase{Phase::LoadingTickers}));
  // The deadline is four seconds ahead and the attempt is the second. No connection health is
  // given, so there is no reconnect to wait for and time alone decides.
  const RetryWaitOutcome outcome = run(control.retry_wait(clock->now() + std::chrono::seconds(4), 2, nullptr));
  ASSERT_TRUE(std::holds_alternative<retry_wait_outcome::Ready>(outcome));
  EXPECT_FALSE(std::get<retry_wait_outcome::Ready>(outcome).waited_for_reconnect);
  const auto records = preparations(*app.sink, seed.run_id);
  ASSERT_GE(records.size(), 5u);
  // The last record is the return to loading, so the retry is the one before it.
  const JsonValue& retrying = records[records.size() - 2];
  EXPECT_EQ(retrying["phase"], "retrying");
  EXPECT_EQ(retrying["retry_after_seconds"], 4);
  EXPECT_EQ(retrying["retry_attempt"], 2);
  EXPECT_EQ(retrying["reason"], "Historical data is temporarily unavailable. Retrying incomplete ticker requests.");
  EXPECT_EQ(records.back()["phase"], "loading_tickers");
  // A single wait covers the full delay, with no control arriving to break it up.
  EXPECT_EQ(clock->waits(), (std::vector<std::chrono::seconds>{std::chrono::seconds(4)}));
}

// While the historical data connection is down, the wait lasts until it recovers, whatever the
// deadline says.
TEST_F(PreparationFixture, RetryWaitForAReconnectHasNoTimeLimit) {
  auto clock = std::make_shared<InstantClock>();
  PreparationControl control(seed.run_id, child.receiver, &app.app, clock);
  quenlor::app::TwsHealth health;
  const auto epoch = health.start();  // connecting: historical data is available
  // Breaking the historical farm makes the data unavailable. The epoch from the start goes with
  // the report, so that it is counted for this connection.
  health.observe(epoch, quenlor::app::FarmBroken{"ushmds", quenlor::app::TwsFarmKind::Historical});
  run(control.progress(up::Start{{kAapl}}));
  auto outcome = app.app.runtime().block_on(
      [](PreparationControl& c, quenlor::app::TwsHealth h, std::uint64_t e,
         std::shared_ptr<InstantClock> k) -> boost::asio::awaitable<RetryWaitOutcome> {
        using namespace boost::asio::experimental::awaitable_operators;
        // Reports the recovery through its own copy of the health, while the wait watches another
        // one. This works because the copies share their state.
        auto heal = [](quenlor::app::TwsHealth h2, std::uint64_t e2) -> boost::asio::awaitable<void> {
          co_await after(std::chrono::milliseconds(50));
          h2.observe(e2, quenlor::app::FarmOk{"ushmds"});
        };
        // The deadline is the present moment, so it is already due. What holds the wait back for
        // the 50 milliseconds is the broken farm.
        auto both = co_await (c.retry_wait(k->now(), 1, &h) && heal(h, e));
        co_return both;
      }(control, health, epoch, clock));
  ASSERT_TRUE(std::holds_alternative<retry_wait_outcome::Ready>(outcome));
  EXPECT_TRUE(std::get<retry_wait_outcome::Ready>(outcome).waited_for_reconnect);
  const auto records = preparations(*app.sink, seed.run_id);
  ASSERT_GE(records.size(), 2u);
  // The first record is the start, so the second is the wait. It has no seconds left, as nobody
  // can tell when the connection will be back.
  EXPECT_EQ(records[1]["phase"], "waiting_provider");
  EXPECT_FALSE(records[1].contains("retry_after_seconds"));
  EXPECT_EQ(records[1]["reason"],
            "Waiting for Interactive Brokers historical data to reconnect. Completed ticker data is kept.");
}

// Workers ask before going on with their work. Permission comes at once when nothing holds them,
// waits through a pause, and turns into an error when the preparation stops or its control goes
// away.
TEST_F(PreparationFixture, WorkersAskPermission) {
  PreparationControl control(seed.run_id, child.receiver, &app.app);
  run(preparation_permission(control.commands()));  // neither paused nor stopped

  run(serve(control, PauseControl{}));
  auto waiting = app.app.runtime().block_on(
      [](PreparationControl& c) -> boost::asio::awaitable<std::string> {
        using namespace boost::asio::experimental::awaitable_operators;
        // Turns the outcome into a text, so that a granted permission and the two kinds of refusal
        // can be compared in the same way.
        auto ask = [](PreparationCommandsReceiver r) -> boost::asio::awaitable<std::string> {
          try {
            co_await preparation_permission(std::move(r));
          } catch (const PreparationError& e) {
            co_return e.text();
          }
          co_return "granted";
        };
        auto stop = [](PreparationControl& c2) -> boost::asio::awaitable<void> {
          co_await after(std::chrono::milliseconds(20));
          SessionControl stop = StopControl{};
          co_await c2.command(std::move(stop));
        };
        // The worker is already waiting under the pause when the stop comes 20 milliseconds later.
        // The stop has to wake it, or neither this expression nor the test would end.
        auto both = co_await (ask(c.commands()) && stop(c));
        co_return both;
      }(control));
  EXPECT_EQ(waiting, "Replay preparation stopped");

  // The commands end while paused.
  RegisteredChild other(app.app, [&] {
    ReplayChildSessionSeed s = seed;
    s.run_id = "prep-run-replay-3";
    return s;
  }());
  // Declared outside the block, so that the receiver outlives the control it came from.
  PreparationCommandsReceiver orphan;
  {
    PreparationControl gone(other.run_id, other.receiver, &app.app);
    run(serve(gone, PauseControl{}));
    // Taken after the pause, so the last thing the receiver saw is a paused state. The control is
    // destroyed at the end of this block without a resume or a stop.
    orphan = gone.commands();
  }
  const std::string closed = app.app.runtime().block_on([](PreparationCommandsReceiver r) -> boost::asio::awaitable<std::string> {
    try {
      co_await preparation_permission(std::move(r));
    } catch (const PreparationError& e) {
      co_return e.text();
    }
    co_return "granted";
  }(std::move(orphan)));
  // A worker left under a pause can't be resumed once the control is gone, so it gets an error
  // instead of waiting. The text differs from that of a stop, which keeps the two causes apart.
  EXPECT_EQ(closed, "Replay preparation control closed");
}

}  // namespace preparation_test
