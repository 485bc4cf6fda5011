// The moving-average, cumulative, volatility, trend and volume built-ins as
// scripts call them: the values the Parts give, element types, batches,
// session segments, short series and every refusal with its text.
#include <gtest/gtest.h>

#include <cmath>

#include "zir/functions/family_calls.h"

namespace zir::testing {
namespace {

// --- Values ------------------------------------------------------------------------------

TEST(MovingAverages, ValuesOfSmallSeries) {
  // No bars are installed here: these built-ins take their whole input from the arguments, so the
  // numbers below can be checked by hand.
  FamilyCalls f;
  // One call and the series it must give, bar by bar. NaN in the expected series stands for a bar
  // without a value, and has to be met by NaN.
  struct Case {
    const char* name;
    std::vector<Value> arguments;
    std::vector<double> expected;
  };
  // The condition is true at bar 1 alone, so the since-functions below have no value at bar 0 and
  // start counting at bar 1.
  const Value c = Value(f64s({0, 1, 0, 0}));
  // AMA starts from zero: with factor 0.5 the inputs 2, 4, 6 give 0.5*2 = 1, then 0.5*4 + 0.5*1 =
  // 2.5, then 0.5*6 + 0.5*2.5 = 4.25, and a NaN input spoils the bars after it too. WILDERS skips
  // the leading NaN, starts with the mean of 1, 2, 3 and moves a third of the way to 4: 2 + 2/3 =
  // 8/3. SUMSINCE leaves out the value of the starting bar (0, 3, 3+4) unless the third argument
  // is true or 1 (2, 2+3, 2+3+4).
  const Case cases[] = {
      {"MA", {Value(f64s({1, 2, 3, 4})), Value(3)}, {kNaN, kNaN, 2, 3}},
      {"WILDERS", {Value(f64s({kNaN, 1, 2, 3, 4})), Value(3)}, {kNaN, kNaN, kNaN, 2, 8.0 / 3.0}},
      {"AMA", {Value(f64s({2, 4, 6})), Value(0.5)}, {1, 2.5, 4.25}},
      {"AMA", {Value(f64s({2, kNaN, 6})), Value(0.5)}, {1, kNaN, kNaN}},
      {"AMA", {Value(f64s({2, 4, 6})), Value(f64s({0.5, 0.5, 1}))}, {1, 2.5, 6}},
      {"AMA2", {Value(f64s({2, 4})), Value(0.5), Value(0.5)}, {1, 2.5}},
      {"AMA2", {Value(f64s({2, 4})), Value(1), Value(0)}, {2, 4}},
      {"AMA2", {Value(f64s({2, 4})), Value(f64s({0.5, 0.5})), Value(0.5)}, {1, 2.5}},
      {"AMA2", {Value(f64s({2, 4})), Value(0.5), Value(f64s({0.5, 0.5}))}, {1, 2.5}},
      {"AMA2", {Value(f64s({2, 4})), Value(f64s({0.5, 0.5})), Value(f64s({0.5, 0.5}))}, {1, 2.5}},
      {"SUMSINCE", {c, Value(f64s({1, 2, 3, 4}))}, {kNaN, 0, 3, 7}},
      {"SUMSINCE", {c, Value(f64s({1, 2, 3, 4})), Value(true)}, {kNaN, 2, 5, 9}},
      {"SUMSINCE", {c, Value(f64s({1, 2, 3, 4})), Value(1)}, {kNaN, 2, 5, 9}},
      {"SUMSINCE", {c, Value(f64s({1, 2, 3, 4})), Value(false)}, {kNaN, 0, 3, 7}},
      {"PRODSINCE", {c, Value(f64s({1, 2, 3, 4}))}, {kNaN, 1, 3, 12}},
      {"PROD", {Value(f64s({1, 2, 3, 4})), Value(2)}, {kNaN, 2, 6, 12}},
      {"SUM", {Value(f64s({1, 2, 3, 4})), Value(2)}, {kNaN, 3, 5, 7}},
  };
  // Several rows share a name, so a failure prints the arguments as well. The tolerance leaves
  // room for the last bits of quotients such as 8/3.
  for (const Case& k : cases)
    EXPECT_TRUE(same_series(f.doubles(k.name, k.arguments), k.expected, 1e-15)) << k.name << debug_string(k.arguments);
}

// A one-bar sum is passed through without being computed, so even the gap at bar 1 stays as it
// was.
TEST(MovingAverages, SumOverOneBarIsTheInputItself) {
  FamilyCalls f;
  const Array x = f64s({1, kNaN, 3});
  const Array same = f.array("SUM", {Value(x), Value(1)});
  // The data pointers are compared, not the values: a copy with equal numbers would fail here.
  EXPECT_EQ(same.raw_data(), x.raw_data());
  // 100001 is the first period above the limit. The limit is reported as a runtime error, although
  // the series itself has just three bars.
  EXPECT_EQ(f.error("SUM", {Value(x), Value(100001)}), "Runtime error: Sum period must be between 1 and 100000");
}

TEST(MovingAverages, IntegerSeriesGiveFloatsWithTheirFractionsAndGaps) {
  FamilyCalls f;
  // An average of whole numbers has fractions, and its warm-up bars have no
  // value: neither is cut to an integer.
  const Array from_integers = f.array("MA", {Value(i64s({1, 2, 4, 4})), Value(3)});
  // Checked apart from the values, because an integer result could hold neither 7/3 nor the NaN of
  // the warm-up.
  EXPECT_EQ(from_integers.dtype(), DType::F64);
  // The windows are (1+2+4)/3 and (2+4+4)/3.
  EXPECT_TRUE(same_series(from_integers.to_f64_vector(), {kNaN, kNaN, 7.0 / 3.0, 10.0 / 3.0}, 1e-15));
  // The mean of zeros and ones is the share of ones in the window: 1, 0 gives 0.5 and 1, 1 gives
  // 1.
  const Array share_up = f.array("MA", {Value(u8s({1, 0, 1, 1})), Value(2)});
  EXPECT_TRUE(same_series(share_up.to_f64_vector(), {kNaN, 0.5, 0.5, 1}));
  // The integer values follow the same rule as floats: bar 1 starts the sum at 0 and bar 2 adds 7.
  // Bar 0 lies before the start and needs a NaN, which an integer series could not hold.
  const Array summed = f.array("SUMSINCE", {Value(u8s({0, 1, 0})), Value(i64s({5, 6, 7}))});
  EXPECT_TRUE(same_series(summed.to_f64_vector(), {kNaN, 0, 7}));
  // Float series keep their element type.
  EXPECT_EQ(f.array("EMA", {Value(f32s({1, 2, 3})), Value(2)}).dtype(), DType::F32);
  // The element type comes from the values, the second argument, and not from the wider F64
  // condition in front of them.
  EXPECT_EQ(f.array("PRODSINCE", {Value(f64s({1, 0})), Value(f32s({2, 3}))}).dtype(), DType::F32);
}

TEST(MovingAverages, BatchRowsAreIndependent) {
  FamilyCalls f;
  // The three rows hold different closes, so a result that mixed rows or returned them in another
  // order would not match.
  const std::vector<double> a = wandering_closes(40), b = wandering_closes(40, 50), c = wandering_closes(40, 7);
  const Array batch = rows_of({a, b, c});
  // These names share the form (Array, Number), so a single loop can call them all with period 5.
  for (const char* name : {"MA", "EMA", "WMA", "DEMA", "TEMA", "HMA", "WILDERS", "SUM", "PROD"}) {
    const Array result = f.array(name, {Value(batch), Value(5)});
    // The rows are read by index below, so a wrong shape has to stop the test here.
    ASSERT_EQ(result.shape(), batch.shape()) << name;
    for (std::size_t r = 0; r < 3; ++r) {
      const std::vector<double>& row = r == 0 ? a : r == 1 ? b : c;
      // A row of the batch must equal the same series computed alone. Sums or averages carried
      // over from the row above would show in the first bars of the next one.
      EXPECT_TRUE(same_series(result.row(r).to_f64_vector(), f.doubles(name, {Value(f64s(row)), Value(5)}))) << name;
    }
  }
}

// --- Volume, volatility, trend --------------------------------------------------------------

std::shared_ptr<BarColumns> closes_and_volumes(std::vector<double> closes, std::vector<std::int64_t> volumes) {
  // The remaining columns are derived from the closes; the volume alone is replaced, so that the
  // rises and falls the indexes react to are chosen by the test.
  auto bars = bars_from_closes(closes);
  bars->volume = i64s(std::move(volumes));
  return bars;
}

TEST(VolumeIndicators, NegativeAndPositiveVolumeIndexes) {
  // Volume falls at bar 1 and rises at bar 2, while the close rises at both, so each index has one
  // bar to move on and one to sit out.
  FamilyCalls f(closes_and_volumes({10, 11, 12}, {100, 90, 95}));
  // NVI moves when volume falls: 100 to 90 takes it to 1000 * 11/10 = 1100, and the rise from 90
  // to 95 leaves it there.
  EXPECT_TRUE(same_series(f.doubles("NVI", {}), {1000, 1100, 1100}, 1e-15));
  // PVI is the mirror image: it holds 1000 over the fall and then moves by 12/11.
  EXPECT_TRUE(same_series(f.doubles("PVI", {}), {1000, 1000, 1000 * 12.0 / 11.0}, 1e-15));
  // A bar without a close (the padded tail of a shorter ticker) ends the index.
  f.install(closes_and_volumes({10, kNaN, 12, 13}, {100, 90, 95, 80}));
  // The last bar has a close before it and a falling volume, 95 to 80, which would normally move
  // NVI. It stays NaN because the index does not recover after a gap.
  EXPECT_TRUE(same_series(f.doubles("NVI", {}), {1000, kNaN, kNaN, kNaN}));
}

TEST(VolumeIndicators, ReadTheBarsNotTheScriptsReassignment) {
  FamilyCalls f(bars_from_closes(wandering_closes(30)));
  // Both series are taken before the variable changes, as the reference for the calls after it.
  const std::vector<double> before = f.doubles("OBV", {});
  const std::vector<double> rsi = f.doubles("RSI", {});
  // This is what a script does when it assigns to Close. A flat series has no ups or downs, so a
  // built-in that read the variable instead of the bars would no longer give the same numbers.
  f.context().set_reserved_variable(ReservedVariable::Close, Value(f64s(std::vector<double>(30, 1.0))));
  EXPECT_TRUE(same_series(f.doubles("OBV", {}), before));
  EXPECT_TRUE(same_series(f.doubles("RSI", {}), rsi));
}

TEST(Bands, DefaultsWidthsAndShortSeries) {
  FamilyCalls f;
  const Value x(f64s(wandering_closes(40)));
  // With the series alone, the period is 15 and the width 2.
  EXPECT_TRUE(same_series(f.doubles("BBANDTOP", {x}), f.doubles("BBANDTOP", {x, Value(15), Value(2)})));
  // Giving the period keeps the default width, and the width may be an Integer or a Double.
  EXPECT_TRUE(same_series(f.doubles("BBANDBOT", {x, Value(20)}), f.doubles("BBANDBOT", {x, Value(20), Value(2.0)})));
  const std::vector<double> wide = f.doubles("BBANDTOP", {x, Value(20), Value(2.5)});
  const std::vector<double> narrow = f.doubles("BBANDTOP", {x, Value(20), Value(2)});
  // A wider band must lie higher at the last bar. The comparison also fails if either value is
  // NaN, so it proves that the band was computed.
  EXPECT_GT(wide.back(), narrow.back());
  // Nineteen bars are one short of the period: the result is NaN throughout and no error.
  const std::vector<double> short_top = f.doubles("BBANDTOP", {Value(f64s(wandering_closes(19))), Value(20)});
  EXPECT_TRUE(same_series(short_top, std::vector<double>(19, kNaN)));
}

TEST(Sar, DefaultsAndFactorsBySize) {
  FamilyCalls f(bars_from_closes(wandering_closes(60)));
  const std::vector<double> standard = f.doubles("SAR", {Value(0.02), Value(0.2)});
  EXPECT_TRUE(same_series(f.doubles("SAR", {}), standard));
  // The sign of both factors is dropped, so -0.02 and -0.2 act like 0.02 and 0.2.
  EXPECT_TRUE(same_series(f.doubles("SAR", {Value(-0.02), Value(-0.2)}), standard));
  // With the acceleration alone, the maximum stays at 0.2.
  EXPECT_TRUE(same_series(f.doubles("SAR", {Value(0.03)}), f.doubles("SAR", {Value(0.03), Value(0.2)})));
  // A single bar has no earlier one to follow, which gives NaN and no error.
  f.install(bars_from_closes({5}));
  EXPECT_TRUE(same_series(f.doubles("SAR", {}), {kNaN}));
}

// --- Session segments --------------------------------------------------------------------

// Two sessions of five 5-minute bars, a night apart.
std::shared_ptr<BarColumns> two_sessions_of_five() {
  // The first five closes belong to one session and the last five to the next, so bar 5 is the
  // first bar after the night.
  auto bars = bars_from_closes({10, 11, 13, 12, 14, 15, 13, 16, 17, 15});
  std::vector<std::int64_t> dates;
  constexpr std::int64_t kMorning = 1'704'205'800;  // 09:30 in New York
  // Bars inside a session are 300 seconds apart. From the last bar of the first session, 1200
  // seconds in, to the first of the second there are 86400 - 1200 = 85200 seconds.
  for (std::int64_t day = 0; day < 2; ++day)
    for (std::int64_t i = 0; i < 5; ++i) dates.push_back(kMorning + day * 86'400 + i * 300);
  bars->dates = i64s(dates);
  // The bar size has to be set along with the dates: the same closes left as bars_from_closes
  // makes them are daily bars and get no segment layout.
  bars->bar_size = BarSize::Kind::Minute5;
  return bars;
}

TEST(Segments, AveragesRestartAtASessionAndRunningTotalsCarryOn) {
  FamilyCalls f(two_sessions_of_five());
  // Without a layout nothing would restart and the checks below would lose their meaning, so the
  // test stops here.
  ASSERT_NE(f.context().data().ta().segment_layout(), nullptr);
  const Value close = f.context().get_reserved_variable(ReservedVariable::Close);
  const std::vector<double> ma = f.doubles("MA", {close, Value(3)});
  // A three-bar average has no value in the first two bars of either session. Bars 5 and 6 are the
  // proof of the restart, since a window reaching back over the night would have had enough
  // closes.
  for (const std::size_t bar : {0, 1, 5, 6}) EXPECT_TRUE(std::isnan(ma[bar])) << bar;
  EXPECT_DOUBLE_EQ(ma[7], (15.0 + 13 + 16) / 3);
  // ATR over two bars has its first value at the third bar of a session: bar 7 here, while bar 6
  // is still warming up.
  const std::vector<double> atr = f.doubles("ATR", {Value(2)});
  EXPECT_TRUE(std::isnan(atr[6]));  // the warm-up starts again
  EXPECT_FALSE(std::isnan(atr[7]));
  // Never restarted: the since-sums and the volume indicators.
  const std::vector<double> since =
      f.doubles("SUMSINCE", {Value(f64s({1, 0, 0, 0, 0, 0, 0, 0, 0, 0})), Value(f64s(std::vector<double>(10, 1.0)))});
  // The condition is true at bar 0, whose own value is not counted. The nine bars after it add 1
  // each, across the night as well.
  EXPECT_EQ(since.back(), 9);
  // The same bars as daily bars have no layout: OBV and NVI come out the same.
  FamilyCalls daily(bars_from_closes({10, 11, 13, 12, 14, 15, 13, 16, 17, 15}));
  // The comparison needs one side with segments and one without; otherwise equal results would
  // show nothing.
  ASSERT_EQ(daily.context().data().ta().segment_layout(), nullptr);
  for (const char* name : {"OBV", "ACCDIST", "NVI", "PVI"})
    EXPECT_TRUE(same_series(f.doubles(name, {}), daily.doubles(name, {}))) << name;
}

TEST(ShortSeries, AllNaNWithoutAnError) {
  FamilyCalls f(bars_from_closes(wandering_closes(15)));
  const Value close = f.context().get_reserved_variable(ReservedVariable::Close);
  // Period 20 is longer than the 15 bars, and each of these must answer with a full-length series
  // of NaN.
  for (const char* name : {"MA", "EMA", "WMA", "DEMA", "TEMA", "HMA", "WILDERS", "SUM", "PROD"})
    EXPECT_TRUE(same_series(f.doubles(name, {close, Value(20)}), std::vector<double>(15, kNaN))) << name;
  // ATR stands apart from the loop because it takes no series: it reads the installed bars itself.
  EXPECT_TRUE(same_series(f.doubles("ATR", {Value(20)}), std::vector<double>(15, kNaN)));
}

// --- Refusals -------------------------------------------------------------------------------

struct Refusal {
  const char* name;
  std::vector<Value> arguments;
  // The part of the text that follows the fixed beginning and the function's label.
  std::string message;
};

TEST(Refusals, AveragesVolatilityTrendAndVolume) {
  // Bars are installed so that the functions that read them are refused for their arguments and
  // not for a missing ticker.
  FamilyCalls f(bars_from_closes(wandering_closes(30)));
  const Value x(f64s({1, 2, 3}));
  const std::string usage = "Expected (Array, Number)";
  // Note the wording that differs between functions: HMA speaks of a range where MA and PROD speak
  // of a period, and a bad third argument of SUMSINCE is named by itself instead of drawing the
  // usage text. ATR has no default period, so calling it with nothing is a refusal too.
  const Refusal cases[] = {
      {"MA", {x}, usage},
      {"EMA", {x, Value("3")}, usage},
      {"WMA", {Value(3), Value(3)}, usage},
      {"MA", {x, Value(0)}, "Period must be positive"},
      {"PROD", {x, Value(-1)}, "Period must be positive"},
      {"HMA", {x, Value(0)}, "Range must be positive"},
      {"AMA", {x}, "Expected (Array, Number|Array)"},
      {"AMA", {x, Value("f")}, "Expected (Array, Number|Array)"},
      {"AMA2", {x, Value(0.5)}, "Expected (Array, Number|Array, Number|Array)"},
      {"AMA2", {x, Value("s"), Value(0.5)}, "Expected (Array, Number|Array, Number|Array)"},
      {"SUMSINCE", {x}, "Expected (Array, Array) or (Array, Array, Boolean)"},
      {"SUMSINCE", {x, x, Value("yes")}, "incFirst must be a boolean or number"},
      {"PRODSINCE", {x, Value(1)}, "Expected (Array, Array)"},
      {"ATR", {}, "Expected (Number)"},
      {"ATR", {Value(14), Value(2)}, "Expected (Number)"},
      {"ATR", {Value(0)}, "Period must be positive"},
      {"BBANDTOP", {}, "Expected (Array) or (Array, Number) or (Array, Number, Number)"},
      {"BBANDBOT", {x, Value(0)}, "Period must be positive"},
      {"BBANDTOP", {x, Value(20), Value("wide")}, "Width must be a number"},
      {"SAR", {Value("a")}, "First argument (acceleration) must be a number"},
      {"SAR", {Value(0.02), Value(x)}, "Second argument (maximum) must be a number"},
      {"NVI", {Value(5)}, "Expected ()"},
      {"OBV", {Value(5)}, "Expected ()"},
      {"ACCDIST", {Value(5)}, "Expected ()"},
      {"PVI", {Value(5)}, "Expected ()"},
  };
  for (const Refusal& c : cases) {
    // The band functions write their names in mixed case in the text, the others as they are
    // called.
    const std::string label = std::string(c.name) == "BBANDTOP"   ? "BBandTop"
                              : std::string(c.name) == "BBANDBOT" ? "BBandBot"
                                                                  : c.name;
    // The direct call shows the handler's own answer, before the retry that turns whole Doubles
    // into Integers.
    EXPECT_EQ(f.direct_error(c.name, c.arguments), "Invalid arguments for function " + label + ": " + c.message)
        << c.name << debug_string(c.arguments);
  }
}

TEST(Refusals, ArraysOfDifferentShapesAndBarsMissing) {
  FamilyCalls f;
  EXPECT_EQ(f.error("SUMSINCE", {Value(f64s({1, 0})), Value(f64s({1, 2, 3}))}),
            "Runtime error: All input tensors must have the same dimensions");
  // An array of one element is not stretched to the length of the other; it is a different shape
  // like any other.
  EXPECT_EQ(f.error("AMA", {Value(f64s({1, 2})), Value(f64s({1}))}),
            "Runtime error: All input tensors must have the same dimensions");
  for (const char* name : {"ATR", "OBV", "NVI", "SAR"}) {
    std::vector<Value> arguments;
    // ATR must be given its period to be a valid call. The others are valid without arguments, so
    // the missing ticker is what remains to complain about.
    if (std::string(name) == "ATR") arguments.push_back(Value(14));
    EXPECT_EQ(f.error(name, arguments), "Runtime error: No current ticker selected") << name;
  }
  // Whole Doubles are refused by the handler and retried as Integers.
  EXPECT_EQ(f.direct_error("MA", {Value(f64s({1, 2, 3})), Value(2.0)}),
            "Invalid arguments for function MA: Expected (Array, Number)");
  // The ordinary call path succeeds with the same 2.0 that the handler refused just above: the
  // windows are (1+2)/2 and (2+3)/2.
  EXPECT_TRUE(same_series(f.doubles("MA", {Value(f64s({1, 2, 3})), Value(2.0)}), {kNaN, 1.5, 2.5}));
}

}  // namespace
}  // namespace zir::testing
