// The few functions of the records beside their declarations.
#include <cstddef>

#include "ordano/records/mcp_tools.h"
#include "ordano/records/reasoning_effort.h"

namespace ordano {
namespace mcp {

std::string tool_output_schema_type_default_str() { return "object"; }

}  // namespace mcp

std::string_view reasoning_effort_text(ReasoningEffort effort) noexcept {
  for (const auto& entry : enum_table(ReasoningEffort{}).entries) {
    if (entry.value == effort) return entry.wire;
  }
  return {};
}

std::optional<ReasoningEffort> parse_reasoning_effort(std::string_view text) noexcept {
  for (const auto& entry : enum_table(ReasoningEffort{}).entries) {
    if (entry.wire == text) return entry.value;
  }
  return std::nullopt;
}

}  // namespace ordano
