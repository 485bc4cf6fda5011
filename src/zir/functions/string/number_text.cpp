/*
 * Turns numbers into text for NumToStr and StrFormat. For StrFormat, format_printf scans the
 * format, fills one Conversion for a "%" and hands it with the next value to append_conversion,
 * which chooses the text and passes sign and body separately to append_padded. For NumToStr the
 * steps stand alone and the handler joins them: numtostr_number and numtostr_format read the
 * arguments, fixed_text and group_thousands write the result. Both ways end in write_chars for
 * digits after the point. NaN and infinities must be turned into words before the number writers,
 * because the integer conversion and the grouping expect finite values.
 */
#include "zir/functions/string/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "zir/error/interpreter_error.h"
#include "zir/functions/string/text_units.h"
#include "zir/parser/unicode.h"

namespace zir::string_fns {
namespace {

// Digits before the point of the largest double, a sign and a point.
constexpr std::size_t kFixedHeadroom = 330;

// The buffer is sized for the longest case, the largest double in fixed notation: 309 digits, a
// sign, a point and `precision` more digits. It is then cut to what was written.
std::string write_chars(double x, std::chars_format form, unsigned precision) {
  std::string out(kFixedHeadroom + precision, '\0');
  const std::to_chars_result result =
      std::to_chars(out.data(), out.data() + out.size(), x, form, static_cast<int>(precision));
  out.resize(static_cast<std::size_t>(result.ptr - out.data()));
  return out;
}

// Trailing zeros of a fraction, then a trailing point, removed.
void strip_fraction_zeros(std::string& digits) {
  // Without a point the zeros belong to the integer part: "100" must not become "1". With one,
  // "1.500" gives "1.5" and "2.000" gives "2".
  if (digits.find('.') == std::string::npos) return;
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (!digits.empty() && digits.back() == '.') digits.pop_back();
}

// Changes the exponent "e" and the hex digits a to f; digits, signs and points pass through.
std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Casting a double outside the 64-bit range is undefined in C++, so both ends are tested first.
// NaN would pass both tests, so callers must keep it out.
std::int64_t saturating_integer(double x) {
  // The literal rounds to 2^63 as a double, one above the largest integer, so ">=" catches exactly
  // the values that do not fit.
  if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

// Negative values show their two's complement bits: -1 gives sixteen "f". Sixteen digits are the
// most a 64-bit value needs, so the buffer suffices.
std::string hex_text(std::int64_t value, bool upper) {
  char buffer[24];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint64_t>(value), 16);
  std::string out(buffer, result.ptr);
  return upper ? upper_ascii(std::move(out)) : out;
}

// One parsed "%" item. An absent `precision` differs from 0: it means 6 digits for the floating
// letters and no cut for a string under "s".
struct Conversion {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool zero = false;
  std::uint64_t width = 0;
  std::optional<std::uint64_t> precision;
  char letter = 0;
};

constexpr std::string_view kFlags = "-+ 0#";
constexpr std::string_view kLetters = "diufFeEgGscxX";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal digits from `pos`, saturating far above any accepted value.
std::uint64_t read_count(std::string_view format, std::size_t& pos) {
  // Once the value passes 65535 it stops growing while the digits are still consumed: "999999999"
  // stops at 99999. The result cannot overflow and is still too large for the later checks. With
  // no digits it is 0.
  std::uint64_t value = 0;
  for (; pos < format.size() && is_digit(format[pos]); ++pos)
    value = value > kMaxTextWidth ? value : value * 10 + static_cast<std::uint64_t>(format[pos] - '0');
  return value;
}

// Just the floating letters come through here, so a precision given to "d", "x" or "s" plays no
// part in writing a number.
unsigned digits_for(const Conversion& spec) {
  const std::uint64_t precision = spec.precision.value_or(6);
  if (precision > kMaxTextWidth) throw InterpreterError::runtime("StrFormat precision must be at most 65535");
  return static_cast<unsigned>(precision);
}

// The text of one finite number under a conversion letter ("c" aside).
std::string number_body(double x, const Conversion& spec) {
  // The integer letters drop the fraction towards zero, so 3.9 under "d" gives "3". "u" writes the
  // same as "d", with a minus for negative numbers.
  switch (spec.letter) {
    case 'd':
    case 'i':
    case 'u': return std::to_string(saturating_integer(x));
    case 'x': return hex_text(saturating_integer(x), false);
    case 'X': return hex_text(saturating_integer(x), true);
    case 'f':
    case 'F': return fixed_text(x, digits_for(spec));
    case 'e': return exponent_text(x, digits_for(spec));
    case 'E': return upper_ascii(exponent_text(x, digits_for(spec)));
    case 'g': return general_text(x, digits_for(spec));
    case 'G': return upper_ascii(general_text(x, digits_for(spec)));
    default: return general_text(x, 6);  // "s": the precision is not looked at
  }
}

// Gives the UTF-8 form of a code point: 65.9 is cut to 65 and gives "A", a negative number counts
// as 0. Surrogates and values above 0x10FFFF are no characters and give an empty text, which
// append_padded still pads.
std::string character_text(double x) {
  const double code = x < 0 ? 0 : std::trunc(x);
  // Tested while the code is still a double, so that the cast below gets a value in range.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  std::string out;
  unicode::append_utf8(out, static_cast<char32_t>(code));
  return out;
}

// The number an argument stands for, or the text that takes its place.
struct Operand {
  // Empty when the value has no number; `text` is then written in its place.
  std::optional<double> number;
  std::string text;
};

// Strings are handled before this by append_conversion. Booleans count as 1 and 0, an array stands
// for its last element, and an empty or unreadable array gives "null" where numtostr_number would
// give 0 or throw.
Operand operand_of(const Value& value) {
  if (const std::int64_t* integer = value.get_if<std::int64_t>()) return {static_cast<double>(*integer), {}};
  if (const double* number = value.get_if<double>()) return {*number, {}};
  if (const bool* flag = value.get_if<bool>()) return {*flag ? 1.0 : 0.0, {}};
  if (const Array* array = value.get_if<Array>()) {
    if (array->element_count() == 0) return {std::nullopt, "null"};
    try {
      return {array->element_f64(array->element_count() - 1), {}};
    } catch (const ArrayError&) {
      return {std::nullopt, "null"};
    }
  }
  return {std::nullopt, "null"};
}

// `zero_pads` is false for words and strings, which get spaces even under the "0" flag.
void append_padded(std::string& out, const Conversion& spec, std::string_view sign, std::string_view body,
                   bool zero_pads) {
  // Checked here and not while parsing, so a huge width in a "%" item that turns out to be plain
  // text does no harm.
  if (spec.width > kMaxTextWidth) throw InterpreterError::runtime("StrFormat width must be at most 65535");
  // The body is counted in characters, not bytes, so accented text lines up. The sign is one ASCII
  // byte or nothing.
  const std::uint64_t used = char_count(body) + sign.size();
  const std::size_t pad = spec.width > used ? static_cast<std::size_t>(spec.width - used) : 0;
  // "-" wins over "0". Zeros go between sign and digits: "%+08.2f" of 3.14159 has a body of 4 and
  // a sign of 1, so 3 zeros give "+0003.14".
  if (spec.left) {
    out.append(sign).append(body).append(pad, ' ');
  } else if (spec.zero && zero_pads) {
    out.append(sign).append(pad, '0').append(body);
  } else {
    out.append(pad, ' ').append(sign).append(body);
  }
}

void append_conversion(std::string& out, const Conversion& spec, const Value& value) {
  // A string is written as it is under any letter, so "%d" with "abc" gives "abc". Just "s"
  // applies a precision, which counts characters so that no UTF-8 sequence is split.
  if (const std::string* text = value.get_if<std::string>()) {
    std::string_view body = *text;
    if (spec.letter == 's' && spec.precision) body = body.substr(0, offset_after_chars(body, *spec.precision));
    append_padded(out, spec, {}, body, false);
    return;
  }
  const Operand operand = operand_of(value);
  if (!operand.number) return append_padded(out, spec, {}, operand.text, false);
  const double x = *operand.number;
  // NaN and infinities leave here, before the integer conversion. They take no "+" or space flag
  // and no zero padding.
  if (std::isnan(x)) return append_padded(out, spec, {}, "nan", false);
  if (std::isinf(x)) return append_padded(out, spec, {}, x > 0 ? "inf" : "-inf", false);
  if (spec.letter == 'c') return append_padded(out, spec, {}, character_text(x), false);
  const std::string body = number_body(x, spec);
  // The minus is taken off the written text so that zero padding can go behind it. For other
  // numbers "+" wins over the space flag. `rest` is a view into `body`, which must stay alive
  // until the append.
  std::string_view rest = body;
  std::string_view sign;
  if (!rest.empty() && rest.front() == '-') {
    sign = "-";
    rest.remove_prefix(1);
  } else if (spec.plus) {
    sign = "+";
  } else if (spec.space) {
    sign = " ";
  }
  append_padded(out, spec, sign, rest, true);
}

}  // namespace

std::string fixed_text(double x, unsigned decimals) { return write_chars(x, std::chars_format::fixed, decimals); }

std::string exponent_text(double x, unsigned decimals) {
  return write_chars(x, std::chars_format::scientific, decimals);
}

std::string general_text(double x, unsigned precision) {
  // The scientific form below asks for one digit less than the precision, so 0 would wrap around.
  if (precision == 0) precision = 1;
  // Both zeros end here, so a negative zero loses its sign.
  if (x == 0) return "0";
  // The exponent is read from the rounded text, since rounding can raise it: 999999.5 with 6
  // digits becomes "1.00000e+06", so the exponent is 6 and the result "1e+06".
  std::string scientific = exponent_text(x, precision - 1);
  const std::size_t e = scientific.find('e');
  int exponent = 0;
  // std::from_chars refuses a "+" but reads a "-", so the start skips two characters for "e+06"
  // and one for "e-05".
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(),
                  exponent);
  if (exponent < -4 || exponent >= static_cast<std::int64_t>(precision)) {
    std::string mantissa = scientific.substr(0, e);
    strip_fraction_zeros(mantissa);
    return mantissa + scientific.substr(e);
  }
  // Decimals are the significant digits left after the integer part. For 1234.5 the exponent is 3,
  // so 6 - 1 - 3 = 2 decimals give "1234.50", then "1234.5". For 0.0001 the exponent of -4 gives 9
  // decimals. The result is never negative, because the exponent is below the precision here.
  std::string fixed = fixed_text(x, static_cast<unsigned>(static_cast<std::int64_t>(precision) - 1 - exponent));
  strip_fraction_zeros(fixed);
  return fixed;
}

