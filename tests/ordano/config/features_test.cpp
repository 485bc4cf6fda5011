// Feature flags: defaults, the [features] table with aliases and unknown
// keys, legacy toggles from the file, the profile and the caller, and the
// order in which those sources apply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_test_support.h"
#include "ordano/config/features.h"

namespace {

using ordano::Feature;
using ordano::Features;

std::vector<std::string> keys(const Features& f) {
  std::vector<std::string> out;
  for (const Feature feature : f.enabled_features()) out.emplace_back(ordano::feature_key(feature));
  return out;
}

std::vector<std::pair<std::string, std::string>> usages(const Features& f) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& u : f.legacy_usages()) out.emplace_back(u.alias, ordano::feature_key(u.feature));
  return out;
}

Features resolve(const std::string& toml, const std::string& profile = "", ordano::FeatureOverrides overrides = {}) {
  const ordano::ConfigToml file = config_test::read_text(toml);
  ordano::ConfigProfile active;
  if (!profile.empty()) active = file.profiles.at(profile);
  return Features::from_config(file, active, overrides);
}

TEST(Features, DefaultsInEnumerationOrder) {
  const Features f = Features::with_defaults();
  EXPECT_EQ(keys(f), (std::vector<std::string>{"undo", "view_image_tool", "warnings", "shell_tool", "exec_policy",
                                               "remote_compaction", "parallel", "skills"}));
  EXPECT_TRUE(f.legacy_usages().empty());
  EXPECT_FALSE(f.enabled(Feature::Tui2));
  EXPECT_EQ(resolve(""), f);
  EXPECT_EQ(ordano::feature_specs().size(), 20u);
}

TEST(Features, TableAliasesAndUnknownKeys) {
  const Features alias = resolve("[features]\nweb_search = true");
  EXPECT_TRUE(alias.enabled(Feature::WebSearchRequest));
  EXPECT_EQ(usages(alias), (std::vector<std::pair<std::string, std::string>>{{"web_search", "web_search_request"}}));
  // "include_apply_patch_tool" sorts after "apply_patch_freeform" and wins.
  EXPECT_TRUE(resolve("[features]\napply_patch_freeform = false\ninclude_apply_patch_tool = true")
                  .enabled(Feature::ApplyPatchFreeform));
  // Letter case and dotted spellings name no flag: nothing changes.
  EXPECT_EQ(keys(resolve("[features]\nUNDO = false\n\"tools.web_search\" = true")), keys(Features::with_defaults()));
  EXPECT_FALSE(resolve("[features]\nundo = false").enabled(Feature::GhostCommit));
}

TEST(Features, SourcesApplyInOrder) {
  // The table beats the toggles of its own source.
  EXPECT_FALSE(resolve("experimental_use_unified_exec_tool = true\n[features]\nunified_exec = false")
                   .enabled(Feature::UnifiedExec));
  // The profile's toggle beats the main table.
  EXPECT_TRUE(resolve("[features]\nview_image_tool = false\n[profiles.p]\ntools_view_image = true", "p")
                  .enabled(Feature::ViewImageTool));
  // A profile's table beats its own toggles.
  EXPECT_TRUE(resolve("[profiles.p]\ntools_web_search = false\n[profiles.p.features]\nweb_search_request = true", "p")
                  .enabled(Feature::WebSearchRequest));
  // The caller's toggle beats everything, and is recorded.
  ordano::FeatureOverrides off;
  off.web_search_request = false;
  const Features f = resolve("[tools]\nweb_search = true\n[features]\nweb_search_request = true", "", off);
  EXPECT_FALSE(f.enabled(Feature::WebSearchRequest));
  EXPECT_EQ(usages(f), (std::vector<std::pair<std::string, std::string>>{{"tools.web_search", "web_search_request"}}));
  // The same legacy name in two sources is one usage.
  const Features twice =
      resolve("experimental_use_unified_exec_tool = true\n[profiles.p]\nexperimental_use_unified_exec_tool = true", "p");
  EXPECT_EQ(twice.legacy_usages().size(), 1u);
  EXPECT_TRUE(resolve("[tools]\nweb_search_function = true").enabled(Feature::WebSearchTool));
  EXPECT_EQ(usages(resolve("[tools]\nweb_search_function = true")),
            (std::vector<std::pair<std::string, std::string>>{{"tools.web_search_tool", "web_search_tool"}}));
}

TEST(Features, BetaListingAndSwitches) {
  Features f = Features::with_defaults();
  EXPECT_TRUE(f.enabled_beta_keys().empty());
  f.enable(Feature::ShellSnapshot).enable(Feature::UnifiedExec);
  EXPECT_EQ(f.enabled_beta_keys(), (std::vector<std::string_view>{"unified_exec", "shell_snapshot"}));
  const Features before = f;
  f.disable(Feature::Tui2);
  EXPECT_EQ(f, before);
  EXPECT_EQ(ordano::feature_for_key("web_search"), Feature::WebSearchRequest);
  EXPECT_EQ(ordano::feature_for_key("Web_Search"), std::nullopt);
}

}  // namespace
