// LINREGSLOPE, LINREGINTERCEPT, LINEARREG, TSF, STDERR and CORRELATION as
// scripts call them.
#include <gtest/gtest.h>

#include <cmath>

#include "zir/functions/family_calls.h"

namespace zir::testing {
namespace {

// These five share the form (Array, Integer) and the same refusals, so the loops below can put one
// set of checks to all of them.
constexpr const char* kLineFunctions[] = {"LINREGSLOPE", "LINREGINTERCEPT", "LINEARREG", "TSF", "STDERR"};

TEST(Regression, TheLineThroughEachWindow) {
  FamilyCalls f;
  // A series and a period for one function, with the expected value at each bar, including the
  // short windows at the start.
  struct Case {
    const char* name;
    std::vector<double> values;
    std::int64_t period;
    std::vector<double> expected;
  };
  // Positions count from 0 at the oldest bar of the window. For {2, 4, 6} with period 4 the line
  // is 2 + 2x, read at x = 3 for LINEARREG (8) and at x = 4 for TSF (10), although the window has
  // fewer bars. In the STDERR case the squared residuals sum to 1/6 and the divisor is 3 - 2 = 1.
  // Windows of one or two values give STDERR 0, while the slope of a single value is NaN.
  const Case cases[] = {
      // A straight line: slope 2, intercept 1, its value now 7 and next 9.
      {"LINREGSLOPE", {1, 3, 5, 7}, 4, {kNaN, 2, 2, 2}},
      {"LINREGINTERCEPT", {1, 3, 5, 7}, 4, {kNaN, 1, 1, 1}},
      {"LINEARREG", {1, 3, 5, 7}, 4, {kNaN, 7, 7, 7}},
      {"TSF", {1, 3, 5, 7}, 4, {kNaN, 9, 9, 9}},
      {"STDERR", {1, 3, 5, 7}, 4, {0, 0, 0, 0}},
      // A window shorter than the period: the line is still evaluated at
      // positions p - 1 and p.
      {"LINEARREG", {2, 4, 6}, 4, {kNaN, 8, 8}},
      {"TSF", {2, 4, 6}, 4, {kNaN, 10, 10}},
      // Residuals 1/6, -1/3, 1/6 around the line 0.8333 + 1.5 x.
      {"STDERR", {1, 2, 4}, 3, {0, 0, std::sqrt(1.0 / 6.0)}},
      // One-value windows: 0 / 0.
      {"LINREGSLOPE", {3, 1, 2}, 1, {kNaN, kNaN, kNaN}},
      {"TSF", {3, 1, 2}, 1, {kNaN, kNaN, kNaN}},
      {"STDERR", {3, 1, 2}, 1, {0, 0, 0}},
  };
  // The expected lists contain NaN, which is unequal to itself, so plain vector equality would
  // fail here.
  for (const Case& c : cases) {
    EXPECT_TRUE(same_series(f.doubles(c.name, {Value(f64s(c.values)), Value(c.period)}), c.expected, 1e-14))
        << c.name << " period " << c.period;
  }
}

TEST(Regression, ElementTypesRanksAndRetries) {
  FamilyCalls f(bars_from_closes({1, 2, 3, 4}));
  for (const char* name : kLineFunctions) {
    // F32 input keeps its type, while integer input is computed in F64 and must give the same
    // series as the same numbers passed as doubles.
    const Array single = f.array(name, {Value(f32s({1, 2, 4, 8})), Value(3)});
    EXPECT_EQ(single.dtype(), DType::F32) << name;
    const Array integers = f.array(name, {Value(i64s({1, 2, 4, 8})), Value(3)});
    EXPECT_EQ(integers.dtype(), DType::F64) << name;
    EXPECT_TRUE(same_series(integers.to_f64_vector(), f.doubles(name, {Value(f64s({1, 2, 4, 8})), Value(3)}))) << name;
    // u8 has no form: refused, then retried as f64.
    EXPECT_TRUE(same_series(f.array(name, {Value(u8s({1, 0, 1, 1})), Value(3)}).to_f64_vector(),
                            f.doubles(name, {Value(f64s({1, 0, 1, 1})), Value(3)})))
        << name;
    // Every ticker row is its own series.
    const std::vector<double> a = {1, 4, 2, 8, 5}, b = {9, 7, 8, 1, 2};
    // The rows hold different numbers, so a window running over from one row into the next, or
    // rows in the wrong order, would show. The shape is asserted first because the row lookups
    // depend on it.
    const Array batch = f.array(name, {Value(rows_of({a, b})), Value(3)});
    ASSERT_EQ(batch.shape(), (Shape{2, 5})) << name;
    EXPECT_TRUE(same_series(batch.row(0).to_f64_vector(), f.doubles(name, {Value(f64s(a)), Value(3)}))) << name;
    EXPECT_TRUE(same_series(batch.row(1).to_f64_vector(), f.doubles(name, {Value(f64s(b)), Value(3)}))) << name;
  }
  // direct_error shows what the handler itself refuses, while doubles and array go through the
  // retries. The same TSF call with period 5.0 is therefore refused here and succeeds below.
  EXPECT_EQ(f.direct_error("STDERR", {Value(u8s({1})), Value(2)}),
            "Invalid arguments for function STDERR: Unsupported data type: U8");
  EXPECT_EQ(f.direct_error("TSF", {Value(f64s({1, 2})), Value(5.0)}),
            "Invalid arguments for function TSF: Period must be a positive integer");
  EXPECT_TRUE(same_series(f.doubles("TSF", {Value(f64s({1, 2})), Value(5.0)}),
                          f.doubles("TSF", {Value(f64s({1, 2})), Value(5)})));
}

// One bad call for each refusal: a missing period, a period of zero, and a number where the array
// belongs.
TEST(Regression, RefusesBadArguments) {
  FamilyCalls f;
  for (const char* name : kLineFunctions) {
    const std::string prefix = std::string("Invalid arguments for function ") + name + ": ";
    EXPECT_EQ(f.error(name, {Value(f64s({1}))}), prefix + "Expected (Array, Integer)");
    EXPECT_EQ(f.error(name, {Value(f64s({1})), Value(0)}), prefix + "Period must be a positive integer");
    EXPECT_EQ(f.error(name, {Value(1), Value(3)}), prefix + "First argument must be an array");
  }
}

// --- CORRELATION ------------------------------------------------------------------------

TEST(Correlation, OfAnArrayWithItselfAndItsNegation) {
  FamilyCalls f;
  // A varying series matters here, since a flat window has no correlation.
  const std::vector<double> x = wandering_closes(60);
  std::vector<double> negated;
  for (const double v : x) negated.push_back(-v);
  // With period 10 the first full window ends at bar 9, which is where the two loops below divide.
  const std::vector<double> same = f.doubles("CORRELATION", {Value(f64s(x)), Value(f64s(x)), Value(10)});
  const std::vector<double> opposite = f.doubles("CORRELATION", {Value(f64s(x)), Value(f64s(negated)), Value(10)});
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_TRUE(std::isnan(same[i])) << i;  // the moving averages' warm-up
    EXPECT_TRUE(std::isnan(opposite[i])) << i;
  }
  for (std::size_t i = 9; i < x.size(); ++i) {
    // The tolerance leaves room for rounding in the averages, which keeps the ratio close to 1
    // without reaching it exactly.
    EXPECT_NEAR(same[i], 1.0, 1e-6) << i;
    EXPECT_NEAR(opposite[i], -1.0, 1e-6) << i;
  }
}

TEST(Correlation, MixedElementTypesAndBatches) {
  FamilyCalls f;
  const std::vector<double> a = {1, 2, 4, 3, 6, 5, 7}, b = {2, 1, 5, 3, 2, 8, 9};
  // For the last window the deviations are {0, -1, 1} and {-13/3, 5/3, 8/3}. Their products sum to
  // 1 and their squares to 2 and 258/9, so r = 1 / sqrt(57.33), about 0.132.
  const std::vector<double> expected = f.doubles("CORRELATION", {Value(f64s(a)), Value(f64s(b)), Value(3)});
  // r of the last window {6, 5, 7} against {2, 8, 9}.
  EXPECT_NEAR(expected.back(), 0.13206763594884474, 1e-12);
  // The values in b are whole, so the conversion loses nothing and the mixed call must match the
  // call with two double arrays.
  std::vector<std::int64_t> b_integers(b.begin(), b.end());
  EXPECT_TRUE(same_series(f.doubles("CORRELATION", {Value(f64s(a)), Value(i64s(b_integers)), Value(3)}), expected));
  // The second row swaps the two inputs. Correlation is symmetric, so both rows must equal the
  // single series.
  const Array batch = f.array("CORRELATION", {Value(rows_of({a, b})), Value(rows_of({b, a})), Value(3)});
  ASSERT_EQ(batch.shape(), (Shape{2, 7}));
  EXPECT_TRUE(same_series(batch.row(0).to_f64_vector(), expected));
  EXPECT_TRUE(same_series(batch.row(1).to_f64_vector(), expected));
  // A flat window has no variance.
  EXPECT_TRUE(std::isnan(f.doubles("CORRELATION", {Value(f64s({1, 1, 1})), Value(f64s({1, 2, 3})), Value(3)}).back()));
}

TEST(Correlation, RefusesBadArguments) {
  FamilyCalls f;
  const Value x(f64s({1, 2, 3}));
  const std::string prefix = "Invalid arguments for function CORRELATION: ";
  EXPECT_EQ(f.error("CORRELATION", {x, x}), prefix + "Expected (Array, Array, Integer)");
  EXPECT_EQ(f.error("CORRELATION", {x, x, Value(0)}), prefix + "Period must be a positive integer");
  // The second argument is checked for being an array as well as the first; a number is not spread
  // over the bars.
  EXPECT_EQ(f.error("CORRELATION", {x, Value(2), Value(2)}), prefix + "First two arguments must be arrays");
  // Three bars against two: the shorter array is refused rather than padded or cut to fit.
  EXPECT_EQ(f.error("CORRELATION", {x, Value(f64s({1, 2})), Value(2)}), prefix + "Arrays must have same dimensions");
}

}  // namespace
}  // namespace zir::testing
