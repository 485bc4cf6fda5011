/*
 * Turns one JSON object from a view into a ViewMessage, choosing by "type" which other members are
 * read. Required texts go through view_text_member, which throws, while optional members go
 * through view_member and get a default when absent. Members that a type does not use are ignored.
 */
#include "app/shell/view_messages.h"

#include "app/shell/app_error.h"

namespace quenlor::app {

// The pointer refers into `object` and must not outlive it. A value that is not an object has no
// members, so it gives nullptr too.
const codec::JsonValue* view_member(const codec::JsonValue& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string view_text_member(const codec::JsonValue& object, const char* key) {
  const codec::JsonValue* value = view_member(object, key);
  if (value == nullptr) throw AppError(std::string("missing field `") + key + "`");
  if (!value->is_string()) throw AppError(std::string("`") + key + "` must be a string");
  return value->get<std::string>();
}

std::optional<log::Level> view_log_level(const codec::JsonValue& level) {
  if (level.is_number_unsigned()) {
    switch (level.get<std::uint64_t>()) {
      case 1: return log::Level::trace;
      case 2: return log::Level::debug;
      case 3: return log::Level::info;
      case 4: return log::Level::warn;
      case 5: return log::Level::error;
      default: return std::nullopt;
    }
  }
  log::Level out = log::Level::info;
  // The name "off" parses but is refused, since it is a threshold and not a level a message can
  // have.
  if (level.is_string() && log::parse_level(level.get<std::string>(), out) && out != log::Level::off) return out;
  return std::nullopt;
}

ViewMessage read_view_message(const codec::JsonValue& object) {
  ViewMessage out;
  const std::string type = view_text_member(object, "type");
  if (type == "invoke") {
    out.kind = ViewMessage::Kind::invoke;
    out.name = view_text_member(object, "cmd");
    const codec::JsonValue* args = view_member(object, "args");
    // A null "args" is accepted and becomes {} like an absent one; an array or a text is refused.
    if (args != nullptr && !args->is_null() && !args->is_object()) {
      throw AppError("the arguments of a call must be a JSON object");
    }
    out.body = args != nullptr && args->is_object() ? *args : codec::JsonValue::object();
  } else if (type == "emit") {
    out.kind = ViewMessage::Kind::emit;
    out.name = view_text_member(object, "event");
    const codec::JsonValue* payload = view_member(object, "payload");
    out.body = payload != nullptr ? *payload : codec::JsonValue(nullptr);
  } else if (type == "log") {
    out.kind = ViewMessage::Kind::log;
    const codec::JsonValue* level = view_member(object, "level");
    // Only an absent level means info; a null one is present, does not read, and is refused. So
    // `level` is not nullptr where the error text dumps it.
    const auto parsed = level != nullptr ? view_log_level(*level) : std::optional<log::Level>(log::Level::info);
    if (!parsed) throw AppError("unknown log level " + level->dump());
    out.level = *parsed;
    out.message = view_text_member(object, "message");
  } else {
    throw AppError("unknown message type " + type);
  }
  return out;
}

}  // namespace quenlor::app
