/*
 * Decides which tools a turn gets and counts the calls it may make. Feature flags and the model
 * family are read once, while the ToolsConfig is constructed, so later flag changes do not reach
 * it. The budget is the shared, changing part: its counters are atomics updated without a lock.
 */
#include "ordano/tools/tools_config.h"

#include "ordano/config/features.h"
#include "ordano/model/model_family.h"

namespace ordano {

std::optional<std::string> ToolCallBudget::admit_tool(std::string_view name) {
  if (admitted_tools_ && admitted_tools_->find(std::string(name)) == admitted_tools_->end()) {
    refused_.fetch_add(1, std::memory_order_acq_rel);
    return std::string(kBudgetOutsideAdmittedSet) + std::string(name);
  }
  std::uint64_t seen = admitted_.load(std::memory_order_acquire);
  // A failed exchange reloads `seen`, so the limit is tested again before the next try. With a
  // limit of 2 and one call admitted, two threads may both try 1 to 2: one wins, the other reads
  // 2, leaves the loop and is refused.
  while (seen < call_limit_) {
    if (admitted_.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
      return std::nullopt;
    }
  }
  refused_.fetch_add(1, std::memory_order_acq_rel);
  return std::string(kBudgetExhausted);
}

ToolsConfig::ToolsConfig(const ToolsConfigParams& params) {
  const Features& f = params.features;
  if (!f.enabled(Feature::ShellTool)) {
    shell_type = ConfigShellToolType::Disabled;
  } else if (f.enabled(Feature::UnifiedExec)) {
    shell_type = ConfigShellToolType::UnifiedExec;
  } else {
    shell_type = params.model_family.shell_type;
  }
  if (params.model_family.apply_patch_tool_type) {
    apply_patch_tool_type = params.model_family.apply_patch_tool_type;
  } else if (f.enabled(Feature::ApplyPatchFreeform)) {
    apply_patch_tool_type = ApplyPatchToolType::Freeform;
  }
  web_search_request = f.enabled(Feature::WebSearchRequest);
  web_fetch_tool = f.enabled(Feature::WebFetchTool);
  web_search_tool = f.enabled(Feature::WebSearchTool);
  agentic_search_tool = f.enabled(Feature::AgenticSearchTool);
  view_image_tool = f.enabled(Feature::ViewImageTool);
  experimental_supported_tools = params.model_family.experimental_supported_tools;
}

ToolsConfig review_tools_config(const ModelFamily& family, const Features& session_features,
                                std::shared_ptr<ToolCallBudget> parent_budget) {
  // The flags are cleared on a copy, before the constructor reads them, so the session keeps its
  // own.
  Features features = session_features;
  features.disable(Feature::WebSearchRequest).disable(Feature::ViewImageTool);
  ToolsConfig config({family, features});
  config.tool_call_budget = std::move(parent_budget);
  return config;
}

}  // namespace ordano
