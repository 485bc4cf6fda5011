/*
 * Pins down the values a tool call is made of and the rules that admit it. A ToolPayload says in
 * which form the model made the call, a ToolOutput or FunctionCallError says how it ended, and the
 * form of the call helps decide which ResponseInputItem goes back. ToolCallBudget is the piece
 * with changing state: admit_tool counts as it decides, and must stay exact under several threads.
 * The last test covers how ToolsConfig settles the shell and patch forms from the model family and
 * the feature switches.
 */
#include "ordano/tools/tool_call.h"

#include <gtest/gtest.h>

#include <thread>

#include "ordano/config/features.h"
#include "ordano/model/model_family.h"
#include "ordano/records/response_input.h"
#include "ordano/tools/tools_config.h"

namespace ordano {
namespace {

TEST(ToolCallRecords, ErrorsDisplayTheirTexts) {
  EXPECT_EQ(FunctionCallError::message("m").display(), "m");
  EXPECT_EQ(FunctionCallError::other_message("o").display(), "o");
  EXPECT_EQ(FunctionCallError::missing_call_id().display(), "LocalShellCall without call_id or id");
  EXPECT_EQ(FunctionCallError::fatal("f").display(), "Fatal error: f");
}

// The bool picks the answer type: true gives a CustomToolCallOutput, false a FunctionCallOutput
// marked as failed. In both, the error's message becomes the output text without a prefix.
TEST(ToolCallRecords, FailureAnswersByCallKind) {
  const auto custom = failure_response("c1", true, FunctionCallError::message("unsupported custom tool call: x"));
  const auto* c = std::get_if<ResponseInputItem::CustomToolCallOutput>(&custom.value);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->call_id, "c1");
  EXPECT_EQ(c->output, "unsupported custom tool call: x");

  const auto function = failure_response("c2", false, FunctionCallError::message("unsupported call: x"));
  const auto* f = std::get_if<ResponseInputItem::FunctionCallOutput>(&function.value);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->output.content, "unsupported call: x");
  EXPECT_EQ(f->output.success, false);
  EXPECT_FALSE(f->output.content_items.has_value());
}

TEST(ToolCallRecords, OutputsBecomeTheirAnswerItems) {
  const ToolPayload custom{ToolPayload::Custom{"patch"}};
  auto for_custom = ToolOutput::text("done").into_response("c", custom);
  ASSERT_TRUE(std::holds_alternative<ResponseInputItem::CustomToolCallOutput>(for_custom.value));
  EXPECT_EQ(std::get<ResponseInputItem::CustomToolCallOutput>(for_custom.value).output, "done");

  const ToolPayload function{ToolPayload::Function{"{}"}};
  auto for_function = ToolOutput::text("out", false).into_response("c", function);
  const auto& f = std::get<ResponseInputItem::FunctionCallOutput>(for_function.value);
  EXPECT_EQ(f.output.content, "out");
  EXPECT_EQ(f.output.success, false);

  // An MCP outcome holds either an error text, as here, or a CallToolResult. success_for_logging
  // goes by which of the two is held, and it is asked before std::move hands the output over to
  // into_response.
  ToolOutput mcp{ToolOutput::Mcp{mcp::CallToolOutcome{std::string("boom")}}};
  EXPECT_FALSE(mcp.success_for_logging());
  auto for_mcp = std::move(mcp).into_response("c", ToolPayload{ToolPayload::Mcp{"s", "t", "{}"}});
  EXPECT_TRUE(std::holds_alternative<ResponseInputItem::McpToolCallOutput>(for_mcp.value));

  mcp::CallToolResult failed_inside;
  failed_inside.is_error = true;
  EXPECT_TRUE((ToolOutput{ToolOutput::Mcp{mcp::CallToolOutcome{failed_inside}}}.success_for_logging()))
      << "an error inside a successful result still logs as success";
  // An output that carries no success flag counts as a success.
  EXPECT_TRUE(ToolOutput::text("x", std::nullopt).success_for_logging());
}

TEST(ToolCallRecords, PayloadLogTextsAndDebugForm) {
  ShellToolCallParams params;
  // The words are joined by single spaces without quoting, so the log text no longer shows that "a
  // b" was one argument.
  params.command = {"echo", "a b"};
  EXPECT_EQ((ToolPayload{ToolPayload::LocalShell{params}}.log_text()), "echo a b");
  EXPECT_EQ((ToolPayload{ToolPayload::Mcp{"s", "t", "{\"a\":1}"}}.log_text()), "{\"a\":1}");
  const ToolCall call{"x", "c", ToolPayload{ToolPayload::Function{"{}"}}};
  EXPECT_EQ(debug_string(call), R"(ToolCall { tool_name: "x", call_id: "c", payload: Function { arguments: "{}" } })");
}

