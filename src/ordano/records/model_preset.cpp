/*
 * Turns catalogue entries into presets. The list form moves each entry into the single form, which
 * owns its copy and so can move members out of it. An entry that names an upgrade also gets a map
 * from each effort level to the closest one it supports.
 */
#include "ordano/records/model_preset.h"

#include <cstdlib>
#include <utility>

namespace ordano {

std::optional<std::map<ReasoningEffort, ReasoningEffort>> nearest_effort_map(
    const std::vector<ReasoningEffortPreset>& levels) {
  if (levels.empty()) return std::nullopt;
  std::map<ReasoningEffort, ReasoningEffort> map;
  for (const ReasoningEffort effort : {ReasoningEffort::None, ReasoningEffort::Minimal, ReasoningEffort::Low,
                                       ReasoningEffort::Medium, ReasoningEffort::High, ReasoningEffort::XHigh}) {
    const int rank = static_cast<int>(effort);
    ReasoningEffort best = levels.front().effort;
    int best_distance = std::abs(static_cast<int>(best) - rank);
    for (const ReasoningEffortPreset& level : levels) {
      const int distance = std::abs(static_cast<int>(level.effort) - rank);
      // Strictly less, so a tie keeps the earlier level: with Low (2) then High (4) listed, Medium
      // (3) is one away from both and maps to Low.
      if (distance < best_distance) {
        best = level.effort;
        best_distance = distance;
      }
    }
    map.emplace(effort, best);
  }
  return map;
}

ModelPreset model_preset_from(ModelInfo info) {
  ModelPreset preset;
  // Copied rather than moved, because the slug is read again for the model and the upgrade key.
  preset.id = info.slug;
  preset.model = info.slug;
  preset.display_name = std::move(info.display_name);
  preset.description = info.description.value_or("");
  preset.default_reasoning_level = info.default_reasoning_level;
  preset.is_default = false;
  preset.listed = info.visibility == ModelVisibility::List;
  preset.supported_in_api = info.supported_in_api;
  if (info.upgrade) {
    ModelUpgrade upgrade;
    upgrade.target_model = std::move(*info.upgrade);
    upgrade.upgrade_key = info.slug;
    upgrade.reasoning_effort_map = nearest_effort_map(info.supported_reasoning_levels);
    preset.upgrade = std::move(upgrade);
  }
  // Moved only after the upgrade map has read the levels; any earlier and that map would see an
  // empty list and come out absent.
  preset.supported_reasoning_levels = std::move(info.supported_reasoning_levels);
  return preset;
}

std::vector<ModelPreset> model_presets_from(std::vector<ModelInfo> infos) {
  std::vector<ModelPreset> out;
  out.reserve(infos.size());
  for (ModelInfo& info : infos) out.push_back(model_preset_from(std::move(info)));
  return out;
}

}  // namespace ordano
