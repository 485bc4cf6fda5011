#include "common/float_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/float_text_powers.h"

namespace quenlor {
namespace {

std::size_t copy_literal(char* out, const char* text) noexcept {
  const std::size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return n;
}

// The decimal point and exponent laid out for digits d1 d2 ... dn (no
// trailing zero, n >= 1) of value 0.d1...dn * 10^(exponent + 1), i.e. d1 is
// the digit at 10^exponent. `magnitude` picks the notation.
std::size_t lay_out(char* out, bool negative, const char* digits, int digit_count, int exponent,
                    double magnitude) noexcept {
  char* o = out;
  if (negative) *o++ = '-';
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

// Lays out the scientific text [-]d[.ddd]e(+|-)xx of to_chars, its digits
// without their trailing zeros.
std::size_t lay_out_scientific(char* out, const char* sci, const char* end, double magnitude) noexcept {
  const char* p = sci;
  const bool negative = *p == '-';
  if (negative) ++p;

  char digits[24];
  int digit_count = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[digit_count++] = *p;
    ++p;
  }
  while (digit_count > 1 && digits[digit_count - 1] == '0') --digit_count;
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  return lay_out(out, negative, digits, digit_count, exponent, magnitude);
}

// The shortest digits of `value` in its own width (a float's digits are
// those that read back as the same float), from std::to_chars. Doubles take
// this way only where the faster one below declines.
template <class Float>
std::size_t write_shortest_by_to_chars(char* out, Float value) noexcept {
  if (std::isnan(value)) return copy_literal(out, "NaN");
  if (std::isinf(value)) return copy_literal(out, value < 0 ? "-inf" : "inf");
  if (value == Float{0}) return copy_literal(out, std::signbit(value) ? "-0.0" : "0.0");

  char sci[kFloatTextCapacity];
  const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  return lay_out_scientific(out, sci, res.ptr, std::fabs(static_cast<double>(value)));
}

// Whether `text` gives back `value` the way every reader of the system takes
// a float: the number read as a double, then rounded to a float.
bool reads_back_through_double(const char* text, std::size_t length, float value) noexcept {
  double read = 0;
  const auto result = std::from_chars(text, text + length, read);
  return result.ec == std::errc() &&
         std::bit_cast<std::uint32_t>(static_cast<float>(read)) == std::bit_cast<std::uint32_t>(value);
}

struct ShortestDigits {
  std::uint64_t digits;  // trailing zeros possible
  int exponent;          // value = digits * 10^exponent
};

// floor(log10(2^q)), floor(log10(3/4 * 2^q)) and floor(log2(10^e)), exact
// over the exponents of doubles (scripts/make-float-powers checks them).
inline int floor_log10_pow2(int q) noexcept { return static_cast<int>((q * 661971961083LL) >> 41); }
inline int floor_log10_three_quarters_pow2(int q) noexcept {
  return static_cast<int>((q * 661971961083LL - 274743187321LL) >> 41);
}
inline int floor_log2_pow10(int e) noexcept { return static_cast<int>((e * 913124641741LL) >> 38); }

__extension__ using U128 = unsigned __int128;

// floor(g * cp / 2^128), and whether the fraction dropped is below 2^-64.
// g is rounded up by less than 1, so the product is above the exact one by
// less than cp * 2^-128 < 2^-66: a fraction of at least 2^-64 means the
// exact product is not whole and has the same floor; a smaller one leaves
// it open whether the exact product is whole or just below a whole number.
inline std::uint64_t scaled(const float_text_detail::PowerOfTen& g, std::uint64_t cp, bool& tiny_fraction) noexcept {
  const U128 low = static_cast<U128>(g.low) * cp;
  const U128 high = static_cast<U128>(g.high) * cp;
  const U128 middle = (high & ~std::uint64_t{0}) + (low >> 64);
  tiny_fraction = static_cast<std::uint64_t>(middle) == 0;
  return static_cast<std::uint64_t>(high >> 64) + static_cast<std::uint64_t>(middle >> 64);
}

// The shortest digits of a double worked out directly (the method of
// R. Giulietti's "The Schubfach way to render doubles"): the value and the
// two ends of the interval of reals that read back as it are scaled by a
// power of ten to integers of 17 or so digits with two more bits, rounded
// to odd (the lowest bit set when the product was not whole); the
// candidates with one digit fewer, then the two nearest, are tested against
// the interval. The digits are the ones std::to_chars gives: the fewest, and
// of those the nearest to the value, an even last digit on a tie.
//
// False, for std::to_chars to do, for subnormal numbers (too few digits for
// the tests) and for the rare product whose fraction is too small to tell
// whether it is whole (above) and is not known to be whole.
bool shortest_digits(std::uint64_t bits, ShortestDigits& found) noexcept {
  constexpr std::uint64_t kHidden = std::uint64_t{1} << 52;
  const std::uint64_t fraction = bits & (kHidden - 1);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  if (biased == 0) return false;  // subnormal (zero is handled before)
  const std::uint64_t c = fraction | kHidden;
  const int q = biased - 1075;  // value = c * 2^q

  // A whole number below 2^53: its own digits.
  if (q < 0 && q > -53) {
    const std::uint64_t whole = c >> -q;
    if (whole << -q == c) {
      found = {whole, 0};
      return true;
    }
  }

  // The interval of reals that read back as the value: halfway to each
  // neighbour, the ends included when c is even (ties read back to even).
  const std::uint64_t exclusive = c & 1;
  const std::uint64_t cb = c << 2;
  const std::uint64_t cbr = cb + 2;
  std::uint64_t cbl;
  int k;
  if (fraction != 0 || biased == 1) {
    cbl = cb - 2;
    k = floor_log10_pow2(q);
  } else {
    // A power of two: the neighbour below is half as far.
    cbl = cb - 1;
    k = floor_log10_three_quarters_pow2(q);
  }
  // 2^h * 4c * g / 2^128 is 4c * 2^q * 10^-k; h is 3 to 6.
  const int h = q + floor_log2_pow10(-k) + 3;
  const float_text_detail::PowerOfTen& g = float_text_detail::kPowersOfTen[-k - float_text_detail::kMinPowerOfTen];
  bool tiny_b, tiny_l, tiny_r;
  std::uint64_t vb = scaled(g, cb << h, tiny_b);
  std::uint64_t vbl = scaled(g, cbl << h, tiny_l);
  std::uint64_t vbr = scaled(g, cbr << h, tiny_r);
  if (tiny_l || tiny_r) return false;
  vbl |= 1;
  vbr |= 1;
  if (tiny_b) {
    // Whole when 4c * 5^-k * 2^(q - k) is, which for k <= 0 is a matter of
    // the powers of two (0.5, 18.25); k > 0 is left to std::to_chars.
    const int twos = q + 2 - k;
    if (k > 0 || (twos < 0 && std::countr_zero(c) < -twos)) return false;
  } else {
    vb |= 1;
  }
  // vb, vbl, vbr: 4 * 10^-k times the value and the interval's ends.
  const std::uint64_t s = vb >> 2;
  if (s >= 100) {
    // One digit fewer: the multiples of ten around s.
    const std::uint64_t sp10 = s / 10 * 10;
    const std::uint64_t tp10 = sp10 + 10;
    const bool below_in = vbl + exclusive <= sp10 << 2;
    const bool above_in = (tp10 << 2) + exclusive <= vbr;
    if (below_in != above_in) {
      found = {below_in ? sp10 : tp10, k};
      return true;
    }
  }
  const std::uint64_t t = s + 1;
  const bool below_in = vbl + exclusive <= s << 2;
  const bool above_in = (t << 2) + exclusive <= vbr;
  if (below_in != above_in) {
    found = {below_in ? s : t, k};
    return true;
  }
  // Both in: the nearer, the even one on a tie.
  const auto distance = static_cast<std::int64_t>(vb - ((s + t) << 1));
  found = {distance < 0 || (distance == 0 && (s & 1) == 0) ? s : t, k};
  return true;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The eight digits of v < 10^8, leading zeros included: two halves of four
// digits, each written as two pairs from the table of pairs, the first
// digit first.
inline void write_eight_digits(char* p, std::uint32_t v) noexcept {
  const std::uint32_t high = v / 10000;
  const std::uint32_t low = v % 10000;
  std::memcpy(p, kDigitPairs + 2 * (high / 100), 2);
  std::memcpy(p + 2, kDigitPairs + 2 * (high % 100), 2);
  std::memcpy(p + 4, kDigitPairs + 2 * (low / 100), 2);
  std::memcpy(p + 6, kDigitPairs + 2 * (low % 100), 2);
}

// The number of decimal digits of v >= 1.
inline int decimal_digits(std::uint64_t v) noexcept {
  static constexpr std::uint64_t kPowers[] = {1ULL,
                                              10ULL,
                                              100ULL,
                                              1000ULL,
                                              10000ULL,
                                              100000ULL,
                                              1000000ULL,
                                              10000000ULL,
                                              100000000ULL,
                                              1000000000ULL,
                                              10000000000ULL,
                                              100000000000ULL,
                                              1000000000000ULL,
                                              10000000000000ULL,
                                              100000000000000ULL,
                                              1000000000000000ULL,
                                              10000000000000000ULL,
                                              100000000000000000ULL,
                                              1000000000000000000ULL,
                                              10000000000000000000ULL};
  // floor(log10(2) * bit width) is the count or one less.
  const int guess = (std::bit_width(v) * 1233) >> 12;
  return guess + (v >= kPowers[guess] ? 1 : 0);
}

// The same text as lay_out gives for the digits std::to_chars would give,
// made with fixed-size copies: the text is put together in a buffer with
// room to spare and copied out whole (kFloatTextCapacity bytes, the text's
// length returned).
std::size_t write_double_text(char* out, double value) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  if ((bits & ~(std::uint64_t{1} << 63)) == 0) return copy_literal(out, negative ? "-0.0" : "0.0");
  ShortestDigits found;
  if (!shortest_digits(bits, found)) return write_shortest_by_to_chars(out, value);

  // Seventeen digits, leading zeros included (found.digits < 10^17), then
  // room for the copies below to read past them.
  char digits[48];
  const std::uint64_t upper = found.digits / 100000000;
  const auto top = static_cast<std::uint32_t>(upper / 100000000);
  digits[0] = static_cast<char>('0' + top);
  write_eight_digits(digits + 1, static_cast<std::uint32_t>(upper % 100000000));
  write_eight_digits(digits + 9, static_cast<std::uint32_t>(found.digits % 100000000));
  const int length = decimal_digits(found.digits);
  const char* const first = digits + 17 - length;
  int count = length;  // digits without the trailing zeros
  while (first[count - 1] == '0') --count;
  const int exponent = found.exponent + length - 1;  // of the first digit

  char text[64];
  char* o = text;
  *o = '-';
  o += negative ? 1 : 0;
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    const int integer_digits = exponent + 1;  // before the point: -4 to 16
    if (integer_digits <= 0) {
      std::memcpy(o, "0.000000", 8);
      o += 2 - integer_digits;
      std::memcpy(o, first, 24);
      o += count;
    } else if (integer_digits >= count) {
      std::memcpy(o, first, 24);
      std::memcpy(o + count, "0000000000000000", 16);
      o += integer_digits;
      std::memcpy(o, ".0", 2);
      o += 2;
    } else {
      std::memcpy(o, first, 16);
      o += integer_digits;
      *o++ = '.';
      std::memcpy(o, first + integer_digits, 16);
      o += count - integer_digits;
    }
  } else {
    *o++ = first[0];
    if (count > 1) {
      *o++ = '.';
      std::memcpy(o, first + 1, 16);
      o += count - 1;
    }
    *o++ = 'e';
    unsigned magnitude_exponent = static_cast<unsigned>(exponent);
    if (exponent < 0) {
      *o++ = '-';
      magnitude_exponent = 0u - magnitude_exponent;
    }
    if (magnitude_exponent >= 100) {
      *o++ = static_cast<char>('0' + magnitude_exponent / 100);
      std::memcpy(o, kDigitPairs + 2 * (magnitude_exponent % 100), 2);
      o += 2;
    } else if (magnitude_exponent >= 10) {
      std::memcpy(o, kDigitPairs + 2 * magnitude_exponent, 2);
      o += 2;
    } else {
      *o++ = static_cast<char>('0' + magnitude_exponent);
    }
  }
  std::memcpy(out, text, kFloatTextCapacity);
  return static_cast<std::size_t>(o - text);
}

}  // namespace

std::size_t write_float_text(char* out, double value) noexcept {
  if (!std::isfinite(value)) return write_shortest_by_to_chars(out, value);
  return write_double_text(out, value);
}

std::size_t write_float32_text(char* out, float value) noexcept {
  const std::size_t length = write_shortest_by_to_chars(out, value);
  if (!std::isfinite(value) || value == 0.0f || reads_back_through_double(out, length, value)) return length;
  // A few floats (7.038531e-26 is one) have shortest digits whose nearest
  // double lies exactly halfway between the float and a neighbour, so a
  // reader going through a double rounds onto the neighbour. One digit more
  // of the float's exact value at a time takes that tie away; 17 digits
  // read back as the widened value itself.
  const double magnitude = std::fabs(static_cast<double>(value));
  char sci[kFloatTextCapacity];
  const char* const shortest_end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  int precision = 0;  // digits after the point of the shortest form
  for (const char* p = sci; p < shortest_end && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') ++precision;
  }
  for (;; ++precision) {
    const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, precision);
    const std::size_t longer = lay_out_scientific(out, sci, res.ptr, magnitude);
    if (precision >= 16 || reads_back_through_double(out, longer, value)) return longer;
  }
}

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
