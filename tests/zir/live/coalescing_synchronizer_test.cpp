// The coalescing synchroniser over scripted feed threads on a manual clock:
// complete timestamps at once, incomplete ones when the window ends, order,
// metadata, failures, the end, and a prompt stop of silent feeds.
#include "zir/live/coalescing_synchronizer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include "live_fixtures.h"
#include "zir/error/interpreter_error.h"
#include "zir/live/scripted_feed.h"

namespace zir {
namespace {

using namespace live_test;
using Instant = MonotonicClock::Instant;

// A slice with closed bars and, as a marker the test can wait for through
// the working-bar listener, one working bar of the ticker "marker".
TimeSlice marked(std::vector<std::pair<Ticker, Bar>> bars, double marker) {
  TimeSlice slice = closed_slice(std::move(bars));
  slice.working_bars.emplace(sym("marker"), flat(marker, 0, at(9, 0)));
  return slice;
}

class Coalescing : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Instant t0 = clock->now();
  std::vector<std::unique_ptr<ScriptedFeed>> scripts;

  ScriptedFeed& feed(std::vector<ScriptedStep> steps, bool with_status = false) {
    scripts.push_back(std::make_unique<ScriptedFeed>(std::move(steps), with_status, clock));
    return *scripts.back();
  }

  // The feeds' threads stop and join at once, whatever their scripts.
  void TearDown() override {
    Background<bool>([this] { return (scripts.clear(), true); }, {}).get("ending the scripted feeds");
  }

  std::unique_ptr<CoalescingSynchronizer> synchronizer(std::chrono::nanoseconds window = 1500ms) {
    std::vector<LiveSynchronizer> feeds;
    for (auto& script : scripts) feeds.push_back(script->take_synchronizer());
    return std::make_unique<CoalescingSynchronizer>(std::move(feeds), window, clock);
  }

  // A call of the synchroniser on a thread of its own, bounded; a call that
  // hangs is released by a day of manual time (every window ends) and the
  // end of every feed.
  template <class F>
  Background<std::invoke_result_t<F&>> background(F work) {
    return {std::move(work), [this] {
              clock->advance(24h);
              scripts.clear();
            }};
  }
  std::optional<TimeSlice> take(CoalescingSynchronizer& sync) {
    return background([&] { return sync.next_slice(); }).get("next_slice");
  }

  // Waits until the consumer absorbed the slice carrying `marker`.
  static void await_marker(ChannelReceiver<std::pair<Ticker, Bar>>& listener, double marker) {
    RealTimeLimit limit;
    for (;;) {
      std::optional<std::pair<Ticker, Bar>> seen = listener.recv(limit.token());
      if (!seen && limit.expired()) fail_hung("the wait for marker " + std::to_string(marker));
      ASSERT_TRUE(seen) << "listener closed before marker " << marker;
      if (seen->second.o == marker) return;
    }
  }
};

// An owner on another thread ends a wait on silent feeds at once; the
// stream then reads as ended.
TEST_F(Coalescing, AnInterruptEndsAWaitOnSilentFeeds) {
  feed({ScriptedStep::silent()});
  feed({ScriptedStep::silent()});
  auto sync = synchronizer();
  auto waiting = background([&] { return sync->next_slice(); });
  sync->interrupt();
  EXPECT_EQ(waiting.get("next_slice after interrupt"), std::nullopt);
  EXPECT_EQ(take(*sync), std::nullopt);
}

TEST_F(Coalescing, BothBarsOfATimestampReleaseItAtOnce) {
  feed({ScriptedStep::send(closed_slice({{sym("A"), flat(10, 1, at(10, 0))}})), ScriptedStep::silent()});
  feed({ScriptedStep::send(closed_slice({{sym("B"), flat(20, 2, at(10, 0))}}), t0 + 200ms), ScriptedStep::silent()});
  auto sync = synchronizer();
  auto next = background([&] { return sync->next_slice(); });
  ASSERT_TRUE(clock->await_sleeper(t0 + 1500ms));  // feed 0's bar waits for feed 1
  clock->advance(200ms);
  const std::optional<TimeSlice> slice = next.get("the next slice");
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->timestamp, at(10, 0));
  EXPECT_EQ(slice->bars, (std::unordered_map<Ticker, Bar>{{sym("A"), flat(10, 1, at(10, 0))},
                                                          {sym("B"), flat(20, 2, at(10, 0))}}));
  EXPECT_TRUE(slice->metadata.is_default());
  EXPECT_FALSE(slice->synthetic);
  EXPECT_EQ(sync->deadline(), std::nullopt);  // no window left running
}

