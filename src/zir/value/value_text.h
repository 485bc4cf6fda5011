#pragma once

// Values and numbers as text.
//
// Errors: nothing here throws except std::bad_alloc.

#include <string>
#include <string_view>

#include "zir/value/value.h"

namespace zir {

// Plain float text (quenlor::append_plain_float_text): the shortest decimal that reads back as the same double,
// never in exponent notation, no fractional part for whole values:
// 3.0 -> "3", 0.1 -> "0.1", 1e21 -> "1" and 21 zeros, 1e-7 -> "0.0000001",
// -0.0 -> "-0", NaN -> "NaN", infinities -> "inf" / "-inf".
std::string plain_float_text(double value);
void append_plain_float_text(std::string& out, double value);

// Formats by a width-and-decimals code such as "10.2": exactly `decimals`
// digits after the point (the float's exact value rounded, ties to even; no
// point for 0 decimals), right-aligned in at least `width` characters.
// A code that is not two parts around one "." gives the plain float text; a
// part that is not a decimal number (one leading "+" allowed) counts as width
// 1 or 2 decimals. Widths and decimal counts above 65535 are clamped to 65535.
std::string format_number(std::string_view format, double value);

// The text of a value: Integer in decimal, Double as plain float text, String
// as itself, Boolean "True" / "False", Null empty, every other kind its debug
// form.
std::string value_to_string(const Value& value);

}  // namespace zir
