#pragma once
// One canonical form for the numbers of a JSON value, so that two values
// that mean the same hash alike: a floating-point number that is finite,
// whole and below 2^53 in magnitude becomes an integer (signed when
// negative, -0.0 becoming 0); every other number stays as it is (2.5, 1e16).
// Arrays and object members are canonicalised in place, keys and their
// order untouched.

#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "common/codec/json_text_writer.h"

namespace quenlor::codec {

inline void canonicalize_json_numbers(JsonValue& value) {
  if (value.is_number_float()) {
    const double number = value.get<double>();
    constexpr double kLimit = 9007199254740992.0;  // 2^53
    if (std::isfinite(number) && std::fabs(number) < kLimit && std::trunc(number) == number) {
      if (number < 0) {
        value = static_cast<std::int64_t>(number);
      } else {
        value = static_cast<std::uint64_t>(number);
      }
    }
  } else if (value.is_array() || value.is_object()) {
    for (auto& element : value) canonicalize_json_numbers(element);
  }
}

}  // namespace quenlor::codec
