// `ordano items normalize | turn-items` end to end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/tool_run.h"

namespace {

// One small history goes through both subcommands on standard input. It holds a call without an
// output and an output without a call, so normalising has something to repair in both directions.
TEST(ItemsCommand, NormalizeAndTurnItems) {
  const std::string history =
      R"([{"type":"message","role":"user","content":[{"type":"input_text","text":"<USER_SHELL_COMMAND>\nls"}]},)"
      R"({"type":"function_call","name":"f","arguments":"{}","call_id":"a"},)"
      R"({"type":"function_call_output","call_id":"orphan","output":"x"},)"
      R"({"type":"message","role":"assistant","id":"m","content":[{"type":"output_text","text":"done"}]}])";
  auto run = test_support::run_tool(ORDANO_TOOL, {"items", "normalize"}, &history);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto normalized = nlohmann::json::parse(run.out);
  ASSERT_EQ(normalized.size(), 4u);
  // Still four items: the orphan output is dropped, and call "a" gains an "aborted" output right
  // behind it, at index 2.
  EXPECT_EQ(normalized[2], (nlohmann::json{{"type", "function_call_output"}, {"call_id", "a"}, {"output", "aborted"}}));
  EXPECT_EQ(normalized[3]["role"], "assistant");

  run = test_support::run_tool(ORDANO_TOOL, {"items", "turn-items"}, &history);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // One slot per input item, null where an item has no turn form.
  EXPECT_EQ(nlohmann::json::parse(run.out),
            nlohmann::json::parse(R"([null,null,null,{"type":"AgentMessage","id":"m","content":[{"type":"Text","text":"done"}]}])"));

  // An object where a list is expected is a data error, not a usage error.
  const std::string bad = R"({"type":"message"})";
  run = test_support::run_tool(ORDANO_TOOL, {"items", "normalize"}, &bad);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("ordano items normalize: "), std::string::npos) << run.err;
  EXPECT_EQ(test_support::run_tool(ORDANO_TOOL, {"items"}).exit_code, 2);
}

}  // namespace
