#pragma once
// ModelTurnBudget: the one bound of a run's paid model turns, shared by
// every engine call (mutations, corrections, repairs, summary). A call past
// it fails with MutationEngine "model turn budget of N turns is spent" and
// the budget remembers the refusal, so that the run stops there.
//
// EngineCallLog: what an engine is asked, one call at a time (vesko evolve
// run --engine-log).
//
// Threads: the counters are atomic; a budget may be shared by engines that
// run at once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "common/codec/json_value_codec.h"
#include "vesko/evolution/config.h"
#include "vesko/evolution/error.h"

namespace vesko::evolution::engines {

using EngineCallLog =
    std::function<void(std::string_view system, std::string_view user, const quenlor::codec::JsonValue& schema)>;

class ModelTurnBudget {
 public:
  explicit ModelTurnBudget(std::uint64_t limit) : limit_(limit) {}

  // One turn taken, or the refusal (counted, the run's stop).
  std::optional<error::EvolutionError> take();

  std::uint64_t limit() const noexcept { return limit_; }
  std::uint64_t used() const noexcept { return used_.load(std::memory_order_acquire); }
  bool spent() const noexcept { return refused_.load(std::memory_order_acquire); }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
  std::atomic<bool> refused_{false};
};

// The most model turns one evolve step can make: (max_duplicate_retries + 1)
// x (max_json_retries + 1) for the mutation and its duplicates, and four per
// repair attempt (a fix and its correction, in either loop).
std::uint64_t step_turn_bound(const config::EvolutionConfig& config);

// generations x step_turn_bound, saturating.
std::uint64_t default_model_turn_budget(const config::EvolutionConfig& config, std::uint64_t generations);

}  // namespace vesko::evolution::engines
