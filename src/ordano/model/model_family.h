#pragma once
// Model families: what the agent core assumes about a model from its slug
// alone (context window, base instructions, truncation, tool kinds),
// through an ordered table of slug prefixes, and the catalogue's overrides
// over it. An unknown slug gets the default family and a warning.
//
//   ModelFamily family = find_family_for_model("zuz-5.1-ordano-max-x");
//   family = with_remote_overrides(std::move(family), catalogue);
//
// Nothing here fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ordano/records/config_enums.h"
#include "ordano/records/model_catalogue.h"
#include "ordano/records/reasoning_effort.h"

namespace ordano {

// The five base instruction texts compiled into the program.
extern const std::string_view kDefaultBaseInstructions;
extern const std::string_view kZuz5CodingInstructions;
extern const std::string_view kZuz5CodingFrontendInstructions;
extern const std::string_view kZuz51Instructions;
extern const std::string_view kZuz52Instructions;

struct ModelFamily {
  std::string slug;
  std::string family;
  std::optional<std::int64_t> context_window;
  std::optional<std::int64_t> auto_compact_token_limit;
  std::int64_t effective_context_window_percent = 95;
  TruncationPolicyConfig truncation_policy{TruncationMode::Bytes, 10'000};
  std::string base_instructions{kDefaultBaseInstructions};
  std::vector<std::string> experimental_supported_tools;
  bool needs_apply_patch_instructions = false;
  bool supports_reasoning_summaries = false;
  ReasoningSummaryFormat reasoning_summary_format = ReasoningSummaryFormat::None;
  bool supports_parallel_tool_calls = false;
  bool support_verbosity = false;
  std::optional<ApplyPatchToolType> apply_patch_tool_type;
  std::optional<Verbosity> default_verbosity;
  ConfigShellToolType shell_type = ConfigShellToolType::Default;
  std::optional<ReasoningEffort> default_reasoning_effort;

  // Context window × percent / 100 (saturating); none without a window.
  std::optional<std::int64_t> usable_context_tokens() const noexcept;

  bool operator==(const ModelFamily&) const = default;
};

ModelFamily find_family_for_model(std::string_view slug);
// Logs "Unknown model {slug} is used. This will degrade the performance of Ordano."
ModelFamily derive_default_model_family(std::string_view slug);
// Every entry of exactly the family's slug overrides in turn (the last wins).
ModelFamily with_remote_overrides(ModelFamily family, const std::vector<ModelInfo>& remote);

}  // namespace ordano
