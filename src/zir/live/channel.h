#pragma once
// An unbounded multi-producer, single-consumer queue: ChannelSender (copy it
// for each producer) and ChannelReceiver (one owner). send fails once the
// receiver is gone; recv blocks until an item arrives and gives nothing
// once every sender is gone and the queue is drained. Items are moved,
// never shared. Used for the working-bar listener of the coalescing
// synchroniser; nothing here throws except for memory.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace zir {

namespace live_detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_gone = false;
};

}  // namespace live_detail

template <class T>
class ChannelReceiver;

template <class T>
class ChannelSender {
 public:
  ChannelSender(const ChannelSender& other) : state_(other.state_) { adopt(); }
  ChannelSender(ChannelSender&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ChannelSender() { release(); }

  // Queues the item; false (the item dropped) once the receiver is gone.
  bool send(T item) {
    {
      std::lock_guard guard(state_->mutex);
      if (state_->receiver_gone) return false;
      state_->items.push_back(std::move(item));
    }
    state_->cv.notify_all();
    return true;
  }

  bool receiver_alive() const {
    std::lock_guard guard(state_->mutex);
    return !state_->receiver_gone;
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel();
  explicit ChannelSender(std::shared_ptr<live_detail::ChannelState<T>> state) : state_(std::move(state)) { adopt(); }
  void adopt() {
    std::lock_guard guard(state_->mutex);
    ++state_->senders;
  }
  void release() noexcept {
    if (!state_) return;
    {
      std::lock_guard guard(state_->mutex);
      --state_->senders;
    }
    state_->cv.notify_all();
  }
  std::shared_ptr<live_detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { release(); }

  // The next item, blocking; nothing once every sender is gone and the
  // queue is empty, or when `stop` is requested.
  std::optional<T> recv(std::stop_token stop = {}) {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, stop, [&] { return !state_->items.empty() || state_->senders == 0; });
    return pop_locked();
  }

  // The next item if one is queued.
  std::optional<T> try_recv() {
    std::lock_guard guard(state_->mutex);
    return pop_locked();
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel();
  explicit ChannelReceiver(std::shared_ptr<live_detail::ChannelState<T>> state) : state_(std::move(state)) {}
  std::optional<T> pop_locked() {
    if (state_->items.empty()) return std::nullopt;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    return item;
  }
  void release() noexcept {
    if (!state_) return;
    std::lock_guard guard(state_->mutex);
    state_->receiver_gone = true;
    state_->items.clear();
  }
  std::shared_ptr<live_detail::ChannelState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto state = std::make_shared<live_detail::ChannelState<T>>();
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace zir
