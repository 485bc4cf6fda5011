#pragma once
// The shortest text of a double in the shared notation, built the plain way
// on std::to_chars's shortest scientific digits: what the float text writer
// must give for every double (its tests and its fuzz target hold it to this).
#include <charconv>
#include <cmath>
#include <string>

namespace quenlor::text_reference {

// Plain digits from 1e-5 up to 1e16 (with ".0" on whole numbers), the
// scientific form outside, "NaN", "inf" and "-inf".
inline std::string reference_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char sci[64];
  const char* const end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* p = sci;
  std::string out;
  if (*p == '-') out += *p++;
  std::string digits;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  const double magnitude = std::fabs(value);
  const int count = static_cast<int>(digits.size());
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    const int integer_digits = exponent + 1;
    if (integer_digits <= 0) {
      out += "0." + std::string(static_cast<std::size_t>(-integer_digits), '0') + digits;
    } else if (integer_digits >= count) {
      out += digits + std::string(static_cast<std::size_t>(integer_digits - count), '0') + ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(integer_digits)) + "." +
             digits.substr(static_cast<std::size_t>(integer_digits));
    }
  } else {
    out += digits.substr(0, 1);
    if (count > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exponent);
  }
  return out;
}

}  // namespace quenlor::text_reference
