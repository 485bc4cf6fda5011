// STDEV, MEDIAN, PERCENTILE, RANDOM, MTRANDOMA and NORMDIST as scripts call
// them: main paths, element types, batches, session segments, the argument
// errors with their exact texts and what the evaluator's retries make of
// them.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "zir/functions/family_calls.h"
#include "zir/interpreter/run_script.h"

namespace zir::testing {
namespace {

// --- STDEV ----------------------------------------------------------------------------

TEST(Stdev, PopulationBySampleFlagAndItsKinds) {
  FamilyCalls f;
  // The mean is 5 and the squared deviations sum to 32, so the population deviation is sqrt(32 /
  // 8) = 2 and the sample deviation sqrt(32 / 7). The two differ enough to show which divisor was
  // used.
  const Array x = f64s({2, 4, 4, 4, 5, 5, 7, 9});
  const double sample = std::sqrt(32.0 / 7.0);
  struct Case {
    const char* what;
    std::vector<Value> extra;
    double expected;
  };
  // Numeric zero and False select the sample deviation. A string or Null is not refused but counts
  // as the default, the population deviation.
  const Case cases[] = {
      {"no flag", {}, 2.0},
      {"flag 1", {Value(1)}, 2.0},
      {"flag 0", {Value(0)}, sample},
      {"flag 0.0", {Value(0.0)}, sample},
      {"True", {Value(true)}, 2.0},
      // A false Boolean asks for the sample deviation, as the flag's name says.
      {"False", {Value(false)}, sample},
      {"a string", {Value("no")}, 2.0},
      {"Null", {Value()}, 2.0},
  };
  // The last bar is read because it is the first whose window holds the full eight values.
  for (const Case& c : cases) {
    std::vector<Value> arguments = {Value(x), Value(8)};
    for (const Value& v : c.extra) arguments.push_back(v);
    EXPECT_DOUBLE_EQ(f.doubles("STDEV", arguments).back(), c.expected) << c.what;
  }
}

TEST(Stdev, FirstBarsUseTheBarsThereAreAndNaNSpoilsOnlyItsWindows) {
  FamilyCalls f;
  // The windows grow at the start: {1, 3} gives 1, and {1, 3, 8} has mean 4 and squared deviations
  // of 9 + 1 + 16 = 26 over 3.
  EXPECT_TRUE(same_series(f.doubles("STDEV", {Value(f64s({1, 3, 8})), Value(3)}),
                          std::vector<double>{0, 1, std::sqrt(26.0 / 3.0)}, 1e-15));
  // The same sums over one value less: 2 / 1 and 26 / 2. A single value would divide by zero, and
  // the result there is 0 instead of NaN.
  EXPECT_TRUE(same_series(f.doubles("STDEV", {Value(f64s({1, 3, 8})), Value(3), Value(0)}),
                          std::vector<double>{0, std::sqrt(2.0), std::sqrt(13.0)}, 1e-15));
  // The NaN at bar 1 lies in the windows of bars 1 and 2. Bar 3 must recover with {2, 4}, which a
  // running sum that had taken in the NaN could not do.
  EXPECT_TRUE(same_series(f.doubles("STDEV", {Value(f64s({1, kNaN, 2, 4, 6})), Value(2)}),
                          std::vector<double>{0, kNaN, kNaN, 1, 1}));
}

TEST(Stdev, ElementTypesAndBatches) {
  FamilyCalls f;
  // F32 stays F32 and integers come back as F64. The deviation of two neighbouring whole numbers
  // is 0.5, which both types hold exactly, so no tolerance is needed.
  const Array f32 = f.array("STDEV", {Value(f32s({1, 2, 3, 4})), Value(2)});
  EXPECT_EQ(f32.dtype(), DType::F32);
  EXPECT_EQ(f32.values<float>()[3], 0.5f);
  const Array i64 = f.array("STDEV", {Value(i64s({1, 2, 3, 4})), Value(2)});
  EXPECT_EQ(i64.dtype(), DType::F64);
  EXPECT_EQ(i64.to_f64_vector(), (std::vector<double>{0, 0.5, 0.5, 0.5}));

  // The rows differ in level and shape, so values leaking from one row into the other would change
  // the result.
  const std::vector<double> a = {1, 5, 2, 8, 3}, b = {10, 10, 40, 20, 30};
  const Array batch = f.array("STDEV", {Value(rows_of({a, b})), Value(3)});
  ASSERT_EQ(batch.shape(), (Shape{2, 5}));
  EXPECT_EQ(batch.row(0).to_f64_vector(), f.doubles("STDEV", {Value(f64s(a)), Value(3)}));
  EXPECT_EQ(batch.row(1).to_f64_vector(), f.doubles("STDEV", {Value(f64s(b)), Value(3)}));
}

// Two sessions of 5-minute bars a night apart: the layout starts a segment
// at the second morning.
std::shared_ptr<BarColumns> two_sessions(std::size_t per_day) {
  std::vector<double> closes;
  // The remainder gives a small uneven pattern, so windows of different length have different
  // deviations.
  for (std::size_t i = 0; i < 2 * per_day; ++i) closes.push_back(100 + static_cast<double>(i * i % 7));
  auto bars = bars_from_closes(closes);
  std::vector<std::int64_t> dates;
  constexpr std::int64_t kMorning = 1'704'205'800;  // 2024-01-02 14:30 UTC, 09:30 in New York
  for (std::size_t day = 0; day < 2; ++day)
    for (std::size_t i = 0; i < per_day; ++i)
      dates.push_back(kMorning + static_cast<std::int64_t>(day) * 86'400 + static_cast<std::int64_t>(i) * 300);
  bars->dates = i64s(dates);
  bars->bar_size = BarSize::Kind::Minute5;
  return bars;
}

// The layout is read from the context's own data and not built by hand, so the path from the bars'
// dates to the window bounds is tested as a whole.
TEST(Stdev, WindowsStopAtTheStartOfTheirSessionSegment) {
  FamilyCalls f(two_sessions(5));
  const ta::SegmentLayout* layout = f.context().data().ta().segment_layout();
  // Asserted, not merely expected, because the next statement dereferences the pointer.
  ASSERT_NE(layout, nullptr);
  ASSERT_EQ(std::vector<std::size_t>(layout->starts().begin(), layout->starts().end()),
            (std::vector<std::size_t>{0, 5}));
  const Array close = f.context().get_reserved_variable(ReservedVariable::Close).to_array();
  const std::vector<double> c = close.to_f64_vector();
  // Period 10 would cover both sessions, so any shorter window is the work of the segment boundary
  // at bar 5.
  const std::vector<double> got = f.doubles("STDEV", {Value(close), Value(10)});
  // Bar 6 sees bars 5 and 6 only.
  const double mean = (c[5] + c[6]) / 2;
  // The two closes are 104 and 101, so the mean is 102.5 and the deviation 1.5. A window reaching
  // back to bar 0 would take in seven closes.
  EXPECT_DOUBLE_EQ(got[6], std::sqrt(((c[5] - mean) * (c[5] - mean) + (c[6] - mean) * (c[6] - mean)) / 2));
  // The first bar of the second session has one value in its window and hence no spread.
  EXPECT_EQ(got[5], 0.0);
  // A layout built for another bar count is ignored.
  const std::vector<double> longer = f.doubles("STDEV", {Value(f64s({1, 3, 5, 7, 9, 11, 13})), Value(10)});
  EXPECT_DOUBLE_EQ(longer[6], 4.0);
}

// --- MEDIAN and PERCENTILE ------------------------------------------------------------

TEST(Percentile, RanksPickFromTheSortedWindowWithoutInterpolation) {
  FamilyCalls f;
  // With an even count the upper of the two middle values is taken: {1, 5} gives 5 and {1, 2, 3,
  // 5} gives 3. The index is rank / 100 times (count - 1), rounded, so 0.5 becomes 1 and 1.5
  // becomes 2.
  EXPECT_EQ(f.doubles("MEDIAN", {Value(f64s({5, 1, 3, 2})), Value(4)}), (std::vector<double>{5, 5, 3, 3}));
  const Array five = f64s({50, 10, 40, 20, 30});
  // A rank and the value it must select from the sorted window {10, 20, 30, 40, 50}.
  struct Case {
    Value rank;
    double expected;  // at the last bar
  };
  // Rank 62.5 settles how halves are rounded: 2.5 goes up to 3 and picks 40, while rounding halves
  // to even would pick 30.
  const Case cases[] = {
      {Value(0), 10}, {Value(100), 50}, {Value(25), 20},  // index round(1.0) = 1
      {Value(62.5), 40},                                   // index round(2.5) = 3
      {Value(50.0), 30},
  };
  for (const Case& c : cases)
    EXPECT_EQ(f.doubles("PERCENTILE", {Value(five), Value(5), c.rank}).back(), c.expected) << c.rank.debug_string();
  // Six values, rank 30: index round(1.5) = 2.
  EXPECT_EQ(f.doubles("PERCENTILE", {Value(f64s({6, 5, 4, 3, 2, 1})), Value(6), Value(30)}).back(), 3);
}

TEST(Percentile, KeepsTheElementTypeAndComputesEveryTickerRow) {
  FamilyCalls f;
  // The result is picked from the window and not averaged, so an integer array can stay an integer
  // array.
  const Array integers = f.array("MEDIAN", {Value(i64s({9, 1, 7, 3})), Value(3)});
  EXPECT_EQ(integers.dtype(), DType::I64);
  EXPECT_EQ(integers.to_i64_vector(), (std::vector<std::int64_t>{9, 9, 7, 3}));
  const Array floats = f.array("MEDIAN", {Value(f32s({2.5f, 1.5f})), Value(2)});
  EXPECT_EQ(floats.dtype(), DType::F32);
  EXPECT_EQ(floats.values<float>()[1], 2.5f);

  // Rank 0 is the window's minimum. The second row starts with 30, which shows that its first
  // window does not reach into the first row.
  const Array batch = f.array("PERCENTILE", {Value(rows_of({{1, 2, 3}, {30, 20, 10}})), Value(2), Value(0)});
  ASSERT_EQ(batch.shape(), (Shape{2, 3}));
  EXPECT_EQ(batch.to_f64_vector(), (std::vector<double>{1, 1, 2, 30, 20, 10}));
}

// --- Argument errors of the rolling statistics ----------------------------------------------

struct ErrorCase {
  const char* name;
  std::vector<Value> arguments;
  std::string message;
};

TEST(RollingStatistics, RefuseBadArgumentsWithTheirOwnTexts) {
  FamilyCalls f;
  const Value x(f64s({1, 2, 3}));
  // NaN as a rank is refused with the range text, while a string gets the text about its type.
  // Both STDEV counts, too few and too many, lead to the same usage text.
  const ErrorCase cases[] = {
      {"STDEV", {x}, "Invalid arguments for function STDEV: Expected (Array, Integer, [Boolean])"},
      {"STDEV", {x, Value(2), Value(1), Value(1)}, "Invalid arguments for function STDEV: Expected (Array, Integer, [Boolean])"},
      {"STDEV", {x, Value(0)}, "Invalid arguments for function STDEV: Period must be a positive integer"},
      {"STDEV", {x, Value(-3)}, "Invalid arguments for function STDEV: Period must be a positive integer"},
      {"STDEV", {Value(3), Value(2)}, "Invalid arguments for function STDEV: First argument must be an array"},
      {"STDEV", {Value(rows_of({{1}}).reshape(Shape{1, 1, 1})), Value(2)},
       "Invalid arguments for function process_window_stdev: Expected 1D or 2D array"},
      {"MEDIAN", {x, Value(2), Value(2)}, "Invalid arguments for function MEDIAN: Expected (Array, Integer)"},
      {"MEDIAN", {x, Value("2")}, "Invalid arguments for function MEDIAN: Period must be a positive integer"},
      {"PERCENTILE", {x, Value(2)}, "Invalid arguments for function PERCENTILE: Expected (Array, Integer, Number)"},
      {"PERCENTILE", {x, Value(2), Value("50")},
       "Invalid arguments for function PERCENTILE: Rank must be a number between 0 and 100"},
      {"PERCENTILE", {x, Value(2), Value(-1)}, "Invalid arguments for function PERCENTILE: Rank must be between 0 and 100"},
      {"PERCENTILE", {x, Value(2), Value(kNaN)}, "Invalid arguments for function PERCENTILE: Rank must be between 0 and 100"},
      {"PERCENTILE", {Value("C"), Value(2), Value(5)},
       "Invalid arguments for function PERCENTILE: First argument must be an array"},
  };
  // The texts are compared whole, so a change of wording in a handler has to be repeated here.
  for (const ErrorCase& c : cases) EXPECT_EQ(f.error(c.name, c.arguments), c.message) << c.name;
}

TEST(RollingStatistics, WhatTheRetriesMakeOfRefusedArguments) {
  FamilyCalls f(bars_from_closes({1, 2, 3, 4}));
  // The values are out of order, so a running maximum, a median and the last value differ from one
  // another.
  const Value x(f64s({4, 8, 2, 6}));
  // The handler refuses a Double period and a u8 array ...
  EXPECT_EQ(f.direct_error("STDEV", {x, Value(2.0)}),
            "Invalid arguments for function STDEV: Period must be a positive integer");
  EXPECT_EQ(f.direct_error("MEDIAN", {Value(u8s({1, 0, 1})), Value(2)}),
            "Invalid arguments for function MEDIAN: Unsupported data type: U8");
  // ... which the evaluator's retries turn into an Integer and f64.
  EXPECT_EQ(f.doubles("STDEV", {x, Value(2.0)}), f.doubles("STDEV", {x, Value(2)}));
  // The retry changes the element type, so the median of a byte array arrives as F64 and not as
  // bytes.
  EXPECT_EQ(f.array("MEDIAN", {Value(u8s({1, 0, 1})), Value(2)}).dtype(), DType::F64);
  // A rank out of range is refused however it is written; a whole Double
  // rank is the Integer's.
  EXPECT_EQ(f.direct_error("PERCENTILE", {x, Value(4), Value(100.5)}),
            "Invalid arguments for function PERCENTILE: Rank must be between 0 and 100");
  EXPECT_EQ(f.error("PERCENTILE", {x, Value(4), Value(-1)}),
            "Invalid arguments for function PERCENTILE: Rank must be between 0 and 100");
  // Rank 100 is the window's maximum, which over four bars is the running maximum of the series.
  EXPECT_EQ(f.doubles("PERCENTILE", {x, Value(4), Value(100.0)}), (std::vector<double>{4, 8, 8, 8}));
  // Zero is already an Integer, so converting kinds cannot help and the refusal stands.
  EXPECT_EQ(f.error("STDEV", {x, Value(0)}), "Invalid arguments for function STDEV: Period must be a positive integer");
}

// --- RANDOM and MTRANDOMA --------------------------------------------------------------

TEST(Random, OneF32PerBarInTheUnitIntervalOnA24BitGrid) {
  // The number of bars sets the length of the result, so 500 bars give a sample large enough for
  // the checks below.
  FamilyCalls f(bars_from_closes(wandering_closes(500)));
  const Array r = f.array("RANDOM", {});
  ASSERT_EQ(r.dtype(), DType::F32);
  ASSERT_EQ(r.shape(), Shape::vector(500));
  std::set<float> distinct;
  for (const float v : r.values<float>()) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1.0f);
    // Scaling by 2^24 must leave a whole number, so each value is a multiple of 2^-24. An F32 has
    // 24 significant bits and holds all such values below 1 exactly.
    EXPECT_EQ(std::ldexp(static_cast<double>(v), 24), std::floor(std::ldexp(static_cast<double>(v), 24)));
    distinct.insert(v);
  }
  // Among 2^24 possible values, 500 draws will hardly ever repeat, so the bound leaves ample room
  // for chance while still catching a stuck generator.
  EXPECT_GT(distinct.size(), 490u);
}

TEST(Random, ASeedRepeatsItsSequenceAndNoSeedDoesNot) {
  FamilyCalls f(bars_from_closes(wandering_closes(64)));
  // The sequence for seed 7 is the yardstick for the comparisons that follow.
  const std::vector<double> seven = f.doubles("RANDOM", {Value(7)});
  // Both names draw the same sequence from the same seed.
  EXPECT_EQ(f.doubles("MTRANDOMA", {Value(7)}), seven);
  EXPECT_NE(f.doubles("RANDOM", {Value(8)}), seven);
  // The sign of the seed counts, so -7 must not fall together with 7.
  EXPECT_NE(f.doubles("RANDOM", {Value(-7)}), seven);
  EXPECT_NE(f.doubles("RANDOM", {}), f.doubles("RANDOM", {}));
  // An explicit Null behaves like a missing seed: two calls in a row must differ.
  EXPECT_NE(f.doubles("RANDOM", {Value()}), f.doubles("RANDOM", {Value()}));
  // 7.0 is refused by the handler and retried as the Integer 7.
  EXPECT_EQ(f.direct_error("RANDOM", {Value(7.0)}), "Invalid arguments for function RANDOM: Seed must be an integer or Null");
  EXPECT_EQ(f.doubles("RANDOM", {Value(7.0)}), seven);
}

TEST(Random, NeedsBarsAndAtMostOneArgument) {
  // The result has one value per bar, so without bars there is no length to give it and the call
  // fails at run time instead of returning an empty array.
  FamilyCalls without_bars;
  EXPECT_EQ(without_bars.error("RANDOM", {}), "Runtime error: No current ticker data");
  FamilyCalls f(bars_from_closes({1, 2}));
  // MTRANDOMA's refusal carries the name RANDOM, so the text does not tell which of the two names
  // was called.
  EXPECT_EQ(f.error("MTRANDOMA", {Value(1), Value(2)}), "Invalid arguments for function RANDOM: Expected (seed = Null)");
}

// --- NORMDIST --------------------------------------------------------------------------

TEST(NormDist, CumulativeApproximationAndDensity) {
  FamilyCalls f;
  // The arguments are listed as a script would pass them; those left out take the defaults mean 0,
  // sigma 1 and cumulative.
  struct Case {
    std::vector<Value> arguments;
    double expected;
  };
  // The value at 0 is 0.5000000005 and not 0.5, so the table pins the approximation itself. Below
  // the mean it is reflected: the result at -1 is one minus the result at 1. With mean 10 and
  // sigma 2, x = 12 lies one sigma above the mean and gives the same cumulative value as 1, while
  // the density is also divided by sigma.
  const Case cases[] = {
      {{Value(0)}, 0.5000000005},
      {{Value(1)}, 0.8413447361676363},
      {{Value(-1.0)}, 1 - 0.8413447361676363},
      {{Value(0), Value(0), Value(1), Value(0)}, 0.3989422804014327},
      {{Value(1), Value(0), Value(1), Value(0)}, 0.24197072451914337},
      // A false Boolean asks for the density.
      {{Value(1), Value(0), Value(1), Value(false)}, 0.24197072451914337},
      {{Value(1), Value(0), Value(1), Value(true)}, 0.8413447361676363},
      {{Value(1), Value(0), Value(1), Value("x")}, 0.8413447361676363},
      // A mean that is no number counts as 0; sigma scales.
      {{Value(1), Value("m")}, 0.8413447361676363},
      {{Value(12), Value(10), Value(2)}, 0.8413447361676363},
      {{Value(12), Value(10), Value(2), Value(0)}, 0.24197072451914337 / 2},
  };
  for (const Case& c : cases) {
    const Value result = f.call("NORMDIST", c.arguments);
    // The result is a Double for Integer arguments too. The assertion guards the dereference on
    // the next line.
    ASSERT_TRUE(result.is(ValueKind::Double)) << result.debug_string();
    // Doubles between 0.5 and 1 lie about 1.1e-16 apart, so for the cumulative values this
    // tolerance demands the exact number.
    EXPECT_NEAR(*result.get_if<double>(), c.expected, 1e-16) << debug_string(c.arguments);
  }
  // A NaN sigma is not caught by the check for a positive sigma; it passes through and makes the
  // result NaN.
  EXPECT_TRUE(std::isnan(*f.call("NORMDIST", {Value(1), Value(0), Value(kNaN)}).get_if<double>()));
}

TEST(NormDist, RefusesBadArguments) {
  FamilyCalls f;
  // The usage text answers a wrong count on either side, no argument as well as five.
  const std::string usage = "Invalid arguments for function NORMDIST: Expected (x, mean = 0, sigma = 1, cumulative = True)";
  EXPECT_EQ(f.error("NORMDIST", {}), usage);
  EXPECT_EQ(f.error("NORMDIST", {Value(1), Value(0), Value(1), Value(1), Value(1)}), usage);
  // A string for x is refused, unlike a string for the mean, which counts as 0.
  EXPECT_EQ(f.error("NORMDIST", {Value("1")}), "Invalid arguments for function NORMDIST: x must be a number");
  EXPECT_EQ(f.error("NORMDIST", {Value(1), Value(0), Value(0)}), "Invalid arguments for function NORMDIST: sigma must be positive");
  EXPECT_EQ(f.error("NORMDIST", {Value(1), Value(0), Value(-2.5)}),
            "Invalid arguments for function NORMDIST: sigma must be positive");
}

}  // namespace
}  // namespace zir::testing

