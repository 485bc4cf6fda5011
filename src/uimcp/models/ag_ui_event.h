#pragma once
// AgUiEvent: one interface event of the AG-UI event protocol, what the
// UI-control server passes to the web view about an agent's progress (runs,
// streamed text messages, tool calls, agent state). Tagged by the key "type"
// with the variant's tag; every variant ends with an optional "timestamp".
//
//   AgUiEvent event = read_ag_ui_event(std::move(json));     // throws CodecError
//   std::string text = ag_ui_event_json(event);              // {"type":"RUN_STARTED",...}
//   std::string line = quenlor::codec::debug_text(event);    // RunStarted { thread_id: "t", ... }
//
// Reading: the tag is matched byte for byte (a lower-case tag is an unknown
// variant); keys of other variants and other protocols (the protocol's own
// camelCase threadId) are skipped unread, so an event in camelCase fails
// with the missing field of its snake_case key; a null optional is absent.
// The array form is the tag followed by every field, optional ones too.
// Writing: compact, "type" first, then the fields in their order; an absent
// timestamp or result is left out, a result that is JSON null is written.
//
// Errors: the readers throw quenlor::codec::CodecError with the reader's text,
// e.g. "missing field `thread_id`", "invalid length 2, expected struct variant
// AgUiEvent::RunStarted with 3 elements", "unknown variant `run_started`,
// expected one of `RUN_STARTED`, ...".

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace quenlor::uimcp {

using codec::JsonValue;

struct RunStarted {
  std::string thread_id;
  std::string run_id;
  std::optional<std::string> timestamp;
  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(RunStarted, QUENLOR_FIELD(thread_id, "thread_id"), QUENLOR_FIELD(run_id, "run_id"),
                 QUENLOR_FIELD(timestamp, "timestamp"))
  bool operator==(const RunStarted&) const = default;
};

struct RunFinished {
  std::string thread_id;
  std::string run_id;
  std::optional<std::string> timestamp;
  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(RunFinished, QUENLOR_FIELD(thread_id, "thread_id"), QUENLOR_FIELD(run_id, "run_id"),
                 QUENLOR_FIELD(timestamp, "timestamp"))
  bool operator==(const RunFinished&) const = default;
};

struct TextMessageStart {
  std::string message_id;
  std::string role;
  std::optional<std::string> timestamp;
  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(TextMessageStart, QUENLOR_FIELD(message_id, "message_id"), QUENLOR_FIELD(role, "role"),
                 QUENLOR_FIELD(timestamp, "timestamp"))
  bool operator==(const TextMessageStart&) const = default;
};

struct TextMessageContent {
  std::string message_id;
  std::string delta;
  std::optional<std::string> timestamp;
  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(TextMessageContent, QUENLOR_FIELD(message_id, "message_id"), QUENLOR_FIELD(delta, "delta"),
                 QUENLOR_FIELD(timestamp, "timestamp"))
  bool operator==(const TextMessageContent&) const = default;
};

struct TextMessageEnd {
  std::string message_id;
  std::optional<std::string> timestamp;
  static constexpr std::size_t positional_minimum = 2;
  QUENLOR_RECORD(TextMessageEnd, QUENLOR_FIELD(message_id, "message_id"), QUENLOR_FIELD(timestamp, "timestamp"))
  bool operator==(const TextMessageEnd&) const = default;
};

struct ToolCallStart {
  std::string tool_call_id;
  std::string name;
  std::optional<std::string> timestamp;
  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(ToolCallStart, QUENLOR_FIELD(tool_call_id, "tool_call_id"), QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(timestamp, "timestamp"))
  bool operator==(const ToolCallStart&) const = default;
};

struct ToolCallArgs {
  std::string tool_call_id;
  std::string args;  // the arguments as JSON text
  std::optional<std::string> timestamp;
  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(ToolCallArgs, QUENLOR_FIELD(tool_call_id, "tool_call_id"), QUENLOR_FIELD(args, "args"),
                 QUENLOR_FIELD(timestamp, "timestamp"))
  bool operator==(const ToolCallArgs&) const = default;
};

struct ToolCallEnd {
  std::string tool_call_id;
  // Read as absent when null; the server's own events carry the web view's
  // result, null included.
  std::optional<JsonValue> result;
  std::optional<std::string> timestamp;
  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(ToolCallEnd, QUENLOR_FIELD(tool_call_id, "tool_call_id"), QUENLOR_FIELD(result, "result"),
                 QUENLOR_FIELD(timestamp, "timestamp"))
  bool operator==(const ToolCallEnd&) const = default;
};

struct StateDelta {
  JsonValue delta;
  std::optional<std::string> timestamp;
  static constexpr std::size_t positional_minimum = 2;
  QUENLOR_RECORD(StateDelta, QUENLOR_FIELD(delta, "delta"), QUENLOR_FIELD(timestamp, "timestamp"))
  bool operator==(const StateDelta&) const = default;
};

struct StateSnapshot {
  JsonValue state;
  std::optional<std::string> timestamp;
  static constexpr std::size_t positional_minimum = 2;
  QUENLOR_RECORD(StateSnapshot, QUENLOR_FIELD(state, "state"), QUENLOR_FIELD(timestamp, "timestamp"))
  bool operator==(const StateSnapshot&) const = default;
};

struct AgUiEvent {
  std::variant<RunStarted, RunFinished, TextMessageStart, TextMessageContent, TextMessageEnd, ToolCallStart,
               ToolCallArgs, ToolCallEnd, StateDelta, StateSnapshot>
      value;
  static constexpr auto union_table =
      codec::internally_tagged("AgUiEvent", "type",
                               {"RUN_STARTED", "RUN_FINISHED", "TEXT_MESSAGE_START", "TEXT_MESSAGE_CONTENT",
                                "TEXT_MESSAGE_END", "TOOL_CALL_START", "TOOL_CALL_ARGS", "TOOL_CALL_END",
                                "STATE_DELTA", "STATE_SNAPSHOT"})
          .with_struct_variants();
  bool operator==(const AgUiEvent&) const = default;
};

// The event's compact JSON text (the payload of "ag-ui-event").
std::string ag_ui_event_json(const AgUiEvent& event);

// Reads an event from a JSON value (consumed). Throws CodecError.
AgUiEvent read_ag_ui_event(JsonValue&& value);

}  // namespace quenlor::uimcp
