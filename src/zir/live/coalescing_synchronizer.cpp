/*
 * Merges several live feeds into one ordered stream of slices: a thread per feed fills a shared
 * queue and a single consumer empties it. The consumer groups closed bars by timestamp in
 * pending_, releases the earliest groups once complete or overdue, and parks surplus slices in
 * ready_ for later calls. The hub's mutex guards the queue, the recorded failure, the running
 * count and the two flags. The grouping state belongs to the consumer and is used without a lock.
 */
#include "zir/live/coalescing_synchronizer.h"

#include <exception>
#include <string>

#include "zir/error/interpreter_error.h"

namespace zir {
namespace live_detail {

// What the merge threads share with the consumer: their slices in arrival
// order, the first failure, and how many of them still run.
struct MergeHub : WaitPoint {
  std::deque<std::pair<std::size_t, TimeSlice>> incoming;
  std::optional<std::string> failure;
  std::size_t running = 0;
  bool consumer_gone = false;
  bool interrupted = false;
};

}  // namespace live_detail

namespace {

void merge_feed(const std::shared_ptr<live_detail::MergeHub>& hub, std::size_t index, LiveSynchronizer& feed,
                const std::stop_token& stop) {
  try {
    for (;;) {
      std::optional<TimeSlice> slice = feed.next_slice(stop);
      if (!slice) break;  // the feed ended, or the synchroniser is going
      {
        std::lock_guard guard(hub->mutex);
        // Tested under the same lock as the insertion, so nothing can enter the queue after the
        // destructor has cleared it.
        if (hub->consumer_gone) break;
        hub->incoming.emplace_back(index, std::move(*slice));
      }
      hub->cv.notify_all();
    }
  } catch (const std::exception& error) {
    std::string text = live_failure_text(error);
    std::lock_guard guard(hub->mutex);
    // The first failure wins; later ones change nothing and wake nobody.
    if (!hub->failure) {
      hub->failure = std::move(text);
      hub->cv.notify_all();
    }
  }
}

}  // namespace

CoalescingSynchronizer::CoalescingSynchronizer(std::vector<LiveSynchronizer> feeds, std::chrono::nanoseconds window,
                                               std::shared_ptr<const MonotonicClock> clock)
    : clock_(std::move(clock)),
      hub_(std::make_shared<live_detail::MergeHub>()),
      window_(window),
      feed_count_(feeds.size()) {
  // The views must be taken here, because the loop below moves each feed into its thread.
  for (const LiveSynchronizer& feed : feeds) {
    if (std::optional<LiveFeedStatusView> view = feed.status_view()) statuses_.push_back(std::move(*view));
  }
  // Set before the first thread starts: a feed that ends at once decrements it, and a later
  // assignment would undo that.
  hub_->running = feeds.size();
  merges_.reserve(feeds.size());
  for (std::size_t index = 0; index < feeds.size(); ++index) {
    merges_.emplace_back([hub = hub_, index, feed = std::move(feeds[index])](std::stop_token stop) mutable {
      merge_feed(hub, index, feed, stop);
      {
        std::lock_guard guard(hub->mutex);
        --hub->running;
      }
      hub->cv.notify_all();
    });
  }
}

CoalescingSynchronizer::~CoalescingSynchronizer() {
  {
    // This lock must be released before the join below, since a merge thread may need it to
    // finish.
    std::lock_guard guard(hub_->mutex);
    hub_->consumer_gone = true;
    hub_->incoming.clear();
  }
  // Stop every merge thread first, then join them: each wakes from its
  // feed's wait at once, silent feeds included.
  for (std::jthread& merge : merges_) merge.request_stop();
  merges_.clear();
}

void CoalescingSynchronizer::interrupt() {
  std::lock_guard guard(hub_->mutex);
  hub_->interrupted = true;
  hub_->cv.notify_all();
}

CoalescingSynchronizer& CoalescingSynchronizer::with_working_listener(
    ChannelSender<std::pair<Ticker, Bar>> listener) {
  working_listener_.emplace(std::move(listener));
  return *this;
}

// Status views are looked at first, in feed order, then the failure a merge thread recorded, so a
// failed status supplies the text when both exist.
void CoalescingSynchronizer::check_failure_locked() const {
  for (const LiveFeedStatusView& status : statuses_) {
    LiveFeedStatus current = status.current();
    if (current.is_failed()) throw_live_feed_unavailable(current.message);
  }
  if (hub_->failure) throw_live_feed_unavailable(*hub_->failure);
}

void CoalescingSynchronizer::check_failure() const {
  std::lock_guard guard(hub_->mutex);
  check_failure_locked();
}

std::size_t CoalescingSynchronizer::queued() const {
  std::lock_guard guard(hub_->mutex);
  return hub_->incoming.size();
}

std::optional<CoalescingSynchronizer::Received> CoalescingSynchronizer::receive_slice(
    std::optional<MonotonicClock::Instant> bounded, bool& timed_out) {
  live_detail::MergeHub& hub = *hub_;
  std::unique_lock lock(hub.mutex);
  // Holds for each hub state on which the loop below acts; after a wake the loop tests them again
  // in its own order of precedence.
  const auto arrived = [&] {
    return hub.failure.has_value() || !hub.incoming.empty() || hub.running == 0 || hub.interrupted;
  };
  for (;;) {
    // The failure side first: a failure already signalled wins over a
    // slice already queued.
    check_failure_locked();
    if (hub.interrupted) return std::nullopt;
    if (!hub.incoming.empty()) {
      Received item{hub.incoming.front().first, std::move(hub.incoming.front().second)};
      hub.incoming.pop_front();
      return item;
    }
    // Tested after the queue, so slices left behind by feeds that have ended are still delivered
    // first.
    if (hub.running == 0) return std::nullopt;
    if (bounded) {
      if (!clock_->wait_until(hub_, lock, *bounded, {}, arrived)) {
        timed_out = true;
        return std::nullopt;
      }
    } else {
      hub.cv.wait(lock, arrived);
    }
  }
}

bool CoalescingSynchronizer::absorb(std::size_t feed, TimeSlice slice) {
  for (auto& [ticker, bar] : slice.working_bars) {
    working_bars_.insert_or_assign(ticker, bar);
    if (working_listener_ && !working_listener_->send({ticker, bar})) working_listener_.reset();
  }
  const bool had_closed = !slice.bars.empty();
  // Grouping goes by the bar's own time, so one slice can fill several groups. A second bar for
  // the same ticker and time replaces the first.
  for (auto& [ticker, bar] : slice.bars) {
    const UtcDateTime key = bar.t;
    pending_[key].insert_or_assign(ticker, bar);
    // A set, so a feed counts once however many bars it sends: of two feeds, feed 0 sending two
    // tickers gives size 1 and the group waits; a bar from feed 1 makes it 2.
    reported_[key].insert(feed);
    LiveSliceMetadata& metadata = metadata_[key];
    // The first slice with non-default metadata decides the timestamp's.
    if (metadata.is_default()) metadata = slice.metadata;
  }
  return had_closed;
}

// Expects the group to be out of pending_ already, and drops the timestamp's metadata and reported
// feeds with it, so that the three maps stay in step.
TimeSlice CoalescingSynchronizer::take_frontier(UtcDateTime key, std::unordered_map<Ticker, Bar> bars) {
  TimeSlice slice;
  if (auto found = metadata_.find(key); found != metadata_.end()) {
    slice.metadata = std::move(found->second);
    metadata_.erase(found);
  }
  reported_.erase(key);
  slice.bars = std::move(bars);
  slice.working_bars = working_bars_;
  slice.timestamp = key;
  slice.synthetic = false;
  return slice;
}

void CoalescingSynchronizer::release_complete(std::vector<TimeSlice>& out) {
  while (!pending_.empty() && feed_count_ > 0) {
    auto earliest = pending_.begin();
    const auto reported = reported_.find(earliest->first);
    if (reported == reported_.end() || reported->second.size() < feed_count_) break;
    // Key and bars are saved before the erase, which invalidates the iterator.
    const UtcDateTime key = earliest->first;
    std::unordered_map<Ticker, Bar> bars = std::move(earliest->second);
    pending_.erase(earliest);
    out.push_back(take_frontier(key, std::move(bars)));
  }
  // A running deadline is kept. With a 1500 ms window opened at 0 ms, if 10:00 completes at 400 ms
  // while 10:01 is pending, 10:01 still falls due at 1500 ms.
  if (pending_.empty()) {
    deadline_.reset();
  } else if (!deadline_) {
    deadline_ = clock_->now() + window_;
  }
}

std::optional<TimeSlice> CoalescingSynchronizer::hand_out(std::vector<TimeSlice> released) {
  if (released.empty()) return std::nullopt;
  // next_slice empties ready_ before it releases anything more, so appending here keeps the
  // release order.
  for (std::size_t i = 1; i < released.size(); ++i) ready_.push_back(std::move(released[i]));
  return std::move(released.front());
}

std::optional<TimeSlice> CoalescingSynchronizer::flush_complete() {
  std::vector<TimeSlice> released;
  release_complete(released);
  return hand_out(std::move(released));
}

std::optional<TimeSlice> CoalescingSynchronizer::release_overdue() {
  if (pending_.empty()) return flush();
  // Fixed before the queue is taken in. If 10:00 and 10:02 are pending and the queue brings 10:01
  // and 10:03, the limit is 10:02: the first three go out now and 10:03 is left to
  // release_complete.
  const UtcDateTime through = std::prev(pending_.end())->first;
  // A consumer that was busy with the previous slice comes back after the
  // window: what the feeds handed over meanwhile arrived in time. Left in
  // the queue, a bar of an overdue timestamp would release that timestamp
  // once without it and then again with it alone.
  std::deque<std::pair<std::size_t, TimeSlice>> handed_over;
  {
    std::lock_guard guard(hub_->mutex);
    check_failure_locked();
    // The swap keeps the lock short; absorb then runs while merge threads go on queueing.
    handed_over.swap(hub_->incoming);
  }
  for (auto& [feed, slice] : handed_over) absorb(feed, std::move(slice));
  deadline_.reset();
  std::vector<TimeSlice> released;
  while (!pending_.empty() && pending_.begin()->first <= through) {
    auto earliest = pending_.begin();
    const UtcDateTime key = earliest->first;
    std::unordered_map<Ticker, Bar> bars = std::move(earliest->second);
    pending_.erase(earliest);
    released.push_back(take_frontier(key, std::move(bars)));
  }
  // Later timestamps first seen in what was taken in: released when
  // complete, else they wait for a window of their own.
  release_complete(released);
  return hand_out(std::move(released));
}

// Releases whatever is pending in time order, complete or not, once no more input will be taken.
std::optional<TimeSlice> CoalescingSynchronizer::flush() {
  deadline_.reset();
  std::optional<TimeSlice> first;
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [key, bars] : pending) {
    TimeSlice slice = take_frontier(key, std::move(bars));
    if (first) {
      ready_.push_back(std::move(slice));
    } else {
      first = std::move(slice);
    }
  }
  metadata_.clear();
  reported_.clear();
  return first;
}

std::optional<TimeSlice> CoalescingSynchronizer::next_slice() {
  check_failure();
  if (!ready_.empty()) {
    TimeSlice slice = std::move(ready_.front());
    ready_.pop_front();
    return slice;
  }
  if (ended_ && pending_.empty()) return std::nullopt;
  for (;;) {
    bool timed_out = false;
    std::optional<Received> item;
    if (deadline_) {
      // The clock comes before the queue: receive_slice returns a queued item without looking at
      // the time, so a steady flow could otherwise hold back overdue timestamps.
      if (clock_->now() >= *deadline_) {
        check_failure();
        return release_overdue();
      }
      item = receive_slice(deadline_, timed_out);
      if (timed_out) {
        check_failure();
        return release_overdue();
      }
    } else {
      item = receive_slice(std::nullopt, timed_out);
    }
    // No item and no timeout means that the feeds have all ended or interrupt was called. Later
    // calls hand out what flush puts in ready_.
    if (!item) {
      ended_ = true;
      return flush();
    }
    if (absorb(item->feed, std::move(item->slice))) {
      if (std::optional<TimeSlice> released = flush_complete()) return released;
    }
  }
}

}  // namespace zir
