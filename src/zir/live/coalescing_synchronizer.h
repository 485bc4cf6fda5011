#pragma once
// CoalescingSynchronizer: several live feeds as one ordered stream of time
// slices. Every closed bar goes to the pending group of its own timestamp; a
// timestamp is released as one slice as soon as every feed has reported a
// bar for it (completeness is per timestamp and in order: a complete later
// timestamp waits behind an incomplete earlier one), or, incomplete, when
// the waiting window runs out. The window starts when pending turns from
// empty to non-empty and is not restarted while later timestamps stay
// pending; nothing is timed while nothing is pending. Bars the feeds handed
// over before the window ran out belong to their timestamps even when the
// consumer comes back to next_slice late; timestamps first seen in them
// wait for a window of their own.
//
// Threads: one merge thread per feed moves the feed's slices (and its first
// failure) into a queue that the single consumer drains in next_slice; all
// other state belongs to the consumer and is never shared. Destroying the
// synchroniser stops and joins the merge threads at once, also those
// blocked on a silent feed.
//
// Errors: next_slice and check_failure throw InterpreterError
// (LiveFeedUnavailable) once any feed's status reads Failed or any feed's
// next_slice failed (the first failure's text wins: the inner message of a
// LiveFeedUnavailable, the full text of any other error). A failure is
// permanent and is reported before slices already built.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zir/live/channel.h"
#include "zir/live/clock.h"
#include "zir/live/live_feed.h"
#include "zir/live/slice_records.h"

namespace zir {

namespace live_detail {
struct MergeHub;
}

class CoalescingSynchronizer final : public Synchronizer {
 public:
  // The window of wall-clock live runs, and of runs driven by a simulated
  // live clock.
  static constexpr std::chrono::nanoseconds kLiveWindow = std::chrono::milliseconds(1500);
  static constexpr std::chrono::nanoseconds kSimulatedWindow = std::chrono::milliseconds(100);

  // Starts one merge thread per feed (its index is its place in `feeds`).
  // The window is measured on `clock`.
  CoalescingSynchronizer(std::vector<LiveSynchronizer> feeds, std::chrono::nanoseconds window,
                         std::shared_ptr<const MonotonicClock> clock = steady_monotonic_clock());
  ~CoalescingSynchronizer() override;
  CoalescingSynchronizer(const CoalescingSynchronizer&) = delete;
  CoalescingSynchronizer& operator=(const CoalescingSynchronizer&) = delete;

  // Every working bar absorbed from now on is also sent to `listener`
  // (replacing an earlier one); a listener whose receiver is gone is
  // dropped silently.
  CoalescingSynchronizer& with_working_listener(ChannelSender<std::pair<Ticker, Bar>> listener);

  // The next released slice; nothing once every feed has ended and nothing
  // is left.
  std::optional<TimeSlice> next_slice() override;

  // Throws LiveFeedUnavailable when a feed has failed. Safe from any
  // thread.
  void check_failure() const;

  // From any thread: the consumer's wait in next_slice ends at once, and
  // from then on the stream reads as ended (what is pending is flushed
  // first). For a consumer thread that its owner stops from outside.
  void interrupt();

  // When the pending timestamps will be released regardless of
  // completeness; absent while nothing is pending.
  std::optional<MonotonicClock::Instant> deadline() const noexcept { return deadline_; }

  // How many slices the feeds have handed over that next_slice has not
  // taken in yet: the backlog of a consumer that is busy elsewhere.
  std::size_t queued() const;

 private:
  struct Received {
    std::size_t feed = 0;
    TimeSlice slice;
  };

  // Next item of the merge queue: a slice, or nothing at the queue's end;
  // `bounded` ends the wait at that instant (then `timed_out` is set).
  std::optional<Received> receive_slice(std::optional<MonotonicClock::Instant> bounded, bool& timed_out);
  bool absorb(std::size_t feed, TimeSlice slice);
  // Moves the complete timestamps, earliest first, into `out`, and keeps
  // the window up to date.
  void release_complete(std::vector<TimeSlice>& out);
  std::optional<TimeSlice> flush_complete();
  std::optional<TimeSlice> flush();
  // The window has run out: releases the pending timestamps, complete or
  // not, after taking in what the feeds have already handed over.
  std::optional<TimeSlice> release_overdue();
  // The first of `released` (the rest go to the ready list).
  std::optional<TimeSlice> hand_out(std::vector<TimeSlice> released);
  TimeSlice take_frontier(UtcDateTime key, std::unordered_map<Ticker, Bar> bars);
  // Throws when failed; the caller holds the hub's lock.
  void check_failure_locked() const;

  std::shared_ptr<const MonotonicClock> clock_;
  std::shared_ptr<live_detail::MergeHub> hub_;
  std::vector<LiveFeedStatusView> statuses_;
  std::vector<std::jthread> merges_;

  std::deque<TimeSlice> ready_;
  std::chrono::nanoseconds window_;
  std::optional<MonotonicClock::Instant> deadline_;
  std::unordered_map<Ticker, Bar> working_bars_;
  std::size_t feed_count_ = 0;
  std::optional<ChannelSender<std::pair<Ticker, Bar>>> working_listener_;
  std::map<UtcDateTime, std::unordered_map<Ticker, Bar>> pending_;
  std::map<UtcDateTime, LiveSliceMetadata> metadata_;
  std::map<UtcDateTime, std::set<std::size_t>> reported_;
  bool ended_ = false;
};

}  // namespace zir