// Expects the fixed notation of a finite number; the part after the point is copied unchanged.
std::string group_thousands(const std::string& text) {
  const std::size_t start = !text.empty() && text.front() == '-' ? 1 : 0;
  const std::size_t point = text.find('.', start);
  const std::size_t end = point == std::string::npos ? text.size() : point;
  const std::size_t digits = end - start;
  std::string out = text.substr(0, start);
  out.reserve(text.size() + digits / 3);
  for (std::size_t i = 0; i < digits; ++i) {
    // A comma goes in where the digits still to come are a multiple of three, but not at the
    // front: for the seven digits of "-1234567.891" that is before the second and the fifth,
    // giving "-1,234,567.891".
    if (i > 0 && (digits - i) % 3 == 0) out += ',';
    out += text[start + i];
  }
  out.append(text, end, std::string::npos);
  return out;
}

// An Integer sets the width and asks for no decimals, so 8 gives width 8 and 0 decimals, while an
// absent format gives 3 decimals.
NumToStrFormat numtostr_format(const Value* format) {
  if (format == nullptr) return {};
  if (const std::int64_t* integer = format->get_if<std::int64_t>())
    return {static_cast<std::uint64_t>(*integer), 0};  // a negative width reads as a huge one
  if (const double* number = format->get_if<double>()) {
    const double f = *number;
    const double whole = std::trunc(f);
    NumToStrFormat out{0, 0};
    // 2^64 and above would not fit the cast below, so they become the largest width, which the
    // handler refuses. Zero, negative and NaN formats keep width 0, which means no padding.
    if (whole >= 18446744073709551616.0) {
      out.width = std::numeric_limits<std::uint64_t>::max();
    } else if (whole > 0) {
      out.width = static_cast<std::uint64_t>(whole);
    }
    // 1.2 asks for 2 decimals, 8.3 for width 8 and 3 decimals.
    const double tenths = std::round((f - whole) * 10);
    if (tenths > 0) out.decimals = static_cast<unsigned>(tenths > 15 ? 15 : tenths);
    return out;
  }
  return {};
}

