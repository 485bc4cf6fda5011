/*
 * Hands out a run's model turns from one shared counter and works out how large that allowance
 * should be. The bound for a single step comes from the retry settings, and the run's default
 * multiplies it by the generations.
 */
#include "vesko/evolution/engines/budget.h"

#include <limits>
#include <string>

namespace vesko::evolution::engines {

std::optional<error::EvolutionError> ModelTurnBudget::take() {
  std::uint64_t used = used_.load(std::memory_order_acquire);
  while (used < limit_) {
    // A failed exchange reloads `used`, so the limit is tested again before the next try and
    // racing callers cannot push the count past it.
    if (used_.compare_exchange_weak(used, used + 1, std::memory_order_acq_rel)) return std::nullopt;
  }
  refused_.store(true, std::memory_order_release);
  return error::EvolutionError(error::EvolutionError::MutationEngine{
      "model turn budget of " + std::to_string(limit_) + " turns is spent"});
}

std::uint64_t step_turn_bound(const config::EvolutionConfig& config) {
  // With 2 duplicate retries, 1 JSON retry and 3 fix attempts the bound is 3 x 2 + 4 x 3 = 18.
  const std::uint64_t mutation = (std::uint64_t{config.max_duplicate_retries} + 1) *
                                 (std::uint64_t{config.max_json_retries} + 1);
  return mutation + 4 * std::uint64_t{config.max_fix_attempts};
}

std::uint64_t default_model_turn_budget(const config::EvolutionConfig& config, std::uint64_t generations) {
  const std::uint64_t bound = step_turn_bound(config);
  // Dividing the maximum tests for overflow without causing it; the zero check keeps that division
  // defined.
  if (bound != 0 && generations > std::numeric_limits<std::uint64_t>::max() / bound) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return generations * bound;
}

}  // namespace vesko::evolution::engines
