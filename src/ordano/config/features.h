#pragma once
// Feature flags: the closed set of 20 switches of optional behaviour, their
// keys, stages and defaults, the [features] table, the older keys that
// still switch flags (legacy toggles and aliases), and their resolution
// into one Features value.
//
// Resolution (from_config), each step over the ones before it for the flags
// it touches: the defaults; the main file's legacy toggles
// (experimental_use_freeform_apply_patch, experimental_use_unified_exec_tool,
// [tools] web_search, web_fetch, web_search_tool, view_image); the main
// [features] table; the active profile's legacy toggles; the profile's
// `features` table; the caller's override toggles. Tables apply in byte
// order of their keys, so `include_apply_patch_tool` (an alias of
// apply_patch_freeform) wins over `apply_patch_freeform` in one table.
// Every legacy name used is recorded (name, flag) once. An unknown key in a
// table is logged as a warning ("unknown feature key in config: KEY") and
// changes nothing; an alias logs one info line naming both keys. Nothing
// here fails.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ordano/config/config_types.h"

namespace ordano {

enum class Feature : std::uint8_t {
  GhostCommit,                 // undo
  ViewImageTool,               // view_image_tool
  Warnings,                    // warnings
  ShellTool,                   // shell_tool
  UnifiedExec,                 // unified_exec
  TarvikClient,                // tarvik_client
  ApplyPatchFreeform,          // apply_patch_freeform
  WebSearchRequest,            // web_search_request
  WebFetchTool,                // web_fetch_tool
  WebSearchTool,               // web_search_tool
  AgenticSearchTool,           // agentic_search_tool
  ExecPolicy,                  // exec_policy
  WindowsSandbox,              // experimental_windows_sandbox
  WindowsSandboxElevated,      // elevated_windows_sandbox
  RemoteCompaction,            // remote_compaction
  RemoteModels,                // remote_models
  ParallelToolCalls,           // parallel
  ShellSnapshot,               // shell_snapshot
  Tui2,                        // tui2
  Skills,                      // skills
};

inline constexpr std::size_t kFeatureCount = 20;

enum class StageKind : std::uint8_t { Experimental, Beta, Stable };

struct Stage {
  StageKind kind = StageKind::Experimental;
  // Beta only.
  std::string_view name;
  std::string_view menu_description;
  std::string_view announcement;
};

struct FeatureSpec {
  Feature id;
  std::string_view key;
  Stage stage;
  bool default_enabled;
};

// The 20 rows in their fixed order (the order Beta flags are listed in).
const std::array<FeatureSpec, kFeatureCount>& feature_specs();

std::string_view feature_key(Feature feature) noexcept;
// A flag's key, then an alias ("web_search" names web_search_request);
// exact and case-sensitive; an alias logs one info line.
std::optional<Feature> feature_for_key(std::string_view key);

struct LegacyFeatureUsage {
  std::string alias;
  Feature feature;
  auto operator<=>(const LegacyFeatureUsage&) const = default;
};

// The four toggles the embedding application may pass.
struct FeatureOverrides {
  std::optional<bool> include_apply_patch_tool;
  std::optional<bool> web_search_request;
  std::optional<bool> web_fetch;
  std::optional<bool> web_search_tool;
};

class Features {
 public:
  static Features with_defaults();
  static Features from_config(const ConfigToml& file, const ConfigProfile& profile, const FeatureOverrides& overrides);

  bool enabled(Feature feature) const noexcept;
  Features& enable(Feature feature);
  Features& disable(Feature feature);
  void record_legacy_usage(std::string_view alias, Feature feature);
  void apply_map(const FeaturesToml& entries);

  // Enabled flags in enumeration order.
  std::vector<Feature> enabled_features() const;
  // Keys of the enabled Beta flags in table order.
  std::vector<std::string_view> enabled_beta_keys() const;
  const std::set<LegacyFeatureUsage>& legacy_usages() const noexcept { return legacy_; }

  bool operator==(const Features&) const = default;

 private:
  std::uint32_t bits_ = 0;
  std::set<LegacyFeatureUsage> legacy_;
};

// The seven legacy switches of one source.
struct LegacyFeatureToggles {
  std::optional<bool> include_apply_patch_tool;
  std::optional<bool> experimental_use_freeform_apply_patch;
  std::optional<bool> experimental_use_unified_exec_tool;
  std::optional<bool> tools_web_search;
  std::optional<bool> tools_web_fetch;
  std::optional<bool> tools_web_search_tool;
  std::optional<bool> tools_view_image;

  void apply(Features& features) const;
};

}  // namespace ordano
