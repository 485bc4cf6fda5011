#include "common/float_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace quenlor {
namespace {

std::size_t copy_literal(char* out, const char* text) noexcept {
  const std::size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return n;
}

// The shortest digits of `value` in its own width (a float's digits are
// those that read back as the same float), laid out by one notation for
// both widths.
template <class Float>
std::size_t write_shortest(char* out, Float value) noexcept {
  if (std::isnan(value)) return copy_literal(out, "NaN");
  if (std::isinf(value)) return copy_literal(out, value < 0 ? "-inf" : "inf");
  if (value == Float{0}) return copy_literal(out, std::signbit(value) ? "-0.0" : "0.0");

  // Scientific form gives the shortest digits and their decimal exponent:
  // [-]d[.ddd]e(+|-)xx
  char sci[kFloatTextCapacity];
  const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  const char* const end = res.ptr;
  const bool negative = *p == '-';
  if (negative) ++p;

  char digits[24];
  int digit_count = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[digit_count++] = *p;
    ++p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);

  char* o = out;
  if (negative) *o++ = '-';
  const double magnitude = std::fabs(static_cast<double>(value));
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    const int integer_digits = exponent + 1;  // digits before the point
    if (integer_digits <= 0) {
      *o++ = '0';
      *o++ = '.';
      for (int i = 0; i < -integer_digits; ++i) *o++ = '0';
      std::memcpy(o, digits, static_cast<std::size_t>(digit_count));
      o += digit_count;
    } else if (integer_digits >= digit_count) {
      std::memcpy(o, digits, static_cast<std::size_t>(digit_count));
      o += digit_count;
      for (int i = digit_count; i < integer_digits; ++i) *o++ = '0';
      *o++ = '.';
      *o++ = '0';
    } else {
      std::memcpy(o, digits, static_cast<std::size_t>(integer_digits));
      o += integer_digits;
      *o++ = '.';
      std::memcpy(o, digits + integer_digits, static_cast<std::size_t>(digit_count - integer_digits));
      o += digit_count - integer_digits;
    }
  } else {
    *o++ = digits[0];
    if (digit_count > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, static_cast<std::size_t>(digit_count - 1));
      o += digit_count - 1;
    }
    *o++ = 'e';
    o = std::to_chars(o, out + kFloatTextCapacity, exponent).ptr;
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace

std::size_t write_float_text(char* out, double value) noexcept { return write_shortest(out, value); }

std::size_t write_float32_text(char* out, float value) noexcept { return write_shortest(out, value); }

void append_float32_text(std::string& out, float value) {
  char buffer[kFloatTextCapacity];
  out.append(buffer, write_float32_text(buffer, value));
}

void append_float_text(std::string& out, double value) {
  char buffer[kFloatTextCapacity];
  out.append(buffer, write_float_text(buffer, value));
}

std::string float_text(double value) {
  std::string out;
  append_float_text(out, value);
  return out;
}

void append_plain_float_text(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // Room for any double in fixed notation: 309 integer digits for the
  // largest, "0." and 323 zeros plus digits for the smallest, and a sign.
  char buffer[400];
  // Fixed notation without a precision: the shortest digits that round-trip.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  out.append(buffer, result.ptr);
}

}  // namespace quenlor
