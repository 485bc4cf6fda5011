#pragma once
// A model as it is offered for selection, made from a catalogue entry (or
// given by the built-in presets). Presets have no wire form.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ordano/records/model_catalogue.h"
#include "ordano/records/reasoning_effort.h"

namespace ordano {

struct ModelUpgrade {
  std::string target_model;  // the slug of the model offered
  std::string upgrade_key;   // a second slug: the entry's own
  std::optional<std::string> notice_url;
  std::optional<std::string> notice_text;
  // For each level, the nearest one the model supports (by rank, "none" 0
  // to "xhigh" 5; a tie to the one listed first). Ordered by rank.
  std::optional<std::map<ReasoningEffort, ReasoningEffort>> reasoning_effort_map;

  bool operator==(const ModelUpgrade&) const = default;
};

struct ModelPreset {
  std::string id;
  std::string model;  // the slug presets are matched by
  std::string display_name;
  std::string description;
  ReasoningEffort default_reasoning_level = ReasoningEffort::Medium;
  std::vector<ReasoningEffortPreset> supported_reasoning_levels;
  bool is_default = false;
  bool listed = false;  // visibility "list"
  bool supported_in_api = false;
  std::optional<ModelUpgrade> upgrade;

  bool operator==(const ModelPreset&) const = default;
};

// The nearest-level map of a list of levels: none when the list is empty.
std::optional<std::map<ReasoningEffort, ReasoningEffort>> nearest_effort_map(
    const std::vector<ReasoningEffortPreset>& levels);

// One entry's preset; the entry's fields that a preset has no place for
// are dropped.
ModelPreset model_preset_from(ModelInfo info);
// One preset per entry, in the same order: nothing filtered, merged or sorted.
std::vector<ModelPreset> model_presets_from(std::vector<ModelInfo> infos);

}  // namespace ordano
