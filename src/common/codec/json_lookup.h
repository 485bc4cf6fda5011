#pragma once
// A member of a JSON value by key, for readers that treat "not an object"
// and "no such key" alike (request settings, stored documents).

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/codec/json_text_writer.h"

namespace quenlor::codec {

// The member `key` of `value`; nullptr when `value` is no object or lacks it.
inline const JsonValue* json_member(const JsonValue& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

}  // namespace quenlor::codec
