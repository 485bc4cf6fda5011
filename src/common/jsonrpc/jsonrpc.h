#pragma once
// JSON-RPC 2.0 messages, as every server and client of the system speaks them
// (the formula tool server, the UI-control server, the agent's MCP client).
//
//   Json request = jsonrpc::parse_message(line);          // throws MessageParseError
//   if (jsonrpc::is_notification(request)) ...             // "id" absent or null
//   return jsonrpc::success_reply(request["id"], result);  // {"jsonrpc":"2.0","id":..,"result":..}
//   return jsonrpc::error_reply(id, jsonrpc::kMethodNotFound, "Method not found: x");
//   std::string line = jsonrpc::to_line(reply);           // compact, one line, never throws
//
// Values are nlohmann::ordered_json: members keep the order in which they
// were read or written, so replies show their members in the order the
// protocol lists them.
//
// Reading is strict and bounded: exactly one JSON value per text (a second
// value after it fails), strings must be valid UTF-8, nesting deeper than the
// record codec's kMaxJsonDepth fails, and a repeated key keeps its first
// place with its last value. Writing never fails: text that is not valid
// UTF-8 is written with U+FFFD in place of each bad byte, and a number that
// is not finite is written as null.
//
// Errors: parse_message throws MessageParseError (its what() is the reader's
// message with the place, e.g. "trailing characters at line 1 column 9");
// nothing else here throws except std::bad_alloc.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quenlor::jsonrpc {

using Json = nlohmann::ordered_json;

// Error codes of JSON-RPC 2.0; servers add their own in -32000 to -32099.
inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kInternalError = -32603;

class MessageParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses one message (a whole line, whitespace around the value allowed).
Json parse_message(std::string_view text);

// "id" absent or null. Ids such as 0, false or "" are real ids. A value that
// is not an object counts as no notification.
bool is_notification(const Json& message);

// The message's "id", or null when it has none (or is no object).
Json id_of(const Json& message);

// The message's "method" when it is a string, else nothing.
std::optional<std::string> method_of(const Json& message);

// {"jsonrpc":"2.0","id":id,"result":result}
Json success_reply(Json id, Json result);

// {"jsonrpc":"2.0","id":id,"error":{"code":code,"message":message}}
Json error_reply(Json id, std::int64_t code, std::string_view message);

// Nothing when `id` is absent or null (a notification gets no error reply),
// else error_reply with the id.
std::optional<Json> error_reply_unless_notification(const Json* id, std::int64_t code, std::string_view message);

// {"jsonrpc":"2.0","method":method,"params":params}
Json notification(std::string_view method, Json params);

// Whether a reply carries an "error" member.
bool is_error_reply(const Json& reply);

// Compact one-line text (no line break can occur inside it).
std::string to_line(const Json& value);

// Text with a two-space indent.
std::string to_pretty_text(const Json& value);

}  // namespace quenlor::jsonrpc
