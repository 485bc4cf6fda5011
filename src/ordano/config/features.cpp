/*
 * Turns layered configuration into one set of feature switches held as bits, with a record of the
 * older names used to set them. One fixed table supplies a flag's key, stage and default, and a
 * second maps older keys to flags. Features::from_config starts from the defaults, then runs the
 * main file, the profile and the caller's overrides over the same object, through
 * LegacyFeatureToggles::apply and, for the first two, apply_map. Nothing weighs the sources
 * against one another: the last write to a bit stands, so the order of these calls is the
 * precedence.
 */
#include "ordano/config/features.h"

#include "common/log/log.h"

namespace ordano {

namespace {

// The stages without menu text are shared; a Beta row spells out its own Stage, because its texts
// belong to that row.
constexpr Stage stable{StageKind::Stable, {}, {}, {}};
constexpr Stage experimental{StageKind::Experimental, {}, {}, {}};

// Rows are found by search, so their order need not follow the enumeration. A new flag needs an
// enumerator, a row here and a larger kFeatureCount. With too few rows the array would still
// compile, and the rest would be filled with blank rows: flag 0 (GhostCommit) under an empty key.
const std::array<FeatureSpec, kFeatureCount> kSpecs = {{
    {Feature::GhostCommit, "undo", stable, true},
    {Feature::ParallelToolCalls, "parallel", stable, true},
    {Feature::ViewImageTool, "view_image_tool", stable, true},
    {Feature::ShellTool, "shell_tool", stable, true},
    {Feature::Warnings, "warnings", stable, true},
    {Feature::WebSearchRequest, "web_search_request", stable, false},
    {Feature::WebFetchTool, "web_fetch_tool", stable, false},
    {Feature::WebSearchTool, "web_search_tool", stable, false},
    {Feature::AgenticSearchTool, "agentic_search_tool", stable, false},
    {Feature::UnifiedExec, "unified_exec",
     Stage{StageKind::Beta, "Background terminal", "Run long-running terminal commands in the background.",
           "NEW! Try Background terminals for long running processes. Enable in /experimental!"},
     false},
    {Feature::ShellSnapshot, "shell_snapshot",
     Stage{StageKind::Beta, "Shell snapshot",
           "Snapshot your shell environment to avoid re-running login scripts for every command.",
           "NEW! Try shell snapshotting to make your Ordano faster. Enable in /experimental!"},
     false},
    {Feature::TarvikClient, "tarvik_client", experimental, false},
    {Feature::ApplyPatchFreeform, "apply_patch_freeform", experimental, false},
    {Feature::ExecPolicy, "exec_policy", experimental, true},
    {Feature::WindowsSandbox, "experimental_windows_sandbox", experimental, false},
    {Feature::WindowsSandboxElevated, "elevated_windows_sandbox", experimental, false},
    {Feature::RemoteCompaction, "remote_compaction", experimental, true},
    {Feature::RemoteModels, "remote_models", experimental, false},
    {Feature::Skills, "skills", experimental, true},
    {Feature::Tui2, "tui2", experimental, false},
}};

struct Alias {
  std::string_view key;
  Feature feature;
};

// Two older keys may lead to one flag, as they do for ApplyPatchFreeform. These match keys of a
// features table; the `tools.` spellings in LegacyFeatureToggles::apply are names for the log and
// the record and are not looked up here.
constexpr Alias kAliases[] = {
    {"enable_experimental_windows_sandbox", Feature::WindowsSandbox},
    {"experimental_use_unified_exec_tool", Feature::UnifiedExec},
    {"experimental_use_tarvik_client", Feature::TarvikClient},
    {"experimental_use_freeform_apply_patch", Feature::ApplyPatchFreeform},
    {"include_apply_patch_tool", Feature::ApplyPatchFreeform},
    {"web_search", Feature::WebSearchRequest},
};

// The enumerator's number is its bit position: GhostCommit (0) gives 1, UnifiedExec (4) gives 16.
// A flag numbered 32 or more would make the shift undefined.
constexpr std::uint32_t bit(Feature f) { return std::uint32_t{1} << static_cast<unsigned>(f); }

void log_alias(std::string_view alias, Feature feature) {
  const std::string_view canonical = feature_key(feature);
  if (alias == canonical) return;
  quenlor::log::info("legacy feature toggle detected; prefer `[features]." + std::string(canonical) + "`",
                     {{"alias", std::string(alias)}, {"canonical", std::string(canonical)}});
}

}  // namespace

const std::array<FeatureSpec, kFeatureCount>& feature_specs() { return kSpecs; }

std::string_view feature_key(Feature feature) noexcept {
  for (const FeatureSpec& spec : kSpecs)
    if (spec.id == feature) return spec.key;
  return {};
}

std::optional<Feature> feature_for_key(std::string_view key) {
  for (const FeatureSpec& spec : kSpecs)
    if (spec.key == key) return spec.id;
  // Aliases are tried second, so a flag's own key is matched first and returns without a log line.
  for (const Alias& alias : kAliases) {
    if (alias.key == key) {
      log_alias(key, alias.feature);
      return alias.feature;
    }
  }
  return std::nullopt;
}

Features Features::with_defaults() {
  Features f;
  for (const FeatureSpec& spec : kSpecs)
    if (spec.default_enabled) f.bits_ |= bit(spec.id);
  return f;
}

bool Features::enabled(Feature feature) const noexcept { return (bits_ & bit(feature)) != 0; }

Features& Features::enable(Feature feature) {
  bits_ |= bit(feature);
  return *this;
}

Features& Features::disable(Feature feature) {
  bits_ &= ~bit(feature);
  return *this;
}

void Features::record_legacy_usage(std::string_view alias, Feature feature) {
  // A use is noted whether it turned the flag on or off. The set drops a repeated pair, so one old
  // name in both the main file and the profile leaves one entry.
  if (alias == feature_key(feature)) return;
  legacy_.insert(LegacyFeatureUsage{std::string(alias), feature});
}

void Features::apply_map(const FeaturesToml& entries) {
  // The later key wins when two name the same flag: with `web_search = true` and
  // `web_search_request = false`, the shorter key sorts first and the flag ends off.
  for (const auto& [key, on] : entries) {
    const std::optional<Feature> feature = feature_for_key(key);
    if (!feature) {
      quenlor::log::warn("unknown feature key in config: " + key);
      continue;
    }
    record_legacy_usage(key, *feature);
    if (on) enable(*feature);
    else disable(*feature);
  }
}

std::vector<Feature> Features::enabled_features() const {
  std::vector<Feature> out;
  // Counting relies on the enumerators running from 0 to kFeatureCount - 1 without gaps.
  for (std::size_t i = 0; i < kFeatureCount; ++i) {
    const auto f = static_cast<Feature>(i);
    if (enabled(f)) out.push_back(f);
  }
  return out;
}

std::vector<std::string_view> Features::enabled_beta_keys() const {
  std::vector<std::string_view> out;
  for (const FeatureSpec& spec : kSpecs)
    if (spec.stage.kind == StageKind::Beta && enabled(spec.id)) out.push_back(spec.key);
  return out;
}

void LegacyFeatureToggles::apply(Features& features) const {
  // A row pairs the name to report with a pointer to this object's field. Order matters where two
  // rows share a flag: with include_apply_patch_tool true and
  // experimental_use_freeform_apply_patch false, the second row runs later and ApplyPatchFreeform
  // ends off.
  const std::pair<std::string_view, std::pair<const std::optional<bool>*, Feature>> toggles[] = {
      {"include_apply_patch_tool", {&include_apply_patch_tool, Feature::ApplyPatchFreeform}},
      {"experimental_use_freeform_apply_patch", {&experimental_use_freeform_apply_patch, Feature::ApplyPatchFreeform}},
      {"experimental_use_unified_exec_tool", {&experimental_use_unified_exec_tool, Feature::UnifiedExec}},
      {"tools.web_search", {&tools_web_search, Feature::WebSearchRequest}},
      {"tools.web_fetch", {&tools_web_fetch, Feature::WebFetchTool}},
      {"tools.web_search_tool", {&tools_web_search_tool, Feature::WebSearchTool}},
      {"tools.view_image", {&tools_view_image, Feature::ViewImageTool}},
  };
  for (const auto& [name, toggle] : toggles) {
    const auto& [value, feature] = toggle;
    // Unset leaves the flag as earlier sources put it, whereas an explicit false turns it off.
    // Below, the first star follows the pointer and the second opens the optional.
    if (!value->has_value()) continue;
    if (**value) features.enable(feature);
    else features.disable(feature);
    log_alias(name, feature);
    features.record_legacy_usage(name, feature);
  }
}

Features Features::from_config(const ConfigToml& file, const ConfigProfile& profile,
                               const FeatureOverrides& overrides) {
  Features features = with_defaults();

  // ConfigToml has no include_apply_patch_tool field, so that toggle stays unset at this level.
  LegacyFeatureToggles base;
  base.experimental_use_freeform_apply_patch = file.experimental_use_freeform_apply_patch;
  base.experimental_use_unified_exec_tool = file.experimental_use_unified_exec_tool;
  if (file.tools) {
    base.tools_web_search = file.tools->web_search;
    base.tools_web_fetch = file.tools->web_fetch;
    base.tools_web_search_tool = file.tools->web_search_tool;
    base.tools_view_image = file.tools->view_image;
  }
  base.apply(features);
  // Runs after the toggles so that the table wins: `[tools] web_search = true` with `[features]
  // web_search_request = false` leaves the flag off, though the legacy use stays recorded.
  if (file.features) features.apply_map(*file.features);

  LegacyFeatureToggles of_profile;
  of_profile.include_apply_patch_tool = profile.include_apply_patch_tool;
  of_profile.experimental_use_freeform_apply_patch = profile.experimental_use_freeform_apply_patch;
  of_profile.experimental_use_unified_exec_tool = profile.experimental_use_unified_exec_tool;
  of_profile.tools_web_search = profile.tools_web_search;
  of_profile.tools_web_fetch = profile.tools_web_fetch;
  of_profile.tools_web_search_tool = profile.tools_web_search_tool;
  of_profile.tools_view_image = profile.tools_view_image;
  of_profile.apply(features);
  if (profile.features) features.apply_map(*profile.features);

  // The override web_search_request travels in the tools_web_search field, so it is logged and
  // recorded as `tools.web_search`.
  LegacyFeatureToggles of_overrides;
  of_overrides.include_apply_patch_tool = overrides.include_apply_patch_tool;
  of_overrides.tools_web_search = overrides.web_search_request;
  of_overrides.tools_web_fetch = overrides.web_fetch;
  of_overrides.tools_web_search_tool = overrides.web_search_tool;
  of_overrides.apply(features);
  return features;
}

}  // namespace ordano
