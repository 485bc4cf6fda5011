#include "zir/value/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include "common/float_text.h"

namespace zir {

namespace {

// Room for any double in fixed notation: 309 integer digits for the
// largest, "0." and 323 zeros plus digits for the smallest, and a sign.
constexpr std::size_t kPlainTextCapacity = 400;

// Widths and decimal counts beyond this are clamped: larger values would only
// build huge strings out of a mistyped format code.
constexpr std::uint64_t kMaxFormatCount = 65535;

// Writes the text of a NaN or an infinity; false for a finite value.
bool append_non_finite(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
  } else {
    return false;
  }
  return true;
}

// One part of a format code: an optional leading "+" and decimal digits.
std::optional<std::uint64_t> read_format_count(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t count = 0;
  const char* end = part.data() + part.size();
  const auto [ptr, ec] = std::from_chars(part.data(), end, count);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return count;
}

}  // namespace

void append_plain_float_text(std::string& out, double value) { quenlor::append_plain_float_text(out, value); }

std::string plain_float_text(double value) {
  std::string out;
  append_plain_float_text(out, value);
  return out;
}

std::string format_number(std::string_view format, double value) {
  const std::size_t point = format.find('.');
  if (point == std::string_view::npos || format.find('.', point + 1) != std::string_view::npos) {
    return plain_float_text(value);
  }
  const std::uint64_t width = std::min(read_format_count(format.substr(0, point)).value_or(1), kMaxFormatCount);
  const std::uint64_t decimals = std::min(read_format_count(format.substr(point + 1)).value_or(2), kMaxFormatCount);

  std::string digits;
  if (!append_non_finite(digits, value)) {
    digits.resize(kPlainTextCapacity + decimals);
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                      std::chars_format::fixed, static_cast<int>(decimals));
    digits.resize(static_cast<std::size_t>(result.ptr - digits.data()));
  }
  if (digits.size() >= width) return digits;
  std::string out(width - digits.size(), ' ');
  out += digits;
  return out;
}

std::string value_to_string(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Integer: return std::to_string(*value.get_if<std::int64_t>());
    case ValueKind::Double: return plain_float_text(*value.get_if<double>());
    case ValueKind::String: return *value.get_if<std::string>();
    case ValueKind::Boolean: return *value.get_if<bool>() ? "True" : "False";
    case ValueKind::Null: return {};
    case ValueKind::Array:
    case ValueKind::HotArray:
    case ValueKind::Tuple:
    case ValueKind::Object:
    case ValueKind::ObjectRef: break;
  }
  return value.debug_string();
}

}  // namespace zir
