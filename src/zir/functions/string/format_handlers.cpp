// Numbers to text and back: StrFormat and Printf, NumToStr, StrToNum.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "zir/context/call_context.h"
#include "zir/context/evaluation_limits.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/string/number_text.h"
#include "zir/functions/string/string_handlers.h"
#include "zir/functions/string/text_units.h"

namespace zir::string_fns {
namespace {

// A plain range test depends on no locale and takes negative char values, which std::isdigit does
// not allow.
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Folds just the letters A to Z of `text`, so `word` must be passed in lower case: "INF" matches
// "inf", but nothing matches "Inf".
bool equals_ignoring_case(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != word[i]) return false;
  }
  return true;
}

// Sign? (inf | infinity | nan | digits with an optional point and fraction,
// at least one digit, then an optional exponent e|E sign? digits).
bool is_decimal_number(std::string_view text) {
  // At most one sign goes; a second one is left standing, fails the digit count below and makes
  // the text no number.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity") ||
      equals_ignoring_case(text, "nan"))
    return true;
  // `digits` counts both sides of the point together, so "5." and ".5" pass while "." and "e5"
  // fail.
  std::size_t i = 0;
  std::size_t digits = 0;
  for (; i < text.size() && ascii_digit(text[i]); ++i) ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && ascii_digit(text[i]); ++i) ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // Once an "e" is seen, an exponent digit is required: "1e5" and "1e+5" are numbers, "1e" and
    // "1e+" are not.
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    for (; i < text.size() && ascii_digit(text[i]); ++i) ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  // The whole text must be used up, so "12abc" is refused and not read as 12.
  return i == text.size();
}

std::optional<std::int64_t> decimal_integer(std::string_view text) {
  // One sign at most: "+5" and "-5" read, "+-5" does not.
  const bool plus = !text.empty() && text.front() == '+';
  // std::from_chars takes a leading "-" but no "+", so the plus is cut off here and the minus
  // stays for it.
  if (plus) text.remove_prefix(1);
  const bool minus = !plus && !text.empty() && text.front() == '-';
  // Refuses an empty text and a lone sign, neither of which has a digit.
  if (text.size() == (minus ? 1u : 0u)) return std::nullopt;
  for (std::size_t i = minus ? 1 : 0; i < text.size(); ++i)
    if (!ascii_digit(text[i])) return std::nullopt;
  std::int64_t value = 0;
  // A value outside 64 bits gives an error and so no integer; text_to_number then reads
  // "9223372036854775808" as a Double.
  const std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Expects a text that is_decimal_number has accepted, since a syntax error would show here just as
// the value 0.
double decimal_double(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The error does not tell too large from too small, so std::strtod decides: "1e999" gives
  // infinity, "1e-999" gives 0. It needs a terminated string, hence the copy.
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond the finite range reads as an infinity, below the smallest
    // subnormal as zero.
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
  }
  return value;
}

}  // namespace

Value text_to_number(std::string_view raw) {
  const std::string_view text = trim_white_space(raw);
  // The integer reading goes first because is_decimal_number accepts "42" as well; in this order
  // "42" stays an Integer and "42.0" becomes a Double.
  if (const std::optional<std::int64_t> integer = decimal_integer(text)) return Value(*integer);
  if (is_decimal_number(text)) return Value(decimal_double(text));
  return Value(0.0);
}

Value handle_strtonum(CallContext&, std::span<const Value> arguments) {
  if (arguments.size() != 1) throw InterpreterError::invalid_args("STRTONUM", "Expected (String)");
  const std::string* text = arguments[0].get_if<std::string>();
  if (text == nullptr) throw InterpreterError::invalid_args("STRTONUM", "Expected a string argument");
  return text_to_number(*text);
}

// Checks the format argument and leaves the rest to format_printf, which gets the values after the
// format and the run's text limit.
Value handle_strformat(CallContext& call, std::span<const Value> arguments) {
  if (arguments.empty()) throw InterpreterError::invalid_args("STRFORMAT", "Expected (format, ...values)");
  const std::string* format = arguments[0].get_if<std::string>();
  if (format == nullptr) throw InterpreterError::invalid_args("STRFORMAT", "First argument must be a format string");
  return Value(format_printf(*format, arguments.subspan(1), call.limits().max_string_bytes));
}

// Shares every check with StrFormat, so its errors carry the name STRFORMAT too.
Value handle_printf(CallContext& call, std::span<const Value> arguments) { return handle_strformat(call, arguments); }

Value handle_numtostr(CallContext&, std::span<const Value> arguments) {
  if (arguments.empty() || arguments.size() > 4)
    throw InterpreterError::invalid_args("NUMTOSTR", "Expected (Number, [format], [separator], [roundAndPad])");
  const std::optional<double> number = numtostr_number(arguments[0]);
  if (!number) throw InterpreterError::invalid_args("NUMTOSTR", "Expected a number or array argument");
  const NumToStrFormat format = numtostr_format(arguments.size() >= 2 ? &arguments[1] : nullptr);
  // Tested before any padding: a negative Integer format has become a huge width by now and ends
  // here.
  if (format.width > kMaxTextWidth) throw InterpreterError::runtime("NumToStr width must be at most 65535");
  // Grouping is on unless the third argument is a zero Integer or Double; a value of another kind
  // leaves it on.
  bool grouping = true;
  if (arguments.size() >= 3) {
    if (const std::int64_t* integer = arguments[2].get_if<std::int64_t>()) grouping = *integer != 0;
    if (const double* flag = arguments[2].get_if<double>()) grouping = *flag != 0.0;
  }
  // The fourth argument (roundAndPad) is accepted and has no effect.

  const double x = *number;
  std::string text;
  // Non-finite values get fixed words and skip the grouping, which would treat their letters as
  // digits.
  if (std::isnan(x)) {
    text = "NaN";
  } else if (std::isinf(x)) {
    text = x > 0 ? "inf" : "-inf";
  } else {
    text = fixed_text(x, format.decimals);
    if (grouping) text = group_thousands(text);
  }
  // Measured after the grouping, so separators count towards the width. A text that is already
  // wider is never cut.
  const std::size_t length = char_count(text);
  if (length < format.width) text.insert(0, static_cast<std::size_t>(format.width) - length, ' ');
  return Value(std::move(text));
}

}  // namespace zir::string_fns
