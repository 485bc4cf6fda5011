#pragma once
// Cloudflare Workers AI's model-run records: a simplified chat request
// (message content is always plain text) and the reply inside its envelope.
//
// Request (written in this key order; optional keys only when present):
//   CompletionRequest  {"messages", "model", "temperature"?, "max_tokens"?, "stream"?, "tools"?}
//   Message            {"role", "content", "name"?, "tool_calls"?, "tool_call_id"?}
//   ToolCall           {"id", "type", "function"}
//   Function           {"name", "description", "parameters"}
//   Tool               {"function"}
// Reply:
//   ApiResponse        {"result": CompletionResponse, "success", "errors": [text], "messages": [text]}
//   CompletionResponse {"response", "content" (empty when absent), "model"?, "tool_calls"?,
//                       "error"?, "usage"?}
//   Usage              {"prompt_tokens", "completion_tokens", "total_tokens"}, each at most
//                      4294967295
//
// Reading ignores unknown keys, reads an optional field as absent when it is
// missing or null, and fails on a missing required key, a repeated key or a
// value of the wrong kind ("expected struct ApiResponse", "expected u32").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/json_data.h"
#include "common/codec/record.h"

namespace llm::cloudflare {

using quenlor::codec::JsonData;

enum class Role { System, User, Assistant, Tool };
constexpr auto enum_table(Role) {
  return quenlor::codec::enumeration<Role>("Role", {{Role::System, "System", "system"},
                                                   {Role::User, "User", "user"},
                                                   {Role::Assistant, "Assistant", "assistant"},
                                                   {Role::Tool, "Tool", "tool"}});
}

struct Function {
  std::string name;
  std::string description;
  JsonData parameters;
  QUENLOR_RECORD(Function, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(description, "description"),
                 QUENLOR_FIELD(parameters, "parameters"))
  bool operator==(const Function&) const = default;
};

struct ToolCall {
  std::string id;
  std::string type = "function";
  Function function;
  QUENLOR_RECORD(ToolCall, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(type, "type"), QUENLOR_FIELD(function, "function"))
  bool operator==(const ToolCall&) const = default;
};

struct Tool {
  Function function;
  QUENLOR_RECORD(Tool, QUENLOR_FIELD(function, "function"))
  bool operator==(const Tool&) const = default;
};

struct Message {
  Role role = Role::User;
  std::string content;
  std::optional<std::string> name;
  std::optional<std::vector<ToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;
  QUENLOR_RECORD(Message, QUENLOR_FIELD(role, "role"), QUENLOR_FIELD(content, "content"), QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(tool_calls, "tool_calls"), QUENLOR_FIELD(tool_call_id, "tool_call_id"))
  bool operator==(const Message&) const = default;
};

struct CompletionRequest {
  std::vector<Message> messages;
  std::string model;
  std::optional<double> temperature;
  std::optional<std::uint64_t> max_tokens;
  std::optional<bool> stream;
  std::optional<std::vector<Tool>> tools;
  QUENLOR_RECORD(CompletionRequest, QUENLOR_FIELD(messages, "messages"), QUENLOR_FIELD(model, "model"),
                 QUENLOR_FIELD(temperature, "temperature"), QUENLOR_FIELD(max_tokens, "max_tokens"),
                 QUENLOR_FIELD(stream, "stream"), QUENLOR_FIELD(tools, "tools"))
  bool operator==(const CompletionRequest&) const = default;
};

struct Usage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::uint32_t total_tokens = 0;
  QUENLOR_RECORD(Usage, QUENLOR_FIELD(prompt_tokens, "prompt_tokens"),
                 QUENLOR_FIELD(completion_tokens, "completion_tokens"), QUENLOR_FIELD(total_tokens, "total_tokens"))
  bool operator==(const Usage&) const = default;
};

struct CompletionResponse {
  std::string response;
  std::string content;
  std::optional<std::string> model;
  std::optional<std::vector<ToolCall>> tool_calls;
  std::optional<std::string> error;
  std::optional<Usage> usage;
  QUENLOR_RECORD(CompletionResponse, QUENLOR_FIELD(response, "response"),
                 QUENLOR_FIELD(content, "content").with_default(), QUENLOR_FIELD(model, "model"),
                 QUENLOR_FIELD(tool_calls, "tool_calls"), QUENLOR_FIELD(error, "error"), QUENLOR_FIELD(usage, "usage"))
  bool operator==(const CompletionResponse&) const = default;
};

struct ApiResponse {
  CompletionResponse result;
  bool success = false;
  std::vector<std::string> errors;
  std::vector<std::string> messages;
  QUENLOR_RECORD(ApiResponse, QUENLOR_FIELD(result, "result"), QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(errors, "errors"), QUENLOR_FIELD(messages, "messages"))
  bool operator==(const ApiResponse&) const = default;
};

}  // namespace llm::cloudflare
