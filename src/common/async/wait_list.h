#pragma once
// The waiting side shared by the async kit's signalling primitives (notify.h,
// broadcast.h, channel.h, async_mutex.h): a coroutine suspends until the
// primitive's state changes, and is resumed on its own executor.
//
// Every wait is a wake-up, never a hand-over: a waiter that is woken looks
// at the primitive again (try_recv, try_lock, ...), so a wait that loses a
// race (a select whose other branch won, a cancellation) never takes
// anything with it. Waits honour per-operation cancellation (terminal,
// partial and total); a cancelled or abandoned wait completes with
// operation_aborted. Completions are posted to the waiter's executor, never
// run inside the call that wakes them, so the primitive's lock is never held
// while user code runs.
//
// A primitive keeps its state in a shared State with a `std::mutex mutex`
// and a `WaitList waiters`, changed only under that mutex.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace quenlor::async::detail {

class WaitList {
 public:
  struct Entry {
    virtual ~Entry() = default;
    virtual void complete(boost::system::error_code ec) = 0;
  };

  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;
  // Waiters left behind when their primitive goes are told it went.
  ~WaitList() {
    for (auto& [id, entry] : entries_) entry->complete(boost::asio::error::operation_aborted);
  }

  std::uint64_t add(std::unique_ptr<Entry> entry) {
    const std::uint64_t id = ++last_id_;
    entries_.emplace_back(id, std::move(entry));
    return id;
  }
  std::unique_ptr<Entry> take(std::uint64_t id) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == id) {
        auto entry = std::move(it->second);
        entries_.erase(it);
        return entry;
      }
    }
    return nullptr;
  }
  // Everyone waiting now; the caller completes them after unlocking.
  std::vector<std::unique_ptr<Entry>> take_all() {
    std::vector<std::unique_ptr<Entry>> out;
    out.reserve(entries_.size());
    for (auto& [id, entry] : entries_) out.push_back(std::move(entry));
    entries_.clear();
    return out;
  }
  bool empty() const noexcept { return entries_.empty(); }

 private:
  std::uint64_t last_id_ = 0;
  std::vector<std::pair<std::uint64_t, std::unique_ptr<Entry>>> entries_;
};

inline void complete_all(std::vector<std::unique_ptr<WaitList::Entry>> woken) {
  for (auto& entry : woken) entry->complete({});
}

template <class Handler>
void post_completion(Handler handler, boost::system::error_code ec) {
  auto executor = boost::asio::get_associated_executor(handler);
  boost::asio::post(executor, [h = std::move(handler), ec]() mutable {
    boost::asio::get_associated_cancellation_slot(h).clear();
    std::move(h)(ec);
  });
}

template <class Handler>
struct EntryOf final : WaitList::Entry {
  explicit EntryOf(Handler h) : handler(std::move(h)) {}
  void complete(boost::system::error_code ec) override { post_completion(std::move(handler), ec); }
  Handler handler;
};

template <class State>
struct CancelWaiter {
  std::weak_ptr<State> state;
  std::uint64_t id;
  void operator()(boost::asio::cancellation_type type) const {
    using boost::asio::cancellation_type;
    if ((type & (cancellation_type::terminal | cancellation_type::partial | cancellation_type::total)) ==
        cancellation_type::none) {
      return;
    }
    const auto s = state.lock();
    if (!s) return;
    std::unique_ptr<WaitList::Entry> entry;
    {
      std::lock_guard lock(s->mutex);
      entry = s->waiters.take(id);
    }
    if (entry) entry->complete(boost::asio::error::operation_aborted);
  }
};

// Suspends until `ready()` (read under the state's mutex) holds or the
// primitive wakes its waiters. Completes with no error when woken, with
// operation_aborted when cancelled.
template <class State, class Ready, class Token>
auto async_wait_on(std::shared_ptr<State> state, Ready ready, Token&& token) {
  auto initiate = [](auto handler, std::shared_ptr<State> s, Ready is_ready) {
    using Handler = decltype(handler);
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    std::unique_lock lock(s->mutex);
    if (is_ready()) {
      lock.unlock();
      post_completion(std::move(handler), {});
      return;
    }
    const std::uint64_t id = s->waiters.add(std::make_unique<EntryOf<Handler>>(std::move(handler)));
    if (slot.is_connected()) slot.template emplace<CancelWaiter<State>>(CancelWaiter<State>{s, id});
  };
  return boost::asio::async_initiate<Token, void(boost::system::error_code)>(initiate, token, std::move(state),
                                                                             std::move(ready));
}

// The same as a coroutine: true when woken, false when cancelled.
template <class State, class Ready>
boost::asio::awaitable<bool> wait_on(std::shared_ptr<State> state, Ready ready) {
  auto [ec] = co_await async_wait_on(std::move(state), std::move(ready),
                                     boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return !ec;
}

}  // namespace quenlor::async::detail
