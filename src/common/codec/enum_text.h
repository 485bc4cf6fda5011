#pragma once
// The texts of a plain enumeration's value from its enum_table: the wire
// text ("partially_filled") and the diagnostic name ("PartiallyFilled").
#include <string_view>

#include "common/codec/field_table.h"

namespace quenlor::codec {

// "?" for a value missing from the table.
template <PlainEnum E>
constexpr std::string_view enum_wire_text(E value) noexcept {
  constexpr auto kTable = enum_table(E{});
  for (const auto& entry : kTable.entries) {
    if (entry.value == value) return entry.wire;
  }
  return "?";
}

template <PlainEnum E>
constexpr std::string_view enum_value_name(E value) noexcept {
  constexpr auto kTable = enum_table(E{});
  for (const auto& entry : kTable.entries) {
    if (entry.value == value) return entry.name;
  }
  return "?";
}

}  // namespace quenlor::codec
