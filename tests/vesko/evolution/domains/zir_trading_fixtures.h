#pragma once
// Helpers of the formula trading domain's tests (one unity batch: shared
// helpers live here).
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace zir_trading_testing {

using quenlor::codec::JsonValue;

inline JsonValue json(const std::string& text) { return quenlor::codec::read_json_text<JsonValue>(text); }

inline std::vector<std::string> keys_of(const JsonValue& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

}  // namespace zir_trading_testing
