#pragma once
// A run of generations over one controller, and the seeding it starts from.
//
// seed_program: the first program of a fresh run: validated, evaluated and
// inserted without a parent on island 0, known to both fingerprint maps;
// failure "Failed to seed evolution session: " + the error's display text.
//
// run_generations: evolve steps, one per generation asked for (at most
// kMaxGenerations: a run is bounded whoever calls it); each step's
// outcome goes to the report. It stops after its generations, when the
// model-turn budget refused a call, when the model asked the user a
// question, or when the cancel flag is set (looked at before each step);
// any other step error is reported and the run goes on.
//
// This header brings in Boost.Asio.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "vesko/evolution/controller/controller.h"
#include "vesko/evolution/engines/budget.h"

namespace vesko::evolution::run {

inline constexpr std::string_view kSeedFailureText = "Failed to seed evolution session: ";
inline constexpr std::uint64_t kMaxGenerations = 1000;

enum class RunStop : std::uint8_t { Generations, ModelTurnBudget, Question, Cancelled };

constexpr std::string_view run_stop_name(RunStop stop) noexcept {
  switch (stop) {
    case RunStop::Generations: return "generations";
    case RunStop::ModelTurnBudget: return "model_turn_budget";
    case RunStop::Question: return "question";
    case RunStop::Cancelled: return "cancelled";
  }
  return "generations";
}

template <class C>
struct SeededProgram {
  Uuid id;
  traits::EvaluationMetrics metrics;
};

// What one step of a run came to.
template <class C>
struct StepOutcome {
  std::uint64_t generation = 0;  // the generation the step ran as
  std::optional<controller::EvolutionStepResult<C>> step;
  std::optional<error::EvolutionError> error;
  double parent_score = 0.0;  // the parent's stored score (steps only)
  bool reused = false;        // the child is a program stored before
  std::uint64_t stagnation = 0;
};

template <traits::EvolutionDomain D, controller::MutationEngine M>
boost::asio::awaitable<quenlor::Result<SeededProgram<typename D::content_type>, std::string>> seed_program(
    controller::EvolutionController<D, M>& controller, typename D::content_type seed) {
  if (auto invalid = seed.validate()) {
    co_return std::string(kSeedFailureText) + error::EvolutionError(std::move(*invalid)).display();
  }
  auto metrics = co_await controller.domain().evaluator().evaluate(seed);
  if (!metrics) co_return std::string(kSeedFailureText) + error::EvolutionError(metrics.error()).display();
  traits::EvaluationMetrics scored = std::move(metrics).value();
  const Uuid id = controller.insert_seed(std::move(seed), scored);
  co_return SeededProgram<typename D::content_type>{id, std::move(scored)};
}

template <traits::EvolutionDomain D, controller::MutationEngine M>
boost::asio::awaitable<RunStop> run_generations(
    controller::EvolutionController<D, M>& controller, std::uint64_t generations,
    const engines::ModelTurnBudget* budget, const std::atomic<bool>* cancel,
    const std::function<void(const StepOutcome<typename D::content_type>&)>& report) {
  using Content = typename D::content_type;
  generations = std::min(generations, kMaxGenerations);
  for (std::uint64_t i = 0; i < generations; ++i) {
    if (cancel != nullptr && cancel->load(std::memory_order_acquire)) co_return RunStop::Cancelled;
    StepOutcome<Content> outcome;
    outcome.generation = controller.generation() + 1;
    auto result = co_await controller.evolve_step();
    outcome.stagnation = controller.stagnation_count();
    if (result) {
      const auto& step = result.value();
      const auto* parent = controller.database().get(step.parent_id);
      outcome.parent_score = parent != nullptr ? parent->metrics.primary_score : 0.0;
      const auto* child = controller.database().get(step.child_id);
      outcome.reused = child == nullptr || child->generation != step.generation || child->parent_id != step.parent_id;
      outcome.step = std::move(result).value();
    } else {
      outcome.error = std::move(result).error();
    }
    if (report) report(outcome);
    if (outcome.error) {
      if (outcome.error->index() == 0) co_return RunStop::Question;
      if (budget != nullptr && budget->spent()) co_return RunStop::ModelTurnBudget;
    }
  }
  co_return RunStop::Generations;
}

}  // namespace vesko::evolution::run
