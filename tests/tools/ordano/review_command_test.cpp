// `ordano review` and `ordano compact` end to end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

TEST(ReviewCommand, PromptRenderAndCompactedHistory) {
  test_support::TempFolder dir;
  const auto ordano = [](const std::vector<std::string>& args, const std::string* input = nullptr) {
    return test_support::run_tool(ORDANO_TOOL, args, input);
  };
  auto run = ordano({"review", "prompt", R"({"type":"commit","sha":"0123456789abcdef","title":"Fix x"})", "--cwd",
                     dir.path().native()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out),
            (nlohmann::json{{"prompt",
                             "Review the code changes introduced by commit 0123456789abcdef (\"Fix x\"). Provide "
                             "prioritized, actionable findings."},
                            {"user_facing_hint", "commit 0123456: Fix x"}}));
  run = ordano({"review", "prompt", R"({"type":"custom","instructions":"  "})"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "ordano review: Review prompt cannot be empty\n");
  run = ordano({"review", "prompt", R"({"type":"baseBranch","branch":"main"})", "--cwd", dir.path().native()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "ordano review: \"" + dir.path().native() + "\" is not a git repository\n");

  const std::string output =
      R"({"findings":[{"title":"[P1] Fix x","body":"b","confidence_score":0.5,"priority":1,)"
      R"("code_location":{"absolute_file_path":"/w/f.rs","line_range":{"start":3,"end":5}}}],)"
      R"("overall_correctness":"patch is incorrect","overall_explanation":"","overall_confidence_score":0.5})";
  run = ordano({"review", "render"}, &output);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Review comment:\n\n- [P1] Fix x \xE2\x80\x94 /w/f.rs:3-5\n  b\n");

  const std::string history = R"({"initial":[],"user_messages":["fix it"],"summary":""})";
  run = ordano({"compact", "history"}, &history);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto items = nlohmann::json::parse(run.out);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["content"][0]["text"], "fix it");
  EXPECT_EQ(items[1]["content"][0]["text"], "(no summary available)");
  const std::string bad = "{";
  EXPECT_EQ(ordano({"compact", "history"}, &bad).exit_code, 1);
  EXPECT_EQ(ordano({"review"}).exit_code, 2);
  EXPECT_EQ(ordano({"compact"}).exit_code, 2);
}

}  // namespace
