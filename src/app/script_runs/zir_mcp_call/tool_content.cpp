// What a formula tool call reads of the tool server's answer and what it
// changes in the arguments it sends; plain JSON work, apart from the
// process so that the fuzz target reaches it alone.
#include "app/script_runs/zir_mcp_call/zir_mcp_call.h"

#include "app/shell/app_error.h"
#include "common/codec/json_lookup.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"

namespace quenlor::app {

using codec::json_member;
using codec::JsonValue;

void apply_live_tws_bridge_arguments(JsonValue& arguments, std::optional<BridgePorts> ports) {
  if (!arguments.is_object()) return;
  // The keys go before ports is looked at, so a host or port kept from an earlier run is not sent
  // when no bridge is live.
  arguments.erase("tws_host");
  arguments.erase("tws_pub_port");
  arguments.erase("tws_cmd_port");
  if (!ports) return;
  arguments["tws_host"] = "127.0.0.1";
  arguments["tws_pub_port"] = ports->first;
  arguments["tws_cmd_port"] = ports->second;
}

// Returns the JSON held in the first element whose text is not blank: [{"type":"image"},{"text":"
// "},{"text":"{\"a\":1}"}] gives {"a":1}. Later elements are not read, and a first text that does
// not parse fails the call instead of passing on to the next.
JsonValue parse_mcp_tool_content(const JsonValue& result) {
  const JsonValue* content = json_member(result, "content");
  if (content == nullptr || !content->is_array()) throw AppError("ZIR MCP response did not include text content");
  for (const JsonValue& element : *content) {
    const JsonValue* text = json_member(element, "text");
    if (text == nullptr || !text->is_string()) continue;
    const std::string_view trimmed = codec::trim_unicode_white_space(text->get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    JsonValue parsed;
    try {
      parsed = codec::read_json_text<JsonValue>(trimmed);
    } catch (const std::exception& e) {
      throw AppError(std::string("invalid ZIR MCP tool result JSON: ") + e.what());
    }
    return parsed;
  }
  throw AppError("ZIR MCP response did not include text content");
}

// The error is looked at before the result, so an answer carrying both counts as a failure. The
// error member goes into the message as JSON text, which keeps its code and data for the reader.
JsonValue interpret_zir_mcp_response(std::string_view tool, const JsonValue& response) {
  if (const JsonValue* error = json_member(response, "error")) {
    throw AppError("ZIR MCP " + std::string(tool) + " failed: " + codec::to_json_text(*error));
  }
  if (const JsonValue* result = json_member(response, "result")) return parse_mcp_tool_content(*result);
  throw AppError("ZIR MCP response missing result");
}

}  // namespace quenlor::app
