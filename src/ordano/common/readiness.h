#pragma once
// ReadinessFlag: a gate that opens once and stays open. Whoever must finish
// something before others go on takes a token (subscribe); the first of
// them to report completion (mark_ready) opens the gate for everyone;
// waiters (wait_ready) suspend until it is open. A flag nobody subscribed
// to opens on the first wait.
//
//   ReadinessFlag gate;
//   auto token = co_await gate.subscribe();          // Token, or an error
//   ...                                              // elsewhere:
//   co_await gate.wait_ready();
//   co_await gate.mark_ready(std::get<Token>(token)); // true: this opened it
//
// Tokens count from 1 (0 is never issued; an id is used up even when the
// subscription fails). mark_ready of an unknown, used or zero token
// returns false and leaves the gate closed. Once open: subscribe fails with
// "Flag is already ready. Impossible to subscribe", mark_ready returns
// false and wait_ready returns at once. The token set's lock is waited for
// at most 1 second by subscribe and mark_ready ("Failed to acquire
// readiness token lock"; the gate is unchanged).
//
// Thread-safe; shared (by reference counting) between a turn, the task
// that must finish first and the tool calls that wait for it. The waits
// are coroutines on the caller's executor and honour cancellation.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "common/async/async_mutex.h"
#include "common/async/notify.h"

namespace ordano {

struct Token {
  std::int32_t id = 0;
  auto operator<=>(const Token&) const = default;
};

struct ReadinessError {
  enum class Kind { TokenLockFailed, FlagAlreadyReady };
  Kind kind = Kind::TokenLockFailed;
  std::string_view display() const noexcept;
  bool operator==(const ReadinessError&) const = default;
};

inline constexpr std::chrono::milliseconds kReadinessLockTimeout{1000};

// The gate as its users see it.
class Readiness {
 public:
  virtual ~Readiness() = default;
  virtual bool is_ready() const noexcept = 0;
  virtual boost::asio::awaitable<std::variant<Token, ReadinessError>> subscribe() = 0;
  virtual boost::asio::awaitable<std::variant<bool, ReadinessError>> mark_ready(Token token) = 0;
  virtual boost::asio::awaitable<void> wait_ready() = 0;
};

class ReadinessFlag final : public Readiness {
 public:
  ReadinessFlag() = default;
  ReadinessFlag(const ReadinessFlag&) = delete;
  ReadinessFlag& operator=(const ReadinessFlag&) = delete;

  bool is_ready() const noexcept override { return ready_.load(std::memory_order_acquire); }
  boost::asio::awaitable<std::variant<Token, ReadinessError>> subscribe() override;
  boost::asio::awaitable<std::variant<bool, ReadinessError>> mark_ready(Token token) override;
  boost::asio::awaitable<void> wait_ready() override;

  // The token set's lock, for showing what a long holder does to the others.
  quenlor::async::AsyncMutex& token_lock_for_testing() noexcept { return tokens_lock_; }

 private:
  // The lock, or nothing after kReadinessLockTimeout.
  boost::asio::awaitable<std::optional<quenlor::async::AsyncMutex::Guard>> lock_tokens();
  void publish_ready() const { opened_.notify_waiters(); }

  std::atomic<bool> ready_{false};
  std::atomic<std::int32_t> next_id_{1};
  quenlor::async::AsyncMutex tokens_lock_;
  std::set<Token> tokens_;  // under tokens_lock_
  // Wakes every waiter when the flag opens; `ready_` is the state itself.
  quenlor::async::Notify opened_;
};

}  // namespace ordano