namespace zir::testing {
namespace {

// --- Through a script ---------------------------------------------------------------------

TEST(StatisticsScripts, RunThroughTheEvaluatorWithItsRetries) {
  // The same eight values as in the STDEV test, so the deviations 2 and sqrt(32 / 7) can be
  // reused.
  const auto bars = bars_from_closes({2, 4, 4, 4, 5, 5, 7, 9});
  // The names are written in mixed case, and 8.0, 100.0 and 7.0 stand where the handlers know
  // Integers, so lookup and retries are both exercised.
  const ScriptOutcome outcome = run_script(
      {"sd = StDev(C, 8); sample = stdev(Close, 8.0, False);\n"
       "med = Median(C, 4); top = Percentile(C, 3, 100.0);\n"
       "slope = LinRegSlope(C, 8); next = Tsf(C, 2); err = StdErr(C, 3);\n"
       "same = Correlation(C, C * 2, 4);\n"
       "r1 = Random(7); r2 = mtRandomA(7.0); p = NormDist(1); d = NormDist(1, 0, 1, False);\n",
       "stats.zir"},
      ZirContext(), [&](ZirContext& context) { context.data().install_current_data(bars, std::string("SYM")); },
      InterpreterServices{&function_registry()});
  // The script must have finished before its variables are read. The message takes the script's
  // error if there is one and the data error otherwise.
  ASSERT_TRUE(outcome.ok()) << (outcome.error ? outcome.error->text() : outcome.data_error);
  // Reads the last bar of a variable. An ASSERT cannot be used in a lambda that returns a value,
  // so a missing array is recorded as a failure and NaN is returned, which also fails the
  // comparison that asked for it.
  const auto last = [&](const char* name) {
    const Value* value = outcome.context.get_variable(name);
    if (value == nullptr || value->get_if<Array>() == nullptr) {
      ADD_FAILURE() << name << " is no array";
      return kNaN;
    }
    return value->get_if<Array>()->to_f64_vector().back();
  };
  EXPECT_DOUBLE_EQ(last("sd"), 2.0);
  EXPECT_DOUBLE_EQ(last("sample"), std::sqrt(32.0 / 7.0));
  // The last four closes are {5, 5, 7, 9}, and the upper of the two middle values is 7.
  EXPECT_EQ(last("med"), 7);
  EXPECT_EQ(last("top"), 9);
  // The line through the last two closes, 7 and 9, continues to 11 at the next bar.
  EXPECT_EQ(last("next"), 11);
  // Doubling a series changes its scale but not its correlation, hence 1 up to rounding.
  EXPECT_NEAR(last("same"), 1.0, 1e-12);
  // Seeds 7 and 7.0 under two names must give one and the same sequence, compared here in printed
  // form.
  EXPECT_EQ(outcome.context.get_variable("r1")->debug_string(), outcome.context.get_variable("r2")->debug_string());
  EXPECT_DOUBLE_EQ(*outcome.context.get_variable("p")->get_if<double>(), 0.8413447361676363);
  EXPECT_DOUBLE_EQ(*outcome.context.get_variable("d")->get_if<double>(), 0.24197072451914337);
}

TEST(StatisticsScripts, AFailedCallNamesTheFunctionAndTheLine) {
  const ScriptOutcome outcome = run_script(
      {"x = 1;\ny = StDev(C, 0);\n", "bad.zir"}, ZirContext(),
      [](ZirContext& context) { context.data().install_current_data(bars_from_closes({1, 2, 3}), std::string("SYM")); },
      InterpreterServices{&function_registry()});
  // The script parses without trouble, so the failure has to be reported by the run and not by an
  // earlier stage.
  ASSERT_EQ(outcome.stage, ScriptOutcome::Stage::Run);
  ASSERT_TRUE(outcome.error);
  // Only the parts a script's author relies on are searched for, the function, the reason and
  // below it the place, so the text around them may change.
  EXPECT_NE(outcome.error->text().find("`STDEV`: Period must be a positive integer"), std::string::npos)
      << outcome.error->text();
  EXPECT_NE(outcome.error->text().find("bad.zir:2"), std::string::npos) << outcome.error->text();
}

}  // namespace
}  // namespace zir::testing
