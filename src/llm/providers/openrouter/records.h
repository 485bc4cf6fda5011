#pragma once
// OpenRouter's request body and reply records. Requests are written in ZazeRO's message forms
// (zazero/records.h) and a choice's message is ZazeRO's Message; the reply
// around it is OpenRouter's own.
//
//   CompletionResponse  {"id", "object", "created", "model", "choices" (may be
//                       empty), "system_fingerprint"?, "usage"?}
//   Choice              {"index", "native_finish_reason"?, "message", "finish_reason"?}
//   Usage               {"prompt_tokens", "completion_tokens", "total_tokens"}
//   ApiResponse         a CompletionResponse when the body reads as one, else
//                       ZazeRO's ApiErrorResponse {"message"}, else "data did
//                       not match any variant of untagged enum ApiResponse"
//
// Read only (written for diagnostics). Unknown keys are ignored, an
// optional field may be absent or null, a repeated key fails.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/codec/record.h"
#include "llm/providers/zazero/records.h"

namespace llm::openrouter {

struct Usage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_tokens = 0;
  QUENLOR_RECORD(Usage, QUENLOR_FIELD(prompt_tokens, "prompt_tokens"),
                 QUENLOR_FIELD(completion_tokens, "completion_tokens"), QUENLOR_FIELD(total_tokens, "total_tokens"))
  // "Prompt tokens: 12 Total tokens: 40"
  std::string display() const;
  bool operator==(const Usage&) const = default;
};

struct Choice {
  std::uint64_t index = 0;
  std::optional<std::string> native_finish_reason;
  zazero::Message message;
  std::optional<std::string> finish_reason;
  QUENLOR_RECORD(Choice, QUENLOR_FIELD(index, "index"), QUENLOR_FIELD(native_finish_reason, "native_finish_reason"),
                 QUENLOR_FIELD(message, "message"), QUENLOR_FIELD(finish_reason, "finish_reason"))
  bool operator==(const Choice&) const = default;
};

struct CompletionResponse {
  std::string id;
  std::string object;
  std::uint64_t created = 0;
  std::string model;
  std::vector<Choice> choices;
  std::optional<std::string> system_fingerprint;
  std::optional<Usage> usage;
  QUENLOR_RECORD(CompletionResponse, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(object, "object"),
                 QUENLOR_FIELD(created, "created"), QUENLOR_FIELD(model, "model"), QUENLOR_FIELD(choices, "choices"),
                 QUENLOR_FIELD(system_fingerprint, "system_fingerprint"), QUENLOR_FIELD(usage, "usage"))
  bool operator==(const CompletionResponse&) const = default;
};

// A request body's own keys, in the order they are written (the caller's
// additional parameters are merged in after): "model", "messages" (ZazeRO's),
// "temperature" (null when unset), "tools" (null without tools),
// "parallel_tool_calls": true, "usage": {"include": true}.
struct UsageRequest {
  bool include = true;
  QUENLOR_RECORD(UsageRequest, QUENLOR_FIELD(include, "include"))
};

struct RequestBody {
  std::string model;
  std::vector<zazero::Message> messages;
  std::optional<double> temperature;
  std::optional<std::vector<zazero::ToolDefinition>> tools;
  bool parallel_tool_calls = true;
  UsageRequest usage;
  QUENLOR_RECORD(RequestBody, QUENLOR_FIELD(model, "model"), QUENLOR_FIELD(messages, "messages"),
                 QUENLOR_FIELD(temperature, "temperature").null_when_absent(),
                 QUENLOR_FIELD(tools, "tools").null_when_absent(),
                 QUENLOR_FIELD(parallel_tool_calls, "parallel_tool_calls"), QUENLOR_FIELD(usage, "usage"))
};

struct ApiResponse {
  std::variant<CompletionResponse, zazero::ApiErrorResponse> value;
  static constexpr auto union_table = quenlor::codec::untagged("ApiResponse", {"Ok", "Err"});
};

}  // namespace llm::openrouter
