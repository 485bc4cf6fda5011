#pragma once
// The compact JSON text of the high-rate records (real-time bars), written
// straight into a string in the form bridge_json_text gives their objects:
// keys in ascending byte order, numbers where nlohmann's writer puts their
// digits ("2.0", "1.7976931348623157e+308", null for NaN and infinities).
// The caller lists the keys in that order.

#include <cmath>
#include <charconv>
#include <string>
#include <string_view>

#include "twslink/api/decimal.h"

namespace twslink {

// A double as nlohmann's writer prints it (its digit positions, ".0" for a
// whole number, an exponent with a sign and two digits or more), from the
// shortest digits std::to_chars gives; null when it is not finite.
inline void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Most prices: the shortest text is plain with at most 15 digits before
  // the point, which is where the writer puts them too.
  char shortest[32];
  const char* last = std::to_chars(shortest, shortest + sizeof shortest, value).ptr;
  const std::string_view plain(shortest, static_cast<std::size_t>(last - shortest));
  if (plain.find('e') == std::string_view::npos) {
    const std::size_t point = plain.find('.');
    const std::size_t whole = (point == std::string_view::npos ? plain.size() : point) - (plain.front() == '-');
    if (whole <= 15 && plain.find_first_not_of("-0.") != std::string_view::npos) {
      out.append(plain);
      if (point == std::string_view::npos) out += ".0";
      return;
    }
  }
  char scientific[32];
  const char* end = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
  std::string_view text(scientific, static_cast<std::size_t>(end - scientific));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  char digits[24];
  std::size_t length = 0;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits[length++] = c;
  }
  int exponent = 0;
  const std::string_view power = text.substr(e + 2);
  std::from_chars(power.data(), power.data() + power.size(), exponent);
  if (text[e + 1] == '-') exponent = -exponent;
  const int n = exponent + 1;  // where the point goes among the digits
  const int k = static_cast<int>(length);
  if (k <= n && n <= 15) {
    out.append(digits, length);
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= 15) {
    out.append(digits, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits + n, length - static_cast<std::size_t>(n));
  } else if (-4 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(digits, length);
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits + 1, length - 1);
    }
    out += 'e';
    const int shown = n - 1;
    out += shown < 0 ? '-' : '+';
    const int magnitude = shown < 0 ? -shown : shown;
    if (magnitude < 10) out += '0';
    char power_digits[8];
    out.append(power_digits, std::to_chars(power_digits, power_digits + sizeof power_digits, magnitude).ptr);
  }
}

class JsonText {
 public:
  explicit JsonText(std::size_t reserve = 160) {
    text_.reserve(reserve);
    text_ += '{';
  }

  JsonText& number(std::string_view key, double value) {
    open(key);
    append_json_double(text_, value);
    return *this;
  }

  JsonText& integer(std::string_view key, long long value) {
    open(key);
    char digits[24];
    text_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    return *this;
  }

  // A Decimal's display text as a JSON string (digits, a sign and a point:
  // nothing to escape).
  JsonText& decimal(std::string_view key, api::Decimal value) {
    open(key);
    text_ += '"';
    api::append_decimal_display(text_, value);
    text_ += '"';
    return *this;
  }

  // A text that needs no escaping (digits, signs, points), as a JSON string.
  JsonText& text(std::string_view key, std::string_view plain) {
    open(key);
    text_ += '"';
    text_.append(plain);
    text_ += '"';
    return *this;
  }

  std::string finish() {
    text_ += '}';
    return std::move(text_);
  }

 private:
  void open(std::string_view key) {
    if (text_.size() > 1) text_ += ',';
    text_ += '"';
    text_.append(key);
    text_ += "\":";
  }

  std::string text_;
};

}  // namespace twslink
