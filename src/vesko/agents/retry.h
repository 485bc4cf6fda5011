#pragma once
// RetryPolicyEngine: how long the runner waits before a failed turn is
// tried again, and the shared state of the last attempt.
//
//   delay = min(base x 2^(attempt - 1), max) + jitter     (attempt 0 counts as 1)
//
// The product saturates at the largest 64-bit value (the exponent never
// wraps), and so does the sum; the jitter is a whole number of
// milliseconds drawn uniformly from [0, jitter_ms), none when jitter_ms is
// 0. With the defaults (1000, 32000, 250): 1000, 2000, 4000, ... plus 0 to
// 249 ms, never more than 32249 ms.
//
// The runner retries only while the attempt count is below max_attempts
// and the error is transient (AgentError::is_transient).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/async/async_locked.h"

namespace vesko {

struct RetryState {
  std::optional<std::string> last_error;
  std::uint32_t attempt = 0;
};

struct RetryPolicy {
  std::uint64_t base_delay_ms = 1000;
  std::uint64_t max_delay_ms = 32000;
  std::uint64_t jitter_ms = 250;
  std::uint32_t max_attempts = 3;
};

// The delay without jitter; saturating.
std::uint64_t capped_delay_ms(const RetryPolicy& policy, std::uint32_t attempt) noexcept;

class RetryPolicyEngine {
 public:
  explicit RetryPolicyEngine(RetryPolicy policy = {})
      : policy_(policy), state_(std::make_shared<quenlor::async::AsyncLocked<RetryState>>()) {}

  const RetryPolicy& policy() const noexcept { return policy_; }
  const std::shared_ptr<quenlor::async::AsyncLocked<RetryState>>& state() const noexcept { return state_; }

  // The capped delay plus a jitter from this thread's generator.
  std::chrono::milliseconds delay_for_attempt(std::uint32_t attempt) const;
  std::chrono::milliseconds next_delay(std::uint32_t attempt) const { return delay_for_attempt(attempt); }

  // Stores both under the state's lock (the earlier error is dropped).
  boost::asio::awaitable<void> update_state(std::uint32_t attempt, std::optional<std::string> last_error);

 private:
  RetryPolicy policy_;
  std::shared_ptr<quenlor::async::AsyncLocked<RetryState>> state_;
};

}  // namespace vesko
