#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evolution_fixtures.h"
#include "vesko/evolution/content/evolve_block_script.h"

namespace {

using vesko::evolution::content::EvolveBlockScript;
using vesko::evolution::content::evolve_block_script::extract_blocks_with_spans;
using vesko::evolution::error::PatchError;
using vesko::evolution::traits::ContentPatch;
using vesko::evolution::traits::EvolvableBlock;

struct MarkerCase {
  const char* name;
  std::string script;
  std::vector<EvolvableBlock> blocks;
};

TEST(EvolveBlockMarkers, FindsTheBlocksOfTheMarkerRules) {
  const std::vector<MarkerCase> cases = {
      {"none", "x = 1\ny = 2\n", {}},
      {"hash", "a\n# === EVOLVE-BLOCK: entry ===\nbuy = 1\n# === END EVOLVE-BLOCK ===\nb\n", {{"entry", "buy = 1\n", 32, 40}}},
      {"slashes", "// === EVOLVE-BLOCK: exit\n  sell = 0\n// === END EVOLVE-BLOCK\n", {{"exit", "  sell = 0\n", 26, 37}}},
      {"no_blanks", "#===EVOLVE-BLOCK:tight\nx\n#===END EVOLVE-BLOCK", {{"tight", "x\n", 23, 25}}},
      {"indented_markers", "  \t# === EVOLVE-BLOCK: a\n#=== END  EVOLVE-BLOCK\n", {{"a", "", 25, 25}}},
      {"white_space_across_lines", "#\n===\nEVOLVE-BLOCK:\n  n1\nbody\n//\n=== END\nEVOLVE-BLOCK tail\n",
       {{"n1", "body\n", 25, 30}}},
      {"unicode_name", "# === EVOLVE-BLOCK: r\u00e9gle_2\u0301x\nv\n# === END EVOLVE-BLOCK\n",
       {{"r\u00e9gle_2\u0301x", "v\n", 32, 34}}},
      {"name_stops_at_punctuation", "# === EVOLVE-BLOCK: a-b\nv\n# === END EVOLVE-BLOCK\n", {{"a", "v\n", 24, 26}}},
      {"start_without_end", "# === EVOLVE-BLOCK: a\nx\n", {}},
      {"start_on_last_line", "x\n# === EVOLVE-BLOCK: a", {}},
      {"end_before_start", "# === END EVOLVE-BLOCK\n# === EVOLVE-BLOCK: a\nx\n", {}},
      {"nested_start_joins_the_body",
       "# === EVOLVE-BLOCK: a\nx\n# === EVOLVE-BLOCK: b\ny\n# === END EVOLVE-BLOCK\n",
       {{"a", "x\n# === EVOLVE-BLOCK: b\ny\n", 22, 48}}},
      {"two_blocks_same_name",
       "# === EVOLVE-BLOCK: a\n1\n# === END EVOLVE-BLOCK\nmid\n# === EVOLVE-BLOCK: a\n2\n# === END EVOLVE-BLOCK",
       {{"a", "1\n", 22, 24}, {"a", "2\n", 73, 75}}},
      {"marker_not_at_line_start", "x # === EVOLVE-BLOCK: a\ny\n# === END EVOLVE-BLOCK\n", {}},
      {"end_marker_mid_line_ignored",
       "# === EVOLVE-BLOCK: a\nx # === END EVOLVE-BLOCK\n# === END EVOLVE-BLOCK\n",
       {{"a", "x # === END EVOLVE-BLOCK\n", 22, 47}}},
      {"crlf_lines", "# === EVOLVE-BLOCK: a\r\nx\r\n# === END EVOLVE-BLOCK\r\n", {{"a", "x\r\n", 23, 26}}},
      {"lower_case_is_no_marker", "# === evolve-block: a\nx\n# === END EVOLVE-BLOCK\n", {}},
  };
  for (const MarkerCase& c : cases) {
    EXPECT_EQ(EvolveBlockScript(c.script).evolvable_blocks(), c.blocks) << c.name;
  }
}

TEST(EvolveBlockMarkers, SpansCoverTheMarkerLinesWithoutTheirLastLineFeed) {
  const std::string script = "pre\n  # === EVOLVE-BLOCK: a\nx\n# === END EVOLVE-BLOCK ===\npost\n";
  const auto blocks = extract_blocks_with_spans(script);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(script.substr(blocks[0].region_start, blocks[0].region_end - blocks[0].region_start),
            "  # === EVOLVE-BLOCK: a\nx\n# === END EVOLVE-BLOCK ===");
  EXPECT_EQ(script.substr(blocks[0].body_start, blocks[0].body_end - blocks[0].body_start), "x\n");
}

TEST(EvolveBlockMarkers, LongScriptsScanInOnePass) {
  // A start marker with a huge body and no end, then many blank lines: the
  // scan must not recurse or go quadratic.
  std::string script = "# === EVOLVE-BLOCK: a\n";
  for (int i = 0; i < 200000; ++i) script.append("#\n   \n");
  EXPECT_TRUE(extract_blocks_with_spans(script).empty());
  script.append("# === END EVOLVE-BLOCK\n");
  EXPECT_EQ(extract_blocks_with_spans(script).size(), 1u);
}

const std::string kTwoBlocks =
    "// header\n"
    "# === EVOLVE-BLOCK: entry ===\n"
    "    fast = ema(close, 10)\n"
    "    buy = cross(fast, slow)\n"
    "# === END EVOLVE-BLOCK ===\n"
    "middle = 1\n"
    "# === EVOLVE-BLOCK: exit\n"
    "sell = 0\n"
    "# === END EVOLVE-BLOCK\n"
    "tail";

ContentPatch blocks_patch(std::map<std::string, std::string> blocks) {
  ContentPatch patch;
  patch.blocks = std::move(blocks);
  return patch;
}

TEST(EvolveBlockPatch, ReindentsNewBodiesAndKeepsEverythingElse) {
  EvolveBlockScript script(kTwoBlocks);
  ASSERT_EQ(script.apply_patch(blocks_patch({{"entry", "a = 1\n\n    b = 2\n\n\n"}, {"exit", "sell = 1"}})),
            std::nullopt);
  EXPECT_EQ(script.text(),
            "// header\n"
            "# === EVOLVE-BLOCK: entry ===\n"
            "    a = 1\n"
            "\n"
            "        b = 2\n"
            "# === END EVOLVE-BLOCK ===\n"
            "middle = 1\n"
            "# === EVOLVE-BLOCK: exit\n"
            "sell = 1\n"
            "# === END EVOLVE-BLOCK\n"
            "tail");
}

TEST(EvolveBlockPatch, ReindentRules) {
  using vesko::evolution::content::evolve_block_script::reindent;
  struct Case {
    const char* old_body;
    const char* replacement;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"    x\n", "a\nb", "    a\n    b\n"},
      {"\n  \n\tx\n", "a", "\ta\n"},
      {"", "a\n  b", "a\n  b\n"},
      {"  x\n", "a\n   \nb", "  a\n   \n  b\n"},
      {"  x\n", "a\r\nb\r\n", "  a\n  b\n"},
      {"  x\n", "", "\n"},
      {"  x\n", " \n\t\n", "\n"},
      {"\u00a0x\n", "a", "\u00a0a\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(reindent(c.old_body, c.replacement), c.body) << c.replacement;
}

TEST(EvolveBlockPatch, BlocksOfOneNameAllTakeTheNewBody) {
  EvolveBlockScript script("# === EVOLVE-BLOCK: a\n1\n# === END EVOLVE-BLOCK\n# === EVOLVE-BLOCK: a\n  2\n"
                           "# === END EVOLVE-BLOCK\n");
  ASSERT_EQ(script.apply_patch(blocks_patch({{"a", "z"}})), std::nullopt);
  EXPECT_EQ(script.text(),
            "# === EVOLVE-BLOCK: a\nz\n# === END EVOLVE-BLOCK\n# === EVOLVE-BLOCK: a\n  z\n# === END EVOLVE-BLOCK\n");
}

TEST(EvolveBlockPatch, FailuresLeaveTheScriptUnchanged) {
  struct Case {
    const char* name;
    std::string script;
    ContentPatch patch;
    PatchError error;
    const char* display;
  };
  ContentPatch blank_rewrite;
  blank_rewrite.full_rewrite = "  \n\n ";
  blank_rewrite.blocks = {{"entry", "x"}};
  const std::vector<Case> cases = {
      {"blank_rewrite", kTwoBlocks, blank_rewrite, PatchError::invalid("full rewrite was empty"),
       "invalid patch: full rewrite was empty"},
      {"empty", kTwoBlocks, ContentPatch{}, PatchError::empty_patch(), "patch contained no changes"},
      {"no_markers", "x = 1\n", blocks_patch({{"a", "y"}}), PatchError::invalid("no EVOLVE-BLOCKs found in content"),
       "invalid patch: no EVOLVE-BLOCKs found in content"},
      {"start_without_end", "# === EVOLVE-BLOCK: a\nx\n", blocks_patch({{"a", "y"}}),
       PatchError::invalid("no EVOLVE-BLOCKs found in content"), "invalid patch: no EVOLVE-BLOCKs found in content"},
      {"unknown_block", kTwoBlocks, blocks_patch({{"entry", "y"}, {"missing", "z"}}),
       PatchError::block_not_found("missing"), "block not found: missing"},
  };
  for (const Case& c : cases) {
    EvolveBlockScript script(c.script);
    const auto error = script.apply_patch(c.patch);
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_EQ(*error, c.error) << c.name;
    EXPECT_EQ(error->display(), c.display) << c.name;
    EXPECT_EQ(script.text(), c.script) << c.name;
  }
}

TEST(EvolveBlockPatch, AFullRewriteIsStoredAsGivenAndWinsOverBlocks) {
  EvolveBlockScript script(kTwoBlocks);
  ContentPatch patch;
  patch.full_rewrite = "\n\nx = 2\n\n";
  patch.blocks = {{"missing", "ignored"}};
  ASSERT_EQ(script.apply_patch(patch), std::nullopt);
  EXPECT_EQ(script.text(), "\n\nx = 2\n\n");
}

TEST(EvolveBlockScriptFeatures, CountLinesAndBlocks) {
  struct Case {
    const char* script;
    double lines;
    double blocks;
  };
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"a\r\nb\n", 2, 0},
      {"a\nb", 2, 0},
      {"\n", 1, 0},
      {"# === EVOLVE-BLOCK: a\nx\n", 2, 0},
      {"# === EVOLVE-BLOCK: a\nx\n# === END EVOLVE-BLOCK\n", 3, 1},
  };
  for (const Case& c : cases) {
    const auto features = EvolveBlockScript(c.script).extract_features();
    EXPECT_EQ(features, (vesko::evolution::traits::FeatureMap{{"block_count", c.blocks}, {"line_count", c.lines}}))
        << c.script;
  }
}

TEST(EvolveBlockScriptValidate, OnlyABlankScriptIsInvalid) {
  EXPECT_EQ(EvolveBlockScript("x = 1").validate(), std::nullopt);
  for (const char* blank : {"", "  \n\t", "\u3000"}) {
    const auto error = EvolveBlockScript(blank).validate();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->display(), "invalid content: content was empty");
  }
}

}  // namespace
