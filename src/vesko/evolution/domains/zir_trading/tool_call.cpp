/*
 * Wraps a tool call in a JSON-RPC envelope and unwraps the reply. The result is JSON carried as
 * text inside JSON, so reading a reply takes a walk down to that text and then a second parse.
 */
#include "vesko/evolution/domains/zir_trading/tool_call.h"

#include "common/codec/codec_error.h"
#include "common/codec/json_text_writer.h"
#include "common/codec/record.h"

namespace vesko::evolution::domains::zir_trading {

JsonValue tool_request(std::uint64_t id, std::string_view tool, JsonValue arguments) {
  JsonValue params = JsonValue::object();
  params["name"] = tool;
  params["arguments"] = std::move(arguments);
  JsonValue request = JsonValue::object();
  request["jsonrpc"] = "2.0";
  request["id"] = id;
  request["method"] = "tools/call";
  request["params"] = std::move(params);
  return request;
}

std::string compact_json(const JsonValue& value) {
  std::string text;
  quenlor::codec::JsonTextWriter writer(text);
  writer.json_value(value);
  return text;
}

quenlor::Result<JsonValue, std::string> read_tool_response(const std::optional<JsonValue>& response) {
  if (!response) return std::string("MCP server returned no response");
  // find() on a value that is not an object finds nothing.
  if (const auto error = response->find("error"); error != response->end()) return compact_json(*error);
  constexpr std::string_view kMissing = "missing MCP tool result text";
  // Each step checks the level above before going down, so a reply of an unexpected shape ends in
  // the same text instead of an exception.
  const auto result = response->find("result");
  if (result == response->end()) return std::string(kMissing);
  const auto content = result->find("content");
  // The emptiness check has to come before front(), which is undefined on an empty array.
  if (content == result->end() || !content->is_array() || content->empty()) return std::string(kMissing);
  const JsonValue& first = content->front();
  const auto text = first.find("text");
  if (text == first.end() || !text->is_string()) return std::string(kMissing);
  try {
    // A text of {"a":1} comes back as an object with member a, not as a string.
    return quenlor::codec::read_json_text<JsonValue>(text->get_ref<const std::string&>());
  } catch (const quenlor::codec::CodecError& failure) {
    return "failed to parse tool result json: " + failure.message();
  }
}

}  // namespace vesko::evolution::domains::zir_trading
