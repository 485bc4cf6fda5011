#pragma once
// EventMsg: everything the agent reports about a conversation, a closed set
// of 54 kinds. An event is one object whose "type" (the kind's tag) comes
// first, followed by its payload's own members at the same level:
//   {"type":"warning","message":"m"}
// The kinds without data ("skills_update_available", "shutdown_complete")
// and "context_compacted" are written as "type" alone.
//
// Reading: "type" may stand anywhere among the members; the positional
// form is the tag followed by the payload's fields. A tag is one of the 54
// texts exactly, or (JSON only) its index 0-53; a BSON integer is never a
// tag ("invalid type: integer `1`, expected variant identifier"). The two
// kinds without data pass over whatever else they hold; "context_compacted"
// refuses anything beside its tag ("invalid type: map, expected unit struct
// ContextCompactedEvent"). A payload failure fails the whole event.
//
// Each payload keeps its own untagged form (to_json_value of the payload),
// the one the web view is sent.
//
// SessionConfiguredEvent, the first event of every conversation, holds the
// events of the history it starts from ("initial_messages", left out when
// absent, [] when the history has none).
//
// Errors: quenlor::codec::CodecError (see ordano/records/record_rules.h).
// A BSON write fails for an unsigned value above 2^63 - 1, every write for
// a path that is not UTF-8. Older forms and the collections never fail.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/codec/path_codec.h"
#include "ordano/records/approval_events.h"
#include "ordano/records/conversation_events.h"
#include "ordano/records/conversation_id.h"
#include "ordano/records/exec_events.h"
#include "ordano/records/history_prompts.h"
#include "ordano/records/item_events.h"
#include "ordano/records/mcp_events.h"
#include "ordano/records/patch_events.h"
#include "ordano/records/plan.h"
#include "ordano/records/policies.h"
#include "ordano/records/reasoning_effort.h"
#include "ordano/records/record_rules.h"
#include "ordano/records/review.h"
#include "ordano/records/skills.h"
#include "ordano/records/usage.h"
#include "ordano/records/web_events.h"

namespace ordano {

struct EventMsg;

struct SessionConfiguredEvent {
  static constexpr std::string_view event_tag = "session_configured";
  ConversationId session_id;
  std::string model;
  std::string model_provider_id;
  AskForApproval approval_policy = AskForApproval::OnRequest;
  SandboxPolicy sandbox_policy;
  std::filesystem::path cwd;
  std::optional<ReasoningEffort> reasoning_effort;
  std::uint64_t history_log_id = 0;
  std::uint64_t history_entry_count = 0;
  std::optional<std::vector<EventMsg>> initial_messages;
  std::filesystem::path rollout_path;

