#pragma once
// What a view sends the application, as one JSON object: the lines of
// `quenlor ipc` and the messages of the window's web view are the same
// objects.
//
//   {"type":"invoke","cmd":NAME,"args":{...}}   a command call (no args: {})
//   {"type":"emit","event":E,"payload":P}        the view emits E (no
//                                                payload: null)
//   {"type":"log","level":L,"message":M}        the view logs M under the
//       target "webview"; L "trace", "debug", "info", "warn" or "error", or
//       1 to 5 in that order; info when absent
//
// read_view_message throws AppError with the reason: "missing field `cmd`",
// "`cmd` must be a string", "the arguments of a call must be a JSON
// object", "unknown log level 9", "unknown message type T". A `quenlor ipc`
// line adds members of its own ("id", "window"), which this reading leaves
// to it.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/codec/json_text_writer.h"
#include "common/log/log.h"

namespace quenlor::app {

inline constexpr log::Target kWebviewLog{"webview"};

struct ViewMessage {
  enum class Kind : std::uint8_t { invoke, emit, log };
  Kind kind = Kind::invoke;
  std::string name;       // invoke: the command; emit: the event
  codec::JsonValue body;  // invoke: the argument object; emit: the payload
  log::Level level = log::Level::info;
  std::string message;  // log
};

ViewMessage read_view_message(const codec::JsonValue& object);

// A log level as the view gives it; nothing when it does not read.
std::optional<log::Level> view_log_level(const codec::JsonValue& level);

// A member of `object`; nullptr when absent.
const codec::JsonValue* view_member(const codec::JsonValue& object, const char* key);
// A text member; AppError "missing field `K`" or "`K` must be a string".
std::string view_text_member(const codec::JsonValue& object, const char* key);

}  // namespace quenlor::app
