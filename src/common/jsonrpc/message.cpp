/*
 * Reads, examines and writes messages. Incoming text passes through the strict reader into a
 * content tree that still holds repeated keys; these are collected before the tree becomes a Json
 * value, which has one value per key. Where the parsed form is not enough, as for the exact digits
 * of an id or a text nested too deep to read, flat scans work on the raw characters instead. The
 * reply builders put members in order, and to_line turns the result into text, with the id's own
 * characters where they are given.
 */
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/codec/json_text_reader.h"
#include "common/codec/json_value_codec.h"
#include "common/jsonrpc/jsonrpc.h"

namespace quenlor::jsonrpc {
namespace message_detail {

codec::Content read_content(std::string_view text, int max_depth = codec::kMaxJsonDepth) {
  try {
    codec::JsonTextReader reader(text, max_depth);
    codec::Content content = reader.read_value();
    // Without this, a second value or stray characters after the first would pass unnoticed.
    reader.expect_end();
    return content;
  } catch (const codec::CodecError& error) {
    // Callers are promised MessageParseError alone, so the codec's own exception type stops here.
    throw MessageParseError(error.message());
  }
}

// A slash separates tokens, so one inside a key is escaped, and so is the escape sign itself: the
// key a/b~c is appended as /a~1b~0c.
void append_pointer_token(std::string& pointer, std::string_view token) {
  pointer.push_back('/');
  for (const char c : token) {
    if (c == '~') {
      pointer += "~0";
    } else if (c == '/') {
      pointer += "~1";
    } else {
      pointer.push_back(c);
    }
  }
}

// Collects the repeated keys of every object under `content`, whose place is
// `pointer`. The reader bounds the nesting, so the recursion is bounded too.
void collect_repeated_keys(const codec::Content& content, std::string& pointer, std::vector<RepeatedKey>& out) {
  if (content.kind() == codec::Content::Kind::Array) {
    const auto& elements = content.as_array();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      // One pointer string serves the whole walk: each step appends its token and cuts back to
      // this length, so the caller finds it unchanged.
      const std::size_t mark = pointer.size();
      append_pointer_token(pointer, std::to_string(i));
      collect_repeated_keys(elements[i], pointer, out);
      pointer.resize(mark);
    }
    return;
  }
  if (content.kind() != codec::Content::Kind::Object) return;
  const auto& members = content.as_object();
  // Each key's last place: its value is the one the message keeps.
  std::unordered_map<std::string_view, std::size_t> last;
  last.reserve(members.size());
  // Later places overwrite earlier ones. For {"a":1,"b":2,"a":3} this leaves a at 2 and b at 1.
  // The map's keys are views into the members, which outlive it.
  for (std::size_t i = 0; i < members.size(); ++i) last[members[i].key] = i;
  std::unordered_set<std::string_view> reported;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto found = last.find(members[i].key);
    // A key is repeated when its last place is a later one: in the example, a at 0 is reported and
    // a at 2 is not. With three equal keys the first two would both qualify, and the set lets only
    // the first through.
    if (found->second != i && reported.insert(members[i].key).second) out.push_back(RepeatedKey{pointer, members[i].key});
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    const codec::ContentMember& member = members[i];
    // A value given up for a later one is not looked into: the places named
    // are those of the message as it is kept.
    if (last.at(member.key) != i) continue;
    const std::size_t mark = pointer.size();
    append_pointer_token(pointer, member.key);
    collect_repeated_keys(member.value, pointer, out);
    pointer.resize(mark);
  }
}

// A walk over JSON text, without recursion, to find where a member's value
// stands in it: exact on valid JSON, and on any other text it stays within
// the text and gives some answer or none.
class ValidJsonScan {
 public:
  explicit ValidJsonScan(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // The text of the last value of the top-level object's member `key`.
  std::optional<std::string_view> top_level_member(std::string_view key) {
    skip_whitespace();
    if (p_ == end_ || *p_ != '{') return std::nullopt;
    ++p_;
    // Overwritten by each later match, so the last value wins, as it does in the parsed message.
    std::optional<std::string_view> found;
    for (;;) {
      skip_whitespace();
      if (p_ == end_ || *p_ == '}') return found;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      const char* key_begin = p_;
      // Moves at least one character even where no quote stands, so the loop ends on malformed
      // text too.
      skip_string();
      const std::string_view raw_key(key_begin, static_cast<std::size_t>(p_ - key_begin));
      skip_whitespace();
      if (p_ == end_ || *p_ != ':') return found;
      ++p_;
      skip_whitespace();
      const char* value_begin = p_;
      skip_value();
      if (decoded_key(raw_key) == key) found = std::string_view(value_begin, static_cast<std::size_t>(p_ - value_begin));
    }
  }

 private:
  static std::string decoded_key(std::string_view quoted) {
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::string();
    // Without a backslash the characters between the quotes are already the key, and the codec is
    // needed only for escapes.
    if (quoted.find('\\') == std::string_view::npos) return std::string(quoted.substr(1, quoted.size() - 2));
    try {
      codec::Content key = codec::parse_json_text(quoted);
      return key.kind() == codec::Content::Kind::String ? std::move(key.as_string()) : std::string();
    } catch (const codec::CodecError&) {
      return std::string();
    }
  }

  void skip_whitespace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  void skip_string() {
    ++p_;  // the opening quote
    while (p_ != end_ && *p_ != '"') {
      // The character after a backslash is stepped over unseen, so an escaped quote does not end
      // the string. A backslash that ends the text stops the scan at its end.
      if (*p_ == '\\' && ++p_ == end_) return;
      ++p_;
    }
    if (p_ != end_) ++p_;
  }

  void skip_value() {
    if (p_ == end_) return;
    if (*p_ == '"') {
      skip_string();
      return;
    }
    if (*p_ == '{' || *p_ == '[') {
      // Both kinds of bracket share one count. The first character is an opening one, so the count
      // is at least 1 before any closing one lowers it. In [1,{"a":"]"}] it goes 1, 2, 1, 0, the
      // bracket inside the string being skipped.
      std::size_t depth = 0;
      while (p_ != end_) {
        const char c = *p_;
        if (c == '"') {
          skip_string();
          continue;
        }
        ++p_;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return;
      }
      return;
    }
    // A number, true, false or null has no closing mark of its own and runs to the next separator,
    // closing bracket or whitespace.
    while (p_ != end_ && *p_ != ',' && *p_ != '}' && *p_ != ']' && *p_ != ' ' && *p_ != '\t' && *p_ != '\n' &&
           *p_ != '\r') {
      ++p_;
    }
  }

  const char* p_;
  const char* end_;
};

}  // namespace message_detail

