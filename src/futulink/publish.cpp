/*
 * Hands messages from many senders to a consumer through a deque under a mutex and an eventfd that
 * tells the consumer to look. The eventfd is signalled when a message enters an empty queue, on
 * close and when the last sender goes. The consumer must therefore call read_wake first and then
 * pop until nothing is left: a message left behind brings no new signal.
 */
#include "futulink/publish.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <limits>
#include <utility>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/log/log.h"
#include "futulink/enum_names.h"

namespace futulink {

using quenlor::codec::JsonValue;

PublishQueue::PublishQueue(std::size_t capacity, std::string droppable_prefix)
    : capacity_(capacity), droppable_prefix_(std::move(droppable_prefix)),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PublishQueue::~PublishQueue() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void PublishQueue::wake() noexcept {
  const std::uint64_t one = 1;
  // On a non-blocking eventfd this write fails for a full counter, and then the descriptor is
  // readable anyway, so the result can be ignored.
  if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
}

void PublishQueue::read_wake() noexcept {
  // One read resets the counter, so several wakes count as one; with none pending it returns at
  // once.
  std::uint64_t count = 0;
  if (wake_fd_ >= 0) (void)!::read(wake_fd_, &count, sizeof count);
}

bool PublishQueue::push(PubMsg message) {
  // Worked out before the message is moved into the queue.
  const bool droppable = std::string_view(message.topic).starts_with(droppable_prefix_);
  std::uint64_t report = 0;
  bool was_empty = false;
  bool dropped = false;
  {
    std::lock_guard held(mutex_);
    if (closed_) return false;
    // Only droppable messages count towards the limit. With capacity 2 and two quotes queued, a
    // third quote is refused but a trade message still goes in.
    if (droppable && droppable_ >= capacity_) {
      dropped = true;
      ++dropped_;
      ++dropped_unreported_;
      const auto now = std::chrono::steady_clock::now();
      // Drops within a second of the last warning are saved up: a first drop reports 1, and 500
      // more in that second are reported with the next later drop, as 501.
      if (now - last_warning_ >= std::chrono::seconds(1)) {
        report = std::exchange(dropped_unreported_, 0);
        last_warning_ = now;
      }
    } else {
      was_empty = queue_.empty();
      if (droppable) ++droppable_;
      queue_.push_back(std::move(message));
    }
  }
  // Logging and waking happen after the mutex is released, so no other thread waits for them.
  if (report > 0) quenlor::log::warn("publish queue full; dropped " + std::to_string(report) + " messages");
  if (dropped) return false;
  if (was_empty) wake();
  return true;
}

std::optional<PubMsg> PublishQueue::try_pop() {
  std::lock_guard held(mutex_);
  if (queue_.empty()) return std::nullopt;
  PubMsg message = std::move(queue_.front());
  queue_.pop_front();
  // The same prefix test as in push, made on the message after its move, keeps droppable_ in
  // balance.
  if (std::string_view(message.topic).starts_with(droppable_prefix_)) --droppable_;
  return message;
}

// Closing alone is not enough, since queued messages are still to be sent. An empty queue that no
// sender has joined yet also counts as finished, so attach a sender before the consumer asks.
bool PublishQueue::finished() const {
  std::lock_guard held(mutex_);
  return (closed_ || senders_ == 0) && queue_.empty();
}

void PublishQueue::close() noexcept {
  {
    std::lock_guard held(mutex_);
    closed_ = true;
  }
  wake();
}

std::uint64_t PublishQueue::dropped() const {
  std::lock_guard held(mutex_);
  return dropped_;
}

std::size_t PublishQueue::size() const {
  std::lock_guard held(mutex_);
  return queue_.size();
}

void PublishQueue::attach() {
  std::lock_guard held(mutex_);
  ++senders_;
}

void PublishQueue::detach() {
  bool last = false;
  {
    std::lock_guard held(mutex_);
    last = --senders_ == 0;
  }
  // Without this wake a consumer waiting on an empty queue would not learn that it has finished.
  if (last) wake();
}

PublishSender::PublishSender(std::shared_ptr<PublishQueue> queue) : queue_(std::move(queue)) {
  if (queue_) queue_->attach();
}

PublishSender::PublishSender(const PublishSender& other) : queue_(other.queue_) {
  if (queue_) queue_->attach();
}

// The old queue leaves with the parameter, whose destructor detaches from it, so the sender count
// stays right, even on self-assignment.
PublishSender& PublishSender::operator=(PublishSender other) noexcept {
  std::swap(queue_, other.queue_);
  return *this;
}

PublishSender::~PublishSender() {
  if (queue_) queue_->detach();
}

bool PublishSender::send(std::string topic, std::string payload) const {
  return queue_ && queue_->push(PubMsg{std::move(topic), std::move(payload)});
}

std::string published_text(const JsonValue& value) {
  std::string text;
  quenlor::codec::JsonTextWriter writer(text);
  write_futu_json_named(writer, value);
  return text;
}

namespace {

void log_published(std::string_view topic, const JsonValue& value, std::size_t bytes) {
  std::vector<quenlor::log::Field> fields;
  fields.reserve(6);
  fields.emplace_back("topic", topic);
  if (value.is_object()) {
    if (const auto it = value.find("req_id"); it != value.end()) {
      constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      if (it->is_number_unsigned()) {
        // A larger req_id does not fit the signed log field and is left out.
        if (const auto u = it->get<std::uint64_t>(); u <= kMost) fields.emplace_back("req_id", static_cast<std::int64_t>(u));
      } else if (it->is_number_integer()) {
        fields.emplace_back("req_id", it->get<std::int64_t>());
      }
    }
    if (const auto it = value.find("type"); it != value.end() && it->is_string()) {
      fields.emplace_back("response_type", std::string_view(it->get_ref<const std::string&>()));
    }
    if (const auto it = value.find("ok"); it != value.end() && it->is_boolean()) {
      fields.emplace_back("ok", it->get<bool>());
    }
    if (const auto it = value.find("error"); it != value.end() && it->is_string()) {
      fields.emplace_back("error", std::string_view(it->get_ref<const std::string&>()));
    }
  }
  fields.emplace_back("bytes", bytes);
  quenlor::log::write(quenlor::log::Level::info, "publishing futu response", fields);
}

}  // namespace

void publish_json(const PublishSender& publisher, std::string_view topic, const JsonValue& value) {
  std::string payload = published_text(value);
  // Logged before sending because the payload is then moved away; the line therefore appears even
  // for a message the queue drops.
  if (quenlor::log::enabled(quenlor::log::Level::info)) log_published(topic, value, payload.size());
  publisher.send(std::string(topic), std::move(payload));
}

}  // namespace futulink
