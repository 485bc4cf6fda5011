#pragma once
// How much reasoning the agent asks of the model: six named levels, their
// index their rank, and the presets that pair a level with its description
// in a model catalogue entry. "none" is a level of its own, never an unset
// one.

#include <optional>
#include <string>
#include <string_view>

#include "ordano/records/record_rules.h"

namespace ordano {

enum class ReasoningEffort { None, Minimal, Low, Medium, High, XHigh };

constexpr auto enum_table(ReasoningEffort) {
  return quenlor::codec::enumeration<ReasoningEffort>("ReasoningEffort",
                                                      {{ReasoningEffort::None, "None", "none"},
                                                       {ReasoningEffort::Minimal, "Minimal", "minimal"},
                                                       {ReasoningEffort::Low, "Low", "low"},
                                                       {ReasoningEffort::Medium, "Medium", "medium"},
                                                       {ReasoningEffort::High, "High", "high"},
                                                       {ReasoningEffort::XHigh, "XHigh", "xhigh"}})
      .with_empty_map_as_unit();
}

// The display text of a level, equal to its wire text: "none" ... "xhigh".
std::string_view reasoning_effort_text(ReasoningEffort effort) noexcept;

// The level named exactly by `text` (no trimming, no case folding).
std::optional<ReasoningEffort> parse_reasoning_effort(std::string_view text) noexcept;

struct ReasoningEffortPreset {
  ReasoningEffort effort = ReasoningEffort::Medium;
  std::string description;

  QUENLOR_RECORD(ReasoningEffortPreset,
                 QUENLOR_FIELD(effort, "effort"),
                 QUENLOR_FIELD(description, "description"))
  bool operator==(const ReasoningEffortPreset&) const = default;
};

}  // namespace ordano
