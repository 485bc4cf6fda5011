#pragma once
// ZirTradingDomain: the formula trading domain of the evolution engine
// (traits::EvolutionDomain): formula scripts with EVOLVE-BLOCKs as content,
// scored by ZirTradingEvaluator and prompted for by ZirTradingPromptBuilder.
// It holds the evaluator and the seed script a run starts from when it is
// given none. Never fails. This header brings in Boost.Asio.

#include <optional>
#include <string>

#include "vesko/evolution/content/evolve_block_script.h"
#include "vesko/evolution/domains/zir_trading/evaluator.h"
#include "vesko/evolution/domains/zir_trading/prompt_builder.h"

namespace vesko::evolution::domains::zir_trading {

class ZirTradingDomain {
 public:
  using content_type = content::EvolveBlockScript;
  using evaluator_type = ZirTradingEvaluator;
  using prompt_builder_type = ZirTradingPromptBuilder;

  ZirTradingDomain(ZirTradingEvaluator evaluator, std::string seed_script)
      : evaluator_(std::move(evaluator)), seed_script_(std::move(seed_script)) {}

  ZirTradingEvaluator& evaluator() { return evaluator_; }
  ZirTradingPromptBuilder& prompt_builder() { return prompt_builder_; }
  const std::string& seed_script() const { return seed_script_; }

  // The first program of a run: a copy of `initial` when given, else of the
  // seed script; neither checked nor changed.
  content::EvolveBlockScript create_seed(const std::optional<std::string>& initial) const {
    return content::EvolveBlockScript(initial ? *initial : seed_script_);
  }

 private:
  ZirTradingEvaluator evaluator_;
  ZirTradingPromptBuilder prompt_builder_;
  std::string seed_script_;
};

}  // namespace vesko::evolution::domains::zir_trading
