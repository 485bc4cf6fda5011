#pragma once
// A bounded queue between one producer thread and one consumer, each end
// owned by a handle: EventSender and EventReceiver of one EventQueue.
//
//   auto [tx, rx] = make_event_queue<Item>(1600);
//   std::thread([tx = std::move(tx)]() mutable { while (tx.send(next())) {} }).detach();
//   while (auto item = rx.recv()) use(*item);
//
// send waits while the queue is full and returns false, without keeping the
// item, once the receiver is gone: a producer whose consumer left stops. recv
// waits for an item and returns none once the sender is gone and the queue is
// empty. Dropping a handle closes its end.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ordano::api {

template <class T>
class EventQueueState {
 public:
  explicit EventQueueState(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  bool send(T item) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return receiver_gone_ || items_.size() < capacity_; });
    if (receiver_gone_) return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }

  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return sender_gone_ || !items_.empty(); });
    return take(lock);
  }

  // None on a time-out as on the end; `ended` tells them apart.
  std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline, bool& ended) {
    std::unique_lock lock(mutex_);
    not_empty_.wait_until(lock, deadline, [&] { return sender_gone_ || !items_.empty(); });
    ended = items_.empty() && sender_gone_;
    return take(lock);
  }

  bool receiver_gone() const {
    std::lock_guard lock(mutex_);
    return receiver_gone_;
  }

  void close_sender() {
    std::lock_guard lock(mutex_);
    sender_gone_ = true;
    not_empty_.notify_all();
  }

  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    items_.clear();
    not_full_.notify_all();
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return item;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> items_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

template <class T>
class EventSender {
 public:
  EventSender() = default;
  explicit EventSender(std::shared_ptr<EventQueueState<T>> state) : state_(std::move(state)) {}
  EventSender(EventSender&&) noexcept = default;
  EventSender& operator=(EventSender&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~EventSender() { close(); }

  bool send(T item) { return state_ && state_->send(std::move(item)); }
  bool receiver_gone() const { return !state_ || state_->receiver_gone(); }
  void close() {
    if (state_) state_->close_sender();
    state_.reset();
  }

 private:
  std::shared_ptr<EventQueueState<T>> state_;
};

template <class T>
class EventReceiver {
 public:
  EventReceiver() = default;
  explicit EventReceiver(std::shared_ptr<EventQueueState<T>> state) : state_(std::move(state)) {}
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~EventReceiver() { close(); }

  std::optional<T> recv() { return state_ ? state_->recv() : std::nullopt; }
  std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline, bool& ended) {
    if (!state_) {
      ended = true;
      return std::nullopt;
    }
    return state_->recv_until(deadline, ended);
  }
  void close() {
    if (state_) state_->close_receiver();
    state_.reset();
  }

 private:
  std::shared_ptr<EventQueueState<T>> state_;
};

template <class T>
std::pair<EventSender<T>, EventReceiver<T>> make_event_queue(std::size_t capacity) {
  auto state = std::make_shared<EventQueueState<T>>(capacity);
  return {EventSender<T>(state), EventReceiver<T>(state)};
}

// Every queue between a model reply and its consumer holds this many items.
inline constexpr std::size_t kEventQueueCapacity = 1600;

}  // namespace ordano::api