TEST_F(Coalescing, AMissingFeedReleasesWhenTheWindowEnds) {
  feed({ScriptedStep::send(closed_slice({{sym("A"), flat(10, 1, at(10, 0))}})), ScriptedStep::silent()});
  feed({ScriptedStep::silent()});
  auto sync = synchronizer();
  auto next = background([&] { return sync->next_slice(); });
  ASSERT_TRUE(clock->await_sleeper(t0 + 1500ms));
  clock->advance(1499ms);
  ASSERT_TRUE(clock->await_sleeper(t0 + 1500ms));  // woke, still short of the window: asleep again
  clock->advance(1ms);
  const std::optional<TimeSlice> slice = next.get("the next slice");
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->timestamp, at(10, 0));
  EXPECT_EQ(slice->bars.size(), 1u);
  EXPECT_EQ(clock->now(), t0 + 1500ms);
}

TEST_F(Coalescing, TheWindowIsNotRestartedWhileTimestampsStayPending) {
  feed({ScriptedStep::send(closed_slice({{sym("A"), flat(10, 1, at(9, 59))}, {sym("C"), flat(11, 1, at(10, 0))}})),
        ScriptedStep::silent()});
  feed({ScriptedStep::send(closed_slice({{sym("B"), flat(20, 1, at(9, 59))}}), t0 + 1s), ScriptedStep::silent()});
  auto sync = synchronizer();
  auto first = background([&] { return sync->next_slice(); });
  ASSERT_TRUE(clock->await_sleeper(t0 + 1500ms));
  clock->advance(1s);
  const std::optional<TimeSlice> nine_fifty_nine = first.get("the first slice");
  ASSERT_TRUE(nine_fifty_nine);
  EXPECT_EQ(nine_fifty_nine->timestamp, at(9, 59));
  EXPECT_EQ(nine_fifty_nine->bars.size(), 2u);
  // 10:00 still waits for the window set when 09:59 became pending.
  auto second = background([&] { return sync->next_slice(); });
  ASSERT_TRUE(clock->await_sleeper(t0 + 1500ms));
  clock->advance(500ms);
  const std::optional<TimeSlice> ten = second.get("the second slice");
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->timestamp, at(10, 0));
  EXPECT_EQ(ten->bars, (std::unordered_map<Ticker, Bar>{{sym("C"), flat(11, 1, at(10, 0))}}));
}

TEST_F(Coalescing, ACompleteLaterTimestampWaitsBehindAnIncompleteOne) {
  auto [listener_tx, listener] = make_channel<std::pair<Ticker, Bar>>();
  feed({ScriptedStep::send(marked({{sym("A"), flat(10, 1, at(10, 0))}, {sym("C"), flat(11, 1, at(10, 1))}}, 1)),
        ScriptedStep::silent()});
  feed({ScriptedStep::send(marked({{sym("B"), flat(21, 1, at(10, 1))}}, 2), t0 + 100ms), ScriptedStep::silent()});
  auto sync = synchronizer();
  sync->with_working_listener(std::move(listener_tx));
  auto first = background([&] { return sync->next_slice(); });
  await_marker(listener, 1);
  // The marker is passed on before the window is set: only once the
  // consumer sleeps has its window started at t0.
  ASSERT_TRUE(clock->await_sleeper(t0 + 1500ms));
  clock->advance(100ms);
  await_marker(listener, 2);  // 10:01 is complete now, but 10:00 is not
  clock->advance(1400ms);
  const std::optional<TimeSlice> ten = first.get("the first slice");
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->timestamp, at(10, 0));
  EXPECT_EQ(ten->bars.size(), 1u);
  // Both were released by the window; the later one comes from the ready list.
  const std::optional<TimeSlice> ten_one = take(*sync);
  ASSERT_TRUE(ten_one);
  EXPECT_EQ(ten_one->timestamp, at(10, 1));
  EXPECT_EQ(ten_one->bars.size(), 2u);
  EXPECT_EQ(ten_one->working_bars.at(sym("marker")).o, 2);
}

