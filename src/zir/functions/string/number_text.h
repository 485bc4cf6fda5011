#pragma once
// Number-to-text rules of the string built-ins: NumToStr's fixed notation
// with thousands separators, and the conversions of StrFormat. These rules
// belong to the two formatters alone; every other writer of numbers uses the
// shortest round-trip text (common/float_text.h).
//
// Rounding is always from the exact binary value to the nearest decimal of
// the asked length, an exact tie going to the even digit (2.5 with no
// decimals gives 2).
//
// Nothing here fails except by std::bad_alloc; callers bound the digit
// counts they ask for.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "zir/value/value.h"

namespace zir::string_fns {

inline constexpr std::uint64_t kMaxTextWidth = 65535;

// Fixed notation of a finite number with exactly `decimals` digits after the
// point (no point for 0).
std::string fixed_text(double x, unsigned decimals);
// One digit, a point and `decimals` digits when decimals > 0, then "e", the
// exponent's sign and at least two exponent digits: 1.23e+03.
std::string exponent_text(double x, unsigned decimals);
// The shorter of fixed and exponent notation with `precision` significant
// digits (0 counts as 1), trailing zeros of the fraction removed: 1234.5,
// 1.23457e+06, 1e+20, 0.0001, 1.234e-05; 0 for both zeros.
std::string general_text(double x, unsigned precision);

// "1,234,567.891": a "," before every digit of the part before the point
// that is followed by a multiple of three digits; a leading "-" stays first.
std::string group_thousands(const std::string& text);

struct NumToStrFormat {
  std::uint64_t width = 1;
  unsigned decimals = 3;
};
// The width and decimals that a NumToStr format argument asks for (absent or
// of another kind: 3 decimals, width 1). A negative Integer asks for a width
// beyond any cap.
NumToStrFormat numtostr_format(const Value* format);

// The number of a NumToStr value: Integer, Double, Boolean, or an Array's
// last valid element. Nothing for another kind. Throws InterpreterError
// (TypeError "Unsupported array dtype") for an array it cannot read.
std::optional<double> numtostr_number(const Value& value);

// Throws the Runtime error "The text is longer than the limit of {limit}
// bytes" when a text of `bytes` bytes would pass `limit` (the run's
// EvaluationLimits::max_string_bytes): the built-ins that can multiply their
// input's length ask before or while they build the text.
void refuse_longer_than_limit(std::size_t limit, std::uint64_t bytes);

// printf-style formatting, as StrFormat and Printf do it. Throws
// InterpreterError (Runtime) for a width or a precision above
// kMaxTextWidth in a conversion that is carried out, and "The text is longer
// than the limit of {max_bytes} bytes" as soon as the text passes max_bytes.
std::string format_printf(std::string_view format, std::span<const Value> values, std::size_t max_bytes);

}  // namespace zir::string_fns