Json parse_message(std::string_view text) { return parse_message(text, codec::kMaxJsonDepth); }

Json parse_message(std::string_view text, int max_depth) {
  codec::Content content = message_detail::read_content(text, max_depth);
  return codec::content_to_json_value(content, true);
}

// Gives 3 for [1,{"a":[]}] and 0 for a plain number. Brackets within strings do not count.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // May carry the index past the end when the text stops after a backslash; the index is
        // compared with the size before each use.
        if (text[i] == '\\') ++i;
      }
    } else if (c == '{' || c == '[') {
      // The guard on the closing branch below keeps a stray closing bracket from wrapping the
      // unsigned depth.
      deepest = std::max(deepest, ++depth);
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::optional<std::string_view> top_level_member_text(std::string_view text, std::string_view key) {
  // The view returned points into the caller's text and is valid only as long as that text.
  return message_detail::ValidJsonScan(text).top_level_member(key);
}

Incoming parse_incoming(std::string_view text) {
  codec::Content content = message_detail::read_content(text);
  Incoming incoming;
  std::string pointer;
  // Done on the tree, because the Json value made next no longer shows that a key came twice.
  message_detail::collect_repeated_keys(content, pointer, incoming.repeated_keys);
  incoming.value = codec::content_to_json_value(content, true);
  if (incoming.value.is_object()) {
    const auto id = incoming.value.find("id");
    if (id != incoming.value.end() && id->is_number()) {
      // The raw text is scanned again since the parsed number may have lost its written form. Both
      // take the last id, so text and value belong together.
      if (const auto text_of_id = message_detail::ValidJsonScan(text).top_level_member("id")) {
        incoming.id_text = std::string(*text_of_id);
      }
    }
  }
  return incoming;
}

bool RepeatedKey::lies_within(std::string_view place) const {
  // The slash test keeps /params from claiming /params2 while still holding /params/arguments.
  // Equal sizes are tested first, so the index is within the object's text.
  return object.starts_with(place) && (object.size() == place.size() || object[place.size()] == '/');
}

const RepeatedKey* first_repeated_within(const std::vector<RepeatedKey>& keys, std::string_view place) {
  const auto found = std::find_if(keys.begin(), keys.end(), [&](const RepeatedKey& key) { return key.lies_within(place); });
  // Points into the caller's vector, so it must not be kept once that vector changes or goes.
  return found == keys.end() ? nullptr : &*found;
}

bool is_notification(const Json& message) {
  if (!message.is_object()) return false;
  const auto id = message.find("id");
  return id == message.end() || id->is_null();
}

Json id_of(const Json& message) {
  if (!message.is_object()) return nullptr;
  const auto id = message.find("id");
  return id == message.end() ? Json(nullptr) : *id;
}

std::optional<std::string> method_of(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return std::nullopt;
  return method->get<std::string>();
}

Json success_reply(Json id, Json result) {
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = std::move(id);
  reply["result"] = std::move(result);
  return reply;
}

Json error_reply(Json id, std::int64_t code, std::string_view message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::string(message);
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = std::move(id);
  reply["error"] = std::move(error);
  return reply;
}

std::optional<Json> error_reply_unless_notification(const Json* id, std::int64_t code, std::string_view message) {
  if (id == nullptr || id->is_null()) return std::nullopt;
  return error_reply(*id, code, message);
}

Json notification(std::string_view method, Json params) {
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["method"] = std::string(method);
  message["params"] = std::move(params);
  return message;
}

bool is_error_reply(const Json& reply) { return reply.is_object() && reply.contains("error"); }

// Indent -1 puts everything on one line, and line breaks inside strings are written as escapes.
// The replace handler is what keeps invalid UTF-8 from throwing.
std::string to_line(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string to_line(const Json& reply, const std::optional<std::string>& id_text) {
  if (!id_text || !reply.is_object()) return to_line(reply);
  const auto id = reply.find("id");
  if (id == reply.end() || !id->is_number()) return to_line(reply);
  // Put together by hand, since a Json number could not carry the received characters. An id sent
  // as 1e2 goes back as 1e2, and only the top-level id is exchanged: one inside the result is
  // written as usual.
  std::string line = "{";
  bool first = true;
  for (const auto& [key, value] : reply.items()) {
    if (!first) line.push_back(',');
    first = false;
    // Dumped as a JSON string, which gives the key its quotes and escapes.
    line += to_line(Json(key));
    line.push_back(':');
    line += key == "id" ? *id_text : to_line(value);
  }
  line.push_back('}');
  return line;
}

std::string to_pretty_text(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace quenlor::jsonrpc
