#pragma once
// The tolerant readers of bridge payloads that both bridge clients share:
// the bridges write the gateway's JSON with keys in either spelling and
// numbers either as JSON numbers or as texts, so a value is looked up under
// several keys in order and the first key whose value reads as the wanted
// kind wins; a key whose value does not read passes on to the next.
//
// Each reader looks at the top level of an object only (a value that is not
// an object gives nothing) and never fails.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace zir {

// A decimal integer with an optional sign ("+" or "-") and nothing else
// (no spaces), within the signed 64-bit range.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text) noexcept;

// An unsigned decimal integer with an optional "+" and nothing else, within
// the unsigned 64-bit range.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) noexcept;

// The first key holding a string (its text) or a number (its JSON text).
std::optional<std::string> json_string(const quenlor::codec::JsonValue& value,
                                       std::initializer_list<std::string_view> keys);
// The first key holding an integer within the signed 64-bit range (never a
// fraction) or a decimal integer text (parse_decimal_i64).
std::optional<std::int64_t> json_i64(const quenlor::codec::JsonValue& value,
                                     std::initializer_list<std::string_view> keys);
// A number, or a text that reads as a decimal floating-point number; only
// finite values count as numbers ("inf", "nan" and overflows do not).
std::optional<double> json_f64(const quenlor::codec::JsonValue& value, std::string_view key);
// A JSON integer of 0 or more, or an unsigned decimal text
// (parse_decimal_u64); the value itself, not a member of it.
std::optional<std::uint64_t> json_u64_value(const quenlor::codec::JsonValue& value);

// The value a JSON pointer ("/s2c/accList") names through objects only
// (an array on the way names nothing), or null; never throws.
const quenlor::codec::JsonValue* json_at(const quenlor::codec::JsonValue& root, std::string_view pointer) noexcept;
// The first of the pointers that names a value, or null.
const quenlor::codec::JsonValue* json_first_at(const quenlor::codec::JsonValue& root,
                                               std::initializer_list<std::string_view> pointers) noexcept;
// The first of the pointers that names an array, or null.
const quenlor::codec::JsonValue* json_first_array(const quenlor::codec::JsonValue& root,
                                                  std::initializer_list<std::string_view> pointers) noexcept;
// The value itself as a number: a finite JSON number, or a text that reads
// as a finite decimal floating-point number.
std::optional<double> json_number_value(const quenlor::codec::JsonValue& value);
// The first key whose value reads as a number (json_number_value).
std::optional<double> json_f64_keys(const quenlor::codec::JsonValue& value,
                                    std::initializer_list<std::string_view> keys);

// `text` as a quoted string literal: enclosed in double quotes, a quote or
// backslash preceded by a backslash, control characters as \n, \r, \t, \0
// or \u{hex}.
std::string quoted_literal(std::string_view text);

// The compact JSON text of a value, for messages.
std::string compact_json(const quenlor::codec::JsonValue& value);

}  // namespace zir
