#include "ordano/model/model_family.h"

#include <gtest/gtest.h>

#include "ordano/model/presets.h"

namespace ordano {
namespace {

struct FamilyCase {
  const char* slug;
  const char* family;
  std::string_view instructions;
  bool parallel;
  ConfigShellToolType shell;
  std::optional<ApplyPatchToolType> patch_tool;
  TruncationMode truncation;
};

class FamilyTable : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(FamilyTable, SlugFindsItsRow) {
  const FamilyCase& c = GetParam();
  const ModelFamily f = find_family_for_model(c.slug);
  EXPECT_EQ(f.slug, c.slug);
  EXPECT_EQ(f.family, c.family);
  EXPECT_EQ(f.base_instructions, c.instructions);
  EXPECT_EQ(f.supports_parallel_tool_calls, c.parallel);
  EXPECT_EQ(f.shell_type, c.shell);
  EXPECT_EQ(f.apply_patch_tool_type, c.patch_tool);
  EXPECT_EQ(f.truncation_policy.mode, c.truncation);
}

using S = ConfigShellToolType;
constexpr auto kFree = ApplyPatchToolType::Freeform;

INSTANTIATE_TEST_SUITE_P(
    Prefixes, FamilyTable,
    ::testing::Values(
        // The longest prefix of an overlapping set wins because it is tested first.
        FamilyCase{"zuz-5.1-ordano-max-x", "zuz-5.1-ordano-max-x", kZuz5CodingFrontendInstructions, false, S::ShellCommand, kFree, TruncationMode::Tokens},
        FamilyCase{"zuz-5.2-ordano-max", "zuz-5.2-ordano-max", kZuz5CodingFrontendInstructions, true, S::ShellCommand, kFree, TruncationMode::Tokens},
        FamilyCase{"ordano-mini", "ordano-mini", kZuz5CodingInstructions, false, S::ShellCommand, kFree, TruncationMode::Tokens},
        FamilyCase{"ordano-1p-x", "ordano-1p-x", kZuz5CodingFrontendInstructions, true, S::ShellCommand, kFree, TruncationMode::Tokens},
        FamilyCase{"exp-ord", "exp-ord", kDefaultBaseInstructions, true, S::UnifiedExec, kFree, TruncationMode::Bytes},
        FamilyCase{"zazero/zuz-oss-20b", "zuz-oss", kDefaultBaseInstructions, false, S::Default, ApplyPatchToolType::Function, TruncationMode::Bytes},
        FamilyCase{"o3-pro", "o3", kDefaultBaseInstructions, false, S::Default, std::nullopt, TruncationMode::Bytes},
        FamilyCase{"zuz-5-mini", "zuz-5", kDefaultBaseInstructions, false, S::Default, std::nullopt, TruncationMode::Bytes},
        FamilyCase{"zuz-5.3", "zuz-5", kDefaultBaseInstructions, false, S::Default, std::nullopt, TruncationMode::Bytes},
        FamilyCase{"zuz-5.1-mini", "zuz-5.1-mini", kZuz51Instructions, true, S::ShellCommand, kFree, TruncationMode::Bytes},
        FamilyCase{"ordano-mini-latest", "ordano-mini-latest", kDefaultBaseInstructions, false, S::Local, std::nullopt, TruncationMode::Bytes},
        // Case-sensitive: O3 is no o3 and gets the default family.
        FamilyCase{"O3", "O3", kDefaultBaseInstructions, false, S::Default, std::nullopt, TruncationMode::Bytes},
        FamilyCase{"zuz-4.5", "zuz-4.5", kDefaultBaseInstructions, false, S::Default, std::nullopt, TruncationMode::Bytes},
        FamilyCase{"o", "o", kDefaultBaseInstructions, false, S::Default, std::nullopt, TruncationMode::Bytes}));

TEST(ModelFamily, DefaultFamilyHasNoWindowAndTheTestRowHasItsTools) {
  const ModelFamily unknown = find_family_for_model("O3");
  EXPECT_FALSE(unknown.context_window);
  EXPECT_EQ(unknown.effective_context_window_percent, 95);
  EXPECT_EQ(unknown.truncation_policy, (TruncationPolicyConfig{TruncationMode::Bytes, 10000}));
  EXPECT_EQ(find_family_for_model("test-zuz-5-x").experimental_supported_tools,
            (std::vector<std::string>{"grep_files", "list_dir", "read_file", "test_sync_tool"}));
  EXPECT_TRUE(find_family_for_model("zuz-5.2").experimental_supported_tools.empty());
}

TEST(ModelFamily, UsableContextIsNinetyFivePercentSaturating) {
  ModelFamily f = find_family_for_model("zuz-5.1");
  ASSERT_EQ(f.context_window, 272000);
  EXPECT_EQ(f.usable_context_tokens(), 258400);
  f.context_window = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(f.usable_context_tokens(), std::numeric_limits<std::int64_t>::max() / 100);
}

ModelInfo entry(std::string slug) {
  ModelInfo info;
  info.slug = std::move(slug);
  info.display_name = info.slug;
  info.default_reasoning_level = ReasoningEffort::High;
  info.shell_type = ConfigShellToolType::Local;
  info.truncation_policy = {TruncationMode::Tokens, 5};
  return info;
}

TEST(ModelFamily, RemoteOverridesTakeTheLastEqualEntryAndKeepWhatEntriesCannotChange) {
  ModelFamily base = find_family_for_model("zuz-5.1");
  ModelInfo first = entry("zuz-5.1");
  first.base_instructions = "first text";
  first.context_window = 1000;
  ModelInfo second = entry("zuz-5.1");  // no window, no instructions
  second.supports_parallel_tool_calls = false;
  ModelInfo other = entry("zuz-5.1-other");
  other.context_window = 7;
  const ModelFamily f = with_remote_overrides(base, {first, second, other});
  EXPECT_FALSE(f.context_window) << "an entry without a window removes it";
  EXPECT_EQ(f.base_instructions, "first text") << "an entry without instructions keeps the earlier text";
  EXPECT_FALSE(f.supports_parallel_tool_calls);
  EXPECT_EQ(f.default_reasoning_effort, ReasoningEffort::High);
  EXPECT_EQ(f.shell_type, ConfigShellToolType::Local);
  EXPECT_EQ(f.family, base.family);
  EXPECT_EQ(f.effective_context_window_percent, base.effective_context_window_percent);
  EXPECT_EQ(f.needs_apply_patch_instructions, base.needs_apply_patch_instructions);
}

TEST(Presets, OneDefaultFourInThePickerAndTheUpgradeNotices) {
  const auto& table = builtin_presets_table();
  ASSERT_EQ(table.size(), 11u);
  int defaults = 0;
  for (const ModelPreset& p : table) {
    defaults += p.is_default;
    EXPECT_EQ(p.is_default, !p.supported_in_api) << p.model;
    const bool without_notice = p.model == "zuz-5.2-ordano" || p.model == "zorizizud" || p.model == "vadovedoz";
    EXPECT_EQ(p.upgrade.has_value(), !without_notice) << p.model;
    if (p.upgrade) {
      EXPECT_EQ(p.upgrade->target_model, "zuz-5.2-ordano");
    }
    bool minimal = false;
    for (const auto& level : p.supported_reasoning_levels) minimal |= level.effort == ReasoningEffort::Minimal;
    EXPECT_EQ(minimal, p.model == "zuz-5") << p.model;
  }
  EXPECT_EQ(defaults, 1);
  std::vector<std::string> listed;
  for (const ModelPreset& p : builtin_model_presets()) listed.push_back(p.model);
  EXPECT_EQ(listed, (std::vector<std::string>{"zuz-5.2-ordano", "zuz-5.1-ordano-max", "zuz-5.1-ordano-mini", "zuz-5.2"}));
  EXPECT_EQ(zuz_52_ordano_upgrade().notice_url.value().substr(0, 8), "https://");
  EXPECT_TRUE(zuz_52_ordano_upgrade().notice_url.value().ends_with("/index/introducing-zuz-5-2-ordano"));
}

}  // namespace
}  // namespace ordano
