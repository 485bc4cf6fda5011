// The replay child loop over a real sealed bundle: its setup refusals, a
// replay played to its end with its progress and completion payloads and
// the run's record, the controls between events, while paused and during a
// presentation wait, a closed channel, the risk-halt pause, and the
// presentation delay of each speed.
#include <gtest/gtest.h>

#include <thread>

#include "replay_session_fixtures.h"
#include "support/captured_log.h"
#include "zir/live_state/run_state_store.h"

namespace replay_loop_test {

using namespace replay_session_testing;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

const zir::Ticker kSpy = zir::Ticker::symbol("SPY");
const zir::Ticker kQqq = zir::Ticker::symbol("QQQ");

// A sealed bundle of `events` five-minute bars of SPY (and QQQ) from 14:30
// on 2024-03-04, and a day of warm-up.
zir::ReplaySealedBundle seal_bundle(const std::filesystem::path& root, const std::string& dataset_id, int events,
                                    bool with_reference = false) {
  zir::ReplayBundleDraft draft;
  draft.dataset_id = dataset_id;
  draft.dataset_hash = "00ff";
  draft.symbols = {kSpy};
  draft.timezone = "America/New_York";
  draft.start_session = date("2024-03-04");
  draft.end_session = date("2024-03-05");
  draft.provider = zir::ReplayProvider::Ib;
  draft.venue = zir::VenueKey::UnknownUs;
  draft.source_type = zir::ReplaySourceType::HistoricalTrades;
  draft.adjustment_mode = "point_in_time_split_action_sessions_unadjusted_execution_ticks";
  draft.acquired_at = instant("2024-03-06T12:00:00Z");
  // 14:30 UTC is 09:30 in New York, since daylight saving time has not begun on this date.
  const auto first = instant("2024-03-04T14:30:00Z");
  draft.coverage.push_back({kSpy, instant("2024-03-04T00:00:00Z"), instant("2024-03-06T00:00:00Z"),
                            zir::ReplayCoverageKind::Covered});
  // Twenty bars at five-minute steps, starting 24 hours before the first event, with prices from
  // 90 to 109. All of them lie before the timeline, so none is played as an event.
  for (int i = 0; i < 20; ++i) draft.warmup.push_back({kSpy, bar_at(first - std::chrono::hours(24) + minutes(5 * i), 90 + i)});
  // The reference symbol needs a bar of its own besides its declaration, because the loop refuses
  // a declared series that has none. It is not added to the traded symbols.
  if (with_reference) {
    draft.reference_symbols = {kQqq};
    draft.warmup.push_back({kQqq, bar_at(first - minutes(5), 400)});
  }
  for (int i = 0; i < events; ++i) {
    zir::SourceBarEvent event;
    event.ticker = kSpy;
    event.start_time = first + minutes(5 * i);
    event.duration_secs = 300;
    // An event is keyed by its start and its bar is stamped with its end: the first starts at
    // 14:30 and its bar reads 14:35. Prices rise by 0.25 per event from 100.
    event.bar = bar_at(event.start_time + minutes(5), 100 + i * 0.25);
    event.is_complete = true;
    event.source_ordinal = static_cast<std::uint64_t>(i);
    event.source.label = "IB Historical Trades";
    draft.source_bars.push_back(std::move(event));
  }
  draft.resolved_sessions = {zir::SessionKey{zir::VenueKey::UnknownUs, date("2024-03-04")}};
  return zir::ReplayBundleStore(root).seal_revision(std::move(draft));
}

// Holds a running app, a sealed bundle and a registered child for each test. A test adjusts the
// seed or the bundle, queues controls on the child, calls play(), and then reads the outcome, the
// events caught by the sink and the stored run.
struct Loop : ::testing::Test {
  app_testing::TestApp app;
  test_support::TempFolder files;
  ReplayChildSessionSeed seed = [] {
    ReplayChildSessionSeed s = replay_seed("ds-loop");
    s.run_id = "loop-1-replay-1";
    s.collateral = JsonValue::object();
    return s;
  }();
  // Optional because registration needs the app and the seed to exist first, and because one test
  // drops the child and registers it again.
  std::optional<RegisteredChild> child;
  zir::ReplaySealedBundle bundle;

  void SetUp() override {
    bundle = seal_bundle(files.path() / "bundles", "ds-loop", 6);
    child.emplace(app.app, seed);
  }