TEST(ToolCallRecords, TelemetryPreviews) {
  struct Case {
    std::string name;
    std::string content;
    std::string expected;
  };
  // Nine lines of 201 bytes make 1809, and 239 more bytes without a newline bring the text to
  // exactly 2048, the largest size that stays uncut.
  std::string ten_lines;
  for (int i = 0; i < 9; ++i) ten_lines += std::string(200, 'a') + "\n";
  ten_lines += std::string(2048 - ten_lines.size(), 'b');
  // The hundred lines come to 390 bytes, far below the byte limit, so it is the line limit that
  // cuts them after l63.
  std::string hundred;
  std::string first64;
  for (int i = 0; i < 100; ++i) {
    hundred += "l" + std::to_string(i) + "\n";
    if (i < 64) first64 += "l" + std::to_string(i) + "\n";
  }
  // "é" (2 bytes) straddles byte 2048: left out whole.
  const std::string straddling = std::string(2047, 'x') + "\xC3\xA9";
  const std::string notice(kTelemetryPreviewNotice);
  // A cut preview ends with the notice on a line of its own: a newline is added after the 2048
  // y's, but not after l63, which still has its own. Text within both limits comes back unchanged,
  // carriage returns included, as the last case shows.
  const std::vector<Case> cases = {
      {"2048 bytes of 10 lines stay", ten_lines, ten_lines},
      {"2049 bytes on one line", std::string(2049, 'y'), std::string(2048, 'y') + "\n" + notice},
      {"100 short lines", hundred, first64 + notice},
      {"a character over the limit", straddling, std::string(2047, 'x') + "\n" + notice},
      {"crlf lines are joined without their cr", "a\r\nb\r\n", "a\r\nb\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToolOutput::text(c.content).log_preview(), c.expected) << c.name;
  }
}

TEST(ToolCallBudgetTest, LimitAndAdmittedSet) {
  // admit_tool returns the reason for a refusal and an empty optional for an admitted call, so
  // EXPECT_FALSE here means admitted. Without a set of names the limit of 2 decides alone: a and b
  // pass, c is refused and counted separately.
  ToolCallBudget two(std::nullopt, 2);
  EXPECT_FALSE(two.admit_tool("a"));
  EXPECT_FALSE(two.admit_tool("b"));
  EXPECT_EQ(two.admit_tool("c"), "tool call budget exhausted before dispatch");
  EXPECT_EQ(two.admitted_calls(), 2u);
  EXPECT_EQ(two.refused_calls(), 1u);

  ToolCallBudget only_shell(std::set<std::string>{"shell"}, 1);
  EXPECT_EQ(only_shell.admit_tool("x"), "tool is outside the admitted capability set: x");
  EXPECT_EQ(only_shell.admitted_calls(), 0u) << "a refusal by name does not use up the limit";
  EXPECT_FALSE(only_shell.admit_tool("shell"));

  // An empty set is not the same as no set: it admits no name at all, even with ten calls left.
  ToolCallBudget nothing(std::set<std::string>{}, 10);
  EXPECT_TRUE(nothing.admit_tool("shell").has_value());
}

TEST(ToolCallBudgetTest, ConcurrentAdmissionNeverPassesTheLimit) {
  // Eight threads make 500 tries each, 4000 together, so exactly 1000 must pass and 3000 be
  // refused. If checking and counting were separate steps, two threads could both take the last
  // place.
  ToolCallBudget budget(std::nullopt, 1000);
  std::vector<std::thread> threads;
  std::atomic<int> admitted{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (!budget.admit_tool("t")) admitted.fetch_add(1);
      }
    });
  }
  // The threads hold budget and admitted by reference, so they must have ended before the totals
  // are read and before these locals go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 1000);
  EXPECT_EQ(budget.admitted_calls(), 1000u);
  EXPECT_EQ(budget.refused_calls(), 3000u);
}

TEST(ToolsConfigTest, ShellAndPatchFormsFromFamilyAndFeatures) {
  ModelFamily family;
  family.shell_type = ConfigShellToolType::Local;
  family.experimental_supported_tools = {"read_file"};
  // The three switches are set by hand so that the expected forms do not depend on the defaults.
  Features features = Features::with_defaults();
  features.enable(Feature::ShellTool).disable(Feature::UnifiedExec).disable(Feature::ApplyPatchFreeform);
  ToolsConfig plain({family, features});
  EXPECT_EQ(plain.shell_type, ConfigShellToolType::Local);
  EXPECT_FALSE(plain.apply_patch_tool_type.has_value());
  EXPECT_EQ(plain.experimental_supported_tools, std::vector<std::string>{"read_file"});
  EXPECT_FALSE(plain.tool_call_budget);

  // UnifiedExec overrides the family's Local shell, and the freeform switch supplies the patch
  // form because the family names none.
  features.enable(Feature::UnifiedExec).enable(Feature::ApplyPatchFreeform);
  ToolsConfig terminal({family, features});
  EXPECT_EQ(terminal.shell_type, ConfigShellToolType::UnifiedExec);
  EXPECT_EQ(terminal.apply_patch_tool_type, ApplyPatchToolType::Freeform);

  family.apply_patch_tool_type = ApplyPatchToolType::Function;
  // UnifiedExec is still on from the step above, so this shows that switching ShellTool off
  // outranks it.
  features.disable(Feature::ShellTool);
  ToolsConfig off({family, features});
  EXPECT_EQ(off.shell_type, ConfigShellToolType::Disabled);
  EXPECT_EQ(off.apply_patch_tool_type, ApplyPatchToolType::Function) << "the family's form comes first";
}

}  // namespace
}  // namespace ordano
