#include "vesko/evolution/domains/zir_trading/domain.h"

#include "vesko/evolution/traits.h"

namespace vesko::evolution::domains::zir_trading {

// The controller knows the domain only through the interfaces.
static_assert(traits::Evolvable<content::EvolveBlockScript>);
static_assert(traits::Evaluator<ZirTradingEvaluator, content::EvolveBlockScript>);
static_assert(traits::PromptBuilder<ZirTradingPromptBuilder, content::EvolveBlockScript>);
static_assert(traits::EvolutionDomain<ZirTradingDomain>);

}  // namespace vesko::evolution::domains::zir_trading