  std::filesystem::path state_path() const { return files.path() / "runs.json"; }

  // Copies the seed and the bundle as they are now, so changes to the fixture have to come before
  // this call. The controls stay a pointer into the child, which must outlive the loop; play()
  // ensures that by blocking until the loop has ended.
  ReplayLoopInputs inputs() {
    ReplayLoopInputs in;
    in.app = &app.app;
    in.run_id = seed.run_id;
    in.seed = seed;
    in.bundle = bundle;
    // The same root that SetUp sealed into, so the loop can find the revision in its store.
    in.resolution.store_root = files.path() / "bundles";
    in.shared = child->shared;
    in.controls = &child->receiver;
    in.allocated_capital = 1000;
    in.max_loss = 200;
    in.state_path = state_path();
    return in;
  }
  // The loop's outcome once its worker has made its last call (the run's
  // claim given back).
  ReplayLoopOutcome play(ReplayLoopInputs in) {
    // Taken before the inputs are moved into the loop, because in.shared is empty afterwards and
    // the wait below still needs it.
    std::shared_ptr<SessionShared> shared = in.shared;
    ReplayLoopOutcome outcome = app.app.runtime().block_on(run_replay_bundle_child_loop(std::move(in)));
    if (shared->worker_idle) (void)app.app.runtime().block_on(shared->worker_idle->wait());
    return outcome;
  }
  ReplayLoopOutcome play() { return play(inputs()); }

