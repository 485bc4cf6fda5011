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
// A server reads what a peer sent with parse_incoming, which also tells the
// keys that came more than once in one object (a value the peer gave twice
// must be refused, not silently taken as the last one) and the text of a
// numeric "id", which a reply echoes exactly as it was received: an id such
// as 123456789012345678901234567890 has no 64-bit form, and its double
// would not match the client's own.
//
//   Incoming in = jsonrpc::parse_incoming(line);
//   if (!in.repeated_keys.empty()) ...                    // refuse
//   std::string out = jsonrpc::to_line(reply, in.id_text); // the id as received
//
// Errors: parse_message and parse_incoming throw MessageParseError (its
// what() is the reader's message with the place, e.g. "trailing characters at
// line 1 column 9"); nothing else here throws except std::bad_alloc.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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
// The same for a peer whose messages may nest up to `max_depth` arrays and
// objects (a tool server's schemas); deeper fails with "recursion limit
// exceeded" as above.
Json parse_message(std::string_view text, int max_depth);

// How deep the arrays and objects of `text` nest, found in one pass without
// recursion (strings skipped; any text): what a message too deep to be read
// can still be told about.
std::size_t nesting_depth(std::string_view text);

// The text of the last value of the top-level object's member `key`, found
// in one pass without recursion: exact for valid JSON, some answer or none
// for other text. A reply too deep to be read still names its request so.
std::optional<std::string_view> top_level_member_text(std::string_view text, std::string_view key);

// A key that stood more than once in one object: `object` is the place of
// that object as a JSON Pointer ("" for the message itself, "/params",
// "/params/arguments/0"), `key` the key as decoded.
struct RepeatedKey {
  std::string object;
  std::string key;

  // Whether the key's object is `place` or lies inside it ("" holds all).
  bool lies_within(std::string_view place) const;

  bool operator==(const RepeatedKey&) const = default;
};

// One message as a server reads it.
struct Incoming {
  // As parse_message gives it.
  Json value;
  // Every key repeated within one object, once per object, in the order of
  // their first places; values that a later repeat replaced are not looked
  // into, so every place named is one of `value`.
  std::vector<RepeatedKey> repeated_keys;
  // The text of the message's "id" when it is a number, as it stood in the
  // line (e.g. "1e2", "-0", "123456789012345678901234567890").
  std::optional<std::string> id_text;
};

Incoming parse_incoming(std::string_view text);

// The first of `keys` that lies within `place`, or nothing.
const RepeatedKey* first_repeated_within(const std::vector<RepeatedKey>& keys, std::string_view place);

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

// The same for a reply whose request's id was numeric: when `id_text` is
// given and the reply's "id" is a number, the id is written as that text.
std::string to_line(const Json& reply, const std::optional<std::string>& id_text);

// Text with a two-space indent.
std::string to_pretty_text(const Json& value);

}  // namespace quenlor::jsonrpc
