// Every event payload's tagged body: "type" with its event's tag first, then
// the payload's own members exactly as its untagged form writes them, alike
// in JSON text, in a JSON value and in BSON.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ordano/records/approval_events.h"
#include "ordano/records/exec_events.h"
#include "ordano/records/history_prompts.h"
#include "ordano/records/mcp_events.h"
#include "ordano/records/patch_events.h"
#include "ordano/records/review.h"
#include "ordano/records/skills.h"
#include "ordano/records/usage.h"
#include "ordano/records/web_events.h"
#include "record_rows.h"

namespace event_payloads_test {

using namespace ordano;

// Takes the untagged text as the reference and splices the tag into it, so one expected string
// serves the JSON text, JSON value and BSON writers. Comparing whole texts rather than parsed
// values also fixes the order of members: a tag written last would fail here.
template <class T>
void expect_tagged(std::string_view tag) {
  // All types share the checks below, so the trace is what tells which event a failure belongs to.
  SCOPED_TRACE(std::string(tag));
  EXPECT_EQ(T::event_tag, tag);
  const T payload{};
  const std::string untagged = quenlor::codec::to_json_text(payload);
  // An empty text would make substr(1) throw. ASSERT leaves only this helper, so the calling test
  // still goes on to its next type.
  ASSERT_GE(untagged.size(), 2u);
  // Drops the opening brace of the untagged text and adds a comma only when members follow: `{}`
  // becomes `{"type":"x"}`, and `{"a":1}` becomes `{"type":"x","a":1}`.
  const std::string expected = R"({"type":")" + std::string(tag) + "\"" + (untagged.size() > 2 ? "," : "") +
                               untagged.substr(1);
  EXPECT_EQ(quenlor::codec::to_tagged_json_text("type", T::event_tag, payload), expected);
  EXPECT_EQ(quenlor::codec::to_json_text(quenlor::codec::to_tagged_json_value("type", T::event_tag, payload)), expected);
  // BSON is read into a plain JsonValue, not into T, so that the tag and the stored order stay
  // visible in the comparison.
  const quenlor::codec::BsonDocument document = quenlor::codec::to_tagged_bson("type", T::event_tag, payload);
  EXPECT_EQ(quenlor::codec::to_json_text(quenlor::codec::read_bson<quenlor::codec::JsonValue>(document)), expected);
  // The payload reader passes over the tag, wherever it stands.
  EXPECT_EQ(quenlor::codec::read_json_text<T>(expected), payload);
}

// The tags are spelled out instead of taken from event_tag, so a changed constant fails too. A tag
// need not follow its type's name, as ReviewRequest shows.
TEST(EventPayloads, TaggedBodiesPutTheirTagFirst) {
  expect_tagged<ReviewRequest>("entered_review_mode");
  expect_tagged<ExitedReviewModeEvent>("exited_review_mode");
  expect_tagged<TokenCountEvent>("token_count");
  expect_tagged<ListSkillsResponseEvent>("list_skills_response");
  expect_tagged<GetHistoryEntryResponseEvent>("get_history_entry_response");
  expect_tagged<ListCustomPromptsResponseEvent>("list_custom_prompts_response");
  expect_tagged<ExecCommandBeginEvent>("exec_command_begin");
  expect_tagged<ExecCommandOutputDeltaEvent>("exec_command_output_delta");
  expect_tagged<TerminalInteractionEvent>("terminal_interaction");
  expect_tagged<ExecCommandEndEvent>("exec_command_end");
  expect_tagged<PatchApplyBeginEvent>("patch_apply_begin");
  expect_tagged<PatchApplyEndEvent>("patch_apply_end");
  expect_tagged<TurnDiffEvent>("turn_diff");
  expect_tagged<ExecApprovalRequestEvent>("exec_approval_request");
  expect_tagged<ApplyPatchApprovalRequestEvent>("apply_patch_approval_request");
  expect_tagged<ElicitationRequestEvent>("elicitation_request");
  expect_tagged<WebSearchBeginEvent>("web_search_begin");
  expect_tagged<WebSearchEndEvent>("web_search_end");
  expect_tagged<ViewImageToolCallEvent>("view_image_tool_call");
  expect_tagged<McpToolCallBeginEvent>("mcp_tool_call_begin");
  expect_tagged<McpToolCallProgressEvent>("mcp_tool_call_progress");
  expect_tagged<McpToolCallEndEvent>("mcp_tool_call_end");
  expect_tagged<McpListToolsResponseEvent>("mcp_list_tools_response");
  expect_tagged<McpStartupUpdateEvent>("mcp_startup_update");
  expect_tagged<McpStartupCompleteEvent>("mcp_startup_complete");
}

// Of the eight fields, the two empty optionals are left out when written, not written as null.
TEST(EventPayloads, AnUntaggedBeginEventHasSixMembers) {
  const ExecCommandBeginEvent begin{"c1", std::nullopt, "t", {"ls"}, "/w", {}, ExecCommandSource::Agent, std::nullopt};
  EXPECT_EQ(quenlor::codec::to_json_text(quenlor::codec::to_json_value(begin)),
            R"({"call_id":"c1","turn_id":"t","command":["ls"],"cwd":"/w","parsed_cmd":[],"source":"agent"})");
  // Fifty characters reach just into the second member's name, enough to show the tag followed
  // directly by call_id.
  EXPECT_EQ(quenlor::codec::to_tagged_json_text("type", ExecCommandBeginEvent::event_tag, begin).substr(0, 50),
            R"({"type":"exec_command_begin","call_id":"c1","turn_)");
  // Once set, each optional appears in its declared place: process_id between call_id and turn_id,
  // interaction_input at the end.
  ExecCommandBeginEvent both = begin;
  both.process_id = "7";
  both.interaction_input = "y";
  EXPECT_EQ(quenlor::codec::to_json_text(both),
            R"({"call_id":"c1","process_id":"7","turn_id":"t","command":["ls"],"cwd":"/w","parsed_cmd":[],"source":"agent","interaction_input":"y"})");
}

}  // namespace event_payloads_test