  // Empty when no record of the run was stored, which a comparison with an expected status reports
  // as a failure.
  std::optional<zir::LiveRunStatus> run_status() const {
    const auto run = zir::LiveRunStateStore(state_path()).read_run(seed.run_id);
    return run ? std::optional(run->status) : std::nullopt;
  }
  // Preparation reports travel under the same event name and are left out here. What remains is
  // the progress of played events and, after a finished replay, the completion payload.
  std::vector<JsonValue> playback() const {
    std::vector<JsonValue> out;
    for (const auto& e : app.sink->named("live-replay-progress")) {
      if (!e.payload.contains("preparation")) out.push_back(e.payload);
    }
    return out;
  }
  // Has to be called before play(), which copies the seed into the loop's inputs.
  void at_speed(const char* speed) {
    seed.descriptor.replay->speed = speed;
  }
};

TEST_F(Loop, PlaysTheBundleToItsEnd) {
  const ReplayLoopOutcome outcome = play();
  ASSERT_TRUE(std::holds_alternative<LiveSessionStatus>(outcome)) << std::get<std::string>(outcome);
  EXPECT_EQ(std::get<LiveSessionStatus>(outcome), LiveSessionStatus::Completed);
  const auto payloads = playback();
  // Guards the index below: the completion payload comes last and the final progress report just
  // before it.
  ASSERT_GE(payloads.size(), 2u);
  const JsonValue& last = payloads[payloads.size() - 2];
  EXPECT_EQ(last["eventsProcessed"], 6);
  EXPECT_EQ(last["eventsTotal"], 6);
  EXPECT_EQ(last["progressPct"], 100.0);
  EXPECT_EQ(last["executionDataState"], "idle");
  EXPECT_EQ(last["activeLeaseCount"], 0);
  // Market time is the start of the sixth event, 14:30 plus five steps of five minutes, and not
  // the 15:00 stamped on its bar.
  EXPECT_EQ(last["marketTime"], "2024-03-04T14:55:00Z");
  EXPECT_TRUE(last.contains("effectiveEventsPerSecond"));
  EXPECT_EQ(payloads.front()["eventsProcessed"], 1) << "the first event reports at once";
  const JsonValue& done = payloads.back();
  std::vector<std::string> keys;
  for (auto it = done.begin(); it != done.end(); ++it) keys.push_back(it.key());
  // The comparison includes the order of the keys, so moving a member in the payload fails the
  // test as surely as renaming one.
  EXPECT_EQ(keys, (std::vector<std::string>{"runId", "datasetId", "marketTime", "eventsProcessed", "eventsTotal",
                                            "progressPct", "fidelity", "speedRequested", "resultHash", "state",
                                            "executionDataState", "activeLeaseCount", "coverageWatermark",
                                            "degradedReason"}));
  EXPECT_EQ(done["state"], "completed");
  EXPECT_EQ(done["resultHash"].get<std::string>().size(), 16u);
  EXPECT_EQ(done["speedRequested"], "max");
  EXPECT_EQ(run_status(), zir::LiveRunStatus::Completed);
  // Completion is not emitted as a status by the loop; it is found in the returned outcome and the
  // stored record.
  EXPECT_EQ(statuses(*app.sink, seed.run_id), (std::vector<std::string>{"running"}));
  EXPECT_EQ(child->status(), LiveSessionStatus::Running) << "the task writes the final status";
}

// Each case spoils one thing in otherwise valid inputs and expects the refusal as text, not as a
// session status.
TEST_F(Loop, SetupRefusals) {
  struct Case {
    const char* name;
    std::function<void(Loop&, ReplayLoopInputs&)> edit;
    std::string error;
  };
  // Declaring SPY as a reference gives the same refusal as QQQ without bars, although SPY has
  // warm-up bars: bars of a traded symbol do not count for a reference series. The daily case
  // fails later than a missing field would, when the five-minute bars yield no events for a daily
  // chart.
  const std::vector<Case> cases = {
      {"no capital", [](Loop&, ReplayLoopInputs& in) { in.allocated_capital = std::nan(""); },
       "replay initial capital must be finite and positive"},
      {"no symbols", [](Loop&, ReplayLoopInputs& in) { in.bundle.manifest.symbols.clear(); }, "replay bundle has no symbols"},
      {"no metadata", [](Loop&, ReplayLoopInputs& in) { in.seed.descriptor.replay.reset(); },
       "replay child descriptor is missing replay metadata"},
      {"another dataset", [](Loop&, ReplayLoopInputs& in) { in.seed.descriptor.replay->dataset_id = "ds-other"; },
       "replay bundle dataset ds-loop does not match child dataset ds-other"},
      {"a range past the bundle", [](Loop&, ReplayLoopInputs& in) { in.seed.descriptor.replay->end_session = "2024-03-06"; },
       "replay bundle does not cover the requested inclusive session range"},
      {"a reference series without bars",
       [](Loop&, ReplayLoopInputs& in) { in.bundle.manifest.reference_symbols = {kQqq}; },
       "replay bundle declares QQQ as a reference series but sealed no bars for it"},
      {"a reference series that is traded",
       [](Loop&, ReplayLoopInputs& in) { in.bundle.manifest.reference_symbols = {kSpy}; },
       "replay bundle declares SPY as a reference series but sealed no bars for it"},
      {"a daily chart of a bundle without forming observations",
       [](Loop&, ReplayLoopInputs& in) { in.seed.bar_size = zir::BarSize::Kind::Daily; },
       "replay bundle timeline is empty"},
  };
  for (const Case& c : cases) {
    ReplayLoopInputs in = inputs();
    c.edit(*this, in);
    const ReplayLoopOutcome outcome = play(std::move(in));
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << c.name;
    EXPECT_EQ(std::get<std::string>(outcome), c.error) << c.name;
  }
  // The sink has gathered events over all the cases, so this shows that none of them played a
  // single event.
  EXPECT_TRUE(playback().empty());
}

TEST_F(Loop, AReferenceSeriesIsSeeded) {
  // Replaces the bundle from SetUp before play() copies it, now with three events and a QQQ
  // warm-up bar.
  bundle = seal_bundle(files.path() / "bundles", "ds-loop", 3, true);
  // Has to exist before the replay starts, since the seeding shows only in the log.
  CapturedLog log;
  const ReplayLoopOutcome outcome = play();
  ASSERT_TRUE(std::holds_alternative<LiveSessionStatus>(outcome)) << std::get<std::string>(outcome);
  EXPECT_TRUE(log.has("replay seeded a script reference series"));
}

// The controls are queued before the loop starts, so the result does not depend on timing. With
// the pause first, the stop has to be noticed by the loop while it is paused.
TEST_F(Loop, StopBetweenEventsOrWhilePausedHalts) {
  for (const bool paused : {false, true}) {
    if (paused) child->send(PauseControl{});
    child->send(StopControl{});
    const ReplayLoopOutcome outcome = play();
    ASSERT_TRUE(std::holds_alternative<LiveSessionStatus>(outcome)) << paused;
    EXPECT_EQ(std::get<LiveSessionStatus>(outcome), LiveSessionStatus::Halted);
    // The session reports Halted while its stored record says Interrupted, so a stopped replay is
    // never taken for a completed one.
    EXPECT_EQ(run_status(), zir::LiveRunStatus::Interrupted);
    for (const auto& p : playback()) EXPECT_FALSE(p.contains("state")) << "no completion payload";
  }
  // The sink spans both passes: the first adds "running", the second "running" and "paused". The
  // stop itself adds no status.
  EXPECT_EQ(statuses(*app.sink, seed.run_id), (std::vector<std::string>{"running", "running", "paused"}));
}

// All the controls wait in the channel before play() begins, and each reply stays in its one-shot
// until it is read afterwards. None of them, refused or applied, keeps the replay from completing.
TEST_F(Loop, ControlsBetweenEvents) {
  auto [cap_tx, cap_rx] = quenlor::async::make_one_shot<ControlOutcome>();
  child->send(SetAllocationControl{1500, std::move(cap_tx)});
  auto [arm_tx, arm_rx] = quenlor::async::make_one_shot<ControlOutcome>();
  child->send(ArmControl{std::nullopt, {}, nullptr, std::move(arm_tx), false});
  auto [move_tx, move_rx] = quenlor::async::make_one_shot<StopMoveOutcome>();
  child->send(TightenStopControl{std::nullopt, "SPY", 90, std::move(move_tx)});
  child->send(ResumeControl{});
  child->send(RefreshChartControl{});
  const ReplayLoopOutcome outcome = play();
  EXPECT_EQ(std::get<LiveSessionStatus>(outcome), LiveSessionStatus::Completed);
  // An empty outcome means success; a refusal carries its text.
  EXPECT_EQ(std::get<ControlOutcome>(app.app.runtime().block_on(cap_rx.recv())), std::nullopt) << "applied";
  EXPECT_EQ(std::get<ControlOutcome>(app.app.runtime().block_on(arm_rx.recv())), "replay child session is already armed");
  EXPECT_EQ(std::get<std::string>(std::get<StopMoveOutcome>(app.app.runtime().block_on(move_rx.recv()))),
            "a replay's stop orders cannot be moved by hand");
  const auto run = zir::LiveRunStateStore(state_path()).read_run(seed.run_id);
  ASSERT_TRUE(run);
  // The fixture starts with 1000, so 1500 can only come from the control and shows that the change
  // reached the stored run.
  EXPECT_EQ(run->allocated_capital, 1500);
  EXPECT_EQ(statuses(*app.sink, seed.run_id), (std::vector<std::string>{"running", "running"}))
      << "a resume between events writes and emits running again";
}

// A capital change that is applied at once between events is put off during a wait, and the sender
// is told so. Arming is refused in the same words as between events.
TEST_F(Loop, ControlsDuringAPresentationWait) {
  at_speed("x1");  // five minutes of market time: one second of waiting
  // Sending after 300 ms aims at the one-second wait that follows the first event. Earlier, the
  // controls could be taken between events, where the allocation change would be applied.
  std::thread sender([this] {
    std::this_thread::sleep_for(milliseconds(300));
    auto [cap_tx, cap_rx] = quenlor::async::make_one_shot<ControlOutcome>();
    child->send(SetAllocationControl{1500, std::move(cap_tx)});
    auto [arm_tx, arm_rx] = quenlor::async::make_one_shot<ControlOutcome>();
    child->send(ArmControl{std::nullopt, {}, nullptr, std::move(arm_tx), false});
    child->send(PauseControl{});
    // Gives the loop time to act on the pause, so that the stop reaches a paused replay and
    // "paused" is emitted first.
    std::this_thread::sleep_for(milliseconds(100));
    child->send(StopControl{});
    EXPECT_EQ(std::get<ControlOutcome>(app.app.runtime().block_on(cap_rx.recv())),
              "allocation change deferred until the next replay event");
    EXPECT_EQ(std::get<ControlOutcome>(app.app.runtime().block_on(arm_rx.recv())),
              "replay child session is already armed");
  });
  const auto started = std::chrono::steady_clock::now();
  const ReplayLoopOutcome outcome = play();
  // The thread uses the fixture and makes its own checks, so it has to finish before the results
  // are judged.
  sender.join();
  EXPECT_EQ(std::get<LiveSessionStatus>(outcome), LiveSessionStatus::Halted);
  // Six events have five gaps of one second each, so a replay that ignored the stop would need at
  // least five seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(5)) << "the stop ended the wait";
  EXPECT_EQ(run_status(), zir::LiveRunStatus::Interrupted);
  const auto run = zir::LiveRunStateStore(state_path()).read_run(seed.run_id);
  // The deferred change would have been applied at the next event, and the stop came before there
  // was one.
  EXPECT_EQ(run->allocated_capital, 1000) << "the deferred change was not applied";
  EXPECT_EQ(playback().size(), 1u) << "only the first event was played";
  EXPECT_EQ(statuses(*app.sink, seed.run_id), (std::vector<std::string>{"running", "paused"}));
}

// Here no pause comes first, so the stop has to break the presentation wait by itself.
TEST_F(Loop, AStopDuringAPresentationWaitHalts) {
  at_speed("x1");
  std::thread sender([this] {
    std::this_thread::sleep_for(milliseconds(300));
    child->send(StopControl{});
  });
  const auto started = std::chrono::steady_clock::now();
  const ReplayLoopOutcome outcome = play();
  sender.join();
  EXPECT_EQ(std::get<LiveSessionStatus>(outcome), LiveSessionStatus::Halted);
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(5));
  EXPECT_EQ(run_status(), zir::LiveRunStatus::Interrupted);
  for (const auto& p : playback()) EXPECT_FALSE(p.contains("state")) << "no completion payload";
}

