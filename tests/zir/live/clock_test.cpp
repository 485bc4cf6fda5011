// The provider clock on a monotonic clock, the manual clock's waits, and
// the session edge clock: its refusals and which edges are due when.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>

#include "live_fixtures.h"
#include "zir/instruments/auction_schedule.h"
#include "zir/live/clock.h"
#include "zir/live/session_edge_clock.h"

namespace zir {
namespace {

using namespace live_test;

TEST(LiveClock, CarriesProviderTimeOnTheMonotonicClock) {
  auto manual = std::make_shared<ManualClock>();
  // The manual clock starts at an arbitrary instant, so only the time elapsed since this call
  // counts: now() is the reported 14:30 plus that elapsed time.
  const LiveClock clock = LiveClock::synced(at(14, 30), manual);
  EXPECT_EQ(clock.now(), at(14, 30));
  manual->advance(1500ms);
  EXPECT_EQ(clock.now(), at(14, 30, 1, 500'000'000));
  manual->advance(-10s);  // monotonic time never goes back
  EXPECT_EQ(clock.now(), at(14, 30, 1, 500'000'000));
  // A new report replaces the clock; the old one keeps running on its own.
  const LiveClock resynced = LiveClock::synced(at(14, 0), manual);
  // Both live clocks read the same manual clock, so this one step moves each of them by 1ns from
  // its own base. The older clock reaching 1.500000001s also shows that the -10s step left no debt
  // behind: had the source really gone back, 1ns forward would still leave it below its earlier
  // reading.
  manual->advance(1ns);
  EXPECT_EQ(resynced.now(), at(14, 0, 0, 1));
  EXPECT_EQ(clock.now(), at(14, 30, 1, 500'000'001));
}

TEST(LiveClock, AnElapsedTimeBeyondTheSpanLeavesProviderTime) {
  auto manual = std::make_shared<ManualClock>();
  // One second of room is left before the largest time and two seconds then elapse, so the sum
  // would overflow. The expected answer is the synced time itself, not the maximum.
  const UtcDateTime late = UtcDateTime::max() - 1s;
  const LiveClock clock = LiveClock::synced(late, manual);
  manual->advance(2s);
  EXPECT_EQ(clock.now(), late);
}

TEST(LiveClock, SteadyReadsNeverGoBackwards) {
  const LiveClock clock = LiveClock::synced(at(14, 30));
  UtcDateTime previous = clock.now();
  for (int i = 0; i < 1000; ++i) {
    const UtcDateTime next = clock.now();
    // Equal readings are allowed, since two calls in quick succession may see the same instant.
    ASSERT_GE(next, previous);
    previous = next;
  }
}

TEST(ManualClock, AdvanceWakesAWaitForItsDeadline) {
  auto clock = std::make_shared<ManualClock>();
  auto point = std::make_shared<WaitPoint>();
  const MonotonicClock::Instant deadline = clock->now() + 2s;
  // The first callable runs on the background thread. The second is the way out of a hang: a day
  // of manual time passes any deadline used here, so the thread can end and the test can report.
  Background<std::pair<bool, MonotonicClock::Instant>> waited(
      [&] {
        std::unique_lock lock(point->mutex);
        // The wait takes the lock already held and returns the condition's value, so a condition
        // that is always false makes a timeout come back as false.
        const bool ready = clock->wait_until(point, lock, deadline, {}, [] { return false; });
        // Read on the waiting thread after the wait, so the pair carries the manual time at which
        // the wait really ended.
        return std::make_pair(ready, clock->now());
      },
      [&] { clock->advance(24h); });
  // Without this the advances could run before the thread sleeps, and the test would pass without
  // any sleeper having been woken.
  ASSERT_TRUE(clock->await_sleeper(deadline));
  clock->advance(1999ms);
  // The waiter woke, found its deadline not reached and slept again.
  ASSERT_TRUE(clock->await_sleeper(deadline));
  // 1999ms + 1ms is exactly the 2s deadline, so reaching the deadline is enough; it need not be
  // exceeded.
  clock->advance(1ms);
  const auto [ready, woke_at] = waited.get("the wait for its deadline");
  EXPECT_FALSE(ready);
  EXPECT_EQ(woke_at, deadline);
  EXPECT_EQ(clock->sleepers(), 0u);
}

TEST(ManualClock, ANotifiedConditionEndsTheWaitBeforeTheDeadline) {
  auto clock = std::make_shared<ManualClock>();
  auto point = std::make_shared<WaitPoint>();
  bool flag = false;
  const MonotonicClock::Instant deadline = clock->now() + 1h;
  Background<bool> waited(
      [&] {
        std::unique_lock lock(point->mutex);
        return clock->wait_until(point, lock, deadline, {}, [&] { return flag; });
      },
      [&] { clock->advance(24h); });
  ASSERT_TRUE(clock->await_sleeper(deadline));
  {
    // The flag is changed under the mutex that the wait holds while testing its condition.
    // Otherwise the change and the notification could both fall between that test and the sleep,
    // and the wake-up would be lost.
    std::lock_guard guard(point->mutex);
    flag = true;
  }
  point->cv.notify_all();
  // Manual time has not moved since the deadline was set, so only the condition can have ended the
  // wait.
  EXPECT_TRUE(waited.get("the wait for a notified condition"));
  EXPECT_EQ(clock->sleepers(), 0u);
}

TEST(ManualClock, AStopRequestEndsTheWait) {
  auto clock = std::make_shared<ManualClock>();
  auto point = std::make_shared<WaitPoint>();
  std::stop_source stop;
  const MonotonicClock::Instant deadline = clock->now() + 1h;
  Background<bool> waited(
      [&] {
        std::unique_lock lock(point->mutex);
        return clock->wait_until(point, lock, deadline, stop.get_token(), [] { return false; });
      },
      [&] { clock->advance(24h); });
  ASSERT_TRUE(clock->await_sleeper(deadline));
  // Nothing notifies the condition variable and the clock stands still, so the stop request itself
  // has to wake the sleeper. The result is still the condition's value, false.
  stop.request_stop();
  EXPECT_FALSE(waited.get("the stopped wait"));
  EXPECT_EQ(clock->sleepers(), 0u);
}

// An advance that reaches a wait's deadline ends the wait wherever it lands
// on the wait's way to sleep. The two threads meet at the start of each
// round and then run freely, so over the rounds the advance falls before,
// during and after the wait's look at the time. (It once could fall between
// that look and the wait's record of the advances it had seen, and the wait
// then slept past its deadline until the next advance.)
TEST(ManualClock, AnAdvanceRacingAWaitOnItsWayToSleepEndsIt) {
  constexpr int kRounds = 50'000;
  auto clock = std::make_shared<ManualClock>();
  auto point = std::make_shared<WaitPoint>();
  // Both counters hold the last round reached and start below round 0; starting at 0 would let the
  // first await_round return before the waiter had done anything.
  std::atomic<int> started{-1};
  std::atomic<int> ended{-1};
  // One large advance would release only the current round, as the next one sets a new deadline.
  // The stop ends both the wait in progress and the loop.
  std::stop_source abandon;
  Background<int> waiter(
      [&] {
        int round = 0;
        for (; round < kRounds && !abandon.stop_requested(); ++round) {
          // The deadline must be read before the round is published. The main thread advances only
          // after seeing the round, so its 1ns lands exactly on this deadline; in the other order
          // the advance could come first, the deadline would lie 1ns beyond it and the round would
          // hang.
          const MonotonicClock::Instant deadline = clock->now() + 1ns;
          started.store(round);
          // Taken after the round is published, so that acquiring the lock is also part of the
          // stretch the advance can race with.
          std::unique_lock lock(point->mutex);
          clock->wait_until(point, lock, deadline, abandon.get_token(), [] { return false; });
          ended.store(round);
        }
        return round;
      },
      [&] { abandon.request_stop(); });
  const auto await_round = [](const std::atomic<int>& reached, int round, const char* what) {
    // Spins, so that the advance follows the wait's start closely; yields
    // now and then, so that a descheduled peer gets the core back.
    const auto limit = std::chrono::steady_clock::now() + kHungAfter;
    for (unsigned spins = 1; reached.load() < round; ++spins) {
      if (spins % 1024 != 0) continue;
      if (std::chrono::steady_clock::now() > limit) fail_hung("round " + std::to_string(round) + ": " + what);
      std::this_thread::yield();
    }
  };
  for (int round = 0; round < kRounds; ++round) {
    await_round(started, round, "the wait's start");
    clock->advance(1ns);
    // Keeps the threads in step with one advance per round, so a missed wake-up cannot be hidden
    // by the advance of a later round.
    await_round(ended, round, "the wait whose deadline the advance reached");
  }
  // A smaller count would mean that the loop was abandoned early.
  EXPECT_EQ(waiter.get("the waiting thread"), kRounds);
  EXPECT_EQ(clock->sleepers(), 0u);
}

// ---- session edges

// A session of 2024-03-15 from exchange-local times (New York is UTC-4 on
// that day, Hong Kong UTC+8).
ResolvedExchangeSession local_session(VenueKey venue, int open_h, int open_m, int close_h, int close_m) {
  // The hours to add to local time to get UTC: 9:30 becomes 01:30 UTC in Hong Kong (9 - 8) and
  // 13:30 UTC in New York (9 + 4).
  const int offset_h = venue == VenueKey::Hkex ? -8 : 4;
  const UtcDateTime midnight = make_utc(2024, 3, 15);
  const UtcDateTime open = midnight + std::chrono::hours(open_h + offset_h) + std::chrono::minutes(open_m);
  const UtcDateTime close = midnight + std::chrono::hours(close_h + offset_h) + std::chrono::minutes(close_m);
  // For Hkex the session completes at 16:10 rather than at the 16:00 close. The canonical closes
  // expected below, 16:12 and 16:02, each lie two minutes after completion.
  const UtcDateTime completed = close + (venue == VenueKey::Hkex ? 10min : 0min);
  ResolvedExchangeSession s = session({{open, close}}, completed, venue);
  return s;
}

// Uses the same offsets as local_session, and hours may run into the next UTC day: 23:00 in New
// York is 03:00 UTC on the 16th.
UtcDateTime local(VenueKey venue, int h, int m, int s = 0) {
  const int offset_h = venue == VenueKey::Hkex ? -8 : 4;
  return make_utc(2024, 3, 15) + std::chrono::hours(h + offset_h) + std::chrono::minutes(m) + std::chrono::seconds(s);
}

SessionEdgeClock edge_clock(const AuctionSchedule& schedule) {
  std::string refusal;
  std::optional<SessionEdgeClock> clock = SessionEdgeClock::create(schedule, &refusal);
  EXPECT_TRUE(clock) << refusal;
  return *clock;
}

// One expected edge of a venue. dh and dm are set together or not at all; leaving them empty means
// that the edge has no deadline.
struct EdgeRow {
  VenueKey venue;
  SessionEdge edge;
  int h, m, s;                   // scheduled, local
  std::optional<int> dh, dm;     // deadline, local
};

TEST(SessionEdgeClock, EdgesOfTheComputedSchedules) {
  // The rows of each venue must stand in schedule order, because they are compared as a whole list
  // with what due_edges returns.
  const EdgeRow rows[] = {
      {VenueKey::Nyse, SessionEdge::OpenReconcile, 9, 31, 0, {}, {}},
      {VenueKey::Nyse, SessionEdge::PreCloseDecision, 15, 47, 0, 15, 48},
      {VenueKey::Nyse, SessionEdge::CanonicalClose, 16, 2, 0, {}, {}},
      {VenueKey::Nasdaq, SessionEdge::OpenReconcile, 9, 31, 0, {}, {}},
      {VenueKey::Nasdaq, SessionEdge::PreCloseDecision, 15, 52, 0, 15, 53},
      {VenueKey::Nasdaq, SessionEdge::CanonicalClose, 16, 2, 0, {}, {}},
      {VenueKey::Hkex, SessionEdge::OpenReconcile, 9, 22, 30, {}, {}},
      {VenueKey::Hkex, SessionEdge::PreCloseDecision, 16, 0, 0, 16, 6},
      {VenueKey::Hkex, SessionEdge::AuctionSubmit, 16, 1, 5, 16, 6},
      {VenueKey::Hkex, SessionEdge::CanonicalClose, 16, 12, 0, {}, {}},
  };
  for (const VenueKey venue : {VenueKey::Nyse, VenueKey::Nasdaq, VenueKey::Hkex}) {
    const AuctionSchedule schedule = auction_schedule_for_session(local_session(venue, 9, 30, 16, 0),
                                                                  AuctionRealization::NativeMoc, 0);
    const SessionEdgeClock clock = edge_clock(schedule);
    // Late in the day every edge is due, in schedule order.
    const std::vector<SessionEdgeEvent> all = clock.due_edges(local(venue, 23, 0), {});
    std::vector<SessionEdgeEvent> expected;
    for (const EdgeRow& row : rows) {
      if (row.venue != venue) continue;
      std::optional<UtcDateTime> deadline;
      if (row.dh) deadline = local(venue, *row.dh, *row.dm);
      // At 23:00 every deadline in the table is behind, so deadline_passed is true exactly for the
      // edges that have one.
      expected.push_back({schedule.session, row.edge, local(venue, row.h, row.m, row.s), deadline, deadline.has_value()});
    }
    EXPECT_EQ(all, expected) << to_string(venue);
    // Each edge is due exactly from its time on.
    for (const SessionEdgeEvent& event : expected) {
      SCOPED_TRACE(std::string(to_string(venue)) + " " + std::string(to_string(event.edge)));
      const auto has = [&](const std::vector<SessionEdgeEvent>& due) {
        return std::any_of(due.begin(), due.end(), [&](const SessionEdgeEvent& e) { return e.edge == event.edge; });
      };
      EXPECT_TRUE(has(clock.due_edges(event.at, {})));
      EXPECT_FALSE(has(clock.due_edges(event.at - 1ns, {})));
    }
  }
}

TEST(SessionEdgeClock, ADeadlineEqualToNowHasNotPassed) {
  const AuctionSchedule schedule =
      auction_schedule_for_session(local_session(VenueKey::Nyse, 9, 30, 16, 0), AuctionRealization::NativeMoc, 0);
  const SessionEdgeClock clock = edge_clock(schedule);
  const UtcDateTime deadline = local(VenueKey::Nyse, 15, 48);
  const auto pre_close = [&](UtcDateTime now) {
    // Marking OpenReconcile as fired leaves the pre-close decision, scheduled for 15:47, as the
    // edge due at 15:48. It is still returned once its deadline is over, only flagged.
    for (const SessionEdgeEvent& e : clock.due_edges(now, {SessionEdge::OpenReconcile})) {
      if (e.edge == SessionEdge::PreCloseDecision) return e;
    }
    ADD_FAILURE() << "no pre-close decision";
    return SessionEdgeEvent{};
  };
  EXPECT_FALSE(pre_close(deadline).deadline_passed);
  EXPECT_TRUE(pre_close(deadline + 1ns).deadline_passed);
}

TEST(SessionEdgeClock, FiredEdgesAreNeverDueAgain) {
  const AuctionSchedule schedule =
      auction_schedule_for_session(local_session(VenueKey::Hkex, 9, 30, 16, 0), AuctionRealization::HkAuction, 0);
  const SessionEdgeClock clock = edge_clock(schedule);
  // Years after the session the unfired edges are still due: lateness does not remove an edge,
  // only firing does. Two of the four Hkex edges are fired, so two remain.
  const std::vector<SessionEdgeEvent> due =
      clock.due_edges(make_utc(2030, 1, 1), {SessionEdge::OpenReconcile, SessionEdge::AuctionSubmit});
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].edge, SessionEdge::PreCloseDecision);
  EXPECT_EQ(due[1].edge, SessionEdge::CanonicalClose);
}

