// ENCODECOLOR (a colour as a terminal control sequence), SELECTEDVALUE
// (the one value of an array) and LINEARRAY (a straight line over the bars).
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zir/context/data_side.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/conventions.h"
#include "zir/functions/exploration/exploration_handlers.h"
#include "zir/functions/math/number_casts.h"

namespace zir::builtins_exploration {
namespace values_detail {

// Turns colours into terminal escape sequences, reduces an array to one value and draws a straight
// line over the bars. A colour arrives as an integer or as hexadecimal text; both forms can end in
// true_colour, which writes the three byte values. The array reduction goes through
// last_valid_per_row, and the line reads its four coordinates through get_selected_scalar_number,
// which reduces arrays the same way. Of the three handlers, the line alone looks at the run's
// current data, to learn how many bars to fill.
constexpr char kEscape = '\x1b';

// Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, and drops higher bits:
// 0xFF8000 gives "38;2;255;128;0".
std::string true_colour(std::uint32_t colour) {
  return std::string(1, kEscape) + "[38;2;" + std::to_string((colour >> 16) & 0xFF) + ";" +
         std::to_string((colour >> 8) & 0xFF) + ";" + std::to_string(colour & 0xFF) + "m";
}

// Spelled out so that the result does not depend on the locale, as std::isspace would.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Six characters read as a signed hexadecimal 32-bit number ("+" or "-"
// then five digits is accepted).
std::optional<std::int32_t> six_hex_digits(std::string_view text) {
  // The length is tested with the sign still in place, so a sign uses up one of the six
  // characters.
  if (text.size() != 6) return std::nullopt;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::int32_t value = 0;
  for (const char c : text) {
    // -1 marks a character outside the three ranges, which makes the whole text invalid.
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 16 + digit;  // six digits fit
  }
  // "-0000F" gives -15. The caller's unsigned cast turns that into 0xFFFFFFF1, which is written as
  // 255;255;241.
  return negative ? -value : value;
}

}  // namespace values_detail

Value handle_encode_color(CallContext&, Arguments arguments) {
  using namespace values_detail;
  if (arguments.size() != 1) throw InterpreterError::invalid_args("ENCODECOLOR", "Expected (Integer|String)");
  if (const auto* colour = arguments[0].get_if<std::int64_t>()) {
    // Code 39 returns the text to the terminal's default foreground colour.
    if (*colour == -1) return Value(std::string(1, kEscape) + "[39m");
    // 0 to 255 select a palette entry, so 255 as an integer is not blue; the text "#0000FF" is.
    // From 256 on the number is read as red, green and blue, and 256 itself gives 0;1;0.
    if (*colour >= 0 && *colour <= 255)
      return Value(std::string(1, kEscape) + "[38;5;" + std::to_string(*colour) + "m");
    return Value(true_colour(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*colour))));
  }
  if (const auto* text = arguments[0].get_if<std::string>()) {
    std::string_view hex(*text);
    while (!hex.empty() && is_blank(hex.front())) hex.remove_prefix(1);
    while (!hex.empty() && is_blank(hex.back())) hex.remove_suffix(1);
    // Blanks are trimmed before the "#" is taken off, so " #FF8000 " is accepted, while a blank
    // after the "#" makes the text too long.
    if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    const std::optional<std::int32_t> colour = six_hex_digits(hex);
    if (!colour) throw InterpreterError::invalid_args("ENCODECOLOR", "Invalid hex color");
    return Value(true_colour(static_cast<std::uint32_t>(*colour)));
  }
  (void)whole_number_argument(arguments[0], "ENCODECOLOR", "color");
  throw InterpreterError::invalid_args("ENCODECOLOR", "Expected Integer or #RRGGBB string");
}

Value handle_selected_value(CallContext&, Arguments arguments) {
  if (arguments.size() != 1) throw InterpreterError::invalid_args("SELECTEDVALUE", "Expected (Array)");
  const auto* array = arguments[0].get_if<Array>();
  // A value that is not an array is already single and is returned with its kind unchanged, text
  // and null included.
  if (array == nullptr) return arguments[0];
  const Array last = last_valid_per_row(*array);
  // Integer arrays answer an Integer, so large whole numbers are not rounded by a double.
  if (is_integer(last.dtype())) return Value(last.scalar_i64());
  return Value(last.scalar_f64());
}

// Interpolates between the two points at each bar index and puts NaN where the line is not drawn.
// From (2, 10) to (6, 20), bar 4 gets 10 + 10 * 2/4 = 15; bar 8 gets 25 if extended to the right,
// else NaN.
Value handle_line_array(CallContext& call, Arguments arguments) {
  if (arguments.size() < 4) {
    throw InterpreterError::invalid_args("LINEARRAY",
                                         "Expected at least (x0, y0, x1, y1, extend=0, usebarindex=False)");
  }
  const double x0 = get_selected_scalar_number(arguments[0]);
  const double y0 = get_selected_scalar_number(arguments[1]);
  const double x1 = get_selected_scalar_number(arguments[2]);
  const double y1 = get_selected_scalar_number(arguments[3]);
  std::int64_t extend = 0;
  if (arguments.size() > 4) {
    if (const auto* integer = arguments[4].get_if<std::int64_t>()) {
      extend = *integer;
    } else if (const auto* number = arguments[4].get_if<double>()) {
      extend = truncate_to_i64(*number);
    }
  }
  // A negative number becomes huge in the unsigned cast, so one comparison covers both bounds.
  if (static_cast<std::uint64_t>(extend) > 3) {
    throw InterpreterError::invalid_args("LINEARRAY", "extend must be 0 (none), 1 (right), 2 (left), or 3 (both)");
  }
  // The sixth argument is accepted and not read: x is always a bar index.
  if (x0 >= x1) throw InterpreterError::invalid_args("LINEARRAY", "x0 must be smaller than x1");
  // Catches a gap that is positive but too small to divide by. A NaN coordinate passes both tests
  // and makes the result NaN at each bar.
  if (std::fabs(x1 - x0) < std::numeric_limits<double>::epsilon()) {
    throw InterpreterError::invalid_args("LINEARRAY", "x0 and x1 must not be equal");
  }
  const auto& bars = call.data().current_data();
  // Without current data the result is an array of one element, for bar 0.
  const std::size_t count = bars ? bars->bar_count() : 1;
  const bool right = extend == 1 || extend == 3;
  const bool left = extend == 2 || extend == 3;
  ArrayBuilder<double> out(Shape::vector(count));
  for (std::size_t i = 0; i < count; ++i) {
    const auto x = static_cast<double>(i);
    // Extending to a side drops the bound on that side; both end points belong to the line.
    const bool drawn = (left || x0 <= x) && (right || x <= x1);
    out.data()[i] = drawn ? y0 + (y1 - y0) * ((x - x0) / (x1 - x0)) : std::numeric_limits<double>::quiet_NaN();
  }
  return Value(std::move(out).build());
}

}  // namespace zir::builtins_exploration