// A consumer busy with the slice before (its script's evaluation) may come
// back after the window of a timestamp that was still pending: the bars the
// other feeds delivered for it meanwhile are part of it. Released without
// them, the timestamp would come out twice, each time short of a ticker.
TEST_F(Coalescing, BarsDeliveredWhileTheConsumerWasBusyJoinTheirTimestamp) {
  feed({ScriptedStep::send(closed_slice({{sym("A"), flat(10, 1, at(9, 59))}, {sym("C"), flat(11, 1, at(10, 0))}})),
        ScriptedStep::silent()});
  ScriptedFeed& late = feed({ScriptedStep::send(closed_slice({{sym("B"), flat(20, 1, at(9, 59))}}), t0 + 1s),
                             ScriptedStep::send(closed_slice({{sym("D"), flat(21, 1, at(10, 0))}}), t0 + 1200ms),
                             ScriptedStep::silent()});
  auto sync = synchronizer();
  auto first = background([&] { return sync->next_slice(); });
  ASSERT_TRUE(clock->await_sleeper(t0 + 1500ms));
  clock->advance(1s);
  const std::optional<TimeSlice> nine_fifty_nine = first.get("the first slice");
  ASSERT_TRUE(nine_fifty_nine);
  EXPECT_EQ(nine_fifty_nine->timestamp, at(9, 59));
  // The consumer is away: feed 1's 10:00 bar comes, then the window ends.
  clock->advance(200ms);
  ASSERT_TRUE(late.await_steps(2));
  RealTimeLimit limit;
  while (sync->queued() == 0) {
    if (limit.expired()) fail_hung("the hand-over of feed 1's 10:00 bar");
    std::this_thread::yield();
  }
  clock->advance(800ms);
  const std::optional<TimeSlice> ten = take(*sync);
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->timestamp, at(10, 0));
  EXPECT_EQ(ten->bars,
            (std::unordered_map<Ticker, Bar>{{sym("C"), flat(11, 1, at(10, 0))}, {sym("D"), flat(21, 1, at(10, 0))}}));
  EXPECT_EQ(sync->deadline(), std::nullopt);  // nothing of 10:00 is left to come out again
  EXPECT_EQ(sync->queued(), 0u);
}

TEST_F(Coalescing, AReleasedTimestampIsReleasedAgainForALateBar) {
  feed({ScriptedStep::send(closed_slice({{sym("A"), flat(10, 1, at(10, 0))}})),
        ScriptedStep::send(closed_slice({{sym("A"), flat(11, 1, at(10, 1))}})),
        ScriptedStep::send(closed_slice({{sym("A"), flat(12, 1, at(10, 0))}}))});
  auto sync = synchronizer();
  std::vector<UtcDateTime> released;
  while (std::optional<TimeSlice> slice = take(*sync)) released.push_back(slice->timestamp);
  EXPECT_EQ(released, (std::vector<UtcDateTime>{at(10, 0), at(10, 1), at(10, 0)}));
  EXPECT_EQ(take(*sync), std::nullopt);
}

TEST_F(Coalescing, WorkingBarsAloneReleaseNothingAndStartNoWindow) {
  auto [listener_tx, listener] = make_channel<std::pair<Ticker, Bar>>();
  TimeSlice working_only;
  working_only.working_bars.emplace(sym("A"), flat(7, 3, at(10, 1)));
  working_only.working_bars.emplace(sym("marker"), flat(1, 0, at(9, 0)));
  feed({ScriptedStep::send(std::move(working_only)),
        ScriptedStep::send(marked({{sym("A"), flat(10, 1, at(10, 0))}}, 2), t0 + 1s), ScriptedStep::silent()});
  feed({ScriptedStep::silent()});
  auto sync = synchronizer();
  sync->with_working_listener(std::move(listener_tx));
  auto next = background([&] { return sync->next_slice(); });
  await_marker(listener, 1);
  clock->advance(1s);
  ASSERT_TRUE(clock->await_sleeper(t0 + 2500ms));  // the window starts with the closed bar
  clock->advance(1500ms);
  const std::optional<TimeSlice> slice = next.get("the next slice");
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->timestamp, at(10, 0));
  EXPECT_EQ(slice->working_bars.at(sym("A")), flat(7, 3, at(10, 1)));
}

