#pragma once
// ResponseItem: one item of a conversation with the model, in the one
// record form every model request, recording line and stored session uses:
// a flat object whose "type" names the kind, written first.
//
//   "message"                 role, content parts
//   "reasoning"               summary parts, raw reasoning parts, opaque state
//   "local_shell_call"        a call of the model's built-in shell
//   "function_call"           a function tool's name, arguments (JSON text,
//                             never parsed here) and call id
//   "function_call_output"    the payload returned for a call
//   "custom_tool_call"        a custom tool's name and free-text input
//   "custom_tool_call_output" its text output
//   "web_search_call"         a search the model carried out
//   "ghost_snapshot"          a git snapshot kept for undo
//   "compaction"              opaque compacted history ("compaction_summary"
//                             reads as it too, and is never written)
//   "other"                   every other tag, "Message" (case counts)
//                             included; its content is dropped
//
// Reading: members in any order, unknown keys skipped, a repeated key fails,
// the first missing required field (in declaration order) is reported, null
// counts as absent for optional fields. A tag that is not text fails from
// every source ("invalid type: integer `1`, expected variant identifier").
// The positional form is the tag then the kind's fields; which trailing
// fields may be left off is set per field ("may be left off" is not
// "optional": a reasoning item's encrypted content may be absent, but not
// left off an array).
//
// Writing: "id" is never written, whatever it holds; a local shell call's
// call_id and a reasoning item's encrypted content are written as null when
// absent; a custom tool call's and a web search's status and a function
// call's extra are left out when absent; a reasoning item's content is left
// out when it holds no "reasoning_text" part (an empty list included) and
// written as null when absent.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/codec/json_data.h"
#include "ordano/records/content_items.h"
#include "ordano/records/function_call_output.h"
#include "ordano/records/ghost_commit.h"
#include "ordano/records/local_shell.h"
#include "ordano/records/reasoning_parts.h"
#include "ordano/records/record_rules.h"
#include "ordano/records/web_search_action.h"

namespace ordano {

// True when a reasoning item's content is left out of a write (true means
// leave out): the list is present and none of its parts is reasoning text.
bool should_serialize_reasoning_content(const std::optional<std::vector<ReasoningItemContent>>& content);

struct ResponseItem {
  struct Message {
    std::optional<std::string> id;
    std::string role;
    std::vector<ContentItem> content;

    QUENLOR_RECORD(Message,
                   QUENLOR_FIELD(id, "id").never_written(),
                   QUENLOR_FIELD(role, "role"),
                   QUENLOR_FIELD(content, "content"))
    bool operator==(const Message&) const = default;
  };
  struct Reasoning {
    std::string id;  // the empty text when none was given; null is refused
    std::vector<ReasoningItemReasoningSummary> summary;
    std::optional<std::vector<ReasoningItemContent>> content;
    std::optional<std::string> encrypted_content;  // kept byte for byte, never decoded

    QUENLOR_RECORD(Reasoning,
                   QUENLOR_FIELD(id, "id").with_default().never_written(),
                   QUENLOR_FIELD(summary, "summary"),
                   QUENLOR_FIELD(content, "content").null_when_absent().skipped_when(&should_serialize_reasoning_content),
                   QUENLOR_FIELD(encrypted_content, "encrypted_content").null_when_absent().required_in_sequence())
    bool operator==(const Reasoning&) const = default;
  };
  struct LocalShellCall {
    std::optional<std::string> id;
    std::optional<std::string> call_id;  // without one the agent goes by the id
    LocalShellStatus status = LocalShellStatus::Completed;
    LocalShellAction action;

