#pragma once
// Typed arguments and service states of a command call (commands.h).
//
//   const auto count = call.arg<std::uint32_t>("count");
//   const auto limit = call.optional_arg<std::uint64_t>("limit");   // absent or null: nothing
//   auto state = call.state<AppState>("state");
//
// A value is read by the record codec (common/codec/record.h), so any type
// it reads works here, records included. Failures throw AppError:
//   a missing key:     "invalid args `count` for command `set_dock_badge_count`:
//                       command set_dock_badge_count missing required key count"
//   a value that does not read: the same prefix and the codec's reason
//                      ("invalid value: integer `-1`, expected u32")
//   a state never put under management:
//                      "state not managed for field `state` on command `C`.
//                       The state must be registered before the command is used."
// Keys no argument reads are ignored. A call whose arguments came as raw
// bytes fails at its first keyed argument: "... expected a value for key K
// but the IPC call used a bytes payload".
//
// Brings in the full JSON header: include it in the files that bind commands.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/commands.h"
#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"

namespace quenlor::app {

template <class T>
T CommandContext::arg(std::string_view key) const {
  if (bytes_payload_) throw AppError(invalid_args_text(command_, key, bytes_payload_text(command_, key)));
  const codec::JsonValue& object = args();
  const auto found = object.is_object() ? object.find(key) : object.end();
  if (!object.is_object() || found == object.end()) {
    throw AppError(invalid_args_text(command_, key, missing_key_text(command_, key)));
  }
  try {
    return codec::read_json_value<T>(codec::JsonValue(*found));
  } catch (const codec::CodecError& e) {
    throw AppError(invalid_args_text(command_, key, e.message()));
  }
}

template <class T>
std::optional<T> CommandContext::optional_arg(std::string_view key) const {
  if (bytes_payload_) throw AppError(invalid_args_text(command_, key, bytes_payload_text(command_, key)));
  const codec::JsonValue& object = args();
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  try {
    return codec::read_json_value<T>(codec::JsonValue(*found));
  } catch (const codec::CodecError& e) {
    throw AppError(invalid_args_text(command_, key, e.message()));
  }
}

template <class T>
std::shared_ptr<T> CommandContext::state(std::string_view field) const {
  auto found = app_->try_state<T>();
  if (!found) throw AppError(state_not_managed_text(command_, field));
  return found;
}

// A member of a developer operation's request line (`quenlor dev`), read by
// the record codec: AppError "`key` is required" or "`key`: " + the reason.
template <class T>
T dev_line_member(const codec::JsonValue& line, const char* key) {
  const auto found = line.is_object() ? line.find(key) : line.end();
  if (found == line.end()) throw AppError(std::string("`") + key + "` is required");
  try {
    return codec::read_json_value<T>(codec::JsonValue(*found));
  } catch (const codec::CodecError& e) {
    throw AppError(std::string("`") + key + "`: " + e.message());
  }
}

}  // namespace quenlor::app
