// The few functions of the records beside their declarations.
#include <cstddef>

#include "ordano/records/config_enums.h"
#include "ordano/records/mcp_tools.h"
#include "ordano/records/policies.h"
#include "ordano/records/reasoning_effort.h"
#include "ordano/records/response_item.h"
#include "ordano/records/session_source.h"

namespace ordano {
namespace mcp {

std::string tool_output_schema_type_default_str() { return "object"; }

}  // namespace mcp

// The argument of enum_table only selects the overload; its value is not used. The empty result is
// left for a value the table does not list.
std::string_view reasoning_effort_text(ReasoningEffort effort) noexcept {
  for (const auto& entry : enum_table(ReasoningEffort{}).entries) {
    if (entry.value == effort) return entry.wire;
  }
  return {};
}

// Searches the same table as reasoning_effort_text, in the other direction, so each text leads
// back to its level.
std::optional<ReasoningEffort> parse_reasoning_effort(std::string_view text) noexcept {
  for (const auto& entry : enum_table(ReasoningEffort{}).entries) {
    if (entry.wire == text) return entry.value;
  }
  return std::nullopt;
}

std::string_view reasoning_summary_text(ReasoningSummary summary) noexcept {
  for (const auto& entry : enum_table(ReasoningSummary{}).entries) {
    if (entry.value == summary) return entry.wire;
  }
  return {};
}

// The variant's index picks the tag, so the variant's alternatives and the tag list must keep the
// same order: ReadOnly is index 1, "read-only".
std::string_view sandbox_policy_text(const SandboxPolicy& policy) noexcept {
  return SandboxPolicy::union_table.alternatives[policy.value.index()];
}

// The alternative that holds a string gives that string itself, without its tag; the others give
// their tag.
std::string sub_agent_source_text(const SubAgentSource& source) {
  if (const auto* other = std::get_if<std::string>(&source.value)) return *other;
  return std::string(SubAgentSource::union_table.alternatives[source.value.index()]);
}

std::string session_source_text(const SessionSource& source) {
  if (const auto* sub = std::get_if<SubAgentSource>(&source.value)) return "subagent_" + sub_agent_source_text(*sub);
  return std::string(SessionSource::union_table.alternatives[source.value.index()]);
}

// An absent list returns false so that the field is still written, as null. One reasoning text
// part keeps the whole list, its plain text parts too; an empty list or one of plain text parts
// alone returns true.
bool should_serialize_reasoning_content(const std::optional<std::vector<ReasoningItemContent>>& content) {
  if (!content) return false;
  for (const ReasoningItemContent& part : *content) {
    if (std::holds_alternative<ReasoningItemContent::ReasoningText>(part.value)) return false;
  }
  return true;
}

}  // namespace ordano
