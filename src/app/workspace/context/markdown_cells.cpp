/*
 * Turns one JSON value into the text of a table cell. The column type selects a number or date
 * format, and what no format claims falls through to the general conversion, which calls itself
 * for array elements. The paths that produce text end in the escaping step, so a cell cannot break
 * the table's row.
 */
#include "app/workspace/context/markdown_cells.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"

namespace quenlor::app::context {

namespace {

using codec::JsonValue;

// Unsigned is asked first so that a value above the signed 64-bit maximum is not read as a signed
// one. Integers beyond 2^53 may be rounded, as a double cannot hold them exactly.
double number_of(const JsonValue& value) {
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  return value.get<double>();
}

}  // namespace

std::string escape_markdown_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Working by bytes is enough for UTF-8, since the bytes of longer characters are 0x80 or above
  // and match none of these cases. "\r\n" becomes two spaces.
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '|':
        out += "\\|";
        break;
      case '\n':
      case '\r':
        out += ' ';
        break;
      default:
        out += c;
    }
  }
  return std::string(codec::trim_unicode_white_space(out));
}

std::string stringify_markdown_value(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::null:
      return "";
    case JsonValue::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case JsonValue::value_t::number_integer:
    case JsonValue::value_t::number_unsigned:
    case JsonValue::value_t::number_float:
      return codec::to_json_text(value);
    case JsonValue::value_t::string:
      return escape_markdown_text(value.get_ref<const std::string&>());
    case JsonValue::value_t::array: {
      std::string joined;
      std::size_t looked = 0;
      for (const JsonValue& element : value) {
        // Counts the elements looked at, not those kept: [null, 1, 2, 3, 4] stops before the 4 and
        // reads "1, 2, 3".
        if (looked++ == 4) break;
        std::string text = stringify_markdown_value(element);
        if (text.empty()) continue;
        if (!joined.empty()) joined += ", ";
        joined += text;
      }
      // String elements were escaped once already, so "a|b" is "a\|b" in the joined text and
      // leaves here as "a\\\|b".
      return escape_markdown_text(joined);
    }
    default:
      return escape_markdown_text(codec::to_json_text(value));
  }
}

std::string fixed_decimals(double value, int decimals) {
  // The longest fixed text of a double: 309 integer digits, a sign, a point
  // and the decimals.
  char buffer[std::numeric_limits<double>::max_exponent10 + 32];
  // to_chars writes no terminator, so the string is made from the end pointer. The buffer's 340
  // bytes leave 29 decimals beside the longest integer part; if more are asked for and do not fit,
  // the fallback writes six.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (written.ec != std::errc()) return std::to_string(value);
  return std::string(buffer, written.ptr);
}

std::string format_currency(double value) { return escape_markdown_text("$" + fixed_decimals(value, 2)); }

std::string format_watchlist_value(const JsonValue* value, std::string_view column_type) {
  if (!value) return "";
  if (value->is_number()) {
    const double v = number_of(*value);
    if (column_type == "currency") return format_currency(v);
    if (column_type == "percentage" || column_type == "percentage_gradient") {
      // The number is taken as a percentage already and not multiplied: 1.5 reads "+1.50%". A
      // negative one brings its own sign, so -0.25 reads "-0.25%".
      return escape_markdown_text((v >= 0 ? "+" : "") + fixed_decimals(v, 2) + "%");
    }
    if (column_type == "number") {
      // The magnitude picks the unit, largest first, while the signed value is divided: -1500
      // reads "-1.5K", 42 reads "42" and 42.5 reads "42.50".
      const double magnitude = std::fabs(v);
      std::string text;
      if (magnitude >= 1e9) {
        text = fixed_decimals(v / 1e9, 1) + "B";
      } else if (magnitude >= 1e6) {
        text = fixed_decimals(v / 1e6, 1) + "M";
      } else if (magnitude >= 1e3) {
        text = fixed_decimals(v / 1e3, 1) + "K";
      } else if (std::fabs(v - std::trunc(v)) < std::numeric_limits<double>::epsilon()) {
        text = fixed_decimals(v, 0);
      } else {
        text = fixed_decimals(v, 2);
      }
      return escape_markdown_text(text);
    }
  }
  if (value->is_string() && column_type == "date") {
    const std::string& text = value->get_ref<const std::string&>();
    // Without a "T" the search gives npos and the whole string is kept; "2024-05-01T09:30" is cut
    // to "2024-05-01".
    const std::string_view date = std::string_view(text).substr(0, text.find('T'));
    return escape_markdown_text(codec::trim_unicode_white_space(date));
  }
  // Also reached when type and value do not match, such as a string in a "currency" column or a
  // number in a "date" column.
  return stringify_markdown_value(*value);
}

}  // namespace quenlor::app::context
