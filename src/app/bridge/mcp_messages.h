#pragma once
// The shapes of the JSON-RPC messages the bridge relays, checked without
// rewriting them: a value that passes is sent or written in its own member
// order.
//
// A message is an object with "jsonrpc": "2.0" and one of
//   a request       "id" (a string or an integer) and "method" (a string),
//                   "params" an object when present;
//   a notification  "method" without "id", "params" an object when present;
//   a response      "id" and "result" (an object), no "method";
//   an error        "id" and "error" {"code": integer, "message": string,
//                   "data"?}, no "method" nor "result".
// The client and the server send the same four kinds, so one check serves
// both directions; what differs is only which methods each side may call,
// and the bridge leaves that to the server.
//
// Errors: none; mcp_message_problem tells what is wrong.

#include <optional>
#include <string>

#include "common/jsonrpc/jsonrpc.h"

namespace quenlor::app::bridge {

struct CompactJson;

// Nothing when `value` is one of the four kinds, else why it is not
// ("a JSON-RPC message must be an object", "\"jsonrpc\" must be \"2.0\"", ...).
std::optional<std::string> mcp_message_problem(const jsonrpc::Json& value);

// The same for a text compact_json has read (compact_json.h), looking only
// at what the rule needs; a key that stands twice at the top is a problem
// too.
std::optional<std::string> mcp_message_problem(const CompactJson& text);

}  // namespace quenlor::app::bridge