TEST(SessionEdgeClock, EqualTimesKeepTheCandidateOrder) {
  AuctionSchedule schedule =
      auction_schedule_for_session(local_session(VenueKey::Nyse, 9, 30, 16, 0), AuctionRealization::NativeMoc, 0);
  // Moves the decision from 15:47 to 16:02, level with the canonical close, so that time alone no
  // longer orders the two.
  schedule.pre_close_decision_at = schedule.canonical_close_at;
  const std::vector<SessionEdgeEvent> due = edge_clock(schedule).due_edges(schedule.canonical_close_at, {});
  // Entry 0 is the 9:31 open reconcile; the tie follows it, with the decision ahead of the close.
  ASSERT_EQ(due.size(), 3u);
  EXPECT_EQ(due[1].edge, SessionEdge::PreCloseDecision);
  EXPECT_EQ(due[2].edge, SessionEdge::CanonicalClose);
}

TEST(SessionEdgeClock, RefusesInconsistentSchedules) {
  const AuctionSchedule hk =
      auction_schedule_for_session(local_session(VenueKey::Hkex, 9, 30, 16, 0), AuctionRealization::HkAuction, 0);
  const AuctionSchedule us =
      auction_schedule_for_session(local_session(VenueKey::Nyse, 9, 30, 16, 0), AuctionRealization::NativeMoc, 0);
  // Each case copies a computed schedule and breaks one rule or probes one limit. An empty refusal
  // means that the schedule must be accepted.
  struct Case {
    const char* name;
    AuctionSchedule schedule;
    std::optional<std::string_view> refusal;
  };
  std::vector<Case> cases;
  cases.push_back({"hkex as computed", hk, std::nullopt});
  cases.push_back({"nyse as computed", us, std::nullopt});
  {
    AuctionSchedule s = hk;
    s.closing_auction.reset();
    cases.push_back({"submit without closing auction", s, kSubmitWithoutClosingAuction});
  }
  {
    AuctionSchedule s = hk;
    // The input window is half-open: a submit at its end is refused, while the next case accepts
    // one at its very start.
    s.auction_submit_at = s.closing_auction->input_end;
    cases.push_back({"submit at the input window's end", s, kSubmitOutsideInputWindow});
  }
  {
    AuctionSchedule s = hk;
    s.auction_submit_at = s.closing_auction->input_start;
    cases.push_back({"submit at the input window's start", s, std::nullopt});
  }
  {
    AuctionSchedule s = hk;
    s.opening_auction->input_end = s.opening_auction->input_start;
    cases.push_back({"empty opening input window", s, kInvalidScheduleBoundaries});
  }
  {
    AuctionSchedule s = hk;
    s.closing_auction->matching_end = s.closing_auction->matching_start;
    // With no submit time left, the check of the submit against the input window cannot be what
    // refuses this schedule; only the empty matching window can.
    s.auction_submit_at.reset();
    cases.push_back({"empty closing matching window", s, kInvalidScheduleBoundaries});
  }
  {
    AuctionSchedule s = us;
    // Here and in the next two cases 1ns past the limit is enough for a refusal, so these
    // boundaries have no tolerance.
    s.native_close->submit_deadline = s.native_close->cutoff + 1ns;
    cases.push_back({"submit deadline after the cutoff", s, kInvalidScheduleBoundaries});
  }
  {
    AuctionSchedule s = us;
    s.canonical_close_at = s.session_close - 1ns;
    cases.push_back({"canonical close before the close", s, kInvalidScheduleBoundaries});
  }
  {
    AuctionSchedule s = us;
    s.pre_close_decision_at = s.session_open - 1ns;
    cases.push_back({"pre-close before the open", s, kInvalidScheduleBoundaries});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(validate_auction_schedule(c.schedule), c.refusal) << c.name;
    std::string refusal;
    // create must agree with validate_auction_schedule on every case, giving a clock exactly when
    // there is no refusal and otherwise passing the same reason out through the string.
    EXPECT_EQ(SessionEdgeClock::create(c.schedule, &refusal).has_value(), !c.refusal) << c.name;
    if (c.refusal) {
      EXPECT_EQ(refusal, *c.refusal) << c.name;
    }
  }
}

}  // namespace
}  // namespace zir
