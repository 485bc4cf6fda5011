#pragma once
// One live feed: the producing end (LiveFeedProducer, held by the feed's
// worker thread) and the consuming end (LiveSynchronizer) of an unbounded
// queue of TimeSlices, together with the feed's status.
//
// The queue and the status share one mutex and condition variable, so the
// consumer's "is the feed failed, else is a slice queued" is one check
// under one lock: a failure signalled before a slice was taken wins over
// the slice. Slices are moved through the queue, never shared; each end has
// one owner.
//
// Status (feeds that publish one; make_live_feed(..., true)):
//   Pending  initial: set up, no data delivered yet;
//   Ready    the feed delivered its first slice (set_ready: written only
//            while Pending, so it never replaces Failed and a second Ready
//            wakes nobody);
//   Failed   the feed gave up, with a message (set_failed: always written;
//            final for the consumer).
// Destroying the producer means "sender gone": the consumer drains the
// queue, then sees the end; a status that never left Pending then reads
// "live feed ended before receiving its first data" in wait_until_ready.
//
// Errors: next_slice and wait_until_ready throw InterpreterError
// (LiveFeedUnavailable, display "Live feed unavailable: {message}") with the
// Failed message, on every call once Failed is visible. Producer operations
// never throw except for memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "zir/live/slice_records.h"
#include "zir/market/data_provider.h"

namespace zir {

struct LiveFeedStatus {
  enum class State : std::uint8_t { Pending, Ready, Failed };
  State state = State::Pending;
  std::string message;  // the failure's text; empty otherwise

  static LiveFeedStatus pending() { return {}; }
  static LiveFeedStatus ready() { return {State::Ready, {}}; }
  static LiveFeedStatus failed(std::string text) { return {State::Failed, std::move(text)}; }
  bool is_failed() const noexcept { return state == State::Failed; }
  bool operator==(const LiveFeedStatus&) const = default;
};

namespace live_detail {
struct FeedChannel;
}

class LiveSynchronizer;

// A read-only view of a feed's status, kept by whoever must check the feed
// without consuming it (the coalescing synchroniser).
class LiveFeedStatusView {
 public:
  LiveFeedStatus current() const;

 private:
  friend class LiveSynchronizer;
  explicit LiveFeedStatusView(std::shared_ptr<live_detail::FeedChannel> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<live_detail::FeedChannel> channel_;
};

// The feed worker's end. Move-only; destroying it closes the queue and
// drops the status sender.
class LiveFeedProducer {
 public:
  LiveFeedProducer(LiveFeedProducer&&) noexcept = default;
  LiveFeedProducer& operator=(LiveFeedProducer&& other) noexcept;
  LiveFeedProducer(const LiveFeedProducer&) = delete;
  LiveFeedProducer& operator=(const LiveFeedProducer&) = delete;
  ~LiveFeedProducer();

  // Queues the slice; false (the slice dropped) once the consumer is gone.
  bool send(TimeSlice slice);
  // Pending -> Ready; nothing in any other state. Wakes the consumer only
  // when the status changed.
  void set_ready();
  // Any state -> Failed with `message`, waking the consumer.
  void set_failed(std::string message);
  // Whether the consumer still exists.
  bool consumer_alive() const;
  // How many slices wait unread, so that a worker fed from outside can
  // bound what it queues.
  std::size_t queued() const;

 private:
  friend std::pair<LiveFeedProducer, LiveSynchronizer> make_live_feed(bool);
  explicit LiveFeedProducer(std::shared_ptr<live_detail::FeedChannel> channel) : channel_(std::move(channel)) {}
  void close() noexcept;
  std::shared_ptr<live_detail::FeedChannel> channel_;
};

// The consumer's end: the feed's slices in sending order.
class LiveSynchronizer final : public Synchronizer {
 public:
  LiveSynchronizer(LiveSynchronizer&&) noexcept = default;
  LiveSynchronizer& operator=(LiveSynchronizer&& other) noexcept;
  LiveSynchronizer(const LiveSynchronizer&) = delete;
  LiveSynchronizer& operator=(const LiveSynchronizer&) = delete;
  ~LiveSynchronizer() override;

  // The next slice, blocking until one is queued; nothing once the producer
  // is gone and the queue is drained. Throws LiveFeedUnavailable once the
  // status reads Failed (checked before the queue, under the same lock).
  std::optional<TimeSlice> next_slice() override;
  // The same, ending with nothing as soon as `stop` is requested.
  std::optional<TimeSlice> next_slice(std::stop_token stop);

  // Returns once the feed has delivered data (at once for a feed without
  // status). Throws LiveFeedUnavailable with the Failed message, or with
  // "live feed ended before receiving its first data" when the producer is
  // gone while the status is still Pending. Returns false when `stop` was
  // requested first, true otherwise.
  bool wait_until_ready(std::stop_token stop = {});

  // Whether the feed publishes a status, and a view of it (null without).
  bool has_status() const noexcept;
  std::optional<LiveFeedStatusView> status_view() const;

 private:
  friend std::pair<LiveFeedProducer, LiveSynchronizer> make_live_feed(bool);
  explicit LiveSynchronizer(std::shared_ptr<live_detail::FeedChannel> channel);
  void close() noexcept;
  std::shared_ptr<live_detail::FeedChannel> channel_;
  bool watching_status_ = false;
};

// A new feed: its producer and its synchroniser. With `with_status` the
// feed publishes a status that starts Pending.
std::pair<LiveFeedProducer, LiveSynchronizer> make_live_feed(bool with_status);

// Waits until every feed is ready, the feeds waited on together: throws the
// first error any of them raises (abandoning the other waits), even while
// others are still Pending.
void wait_all_ready(std::span<LiveSynchronizer* const> feeds);

// A feed fed from outside queues without end unless it bounds what waits
// unread: queues the slice while fewer than `max_queued` wait; otherwise
// the feed fails with "{feed} live feed fell behind: {max_queued} slices
// were left unread". False when the slice was not queued (that, or the
// consumer is gone), which ends the feed's worker.
bool send_within(LiveFeedProducer& producer, TimeSlice slice, std::size_t max_queued, std::string_view feed);

// Throws InterpreterError::LiveFeedUnavailable with `message`.
[[noreturn]] void throw_live_feed_unavailable(std::string message);

// The text a merge of several feeds records for a failed feed: the inner
// message of LiveFeedUnavailable, otherwise the error's full text.
std::string live_failure_text(const std::exception& error);

}  // namespace zir