// An empty result means a kind that holds no number, and the handler words that error itself. An
// array with an unsupported element type throws from here instead.
std::optional<double> numtostr_number(const Value& value) {
  if (const std::int64_t* integer = value.get_if<std::int64_t>()) return static_cast<double>(*integer);
  if (const double* number = value.get_if<double>()) return *number;
  if (const bool* flag = value.get_if<bool>()) return *flag ? 1.0 : 0.0;
  const Array* array = value.get_if<Array>();
  if (array == nullptr) return std::nullopt;
  const std::size_t count = array->element_count();
  switch (array->dtype()) {
    case DType::F32:
    case DType::F64:
      // The last element that is not null; 0 when all are.
      for (std::size_t i = count; i-- > 0;) {
        // NaN marks a null element, so the walk goes on towards the front: 1, 2, NaN gives 2. The
        // integer types below take their last element without such a search.
        const double x = array->element_f64(i);
        if (!std::isnan(x)) return x;
      }
      return 0.0;
    case DType::U8:
    case DType::U32:
    case DType::I64: return count == 0 ? 0.0 : static_cast<double>(array->element_i64(count - 1));
    default: throw InterpreterError(InterpreterError::TypeError{"Unsupported array dtype"});
  }
}

// A text of exactly `limit` bytes passes. `bytes` is 64 bits wide so that callers can ask about a
// computed length before building anything.
void refuse_longer_than_limit(std::size_t limit, std::uint64_t bytes) {
  if (bytes > limit)
    throw InterpreterError::runtime("The text is longer than the limit of " + std::to_string(limit) + " bytes");
}

