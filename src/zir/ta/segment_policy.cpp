/*
 * Reads the session options through a lookup callback, fills in defaults for absent ones and
 * refuses unusable values with an error that names the option. The small readers settle the kind
 * of a value, and the callers then test its range. Nothing is kept between calls, so each call
 * reflects what the lookup returns at that moment.
 */
#include "zir/ta/segment_policy.h"

#include <cmath>
#include <limits>
#include <string>

#include "zir/error/interpreter_error.h"

namespace zir::ta {
namespace {

// Being noreturn lets the readers below end in a call to it without returning a value.
[[noreturn]] void fail(std::string_view option, const char* message) {
  throw InterpreterError::invalid_args(std::string(option), message);
}

// Numbers count as booleans only when they are exactly 0 or 1; 2, 0.5, NaN or a value of another
// kind falls through to the error.
bool read_bool(const OptionLookup& options, std::string_view name, bool fallback) {
  const std::optional<OptionValue> value = options(name);
  if (!value) return fallback;
  if (const bool* b = std::get_if<bool>(&*value)) return *b;
  if (const std::int64_t* i = std::get_if<std::int64_t>(&*value)) {
    if (*i == 0) return false;
    if (*i == 1) return true;
  }
  if (const double* d = std::get_if<double>(&*value)) {
    if (*d == 0.0) return false;
    if (*d == 1.0) return true;
  }
  fail(name, "Expected boolean option value");
}

// A bool is not taken as a number. Integers beyond 2^53 in magnitude may be rounded by the
// conversion to double.
double read_number(const OptionLookup& options, std::string_view name, double fallback) {
  const std::optional<OptionValue> value = options(name);
  if (!value) return fallback;
  if (const double* d = std::get_if<double>(&*value)) return *d;
  if (const std::int64_t* i = std::get_if<std::int64_t>(&*value)) return static_cast<double>(*i);
  fail(name, "Expected numeric option value");
}

// Truncation toward zero, saturating at the ends of the range, NaN as 0.
std::int64_t truncate_saturating(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exact as a double while the largest int64 is not, so the limit is tested with >=.
  // -2^63 itself fits, hence the strict < below. Casting a value outside these limits would be
  // undefined.
  constexpr double kTop = 9223372036854775808.0;  // 2^63
  if (v >= kTop) return std::numeric_limits<std::int64_t>::max();
  if (v < -kTop) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

bool is_segment_option(std::string_view name) {
  return name == kSessionResetOption || name == kSessionGapFactorOption ||
         name == kSessionGapFloorOption || name == kPriceGapResetOption ||
         name == kPriceGapPctOption || name == kLookbackDaysOption;
}

SegmentPolicy SegmentPolicy::from_options(const OptionLookup& options) {
  SegmentPolicy policy;
  policy.session_reset = read_bool(options, kSessionResetOption, true);
  policy.gap_factor = read_number(options, kSessionGapFactorOption, 3.0);
  // Truncated before the sign is tested: 90.7 becomes 90 and -0.5 becomes 0, which is accepted,
  // while -1 is refused below.
  policy.gap_floor_seconds = truncate_saturating(read_number(options, kSessionGapFloorOption, 1800.0));
  policy.price_gap_reset = read_bool(options, kPriceGapResetOption, false);
  policy.price_gap_pct = read_number(options, kPriceGapPctOption, 0.02);
  // Infinity is greater than 0, so the comparison alone would let it through.
  if (!(std::isfinite(policy.gap_factor) && policy.gap_factor > 0.0))
    fail(kSessionGapFactorOption, "Expected a positive finite number");
  if (policy.gap_floor_seconds < 0) fail(kSessionGapFloorOption, "Expected a non-negative number");
  if (!(std::isfinite(policy.price_gap_pct) && policy.price_gap_pct >= 0.0))
    fail(kPriceGapPctOption, "Expected a non-negative finite number");
  return policy;
}

std::uint64_t lookback_days_from_options(const OptionLookup& options) {
  const std::optional<OptionValue> value = options(kLookbackDaysOption);
  if (!value) return 0;
  // A negative integer fails this test, is no double either, and so reaches the error at the end.
  if (const std::int64_t* i = std::get_if<std::int64_t>(&*value); i && *i >= 0)
    return static_cast<std::uint64_t>(*i);
  // 2.0 is read as 2, while 2.5, -1.0, NaN and infinity go on to the error. The upper bound also
  // keeps the cast defined.
  if (const double* d = std::get_if<double>(&*value)) {
    // 2^64 and above cannot be a count.
    if (std::isfinite(*d) && *d >= 0.0 && std::floor(*d) == *d && *d < 18446744073709551616.0)
      return static_cast<std::uint64_t>(*d);
  }
  fail(kLookbackDaysOption, "Expected a non-negative integer");
}

}  // namespace zir::ta
