#include "vesko/agents/retry.h"

#include <limits>
#include <random>

namespace vesko {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept { return b > kMax - a ? kMax : a + b; }

}  // namespace

std::uint64_t capped_delay_ms(const RetryPolicy& policy, std::uint32_t attempt) noexcept {
  const std::uint32_t exponent = attempt == 0 ? 0 : attempt - 1;
  std::uint64_t exponential = kMax;
  if (policy.base_delay_ms == 0) {
    exponential = 0;
  } else if (exponent < 64) {
    const std::uint64_t factor = std::uint64_t{1} << exponent;
    std::uint64_t product = 0;
    if (!__builtin_mul_overflow(policy.base_delay_ms, factor, &product)) exponential = product;
  }
  return std::min(exponential, policy.max_delay_ms);
}

std::chrono::milliseconds RetryPolicyEngine::delay_for_attempt(std::uint32_t attempt) const {
  std::uint64_t jitter = 0;
  if (policy_.jitter_ms > 0) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    jitter = std::uniform_int_distribution<std::uint64_t>(0, policy_.jitter_ms - 1)(generator);
  }
  std::uint64_t total = saturating_add(capped_delay_ms(policy_, attempt), jitter);
  // A duration holds a signed count: the largest one stands for "saturated".
  constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  if (total > kLongest) total = kLongest;
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(total));
}

boost::asio::awaitable<void> RetryPolicyEngine::update_state(std::uint32_t attempt,
                                                             std::optional<std::string> last_error) {
  auto held = co_await state_->lock();
  held->attempt = attempt;
  held->last_error = std::move(last_error);
}

}  // namespace vesko
