#pragma once
// Shortest round-trip text for 64-bit floating-point numbers.
//
// The digits are the fewest that read back as the same double (std::to_chars).
// The notation is fixed so that every writer of the system prints numbers alike:
//   - magnitudes from 1e-5 up to but not including 1e16: plain notation with at
//     least one digit after the point: 0.5, 1.0, 0.0, -0.0, 0.00001, 1234.5678;
//   - every other finite number: exponent notation with the letter e, a minus
//     sign for a negative exponent, no plus sign and no leading zeros: 1e-7,
//     2.5e20, 1e16, 5e-324;
//   - NaN as "NaN", infinities as "inf" and "-inf" (JSON writers test for these
//     first and write null instead).

#include <cstddef>
#include <string>

namespace quenlor {

// Room that write_float_text needs; the longest text is 24 characters.
inline constexpr std::size_t kFloatTextCapacity = 32;

// Writes the text of `value` to `out` (at least kFloatTextCapacity bytes) and
// returns its length. No terminating NUL is written; the bytes of that room
// past the text may be overwritten.
std::size_t write_float_text(char* out, double value) noexcept;

// Appends the text of `value` to `out`.
void append_float_text(std::string& out, double value);

// The same notation for a 32-bit float, with the fewest digits that read
// back as the same float: 0.8f is "0.8", not "0.800000011920929". Readers
// take a float as a double rounded to a float, so where the shortest digits
// would round twice onto a neighbour (7.038531e-26) the text has the fewest
// digits that read back that way too (7.0385307e-26).
std::size_t write_float32_text(char* out, float value) noexcept;
void append_float32_text(std::string& out, float value);

// The text of `value` as a new string.
std::string float_text(double value);

// Plain float text, for text that people read back as written (source
// text, formatted values): the shortest decimal that reads back as the same
// double, never in exponent notation, no fractional part for whole values:
// 3.0 -> "3", 0.1 -> "0.1", 1e21 -> "1" and 21 zeros, 1e-7 -> "0.0000001",
// -0.0 -> "-0", NaN -> "NaN", infinities -> "inf" / "-inf".
void append_plain_float_text(std::string& out, double value);

}  // namespace quenlor
