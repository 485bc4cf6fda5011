#pragma once
// The text of one markdown table cell, made from one JSON value and the
// column's type. Pure; nothing here fails.
//
// escape_markdown_text: every "\" doubled, then a "\" put before every "|",
// line feeds and carriage returns become spaces, Unicode white space
// trimmed from both ends ("a\|b" reads "a\\\|b").
//
// stringify_markdown_value (the general form): null "", booleans "true" and
// "false", integers in decimal, doubles in the codec's shortest text (a
// whole one keeps ".0"), strings escaped, arrays as their first four
// elements' texts (empty ones dropped) joined with ", " and escaped again,
// objects as their compact JSON text escaped.
//
// format_watchlist_value by column type (exact names; any other, "text"
// included, is the general form, and so is a value of another JSON type):
//   "currency"                         number: "$" and 2 decimals ("$-3.00")
//   "percentage", "percentage_gradient" number: "+" when >= 0, 2 decimals, "%"
//   "number"                           number: 1 decimal and "B", "M" or "K"
//                                      from 1e9, 1e6, 1e3 of magnitude, else
//                                      a whole number bare, else 2 decimals
//   "date"                             string: the part before the first "T", trimmed
// An absent value is the empty cell whatever the type. Decimals are the
// exact value of the double rounded to nearest, ties to even (to_chars).

#include <optional>
#include <string>
#include <string_view>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::app::context {

std::string escape_markdown_text(std::string_view text);
std::string stringify_markdown_value(const codec::JsonValue& value);
std::string format_currency(double value);
std::string format_watchlist_value(const codec::JsonValue* value, std::string_view column_type);

// `value` in plain decimal with exactly `decimals` digits after the point.
std::string fixed_decimals(double value, int decimals);

}  // namespace quenlor::app::context