  QUENLOR_RECORD(SessionConfiguredEvent,
                 QUENLOR_FIELD(session_id, "session_id"),
                 QUENLOR_FIELD(model, "model"),
                 QUENLOR_FIELD(model_provider_id, "model_provider_id"),
                 QUENLOR_FIELD(approval_policy, "approval_policy"),
                 QUENLOR_FIELD(sandbox_policy, "sandbox_policy"),
                 QUENLOR_FIELD(cwd, "cwd"),
                 QUENLOR_FIELD(reasoning_effort, "reasoning_effort"),
                 QUENLOR_FIELD(history_log_id, "history_log_id"),
                 QUENLOR_FIELD(history_entry_count, "history_entry_count"),
                 QUENLOR_FIELD(initial_messages, "initial_messages"),
                 QUENLOR_FIELD(rollout_path, "rollout_path"))
  bool operator==(const SessionConfiguredEvent& other) const;
};

// The two kinds that carry no payload.
struct SkillsUpdateAvailable {
  QUENLOR_RECORD(SkillsUpdateAvailable)
  bool operator==(const SkillsUpdateAvailable&) const = default;
};
struct ShutdownComplete {
  QUENLOR_RECORD(ShutdownComplete)
  bool operator==(const ShutdownComplete&) const = default;
};

inline constexpr std::size_t kEventKindCount = 54;

// The tags in kind order: the order is the index a JSON tag may give.
inline constexpr std::string_view kEventTags[kEventKindCount] = {
    "error", "warning", "context_compacted", "task_started", "task_complete", "token_count", "agent_message",
    "user_message", "agent_message_delta", "agent_reasoning", "agent_reasoning_delta", "agent_reasoning_raw_content",
    "agent_reasoning_raw_content_delta", "agent_reasoning_section_break", "session_configured", "mcp_startup_update",
    "mcp_startup_complete", "mcp_tool_call_begin", "mcp_tool_call_progress", "mcp_tool_call_end",
    "web_search_begin", "web_search_end", "exec_command_begin", "exec_command_output_delta",
    "terminal_interaction", "exec_command_end", "view_image_tool_call", "exec_approval_request",
    "elicitation_request", "apply_patch_approval_request", "deprecation_notice", "background_event",
    "undo_started", "undo_completed", "stream_error", "patch_apply_begin", "patch_apply_end", "turn_diff",
    "get_history_entry_response", "mcp_list_tools_response", "list_custom_prompts_response",
    "list_skills_response", "skills_update_available", "plan_update", "turn_aborted", "shutdown_complete",
    "entered_review_mode", "exited_review_mode", "raw_response_item", "item_started", "item_completed",
    "agent_message_content_delta", "reasoning_content_delta", "reasoning_raw_content_delta"};

// The kinds' names, for diagnostics.
inline constexpr std::string_view kEventKindNames[kEventKindCount] = {
    "Error", "Warning", "ContextCompacted", "TaskStarted", "TaskComplete", "TokenCount", "AgentMessage",
    "UserMessage", "AgentMessageDelta", "AgentReasoning", "AgentReasoningDelta", "AgentReasoningRawContent",
    "AgentReasoningRawContentDelta", "AgentReasoningSectionBreak", "SessionConfigured", "McpStartupUpdate",
    "McpStartupComplete", "McpToolCallBegin", "McpToolCallProgress", "McpToolCallEnd", "WebSearchBegin",
    "WebSearchEnd", "ExecCommandBegin", "ExecCommandOutputDelta", "TerminalInteraction", "ExecCommandEnd",
    "ViewImageToolCall", "ExecApprovalRequest", "ElicitationRequest", "ApplyPatchApprovalRequest",
    "DeprecationNotice", "BackgroundEvent", "UndoStarted", "UndoCompleted", "StreamError", "PatchApplyBegin",
    "PatchApplyEnd", "TurnDiff", "GetHistoryEntryResponse", "McpListToolsResponse", "ListCustomPromptsResponse",
    "ListSkillsResponse", "SkillsUpdateAvailable", "PlanUpdate", "TurnAborted", "ShutdownComplete",
    "EnteredReviewMode", "ExitedReviewMode", "RawResponseItem", "ItemStarted", "ItemCompleted",
    "AgentMessageContentDelta", "ReasoningContentDelta", "ReasoningRawContentDelta"};

constexpr auto make_event_table() {
  auto table = quenlor::codec::internally_tagged("EventMsg", "type", kEventTags)
                   .with_index_tags()
                   .unit_variant("skills_update_available")
                   .unit_variant("shutdown_complete")
                   .unit_struct_variant("context_compacted");
  for (std::size_t i = 0; i < kEventKindCount; ++i) table.newtype_names[i] = kEventKindNames[i];
  return table;
}

struct EventMsg {
  std::variant<ErrorEvent, WarningEvent, ContextCompactedEvent, TaskStartedEvent, TaskCompleteEvent,
               TokenCountEvent, AgentMessageEvent, UserMessageEvent, AgentMessageDeltaEvent, AgentReasoningEvent,
               AgentReasoningDeltaEvent, AgentReasoningRawContentEvent, AgentReasoningRawContentDeltaEvent,
               AgentReasoningSectionBreakEvent, SessionConfiguredEvent, McpStartupUpdateEvent,
               McpStartupCompleteEvent, McpToolCallBeginEvent, McpToolCallProgressEvent, McpToolCallEndEvent,
               WebSearchBeginEvent, WebSearchEndEvent, ExecCommandBeginEvent, ExecCommandOutputDeltaEvent,
               TerminalInteractionEvent, ExecCommandEndEvent, ViewImageToolCallEvent, ExecApprovalRequestEvent,
               ElicitationRequestEvent, ApplyPatchApprovalRequestEvent, DeprecationNoticeEvent,
               BackgroundEventEvent, UndoStartedEvent, UndoCompletedEvent, StreamErrorEvent, PatchApplyBeginEvent,
               PatchApplyEndEvent, TurnDiffEvent, GetHistoryEntryResponseEvent, McpListToolsResponseEvent,
               ListCustomPromptsResponseEvent, ListSkillsResponseEvent, SkillsUpdateAvailable, UpdatePlanArgs,
               TurnAbortedEvent, ShutdownComplete, ReviewRequest, ExitedReviewModeEvent, RawResponseItemEvent,
               ItemStartedEvent, ItemCompletedEvent, AgentMessageContentDeltaEvent, ReasoningContentDeltaEvent,
               ReasoningRawContentDeltaEvent>
      value;
  static constexpr auto union_table = make_event_table();
  bool operator==(const EventMsg&) const = default;

  std::string_view tag() const noexcept { return kEventTags[value.index()]; }
};

// One event as it leaves a conversation: the id of the submission whose
// handling produced it, and the event. Written as the driver's output line
// {"id":"<submission id>","msg":<the tagged event>}.
struct Event {
  std::string id;
  EventMsg msg;
  QUENLOR_RECORD(Event, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(msg, "msg"))
  bool operator==(const Event&) const = default;
};

// The older events that stand for an event, in order: an "item_completed"
// gives its item's; the three content deltas give "agent_message_delta",
// "agent_reasoning_delta" and "agent_reasoning_raw_content_delta" (the last
// whatever the flag); every other kind none.
std::vector<EventMsg> as_legacy_events(const EventMsg& event, bool show_raw_agent_reasoning);
// A user message item: one "user_message"; an agent message: one
// "agent_message" per text part; reasoning: one "agent_reasoning" per
// summary text, then, only with the flag, one "agent_reasoning_raw_content"
// per raw text; a web search: one "web_search_end".
std::vector<EventMsg> as_legacy_events(const TurnItem& item, bool show_raw_agent_reasoning);
std::vector<EventMsg> as_legacy_events(const AgentMessageItem& item);
std::vector<EventMsg> as_legacy_events(const ReasoningItem& item, bool show_raw_agent_reasoning);
// The item's message, its image URLs (always present, perhaps empty) and
// the metadata of its text parts merged field by field, the first part that
// has a field giving it (absent when no text part has metadata).
UserMessageEvent as_legacy_event(const UserMessageItem& item);

}  // namespace ordano

namespace quenlor::codec {

// The event set's codec is instantiated once, in event_msg.cpp; records
// that hold events reach it through these.
template <>
struct ValueCodec<ordano::EventMsg> {
  static void write(JsonTextWriter& w, const ordano::EventMsg& event);
  static void write(EventSink& w, const ordano::EventMsg& event);
  static void read(Content& c, ordano::EventMsg& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const ordano::EventMsg& event);
};

}  // namespace quenlor::codec