std::string format_printf(std::string_view format, std::span<const Value> values, std::size_t max_bytes) {
  // One conversion adds at most its value's text or a width of padding, so
  // looking after each one keeps the text within one piece of the limit.
  std::string out;
  out.reserve(format.size());
  std::size_t next_value = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    // Tested before the parsing, so "%%" uses no value.
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // The item is parsed ahead with `j` while `i` stays on the "%", so a failed attempt can be
    // given up without a trace. The length letters h, l and L are skipped, so "%lld" reads as
    // "%d".
    Conversion spec;
    std::size_t j = i + 1;
    for (; j < format.size() && kFlags.find(format[j]) != std::string_view::npos; ++j) {
      switch (format[j]) {
        case '-': spec.left = true; break;
        case '+': spec.plus = true; break;
        case ' ': spec.space = true; break;
        case '0': spec.zero = true; break;
        default: break;  // "#" changes nothing
      }
    }
    spec.width = read_count(format, j);
    if (j < format.size() && format[j] == '.') {
      ++j;
      // A point with no digits reads as precision 0, so "%.f" equals "%.0f".
      spec.precision = read_count(format, j);
    }
    while (j < format.size() && (format[j] == 'h' || format[j] == 'l' || format[j] == 'L')) ++j;
    // Also taken when the values run out: "%d %d" with the single value 1 gives "1 %d". Only the
    // "%" is written and scanning resumes right behind it, so a later "%" still counts: "%5%d"
    // with 7 gives "%57".
    if (j >= format.size() || kLetters.find(format[j]) == std::string_view::npos || next_value >= values.size()) {
      // Not a conversion after all: the "%" is plain text.
      out += '%';
      ++i;
      continue;
    }
    spec.letter = format[j];
    // A value is used up just by a conversion that is carried out; values left over at the end are
    // ignored.
    append_conversion(out, spec, values[next_value++]);
    refuse_longer_than_limit(max_bytes, out.size());
    i = j + 1;
  }
  // Plain text is not measured in the loop, so the part behind the last conversion, or a format
  // without conversions, is checked here.
  refuse_longer_than_limit(max_bytes, out.size());
  return out;
}

}  // namespace zir::string_fns
