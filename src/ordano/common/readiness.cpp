/*
 * Keeps the gate's state in one atomic flag, beside a token set that is read and changed under a
 * lock. Both places that open the gate, a mark_ready with a stored token and a wait_ready that
 * finds the set empty, set the flag while holding that lock and wake the waiters after releasing
 * it. Quick checks of the flag can therefore skip the lock, while subscribe repeats its check once
 * it holds it.
 */
#include "ordano/common/readiness.h"

#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ordano {

using namespace boost::asio::experimental::awaitable_operators;
using quenlor::async::AsyncMutex;

std::string_view ReadinessError::display() const noexcept {
  switch (kind) {
    case Kind::TokenLockFailed:
      return "Failed to acquire readiness token lock";
    case Kind::FlagAlreadyReady:
      return "Flag is already ready. Impossible to subscribe";
  }
  return {};
}

boost::asio::awaitable<std::optional<AsyncMutex::Guard>> ReadinessFlag::lock_tokens() {
  // A free lock is taken at once, with no timer set up.
  if (auto held = tokens_lock_.try_lock()) co_return std::move(*held);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kReadinessLockTimeout);
  // Runs both waits together; the first to finish cancels the other. Index 0 means the lock came
  // first and carries its guard.
  auto won = co_await (tokens_lock_.lock() || timer.async_wait(boost::asio::use_awaitable));
  if (won.index() == 0) co_return std::move(std::get<0>(won));
  co_return std::nullopt;
}

boost::asio::awaitable<std::variant<Token, ReadinessError>> ReadinessFlag::subscribe() {
  using R = std::variant<Token, ReadinessError>;
  if (ready_.load(std::memory_order_acquire)) co_return R(ReadinessError{ReadinessError::Kind::FlagAlreadyReady});
  const Token token{next_id_.fetch_add(1, std::memory_order_seq_cst)};
  auto held = co_await lock_tokens();
  if (!held) co_return R(ReadinessError{ReadinessError::Kind::TokenLockFailed});
  // Checked again under the lock, so that no token is stored after the
  // flag opened.
  if (ready_.load(std::memory_order_acquire)) co_return R(ReadinessError{ReadinessError::Kind::FlagAlreadyReady});
  tokens_.insert(token);
  co_return R(token);
}

boost::asio::awaitable<std::variant<bool, ReadinessError>> ReadinessFlag::mark_ready(Token token) {
  using R = std::variant<bool, ReadinessError>;
  if (ready_.load(std::memory_order_acquire) || token.id == 0) co_return R(false);
  bool opened = false;
  {
    auto held = co_await lock_tokens();
    if (!held) co_return R(ReadinessError{ReadinessError::Kind::TokenLockFailed});
    // Erasing both checks the token and uses it up. With tokens 1 and 2 stored, marking 1 clears
    // the set, so a later mark of 2 erases nothing and returns false.
    if (tokens_.erase(token) == 1) {
      ready_.store(true, std::memory_order_seq_cst);
      tokens_.clear();
      opened = true;
    }
  }
  if (!opened) co_return R(false);
  publish_ready();
  co_return R(true);
}

boost::asio::awaitable<void> ReadinessFlag::wait_ready() {
  if (ready_.load(std::memory_order_acquire)) co_return;
  if (auto held = tokens_lock_.try_lock()) {
    if (tokens_.empty()) {
      // The set is also empty after mark_ready has opened the gate, which may have happened since
      // the check above. The exchange tells the two cases apart, so waiters are notified just by
      // the call that opened it.
      const bool was = ready_.exchange(true, std::memory_order_seq_cst);
      held->unlock();
      if (!was) publish_ready();
      co_return;
    }
  }
  for (;;) {
    // The ticket is taken before the state is read, so an opening between
    // the two is not missed.
    const auto ticket = opened_.prepare();
    if (ready_.load(std::memory_order_acquire)) co_return;
    // A wake-up only leads to another read of the flag, which decides. A wait that returns false
    // ends the coroutine with operation_aborted instead of looking like an open gate.
    if (!co_await opened_.wait(ticket)) {
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
  }
}

}  // namespace ordano
