#pragma once

// The session-reset options of a run, read, defaulted and validated.
//
// Errors: invalid options throw InterpreterError (invalid-arguments kind,
// named after the option).

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

namespace zir::ta {

// The kinds of run-option value the segmentation tells apart; every other
// kind of value (string, array, object, ...) is `OtherOptionValue`.
struct OtherOptionValue {
  bool operator==(const OtherOptionValue&) const = default;
};
using OptionValue = std::variant<OtherOptionValue, std::int64_t, double, bool>;

// Looks an option up by its exact name; nullopt when it is not set.
using OptionLookup = std::function<std::optional<OptionValue>(std::string_view name)>;

inline constexpr std::string_view kSessionResetOption = "IntradaySessionReset";
inline constexpr std::string_view kSessionGapFactorOption = "IntradaySessionGapFactor";
inline constexpr std::string_view kSessionGapFloorOption = "IntradaySessionGapFloorSeconds";
inline constexpr std::string_view kPriceGapResetOption = "IntradayPriceGapReset";
inline constexpr std::string_view kPriceGapPctOption = "IntradayPriceGapPct";
inline constexpr std::string_view kLookbackDaysOption = "IntradayLookbackDays";

// True for the six options above: the ones whose value shapes the layout.
bool is_segment_option(std::string_view name);

struct SegmentPolicy {
  bool session_reset = true;
  double gap_factor = 3.0;             // finite, > 0
  std::int64_t gap_floor_seconds = 1800;  // >= 0
  bool price_gap_reset = false;
  double price_gap_pct = 0.02;         // finite, >= 0; 0.02 is two per cent

  // Kind errors in option order first, then range errors.
  static SegmentPolicy from_options(const OptionLookup& options);

  bool operator==(const SegmentPolicy&) const = default;
};

// IntradayLookbackDays: absent 0; a non-negative integer, or a non-negative
// whole double.
std::uint64_t lookback_days_from_options(const OptionLookup& options);

}  // namespace zir::ta
