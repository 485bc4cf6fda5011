// The number a built-in takes from a value, and the number formats of
// columns.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "zir/error/interpreter_error.h"
#include "zir/functions/exploration/exploration_handlers.h"
#include "zir/functions/math/number_casts.h"
#include "zir/value/array_utils.h"

namespace zir::builtins_exploration {
namespace formats_detail {

// A part of a w.p format that reads as an unsigned decimal number (one
// leading "+" allowed) and exceeds the bound; overlong digit strings count.
bool part_exceeds_bound(std::string_view part) {
  if (!part.empty() && part[0] == '+') part.remove_prefix(1);
  if (part.empty()) return false;
  std::uint64_t value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > kMaxTextWidth) return true;
  }
  return false;
}

}  // namespace formats_detail

Array last_valid_per_row(const Array& values) {
  Array last = last_valid_value(values);
  if (last.rank() == 0) last = last.reshape(Shape::vector(1));
  return last;
}

double get_selected_scalar_number(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Integer: return static_cast<double>(*value.get_if<std::int64_t>());
    case ValueKind::Double: return *value.get_if<double>();
    case ValueKind::Boolean: return *value.get_if<bool>() ? 1.0 : 0.0;
    case ValueKind::Null: return 0.0;
    case ValueKind::Array: {
      const Array last = last_valid_per_row(*value.get_if<Array>());
      // One number only: a batch of several tickers has several.
      if (is_integer(last.dtype())) return static_cast<double>(last.scalar_i64());
      return last.scalar_f64();
    }
    default: throw InterpreterError(InterpreterError::TypeError{"Expected numeric-like value"});
  }
}

std::optional<std::string> column_format(const Value* format) {
  if (format == nullptr) return std::string("1.2");
  if (const auto* integer = format->get_if<std::int64_t>()) return std::to_string(*integer) + ".0";
  if (const auto* number = format->get_if<double>()) {
    if (std::isnan(*number)) return std::string("NaN");
    if (std::isinf(*number)) return std::string(*number > 0 ? "inf" : "-inf");
    // printf's fixed notation: the exact binary value, ties to even.
    char buffer[400];
    const int length = std::snprintf(buffer, sizeof buffer, "%.1f", *number);
    return std::string(buffer, static_cast<std::size_t>(length));
  }
  if (const auto* text = format->get_if<std::string>()) return *text;
  return std::nullopt;
}

void check_format_bounds(const char* function, const std::string& format) {
  const std::size_t point = format.find('.');
  if (point == std::string::npos || format.find('.', point + 1) != std::string::npos) return;
  const std::string_view text(format);
  if (formats_detail::part_exceeds_bound(text.substr(0, point)) ||
      formats_detail::part_exceeds_bound(text.substr(point + 1))) {
    throw InterpreterError::invalid_args(function, "Format width and decimals must be at most 65535");
  }
}

std::int32_t column_width(const char* function, std::int64_t width) {
  const std::int32_t low = low_32_bits(width);
  if (low > static_cast<std::int64_t>(kMaxTextWidth)) {
    throw InterpreterError::invalid_args(function, "Width must be at most 65535");
  }
  return low;
}

}  // namespace zir::builtins_exploration