    QUENLOR_RECORD(LocalShellCall,
                   QUENLOR_FIELD(id, "id").never_written(),
                   QUENLOR_FIELD(call_id, "call_id").null_when_absent().required_in_sequence(),
                   QUENLOR_FIELD(status, "status"),
                   QUENLOR_FIELD(action, "action"))
    bool operator==(const LocalShellCall&) const = default;
  };
  struct FunctionCall {
    std::optional<std::string> id;
    std::string name;
    std::string arguments;  // JSON text as the model wrote it, spaces and key order kept
    std::string call_id;
    // Any JSON value, carried for the Chat Completions form; a present
    // JSON null is written as null.
    std::optional<quenlor::codec::JsonData> extra;

    QUENLOR_RECORD(FunctionCall,
                   QUENLOR_FIELD(id, "id").never_written(),
                   QUENLOR_FIELD(name, "name"),
                   QUENLOR_FIELD(arguments, "arguments"),
                   QUENLOR_FIELD(call_id, "call_id"),
                   QUENLOR_FIELD(extra, "extra"))
    bool operator==(const FunctionCall&) const = default;
  };
  struct FunctionCallOutput {
    std::string call_id;
    FunctionCallOutputPayload output;

    QUENLOR_RECORD(FunctionCallOutput, QUENLOR_FIELD(call_id, "call_id"), QUENLOR_FIELD(output, "output"))
    bool operator==(const FunctionCallOutput&) const = default;
  };
  struct CustomToolCall {
    std::optional<std::string> id;
    std::optional<std::string> status;  // free text, kept as it came
    std::string call_id;
    std::string name;
    std::string input;

    QUENLOR_RECORD(CustomToolCall,
                   QUENLOR_FIELD(id, "id").never_written(),
                   QUENLOR_FIELD(status, "status"),
                   QUENLOR_FIELD(call_id, "call_id"),
                   QUENLOR_FIELD(name, "name"),
                   QUENLOR_FIELD(input, "input"))
    bool operator==(const CustomToolCall&) const = default;
  };
  struct CustomToolCallOutput {
    std::string call_id;
    std::string output;  // plain text, never a payload with parts

    QUENLOR_RECORD(CustomToolCallOutput, QUENLOR_FIELD(call_id, "call_id"), QUENLOR_FIELD(output, "output"))
    bool operator==(const CustomToolCallOutput&) const = default;
  };
  struct WebSearchCall {
    std::optional<std::string> id;
    std::optional<std::string> status;  // free text, kept as it came
    WebSearchAction action;

    QUENLOR_RECORD(WebSearchCall,
                   QUENLOR_FIELD(id, "id").never_written(),
                   QUENLOR_FIELD(status, "status"),
                   QUENLOR_FIELD(action, "action"))
    bool operator==(const WebSearchCall&) const = default;
  };
  struct GhostSnapshot {
    GhostCommit ghost_commit;

    QUENLOR_RECORD(GhostSnapshot, QUENLOR_FIELD(ghost_commit, "ghost_commit"))
    bool operator==(const GhostSnapshot&) const = default;
  };
  struct Compaction {
    std::string encrypted_content;  // opaque, kept byte for byte

    QUENLOR_RECORD(Compaction, QUENLOR_FIELD(encrypted_content, "encrypted_content"))
    bool operator==(const Compaction&) const = default;
  };
  struct Other {
    QUENLOR_RECORD(Other)
    bool operator==(const Other&) const = default;
  };

  std::variant<Message, Reasoning, LocalShellCall, FunctionCall, FunctionCallOutput, CustomToolCall,
               CustomToolCallOutput, WebSearchCall, GhostSnapshot, Compaction, Other>
      value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("ResponseItem", "type",
                                        {"message", "reasoning", "local_shell_call", "function_call",
                                         "function_call_output", "custom_tool_call", "custom_tool_call_output",
                                         "web_search_call", "ghost_snapshot", "compaction", "other"})
          .with_struct_variants()
          .with_catch_all("other")
          .catch_all_holds_no_elements()
          .tag_alias("compaction_summary", "compaction");
  bool operator==(const ResponseItem&) const = default;
};

}  // namespace ordano
