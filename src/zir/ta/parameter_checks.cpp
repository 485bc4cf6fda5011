/*
 * Checks an indicator's parameters against a table of accepted ranges and words the first refusal.
 * The lookup finds the entry by exact name, pairs values with ranges by position, and stops at the
 * first value that does not fit. The message is put together from the table's own limits, so
 * changing a range changes both the test and the text.
 */
#include "zir/ta/parameter_checks.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "zir/ta/std_kernels.h"

namespace zir::ta {
namespace {

using std_kernels::kMaxFactor;
using std_kernels::kMaxPeriod;

// Selects the wording of a refusal; Period also adds the whole-number test.
enum class Kind {
  Period,    // whole number of bars; outside the range the kernel gives no values
  Factor,    // any finite number in the range; outside it the kernel gives no values
  Smoothing  // a number in the range; outside it the average diverges
};

struct ParamRange {
  std::string_view name;
  Kind kind;
  double min;
  double max;
};

// The order of params must match the order in which callers pass the values, because names serve
// only the message. params does not own its elements; they live as long as the static table that
// is initialised with them.
struct IndicatorRanges {
  std::string_view indicator;
  std::initializer_list<ParamRange> params;
};

constexpr double kPeriodMax = static_cast<double>(kMaxPeriod);

constexpr ParamRange period_from(double min, std::string_view name = "period") {
  return {name, Kind::Period, min, kPeriodMax};
}

const IndicatorRanges kRanges[] = {
    {"sma", {period_from(1)}},
    {"ema", {period_from(1)}},
    {"wma", {period_from(1)}},
    {"dema", {period_from(1)}},
    {"tema", {period_from(1)}},
    {"hma", {period_from(1)}},
    {"sum", {period_from(1)}},
    {"trix", {period_from(1)}},
    {"rsi", {period_from(2)}},
    // The momentum has no upper bound of its own: beyond the bars it needs
    // more data, which the indicator reports.
    {"rmi", {period_from(2), {"momentum", Kind::Period, 1, 1e15}}},
    {"macd", {period_from(2, "fast period"), period_from(2, "slow period"), period_from(1, "signal period")}},
    {"stoch", {period_from(1, "%K period"), period_from(1, "%K slowing"), period_from(1, "%D period")}},
    {"ultimate", {period_from(1, "first period"), period_from(1, "second period"), period_from(1, "third period")}},
    {"adx", {period_from(2)}},
    {"cci", {period_from(2)}},
    {"pdi", {period_from(1)}},
    {"mdi", {period_from(1)}},
    {"mfi", {period_from(2)}},
    {"atr", {period_from(1)}},
    {"bbands", {period_from(2), {"width", Kind::Factor, -kMaxFactor, kMaxFactor}}},
    // The tool passes the factors' magnitudes.
    {"sar", {{"acceleration", Kind::Factor, -kMaxFactor, kMaxFactor}, {"maximum", Kind::Factor, -kMaxFactor, kMaxFactor}}},
    {"ama", {{"factor", Kind::Smoothing, 0, 1}}},
    {"ama2", {{"smoothing", Kind::Smoothing, 0, 1}, {"feedback", Kind::Smoothing, 0, 1}}},
};

// Whole values below 1e16 take the first branch so that 100000 prints as "100000"; the loop
// further down would settle for "1e+05". A fraction such as 0.25 fails with one digit and is
// accepted with two.
std::string number_text(double value) {
  // NaN never equals itself, so the read-back test below could not accept it, and its printf form
  // differs between platforms.
  if (std::isnan(value)) return "nan";
  char text[32];
  if (std::floor(value) == value && std::fabs(value) < 1e16) {
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  std::snprintf(text, sizeof text, "%.17g", value);
  // The shortest form that reads back the same.
  for (int digits = 1; digits <= 17; ++digits) {
    char shorter[32];
    std::snprintf(shorter, sizeof shorter, "%.*g", digits, value);
    if (std::strtod(shorter, nullptr) == value) return shorter;
  }
  return text;
}

// For example, "ama" with 1.5 gives "ama factor must be a number from 0 to 1 (outside it the
// average diverges), not 1.5".
std::string problem(std::string_view indicator, const ParamRange& range, double value) {
  std::string text(indicator);
  text += ' ';
  text += range.name;
  switch (range.kind) {
    case Kind::Period:
      text += " must be a whole number from " + number_text(range.min) + " to " + number_text(range.max) +
              " (the indicator gives no values for other periods)";
      break;
    case Kind::Factor:
      text += " must be a number from " + number_text(range.min) + " to " + number_text(range.max) +
              " (the indicator gives no values for others)";
      break;
    case Kind::Smoothing:
      text += " must be a number from " + number_text(range.min) + " to " + number_text(range.max) +
              " (outside it the average diverges)";
      break;
  }
  return text + ", not " + number_text(value);
}

}  // namespace

std::optional<std::string> indicator_parameter_problem(std::string_view indicator, std::span<const double> values) {
  for (const IndicatorRanges& ranges : kRanges) {
    if (ranges.indicator != indicator) continue;
    std::size_t index = 0;
    for (const ParamRange& range : ranges.params) {
      // Values beyond the listed ranges are ignored in the same way: the loop ends with the
      // shorter of the two lists.
      if (index >= values.size()) break;
      const double value = values[index++];
      const bool whole = std::isfinite(value) && std::floor(value) == value;
      const bool inside = value >= range.min && value <= range.max;  // NaN is outside
      // An rsi period of 14.5 lies in the range but is refused as not whole, while an ama factor
      // of 0.5 passes because only Period needs whole numbers.
      if (!inside || (range.kind == Kind::Period && !whole)) return problem(indicator, range, value);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zir::ta
