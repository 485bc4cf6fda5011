#pragma once
// The JSON-RPC side of one in-process tool call, without the server: the
// request the client hands the tool server's handler, and the reading of
// its response. The same shapes travel over zirserve's standard input and
// output, so one handler serves both paths.
//
// Texts of read_tool_response (its failures, in the order it meets them):
//   "MCP server returned no response"       the handler took the request for a notification
//   the compact JSON text of "error"        the response carries "error" (any type: an object
//                                           keeps its members' order, a string its quotes)
//   "failed to parse tool result json: " + the reader's message
//   "missing MCP tool result text"          no result, no content, an empty or non-array
//                                           content, a first element without a string "text"
// Only the first content element is read; "structuredContent" is not
// looked at. Nothing here throws but std::bad_alloc.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/codec/json_value_codec.h"
#include "common/result.h"

namespace vesko::evolution::domains::zir_trading {

using quenlor::codec::JsonValue;

// {"jsonrpc":"2.0","id":id,"method":"tools/call","params":{"name":tool,
// "arguments":arguments}}, the id an unsigned number, the arguments moved in.
JsonValue tool_request(std::uint64_t id, std::string_view tool, JsonValue arguments);

// The tool's result (the first content text read as JSON), or the failure's
// text.
quenlor::Result<JsonValue, std::string> read_tool_response(const std::optional<JsonValue>& response);

// The compact JSON text of `value`: members in their order, the project's
// float text (1.0, never 1), non-finite numbers as null.
std::string compact_json(const JsonValue& value);

}  // namespace vesko::evolution::domains::zir_trading
