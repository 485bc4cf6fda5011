/*
 * Decides whether a rollout item is stored, by the kind its variant holds and not by its contents.
 * The event names become a table of flags at compile time, so checking an event at run time is one
 * array lookup.
 */
#include "ordano/rollout/policy.h"

#include <algorithm>
#include <array>

namespace ordano {

namespace {

// Matched by exact text against kEventTags; a name that equals none of them still compiles and
// sets no flag.
constexpr std::array<std::string_view, 23> kRecordedEventTags = {
    "context_compacted",   "token_count",         "agent_message",         "user_message",
    "agent_reasoning",     "agent_reasoning_raw_content", "mcp_tool_call_begin", "mcp_tool_call_progress",
    "mcp_tool_call_end",   "exec_command_begin",  "exec_command_output_delta", "exec_command_end",
    "exec_approval_request", "apply_patch_approval_request", "background_event", "undo_completed",
    "stream_error",        "patch_apply_begin",   "patch_apply_end",       "turn_diff",
    "turn_aborted",        "entered_review_mode", "exited_review_mode"};

// One flag per event kind, in kind order.
constexpr std::array<bool, kEventKindCount> recorded_event_kinds() {
  std::array<bool, kEventKindCount> flags{};
  for (std::size_t i = 0; i < kEventKindCount; ++i) {
    for (const auto tag : kRecordedEventTags) {
      if (kEventTags[i] == tag) flags[i] = true;
    }
  }
  return flags;
}

constexpr auto kRecordedEventKinds = recorded_event_kinds();

}  // namespace

// The variant's index picks the flag, so its alternatives must stand in the order of kEventTags.
bool should_persist_event_msg(const EventMsg& event) noexcept { return kRecordedEventKinds[event.value.index()]; }

bool is_persisted_response_item(const ResponseItem& item) noexcept {
  return !std::holds_alternative<ResponseItem::Other>(item.value);
}

bool is_recorded_item(const RolloutItem& item) noexcept {
  if (const auto* response = std::get_if<ResponseItem>(&item.value)) return is_persisted_response_item(*response);
  if (const auto* event = std::get_if<EventMsg>(&item.value)) return should_persist_event_msg(*event);
  // A new alternative of RolloutItem lands here and is recorded unless a test is added above.
  return true;
}

}  // namespace ordano
