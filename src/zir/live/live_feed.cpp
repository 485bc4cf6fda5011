/*
 * Passes slices from a worker thread to a consumer through one channel, which both ends keep alive
 * by shared pointer. Sends, status changes and the producer's close alter it under its mutex and
 * notify after unlocking; the consumer sleeps on the condition variable and rechecks failure,
 * queue and end in that order. Each end sets a flag when it closes, so neither needs the other to
 * still exist. wait_all_ready can hold a run back until its feeds have delivered.
 */
#include "zir/live/live_feed.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "zir/error/interpreter_error.h"

namespace zir {
namespace live_detail {

struct FeedChannel {
  std::mutex mutex;
  // The _any variant is needed because its wait takes a stop_token, which std::condition_variable
  // does not.
  std::condition_variable_any cv;
  std::deque<TimeSlice> queue;
  // Written once in make_live_feed before either end exists, so the synchroniser may read it
  // without the lock.
  bool has_status = false;
  LiveFeedStatus status;
  bool producer_gone = false;
  bool consumer_gone = false;
};

}  // namespace live_detail

namespace {

constexpr std::string_view kEndedBeforeData = "live feed ended before receiving its first data";

}  // namespace

LiveFeedStatus LiveFeedStatusView::current() const {
  std::lock_guard guard(channel_->mutex);
  return channel_->status;
}

std::pair<LiveFeedProducer, LiveSynchronizer> make_live_feed(bool with_status) {
  auto channel = std::make_shared<live_detail::FeedChannel>();
  channel->has_status = with_status;
  return {LiveFeedProducer(channel), LiveSynchronizer(channel)};
}

// ---- producer

LiveFeedProducer& LiveFeedProducer::operator=(LiveFeedProducer&& other) noexcept {
  // Closing the old channel first tells its consumer that the feed has ended; on self-assignment
  // it would end the feed being kept.
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

LiveFeedProducer::~LiveFeedProducer() { close(); }

void LiveFeedProducer::close() noexcept {
  if (!channel_) return;
  {
    std::lock_guard guard(channel_->mutex);
    channel_->producer_gone = true;
  }
  channel_->cv.notify_all();
  // The guard's scope has to end before this: the reset may drop the last reference and destroy
  // the mutex. It also makes a later close a no-op.
  channel_.reset();
}

bool LiveFeedProducer::send(TimeSlice slice) {
  {
    std::lock_guard guard(channel_->mutex);
    // Checked under the lock that pushes, so no slice can enter the queue after the consumer's
    // close has cleared it.
    if (channel_->consumer_gone) return false;
    channel_->queue.push_back(std::move(slice));
  }
  channel_->cv.notify_all();
  return true;
}

void LiveFeedProducer::set_ready() {
  {
    std::lock_guard guard(channel_->mutex);
    if (!channel_->has_status || channel_->status.state != LiveFeedStatus::State::Pending) return;
    channel_->status = LiveFeedStatus::ready();
  }
  channel_->cv.notify_all();
}

void LiveFeedProducer::set_failed(std::string message) {
  {
    std::lock_guard guard(channel_->mutex);
    if (!channel_->has_status) return;
    channel_->status = LiveFeedStatus::failed(std::move(message));
  }
  channel_->cv.notify_all();
}

bool LiveFeedProducer::consumer_alive() const {
  std::lock_guard guard(channel_->mutex);
  return !channel_->consumer_gone;
}

std::size_t LiveFeedProducer::queued() const {
  std::lock_guard guard(channel_->mutex);
  return channel_->queue.size();
}

// ---- synchroniser

LiveSynchronizer::LiveSynchronizer(std::shared_ptr<live_detail::FeedChannel> channel)
    : channel_(std::move(channel)), watching_status_(channel_->has_status) {}

LiveSynchronizer& LiveSynchronizer::operator=(LiveSynchronizer&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
    watching_status_ = other.watching_status_;
  }
  return *this;
}

LiveSynchronizer::~LiveSynchronizer() { close(); }

void LiveSynchronizer::close() noexcept {
  if (!channel_) return;
  // No notify here: the producer never sleeps on the channel and sees the flag at its next send or
  // consumer_alive.
  std::lock_guard guard(channel_->mutex);
  channel_->consumer_gone = true;
  // Queued slices go with the consumer: nobody will read them.
  channel_->queue.clear();
}

std::optional<TimeSlice> LiveSynchronizer::next_slice() { return next_slice(std::stop_token{}); }

std::optional<TimeSlice> LiveSynchronizer::next_slice(std::stop_token stop) {
  live_detail::FeedChannel& channel = *channel_;
  std::unique_lock lock(channel.mutex);
  for (;;) {
    if (watching_status_) {
      // Tested before producer_gone, so a feed that fails and then goes still throws, on this call
      // and on later ones.
      if (channel.status.is_failed()) throw_live_feed_unavailable(channel.status.message);
      // The status sender is gone with the producer: from here on the feed
      // reads like one without status (its queue drains, then ends).
      if (channel.producer_gone) watching_status_ = false;
    }
    if (!channel.queue.empty()) {
      TimeSlice slice = std::move(channel.queue.front());
      channel.queue.pop_front();
      return slice;
    }
    if (channel.producer_gone || stop.stop_requested()) return std::nullopt;
    // Waiting for a change from this copy lets Pending to Ready wake the loop once; the next round
    // then sleeps with Ready as the seen state.
    const LiveFeedStatus seen = channel.status;
    channel.cv.wait(lock, stop, [&] {
      return !channel.queue.empty() || channel.producer_gone || (watching_status_ && channel.status != seen);
    });
  }
}

bool LiveSynchronizer::wait_until_ready(std::stop_token stop) {
  live_detail::FeedChannel& channel = *channel_;
  std::unique_lock lock(channel.mutex);
  if (!channel.has_status) return true;
  for (;;) {
    switch (channel.status.state) {
      case LiveFeedStatus::State::Ready: return true;
      case LiveFeedStatus::State::Failed: throw_live_feed_unavailable(channel.status.message);
      case LiveFeedStatus::State::Pending: break;
    }
    // Ready was tested first, so a feed that delivered and then ended still counts as ready.
    if (channel.producer_gone) throw_live_feed_unavailable(std::string(kEndedBeforeData));
    if (stop.stop_requested()) return false;
    channel.cv.wait(lock, stop, [&] { return channel.status.state != LiveFeedStatus::State::Pending || channel.producer_gone; });
  }
}

bool LiveSynchronizer::has_status() const noexcept { return channel_ && channel_->has_status; }

std::optional<LiveFeedStatusView> LiveSynchronizer::status_view() const {
  if (!has_status()) return std::nullopt;
  return LiveFeedStatusView(channel_);
}

void wait_all_ready(std::span<LiveSynchronizer* const> feeds) {
  if (feeds.empty()) return;
  if (feeds.size() == 1) {
    feeds[0]->wait_until_ready();
    return;
  }
  std::stop_source stop;
  std::mutex mutex;
  std::exception_ptr first_error;
  {
    std::vector<std::jthread> waits;
    waits.reserve(feeds.size());
    for (LiveSynchronizer* feed : feeds) {
      // An exception leaving a thread would terminate the program, so it is caught here; the first
      // is kept and the stop request ends the other waits.
      waits.emplace_back([&, feed] {
        try {
          feed->wait_until_ready(stop.get_token());
        } catch (...) {
          std::lock_guard guard(mutex);
          if (!first_error) first_error = std::current_exception();
          stop.request_stop();
        }
      });
    }
  }  // joined here
  // Needs no lock: the jthreads were joined at the end of the scope above.
  if (first_error) std::rethrow_exception(first_error);
}

void throw_live_feed_unavailable(std::string message) {
  throw InterpreterError(InterpreterError::LiveFeedUnavailable{std::move(message)});
}

bool send_within(LiveFeedProducer& producer, TimeSlice slice, std::size_t max_queued, std::string_view feed) {
  // With max_queued 3, a call that finds 2 unread slices queues a third; one that finds 3 fails
  // the feed. With a single sending thread the count can only shrink before the send, so the bound
  // holds.
  if (producer.queued() >= max_queued) {
    producer.set_failed(std::string(feed) + " live feed fell behind: " + std::to_string(max_queued) +
                        " slices were left unread");
    return false;
  }
  return producer.send(std::move(slice));
}

std::string live_failure_text(const std::exception& error) {
  if (const auto* interpreter = dynamic_cast<const InterpreterError*>(&error)) {
    if (const auto* unavailable = interpreter->get_if<InterpreterError::LiveFeedUnavailable>()) {
      // Leaves out the "Live feed unavailable: " prefix, so throwing the text again as
      // LiveFeedUnavailable does not show it twice.
      return unavailable->message;
    }
    return interpreter->text();
  }
  return error.what();
}

}  // namespace zir