TEST_F(Coalescing, ZeroFeedsEndAtOnce) {
  auto sync = synchronizer();
  EXPECT_EQ(take(*sync), std::nullopt);
  EXPECT_EQ(take(*sync), std::nullopt);
}

TEST_F(Coalescing, EndedFeedsFlushWhatIsPendingThenEnd) {
  feed({ScriptedStep::send(closed_slice({{sym("A"), flat(10, 1, at(10, 0))}})), ScriptedStep::end()});
  feed({ScriptedStep::end()});
  auto sync = synchronizer();
  const std::optional<TimeSlice> slice = take(*sync);
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->timestamp, at(10, 0));
  EXPECT_EQ(take(*sync), std::nullopt);
  EXPECT_EQ(take(*sync), std::nullopt);
}

TEST_F(Coalescing, AFailedFeedWinsOverReadySlices) {
  ScriptedFeed& failing =
      feed({ScriptedStep::send(closed_slice({{sym("A"), flat(10, 1, at(10, 0))}, {sym("C"), flat(11, 1, at(10, 1))}})),
            ScriptedStep::fail("x", t0 + 1s)},
           true);
  auto sync = synchronizer();
  const std::optional<TimeSlice> first = take(*sync);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->timestamp, at(10, 0));  // 10:01 waits in the ready list
  clock->advance(1s);
  ASSERT_TRUE(failing.await_steps(2));
  for (int call = 0; call < 2; ++call) {
    try {
      take(*sync);
      ADD_FAILURE() << "no failure";
    } catch (const InterpreterError& error) {
      EXPECT_EQ(error.text(), "Live feed unavailable: x");
    }
  }
  EXPECT_THROW(sync->check_failure(), InterpreterError);
}

TEST_F(Coalescing, TheFirstNonDefaultMetadataOfATimestampWins) {
  auto [listener_tx, listener] = make_channel<std::pair<Ticker, Bar>>();
  TimeSlice decided = marked({{sym("A"), flat(11, 1, at(10, 0))}}, 1);
  decided.metadata.edge = SessionEdge::PreCloseDecision;
  TimeSlice ignored = closed_slice({{sym("B"), flat(20, 1, at(10, 0))}});
  ignored.metadata.edge = SessionEdge::CanonicalClose;
  feed({ScriptedStep::send(closed_slice({{sym("A"), flat(10, 1, at(10, 0))}})), ScriptedStep::send(decided),
        ScriptedStep::silent()});
  feed({ScriptedStep::send(ignored, t0 + 100ms), ScriptedStep::silent()});
  auto sync = synchronizer();
  sync->with_working_listener(std::move(listener_tx));
  auto next = background([&] { return sync->next_slice(); });
  await_marker(listener, 1);
  clock->advance(100ms);
  const std::optional<TimeSlice> slice = next.get("the next slice");
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->metadata.edge, SessionEdge::PreCloseDecision);
  EXPECT_EQ(slice->bars.at(sym("A")), flat(11, 1, at(10, 0)));  // the later bar of a ticker replaces
}

TEST_F(Coalescing, AClosedListenerIsDroppedSilently) {
  auto [listener_tx, listener] = make_channel<std::pair<Ticker, Bar>>();
  { auto gone = std::move(listener); }
  feed({ScriptedStep::send(marked({{sym("A"), flat(10, 1, at(10, 0))}}, 1))});
  auto sync = synchronizer();
  sync->with_working_listener(std::move(listener_tx));
  ASSERT_TRUE(take(*sync));
  EXPECT_EQ(take(*sync), std::nullopt);
}

// Dropping the synchroniser must not wait for silent feeds to speak.
TEST_F(Coalescing, DroppingItStopsMergesBlockedOnSilentFeeds) {
  feed({ScriptedStep::silent()}, true);
  feed({ScriptedStep::silent()});
  auto sync = synchronizer();
  background([&] { return (sync.reset(), true); }).get("dropping the synchroniser");
}

}  // namespace
}  // namespace zir
