#pragma once
// Broadcast<T>: one sender, any number of subscribers, a bounded ring of
// the latest `capacity` values. Every subscriber sees every value sent after
// it subscribed, in order; one that falls more than `capacity` values behind
// loses the oldest ones and is told how many (Lagged) on its next receive.
// A value is let go as soon as every subscriber has read it (the last one
// takes it without a copy). The sender never waits. Closing lets
// subscribers drain what is still in the ring and then see Closed.
//
//   Broadcast<std::string> out(256);
//   auto sub = out.subscribe();
//   out.send("chunk");
//   auto got = co_await sub.recv();      // Value, Lagged or Closed
//
// Thread-safe; a receive that is cancelled takes nothing (wait_list.h).

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "common/async/wait_list.h"

namespace quenlor::async {

struct Lagged {
  std::uint64_t skipped = 0;
};
struct Closed {};
struct Empty {};

template <class T>
class Broadcast {
  struct Slot {
    std::optional<T> value;     // let go once every subscriber has read it
    std::size_t remaining = 0;  // subscribers yet to read it
  };
  struct State {
    explicit State(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
    std::mutex mutex;
    detail::WaitList waiters;
    std::size_t capacity;
    std::deque<Slot> ring;         // values first_seq, first_seq + 1, ...
    std::uint64_t first_seq = 0;   // sequence number of ring.front()
    std::size_t subscribers = 0;
    bool closed = false;
    std::uint64_t next_seq() const { return first_seq + ring.size(); }

    // A subscriber at `from` joins or leaves: the values it has still to
    // read count it or stop counting it. Under `mutex`.
    void count_reader(std::uint64_t from, bool joins) {
      for (std::uint64_t seq = std::max(from, first_seq); seq < next_seq(); ++seq) {
        Slot& slot = ring[static_cast<std::size_t>(seq - first_seq)];
        if (!slot.value) continue;
        if (joins) {
          ++slot.remaining;
        } else if (--slot.remaining == 0) {
          slot.value.reset();
        }
      }
      if (joins) {
        ++subscribers;
      } else {
        --subscribers;
      }
    }
  };

 public:
  class Subscriber {
   public:
    Subscriber() = default;
    Subscriber(const Subscriber& other) : state_(other.state_), next_(other.next_) { join(); }
    Subscriber(Subscriber&& other) noexcept : state_(std::move(other.state_)), next_(other.next_) {}
    Subscriber& operator=(Subscriber other) noexcept {
      std::swap(state_, other.state_);
      std::swap(next_, other.next_);
      return *this;
    }
    ~Subscriber() { leave(); }

    // A value, the number of values lost to lag, nothing yet, or the end.
    using TryResult = std::variant<T, Lagged, Empty, Closed>;
    using Result = std::variant<T, Lagged, Closed>;

    TryResult try_recv() {
      if (!state_) return Closed{};
      std::lock_guard lock(state_->mutex);
      if (next_ < state_->first_seq) {
        const std::uint64_t skipped = state_->first_seq - next_;
        next_ = state_->first_seq;
        return Lagged{skipped};
      }
      if (next_ < state_->next_seq()) {
        Slot& slot = state_->ring[static_cast<std::size_t>(next_ - state_->first_seq)];
        ++next_;
        if (!slot.value) return Lagged{1};  // never counted for this subscriber
        // The last reader takes the value itself rather than a copy.
        if (--slot.remaining == 0) {
          T value = std::move(*slot.value);
          slot.value.reset();
          return value;
        }
        return *slot.value;
      }
      if (state_->closed) return Closed{};
      return Empty{};
    }
    // Completes when try_recv would give something but Empty (true), or
    // when cancelled (false).
    boost::asio::awaitable<bool> wait_ready() const {
      auto* s = state_.get();
      const std::uint64_t at = next_;
      return detail::wait_on(state_, [s, at] { return s->closed || at < s->next_seq(); });
    }
    boost::asio::awaitable<Result> recv() {
      for (;;) {
        auto got = try_recv();
        if (auto* v = std::get_if<T>(&got)) co_return Result(std::move(*v));
        if (auto* l = std::get_if<Lagged>(&got)) co_return Result(*l);
        if (std::holds_alternative<Closed>(got)) co_return Result(Closed{});
        if (!co_await wait_ready()) co_return Result(Closed{});
      }
    }

   private:
    friend class Broadcast;
    // Only under the state's mutex, by subscribe().
    Subscriber(std::shared_ptr<State> state, std::uint64_t next) : state_(std::move(state)), next_(next) {}
    void join() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->count_reader(next_, true);
    }
    void leave() noexcept {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->count_reader(next_, false);
    }
    std::shared_ptr<State> state_;
    std::uint64_t next_ = 0;
  };

  explicit Broadcast(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}

  Subscriber subscribe() const {
    std::lock_guard lock(state_->mutex);
    ++state_->subscribers;
    return Subscriber(state_, state_->next_seq());
  }
  // Without subscribers the value is dropped (its place is still counted).
  void send(T value) const {
    std::vector<std::unique_ptr<detail::WaitList::Entry>> woken;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return;
      Slot slot;
      slot.remaining = state_->subscribers;
      if (slot.remaining > 0) slot.value.emplace(std::move(value));
      state_->ring.push_back(std::move(slot));
      if (state_->ring.size() > state_->capacity) {
        state_->ring.pop_front();
        ++state_->first_seq;
      }
      woken = state_->waiters.take_all();
    }
    detail::complete_all(std::move(woken));
  }
  void close() const {
    std::vector<std::unique_ptr<detail::WaitList::Entry>> woken;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      woken = state_->waiters.take_all();
    }
    detail::complete_all(std::move(woken));
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quenlor::async
