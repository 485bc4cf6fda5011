/*
 * Turns the days of a watchlist universe into a per-ticker plan, and narrows a validation config
 * to one window. The plan comes from resolving the symbols in one call, pairing each with the
 * ticker at the same index, then filing each day's entries under that ticker.
 */
#include "zir/toolserver/tools/dynamic_plan.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "zir/toolserver/symbol_lookup.h"

namespace zir::toolserver {

DynamicBacktestPlan dynamic_plan_for_provider(std::string_view provider, const DayUniverse& universe) {
  const std::vector<std::string> symbols = universe.symbols();
  DynamicBacktestPlan plan;
  plan.tickers = resolve_tickers_for_provider(provider, symbols);
  std::unordered_map<std::string, Ticker> by_symbol;
  const std::size_t paired = std::min(symbols.size(), plan.tickers.size());
  // Pairing is by position, so it relies on the resolver keeping the order of its input; the
  // minimum above keeps the index inside both lists, and a repeated symbol keeps its first ticker.
  for (std::size_t i = 0; i < paired; ++i) by_symbol.emplace(symbols[i], plan.tickers[i]);
  for (const auto& [day, entries] : universe.days) {
    for (const InplayEntry& entry : entries) {
      const auto found = by_symbol.find(entry.symbol);
      if (found == by_symbol.end()) continue;
      plan.day_sets[found->second].insert(day);
      DynamicInplayMeta meta;
      meta.in_play_score = entry.in_play_score;
      if (entry.direction) {
        meta.direction = *entry.direction == toolserver::InplayDirection::Long ? zir::InplayDirection::Long
                                                                               : zir::InplayDirection::Short;
      }
      // A symbol listed twice on one day keeps the metadata of its last entry.
      plan.inplay_meta[found->second][day] = meta;
    }
  }
  return plan;
}

bool normalize_dynamic_intraday_validation(robustness::ValidationConfig& config) {
  using robustness::BenchmarkMode;
  using robustness::ValidationMode;
  // The reason text is not compared: a config already this narrow keeps its own reason and gives
  // false.
  const bool already = config.validation_mode == ValidationMode::Single && config.holdout_fraction == 0 &&
                       config.wf_folds == 0 && !config.regime_segmentation &&
                       config.benchmark_mode == BenchmarkMode::NoneWithReason && !config.cost_sensitivity;
  if (already) return false;
  config.validation_mode = ValidationMode::Single;
  config.holdout_fraction = 0;
  config.wf_folds = 0;
  config.regime_segmentation = false;
  config.benchmark_mode = BenchmarkMode::NoneWithReason;
  config.cost_sensitivity = false;
  config.benchmark_reason = std::string(kDynamicIntradayValidationReason);
  return true;
}

}  // namespace zir::toolserver