// Losing the control channel is an error, whether the replay is running or paused: the loop
// returns text and does not play on without anyone able to stop it.
TEST_F(Loop, AClosedChannelEndsTheReplay) {
  for (const bool paused : {false, true}) {
    // The previous pass closed its channel, so each pass needs a fresh child. The old one is
    // dropped before the same run id is registered again.
    child.reset();
    child.emplace(app.app, seed);
    if (paused) child->send(PauseControl{});
    child->close();
    const ReplayLoopOutcome outcome = play();
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << paused;
    EXPECT_EQ(std::get<std::string>(outcome), "replay control channel closed unexpectedly");
  }
}

TEST_F(Loop, ARiskHaltPausesOnce) {
  // The caller owns this flag and passes it by reference. The first call sets it, and the second
  // finds it set and neither logs nor emits again.
  bool paused = false;
  CapturedLog log;
  app.app.runtime().block_on(pause_replay_on_risk_halt(app.app, seed.run_id, seed.descriptor, *child->shared, paused));
  app.app.runtime().block_on(pause_replay_on_risk_halt(app.app, seed.run_id, seed.descriptor, *child->shared, paused));
  EXPECT_TRUE(paused);
  EXPECT_EQ(child->status(), LiveSessionStatus::Paused);
  EXPECT_EQ(log.containing("replay auto-paused after a risk-gate halt").size(), 1u);
  EXPECT_EQ(statuses(*app.sink, seed.run_id), (std::vector<std::string>{"paused"}));
}

