#pragma once
// Names for the enumeration numbers in the JSON that futulink publishes.
//
// normalize_futu_enums_in_json walks a JSON value, children before their
// parents, and in every object rewrites, in this order:
//   market      with qot_market_code, only when the object also has a string "code"
//   sec_type    with security_type_name
//   exch_type   with exch_type_name
//   option_type with option_type_name
// A member is rewritten when its value is an integer that fits in 32 bits
// (a JSON integer, or a string of one after trimming white space: an
// optional sign and digits) and the table has a name for it: the value
// becomes the name, in place, and the number is kept under the key + "_id",
// added as the object's last member unless that key already exists.
// Anything else (3.0, null, 99, a name already) is left as it is, so
// applying it twice gives the same document as once. Keys match exactly.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/codec/json_text_writer.h"

namespace futulink {

using EnumNameTable = std::optional<std::string_view> (*)(std::int32_t);

// QotMarket: 0 "UNKNOWN", 1 and 2 "HK", 11 "US", 21 "CNSH", 22 "CNSZ",
// 31 "SG", 41 "JP", 51 "AU", 61 "MY", 71 "CA", 81 "FX".
std::optional<std::string_view> qot_market_code(std::int32_t value);
// SecurityType 0-10: "Unknown", "Bond", "Bwrt", "Eqty", "Trust", "Warrant",
// "Index", "Plate", "Drvt", "PlateSet", "Future".
std::optional<std::string_view> security_type_name(std::int32_t value);
// ExchType 0-18: "Unknown", "HK_MainBoard", ... "JP_OSE".
std::optional<std::string_view> exch_type_name(std::int32_t value);
// OptionType 0-2: "unknown", "call", "put".
std::optional<std::string_view> option_type_name(std::int32_t value);

void rewrite_enum_field_in_place(quenlor::codec::JsonValue& object, std::string_view key, EnumNameTable table);

void normalize_futu_enums_in_json(quenlor::codec::JsonValue& value);

// Writes `value` as normalize_futu_enums_in_json would leave it, without
// copying or changing it: what futulink publishes.
void write_futu_json_named(quenlor::codec::JsonTextWriter& writer, const quenlor::codec::JsonValue& value);

}  // namespace futulink
