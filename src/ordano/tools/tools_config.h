#pragma once
// Which tools a turn offers (ToolsConfig, from the model family and the
// feature flags, completed by the session with its external tools and
// call budget), and the budget itself (ToolCallBudget): which tool names
// may run at all and how many calls may be admitted, shared by every turn
// that carries it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ordano/records/model_catalogue.h"

namespace ordano {

class Features;
struct ModelFamily;

inline constexpr std::string_view kBudgetOutsideAdmittedSet = "tool is outside the admitted capability set: ";
inline constexpr std::string_view kBudgetExhausted = "tool call budget exhausted before dispatch";

class ToolCallBudget {
 public:
  // Without a set every name is admitted; an empty set admits nothing.
  ToolCallBudget(std::optional<std::set<std::string>> admitted_tools, std::uint64_t call_limit)
      : admitted_tools_(std::move(admitted_tools)), call_limit_(call_limit) {}

  // Nothing when the call may run (it is counted), else the refusal:
  // "tool is outside the admitted capability set: NAME" (the limit is not
  // touched) or "tool call budget exhausted before dispatch". Both refusals
  // are counted. Safe from many threads at once; the limit is never passed.
  std::optional<std::string> admit_tool(std::string_view name);

  const std::optional<std::set<std::string>>& admitted_tools() const noexcept { return admitted_tools_; }
  std::uint64_t call_limit() const noexcept { return call_limit_; }
  std::uint64_t admitted_calls() const noexcept { return admitted_.load(std::memory_order_acquire); }
  std::uint64_t refused_calls() const noexcept { return refused_.load(std::memory_order_acquire); }

 private:
  std::optional<std::set<std::string>> admitted_tools_;
  std::uint64_t call_limit_;
  std::atomic<std::uint64_t> admitted_{0};
  std::atomic<std::uint64_t> refused_{0};
};

struct ToolsConfigParams {
  const ModelFamily& model_family;
  const Features& features;
};

struct ToolsConfig {
  ConfigShellToolType shell_type = ConfigShellToolType::Default;
  std::optional<ApplyPatchToolType> apply_patch_tool_type;
  bool web_search_request = false;
  bool web_fetch_tool = false;
  bool web_search_tool = false;
  bool agentic_search_tool = false;
  bool view_image_tool = false;
  std::vector<std::string> experimental_supported_tools;
  std::vector<std::string> external_tool_names;  // set by the session
  std::shared_ptr<ToolCallBudget> tool_call_budget;  // shared, set by the session

  ToolsConfig() = default;
  // The shell form: none without "shell_tool", the terminal tools with
  // "unified_exec", else the family's. The patch form: the family's, else
  // freeform with "apply_patch_freeform". The search, fetch and image
  // switches are their flags. No external tools, no budget.
  explicit ToolsConfig(const ToolsConfigParams& params);
};

// A review turn's settings: the session's features without the provider's
// web search and "view_image", the parent turn's budget, no external tools.
ToolsConfig review_tools_config(const ModelFamily& family, const Features& session_features,
                                std::shared_ptr<ToolCallBudget> parent_budget);

}  // namespace ordano