TEST(ReplayPresentationDelay, BySpeed) {
  const auto t0 = instant("2024-03-04T14:30:00Z");
  const auto five = t0 + minutes(5);
  using N = std::chrono::nanoseconds;
  // The gap in market time is capped at one second and then divided by the speed. Five minutes at
  // X10 becomes 1 s / 10 = 100 ms, while 250 ms stays below the cap and gives 25 ms. One
  // nanosecond at X1000 rounds down to zero, which counts as no delay, as do the Max speed and a
  // next event that is not later.
  const std::vector<std::tuple<ReplaySpeed, zir::UtcDateTime, std::optional<N>>> cases = {
      {ReplaySpeed::X1, five, seconds(1)},
      {ReplaySpeed::X10, five, milliseconds(100)},
      {ReplaySpeed::X100, five, milliseconds(10)},
      {ReplaySpeed::X1000, five, milliseconds(1)},
      {ReplaySpeed::Max, five, std::nullopt},
      {ReplaySpeed::X1, t0, std::nullopt},
      {ReplaySpeed::X1, t0 - seconds(1), std::nullopt},
      {ReplaySpeed::X10, t0 + milliseconds(250), milliseconds(25)},
      {ReplaySpeed::X1000, t0 + N(1), std::nullopt},
  };
  for (const auto& [speed, next, expected] : cases) {
    EXPECT_EQ(replay_presentation_delay(t0, next, speed), expected) << static_cast<int>(speed);
  }
}

}  // namespace replay_loop_test
