/*
 * Decides whether a JSON-RPC message has a shape the bridge relays, and writes the agent session
 * into two kinds of client call. Both mcp_message_problem overloads first reduce their input to
 * the same Shape, one from a parsed value, one from a compact text with its member list, and
 * shape_problem then applies a single set of rules. stamp_agent_session is separate: it edits a
 * parsed message in place and does its own type checks, passing over whatever does not fit.
 */
#include "app/bridge/mcp_messages.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>
#include <vector>

#include "app/bridge/bridge.h"
#include "app/bridge/compact_json.h"

namespace quenlor::app::bridge {

using jsonrpc::Json;

namespace messages_detail {

// `absent` is kept apart from `null`: a message without "id" may be a notification, while "id":
// null is a wrong id.
enum class Kind { absent, object, array, string, integer, number, boolean, null };

// What the rule looks at, taken from a value or from a compact text.
struct Shape {
  bool object = false;
  // The first key found twice at the top level. Only the compact form fills it; the parsed form
  // leaves it empty.
  std::optional<std::string> repeated;
  Kind jsonrpc = Kind::absent;
  // Kept beside the kind because the rule needs the string's content as well.
  bool version_2_0 = false;
  Kind id = Kind::absent;
  Kind method = Kind::absent;
  Kind params = Kind::absent;
  Kind result = Kind::absent;
  Kind error = Kind::absent;
  // This and the next stay absent unless "error" is an object.
  Kind error_code = Kind::absent;
  Kind error_message = Kind::absent;
};

Kind kind_of(const Json& v) {
  if (v.is_object()) return Kind::object;
  if (v.is_array()) return Kind::array;
  if (v.is_string()) return Kind::string;
  // Must come before is_number, which is true for integers too and would hide them.
  if (v.is_number_integer()) return Kind::integer;
  if (v.is_number()) return Kind::number;
  if (v.is_boolean()) return Kind::boolean;
  return Kind::null;
}

Kind member_kind(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? Kind::absent : kind_of(*found);
}

Shape shape_of(const Json& value) {
  Shape shape;
  shape.object = value.is_object();
  if (!shape.object) return shape;
  shape.jsonrpc = member_kind(value, "jsonrpc");
  // The kind test comes first: get_ref throws on a value that is not a string, and the const
  // lookup needs the key to exist.
  shape.version_2_0 = shape.jsonrpc == Kind::string && value["jsonrpc"].get_ref<const std::string&>() == "2.0";
  shape.id = member_kind(value, "id");
  shape.method = member_kind(value, "method");
  shape.params = member_kind(value, "params");
  shape.result = member_kind(value, "result");
  shape.error = member_kind(value, "error");
  if (shape.error == Kind::object) {
    shape.error_code = member_kind(value["error"], "code");
    shape.error_message = member_kind(value["error"], "message");
  }
  return shape;
}

// A number as nlohmann reads it: an integer when it has no fraction or
// exponent and fits 64 bits.
Kind number_kind(std::string_view text) {
  // The spelling decides, not the value: 1.0 and 1e3 are no integers here.
  if (text.find_first_of(".eE") != std::string_view::npos) return Kind::number;
  std::int64_t s = 0;
  std::uint64_t u = 0;
  const char* end = text.data() + text.size();
  // A number too large for 64 bits is matched to its end as well, with
  // an error: it reads as a double.
  const auto fits = [end](std::from_chars_result r) { return r.ec == std::errc{} && r.ptr == end; };
  // The signed read covers negatives, the unsigned one the upper half. 9223372036854775808
  // overflows the first and fits the second, so it is an integer; 18446744073709551616 fits
  // neither and is a number.
  if (fits(std::from_chars(text.data(), end, s)) || fits(std::from_chars(text.data(), end, u))) return Kind::integer;
  return Kind::number;
}

Kind kind_of(const CompactMember& m, std::string_view text) {
  switch (m.kind) {
    case '{':
      return Kind::object;
    case '[':
      return Kind::array;
    case '"':
      return Kind::string;
    case 't':
    case 'f':
      return Kind::boolean;
    case 'n':
      return Kind::null;
    default:
      return number_kind(text.substr(m.begin, m.end - m.begin));
  }
}

std::string decoded_key(std::string_view key) {
  if (key.find('\\') == std::string_view::npos) return std::string(key);
  return Json::parse("\"" + std::string(key) + "\"").get<std::string>();
}

Shape shape_of(const CompactJson& compact) {
  Shape shape;
  shape.object = compact.kind == '{';
  std::vector<std::string> keys;
  for (const CompactMember& m : compact.members) {
    std::string key = decoded_key(m.key);
    // Compared after decoding, so two spellings of one key count as a repeat. The first repeat is
    // kept for the error text.
    if (std::find(keys.begin(), keys.end(), key) != keys.end() && !shape.repeated) shape.repeated = key;
    const Kind kind = kind_of(m, compact.text);
    const std::string_view value = std::string_view(compact.text).substr(m.begin, m.end - m.begin);
    if (key == "jsonrpc") {
      shape.jsonrpc = kind;
      // The slice of the compact text still has its quotes, so the comparison carries them.
      shape.version_2_0 = value == "\"2.0\"";
    } else if (key == "id") {
      shape.id = kind;
    } else if (key == "method") {
      shape.method = kind;
    } else if (key == "params") {
      shape.params = kind;
    } else if (key == "result") {
      shape.result = kind;
    } else if (key == "error") {
      shape.error = kind;
      // The member list covers only the top level, so the inside of "error" needs a pass of its
      // own. compact_json returns nothing on success, hence the negation. A key repeated in here
      // is not reported; the last one counts.
      CompactJson inner;
      if (kind == Kind::object && !compact_json(value, inner)) {
        for (const CompactMember& e : inner.members) {
          const std::string name = decoded_key(e.key);
          if (name == "code") shape.error_code = kind_of(e, inner.text);
          if (name == "message") shape.error_message = kind_of(e, inner.text);
        }
      }
    }
    keys.push_back(std::move(key));
  }
  return shape;
}

// The order of the tests decides which problem is told when several apply. Presence is what
// counts, not content: {"jsonrpc": "2.0", "id": 1, "method": "x", "result": null} is refused as
// both call and reply.
std::optional<std::string> shape_problem(const Shape& s) {
  if (!s.object) return "a JSON-RPC message must be an object";
  if (s.repeated) return "the key \"" + *s.repeated + "\" stands more than once";
  if (!s.version_2_0) return "\"jsonrpc\" must be \"2.0\"";
  const bool has_id = s.id != Kind::absent;
  if (has_id && s.id != Kind::string && s.id != Kind::integer) return "\"id\" must be a string or an integer";
  const bool has_result = s.result != Kind::absent;
  const bool has_error = s.error != Kind::absent;
  // With a method it is a request or a notification; the two differ only in the id, checked above
  // when present, so both pass here.
  if (s.method != Kind::absent) {
    if (has_result || has_error) return "a message cannot be both a call and a reply";
    if (s.method != Kind::string) return "\"method\" must be a string";
    if (s.params != Kind::absent && s.params != Kind::object) return "\"params\" must be an object";
    return std::nullopt;
  }
  if (!has_result && !has_error) return "a message needs \"method\", \"result\" or \"error\"";
  if (!has_id) return "a reply needs an \"id\"";
  if (has_result && has_error) return "a reply cannot hold both \"result\" and \"error\"";
  if (has_result) {
    if (s.result != Kind::object) return "\"result\" must be an object";
    return std::nullopt;
  }
  if (s.error != Kind::object) return "\"error\" must be an object";
  // A code of -32601 passes, -32601.0 does not, as number_kind and kind_of go by the number's
  // type.
  if (s.error_code != Kind::integer) return "\"error.code\" must be an integer";
  if (s.error_message != Kind::string) return "\"error.message\" must be a string";
  return std::nullopt;
}

}  // namespace messages_detail

std::optional<std::string> mcp_message_problem(const Json& value) {
  return messages_detail::shape_problem(messages_detail::shape_of(value));
}

std::optional<std::string> mcp_message_problem(const CompactJson& text) {
  return messages_detail::shape_problem(messages_detail::shape_of(text));
}

// The type tests come before the edits they guard, so a message that does not fit is left as it
// was. Nothing is reported to the caller.
void stamp_agent_session(Json& message, const std::optional<std::string>& agent_session) {
  if (!agent_session || !message.is_object()) return;
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return;
  // A reference into the message itself. The edits below go inside "params", so it stays valid.
  const std::string& name = method->get_ref<const std::string&>();
  const auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return;
  if (name == "initialize") {
    if (!params->contains("capabilities")) (*params)["capabilities"] = Json::object();
    // Taken after the insertion above, which could move the members it refers to.
    Json& capabilities = (*params)["capabilities"];
    if (!capabilities.is_object()) return;
    // The lookup inserts null when the key is missing, so the next line covers both a missing and
    // a wrongly typed value.
    Json& experimental = capabilities["experimental"];
    if (!experimental.is_object()) experimental = Json::object();
    Json stamp = Json::object();
    stamp["token"] = *agent_session;
    experimental["quenlor/agentSession"] = std::move(stamp);
  } else if (name == "tools/call") {
    const auto tool = params->find("name");
    // Calls of other tools, or without a proper name, pass unstamped.
    if (tool == params->end() || !tool->is_string() || tool->get_ref<const std::string&>() != "trigger_ui_action") {
      return;
    }
    if (!params->contains("arguments")) (*params)["arguments"] = Json::object();
    Json& arguments = (*params)["arguments"];
    if (!arguments.is_object()) return;
    // Replaces a thread_id the client gave: with session "abc" the argument becomes
    // "agent-session:abc".
    arguments["thread_id"] = "agent-session:" + *agent_session;
  }
}

}  // namespace quenlor::app::bridge
