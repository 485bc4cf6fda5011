#pragma once
// DeepSeek's chat-completions wire records: the messages of a request's
// "messages" and of a reply's choices (plain text content, never parts),
// their tool calls, and the reply records. The tool definitions and a call's
// "function" ({"name", "arguments" as a string of compact JSON text}) are
// ZazeRO's forms (zazero/records.h).
//
// Reading ignores keys a record does not know and fails on a missing
// required key, a repeated key, an unknown "role" and a value of the wrong
// kind, naming the key or the record ("struct variant Message::Assistant",
// "internally tagged enum Message", "struct ToolCall").
//
// Message, tagged by "role": "system" and "user" {"content", "name"?},
// "assistant" {"content" (a string, also when empty; null does not read),
// "name"?, "tool_calls" (written only when not empty; null reads as none)},
// "tool" {"tool_call_id", "content"}.
// ToolCall: {"id", "index", "type", "function"}, all written; "type" may be
// absent on input ("function").
// ApiResponse: a CompletionResponse {"choices"} when the body reads as one,
// else an ApiErrorResponse {"message"}, else "data did not match any variant
// of untagged enum ApiResponse".

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/codec/json_data.h"
#include "common/codec/record.h"
#include "llm/core/json_utils.h"
#include "llm/providers/zazero/records.h"

namespace llm::deepseek {

using quenlor::codec::JsonData;

struct ToolCall {
  std::string id;
  std::uint64_t index = 0;
  zazero::ToolType type = zazero::ToolType::Function;
  zazero::Function function;
  QUENLOR_RECORD(ToolCall, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(index, "index"),
                 QUENLOR_FIELD(type, "type").with_default(), QUENLOR_FIELD(function, "function"))
  bool operator==(const ToolCall&) const = default;
};

struct Message {
  struct System {
    std::string content;
    std::optional<std::string> name;
    QUENLOR_RECORD(System, QUENLOR_FIELD(content, "content"), QUENLOR_FIELD(name, "name"))
    bool operator==(const System&) const = default;
  };
  struct User {
    std::string content;
    std::optional<std::string> name;
    QUENLOR_RECORD(User, QUENLOR_FIELD(content, "content"), QUENLOR_FIELD(name, "name"))
    bool operator==(const User&) const = default;
  };
  struct Assistant {
    std::string content;
    std::optional<std::string> name;
    std::vector<ToolCall> tool_calls;
    QUENLOR_RECORD(Assistant, QUENLOR_FIELD(content, "content"), QUENLOR_FIELD(name, "name"),
                   QUENLOR_FIELD(tool_calls, "tool_calls").omitted_when_empty().read_with(&read_null_or_vec<ToolCall>))
    bool operator==(const Assistant&) const = default;
  };
  struct ToolResult {
    std::string tool_call_id;
    std::string content;
    QUENLOR_RECORD(ToolResult, QUENLOR_FIELD(tool_call_id, "tool_call_id"), QUENLOR_FIELD(content, "content"))
    bool operator==(const ToolResult&) const = default;
  };
  std::variant<System, User, Assistant, ToolResult> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("Message", "role", {"system", "user", "assistant", "tool"})
          .with_struct_variants();
  bool operator==(const Message&) const = default;
};

struct Choice {
  std::uint64_t index = 0;
  Message message;
  std::optional<JsonData> logprobs;
  std::string finish_reason;
  QUENLOR_RECORD(Choice, QUENLOR_FIELD(index, "index"), QUENLOR_FIELD(message, "message"),
                 QUENLOR_FIELD(logprobs, "logprobs"), QUENLOR_FIELD(finish_reason, "finish_reason"))
  bool operator==(const Choice&) const = default;
};

struct CompletionResponse {
  std::vector<Choice> choices;
  QUENLOR_RECORD(CompletionResponse, QUENLOR_FIELD(choices, "choices"))
  bool operator==(const CompletionResponse&) const = default;
};

// DeepSeek's error record is ZazeRO's {"message"}.
using ApiErrorResponse = zazero::ApiErrorResponse;

struct ApiResponse {
  std::variant<CompletionResponse, ApiErrorResponse> value;
  static constexpr auto union_table = quenlor::codec::untagged("ApiResponse", {"Ok", "Err"});
};

}  // namespace llm::deepseek
