/*
 * Checks the validation of indicator parameters from two sides. A table pins the exact message, or
 * its absence, for chosen values, and a sweep compares whether a problem is reported with whether
 * the kernel's lookback function returns a negative number. The table therefore guards the
 * wording, while the sweep guards the ranges against drifting from the kernels. Parameters are
 * passed as doubles in the order the indicator takes them, which is how 2.5 or NaN can arrive as a
 * period.
 */
#include "zir/ta/parameter_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "zir/ta/std_kernels.h"

namespace zir::ta {
namespace {

// NaN fails every ordered comparison, so a range test written as "below the minimum or above the
// maximum" would accept it.
constexpr double kBadValue = std::numeric_limits<double>::quiet_NaN();

// An empty `problem` means the values are accepted. One message is expected even if several values
// are out of range: macd with {1, 1, 1} names the fast period alone.
TEST(IndicatorParameters, ValuesTheIndicatorsCannotComputeWithAreNamed) {
  const struct {
    std::string indicator;
    std::vector<double> values;
    std::optional<std::string> problem;
  } cases[] = {
      {"rsi", {14}, std::nullopt},
      {"rsi", {1},
       "rsi period must be a whole number from 2 to 100000 (the indicator gives no values for other periods), not 1"},
      {"rsi", {100001},
       "rsi period must be a whole number from 2 to 100000 (the indicator gives no values for other periods), not "
       "100001"},
      {"macd", {12, 26, 9}, std::nullopt},
      {"macd", {2, 3, 1}, std::nullopt},
      {"macd", {1, 1, 1},
       "macd fast period must be a whole number from 2 to 100000 (the indicator gives no values for other periods), "
       "not 1"},
      {"macd", {12, 26, 0},
       "macd signal period must be a whole number from 1 to 100000 (the indicator gives no values for other periods), "
       "not 0"},
      {"bbands", {20, 2}, std::nullopt},
      {"bbands", {20, kBadValue},
       "bbands width must be a number from -3e+37 to 3e+37 (the indicator gives no values for others), not nan"},
      {"bbands", {1, 2},
       "bbands period must be a whole number from 2 to 100000 (the indicator gives no values for other periods), not "
       "1"},
      {"sar", {0.02, 0.2}, std::nullopt},
      {"sar", {kBadValue, 0.2},
       "sar acceleration must be a number from -3e+37 to 3e+37 (the indicator gives no values for others), not nan"},
      {"ama", {0.5}, std::nullopt},
      {"ama", {0}, std::nullopt},
      {"ama", {1}, std::nullopt},
      {"ama", {-1}, "ama factor must be a number from 0 to 1 (outside it the average diverges), not -1"},
      {"ama", {1.5}, "ama factor must be a number from 0 to 1 (outside it the average diverges), not 1.5"},
      {"ama", {kBadValue}, "ama factor must be a number from 0 to 1 (outside it the average diverges), not nan"},
      {"ama2", {0.5, 0.5}, std::nullopt},
      {"ama2", {0.5, 2}, "ama2 feedback must be a number from 0 to 1 (outside it the average diverges), not 2"},
      {"rmi", {20, 5}, std::nullopt},
      {"rmi", {1, 5},
       "rmi period must be a whole number from 2 to 100000 (the indicator gives no values for other periods), not 1"},
      {"stoch", {14, 3, 3}, std::nullopt},
      {"sma", {2.5},
       "sma period must be a whole number from 1 to 100000 (the indicator gives no values for other periods), not "
       "2.5"},
      // Missing trailing values are not checked; unknown names have no rules.
      {"macd", {}, std::nullopt},
      {"obv", {}, std::nullopt},
      {"prod", {123456789}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The optionals are compared whole, so an unexpected message fails just as a missing or
    // reworded one does.
    EXPECT_EQ(indicator_parameter_problem(c.indicator, c.values), c.problem) << c.indicator;
  }
}

// The ranges are the standard kernels' own: a period is refused exactly
// when the kernel rejects it.
TEST(IndicatorParameters, PeriodRangesAgreeWithTheKernels) {
  namespace k = std_kernels;
  // Holds the indicators whose lookback takes a single period. Those with more parameters have
  // other signatures and are compared in the loops below.
  const struct {
    std::string indicator;
    std::int64_t (*lookback)(std::uint64_t);
  } one_period[] = {
      {"sma", k::sma_lookback}, {"ema", k::ema_lookback},         {"wma", k::wma_lookback},
      {"dema", k::dema_lookback}, {"tema", k::tema_lookback},     {"trix", k::trix_lookback},
      {"rsi", k::rsi_lookback}, {"adx", k::adx_lookback},         {"cci", k::cci_lookback},
      {"pdi", k::plus_di_lookback}, {"mdi", k::minus_di_lookback}, {"mfi", k::mfi_lookback},
      {"atr", k::atr_lookback},
  };
  // The values sit on both sides of the lower limits 1 and 2 and of the upper limit, where an
  // off-by-one would show.
  const std::uint64_t periods[] = {1, 2, 3, 99999, k::kMaxPeriod, k::kMaxPeriod + 1};
  for (const auto& c : one_period) {
    for (const std::uint64_t period : periods) {
      // Whole numbers of this size convert to double exactly, so the check and the kernel judge
      // the same period.
      const double value = static_cast<double>(period);
      EXPECT_EQ(indicator_parameter_problem(c.indicator, std::vector<double>{value}).has_value(),
                c.lookback(period) < 0)
          << c.indicator << " " << period;
    }
  }
  for (const std::uint64_t a : periods) {
    // b fills both the second and the third place, so the two can be out of range together. Only
    // the presence of a problem is compared, not which parameter it names.
    for (const std::uint64_t b : {std::uint64_t{1}, std::uint64_t{2}, k::kMaxPeriod + 1}) {
      const std::vector<double> three = {static_cast<double>(a), static_cast<double>(b), static_cast<double>(b)};
      EXPECT_EQ(indicator_parameter_problem("macd", three).has_value(), k::macd_lookback(a, b, b) < 0) << a << " " << b;
      EXPECT_EQ(indicator_parameter_problem("stoch", three).has_value(), k::stoch_lookback(a, b, b) < 0);
      EXPECT_EQ(indicator_parameter_problem("ultimate", three).has_value(), k::ultosc_lookback(a, b, b) < 0);
    }
    // 3e37 is the edge of the range given in the messages and 4e37 lies beyond it. Crossing the
    // widths with each period also covers cases where both values are refused.
    for (const double width : {2.0, -1.0, 3e37, 4e37, kBadValue}) {
      EXPECT_EQ(indicator_parameter_problem("bbands", std::vector<double>{static_cast<double>(a), width}).has_value(),
                k::bbands_lookback(a, width) < 0)
          << a << " " << width;
    }
  }
  // The maximum stays at 0.2, so a differing verdict within this loop comes from the acceleration.
  for (const double factor : {0.0, 0.02, 3e37, 4e37, kBadValue}) {
    EXPECT_EQ(indicator_parameter_problem("sar", std::vector<double>{factor, 0.2}).has_value(),
              k::sar_lookback(factor, 0.2) < 0)
        << factor;
  }
}

}  // namespace
}  // namespace zir::ta
