/*
 * Reduces a program's metrics to the number it is ranked on and the text key of the feature cell
 * it competes in.
 */
#include "vesko/evolution/database/program_database.h"

#include "vesko/evolution/content/evolve_block_script.h"

namespace vesko::evolution::database {

double ranked_value(const traits::EvaluationMetrics& metrics, std::string_view name) {
  const auto found = metrics.metrics.find(std::string(name));
  // Presence decides, not value: a stored 0.0 is still returned instead of the primary score.
  return found == metrics.metrics.end() ? metrics.primary_score : found->second;
}

std::optional<std::string> cell_key(const traits::MetricMap& features, std::span<const std::string> names,
                                    const config::FeatureBins& bins) {
  if (names.empty()) return std::nullopt;
  std::string key;
  // Order matters: bins 3 and 0 for names a, b give "a:3|b:0", but b, a gives "b:0|a:3", a
  // different cell.
  for (const std::string& name : names) {
    const auto feature = features.find(name);
    const double value = feature == features.end() ? 0.0 : feature->second;
    const auto setting = bins.find(name);
    const std::int32_t bin = setting == bins.end() ? default_bin(value) : setting->second.bin(value);
    // Empty only on the first pass, since each pass appends at least a colon and a digit.
    if (!key.empty()) key.push_back('|');
    key.append(name).push_back(':');
    key.append(std::to_string(bin));
  }
  return key;
}

// The database of this system's content, compiled once here.
template class ProgramDatabase<content::EvolveBlockScript>;

}  // namespace vesko::evolution::database
