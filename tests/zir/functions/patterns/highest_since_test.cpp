// HIGHEST, LOWEST, their bar counts and the ...SINCE forms anchored at the
// n-th most recent event: examples, refusals, and agreement with a fresh
// scan of every range.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "zir/functions/builtin_fixture.h"

namespace zir::testing {
namespace {

// Checks running highs and lows, and the same extremes restarted at events, in three ways: a table
// of single calls, a comparison with a plain rescan of each range, and a short script. For a bar,
// the range runs from the n-th most recent event through the bar itself. With fewer than n events
// it starts at the first event, and with none at the first bar. The table pins exact texts and
// refusals, while the rescan covers combinations that nobody listed.
struct SinceCase {
  const char* name;
  std::string function;
  std::vector<Value> arguments;
  std::string expected;
};

// Must share SinceCase's namespace, where GoogleTest looks for it when it prints a parameter.
void PrintTo(const SinceCase& c, std::ostream* out) { *out << c.name; }

class HighestSince : public ::testing::TestWithParam<SinceCase> {};

// The object holds eight bars, but the table passes its own arrays of one to six values, and the
// length of each result follows those arrays, not the bars.
TEST_P(HighestSince, GiveTheirResultOrTheirRefusal) {
  BuiltinCalls calls(eight_bars());
  EXPECT_EQ(calls.show(GetParam().function, GetParam().arguments), GetParam().expected);
}

const std::string kSinceMessage = "Expected (Array, Array) or (Array, Array, Integer)";
// Events at bars 1 and 4, so bar 4 is the first one at which n = 1 and n = 2 choose different
// ranges.
const Value kEvents = f64({0, 1, 0, 0, 1, 0});

// With events at bars 1 and 4 and values 5, 1, 2, 3, 0, 4, bar 4 gives 0 for n = 1, since its
// range restarts there. For n = 2 the range reaches back to bar 1 and gives 3. Bars 1 to 3 have
// seen one event, so n = 2 starts at that event too. The case names become test names through the
// final lambda, so they must be unique and contain only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, HighestSince,
    ::testing::Values(
        SinceCase{"HighestSoFar", "HIGHEST", {f64({1, 3, 2, kNaN, 5})}, "Array(Array[f64; [5]](1, 3, 3, 3, 5))"},
        SinceCase{"LowestStartsAtPlusInfinity", "LOWEST", {f64({kNaN, 4, 2})}, "Array(Array[f64; [3]](inf, 4, 2))"},
        SinceCase{"HighestBarsTieToTheNewest", "HIGHESTBARS", {f64({1, 3, 2, 3})}, "Array(Array[i64; [4]](0, 0, 1, 0))"},
        SinceCase{"LowestBars", "LOWESTBARS", {f64({kNaN, 4, 5, 4, 6})}, "Array(Array[i64; [5]](0, 0, 1, 0, 1))"},
        SinceCase{"IntegersAreRetriedAsFloats", "HIGHEST", {i64({1, 3, 2})}, "Array(Array[f64; [3]](1, 3, 3))"},
        SinceCase{"SingleFloatsAreRefused", "HIGHEST", {f32({1, 3})},
                  "error: dtype mismatch: expected f64, the array is f32"},
        SinceCase{"SinceEachEvent", "HIGHESTSINCE", {kEvents, f64({5, 1, 2, 3, 0, 4})},
                  "Array(Array[f64; [6]](5, 1, 2, 3, 0, 4))"},
        SinceCase{"SinceTheSecondMostRecentEvent", "HIGHESTSINCE", {kEvents, f64({5, 1, 2, 3, 0, 4}), Value(2)},
                  "Array(Array[f64; [6]](5, 1, 2, 3, 3, 4))"},
        SinceCase{"BarsSinceTheHighestSinceAnEvent", "HIGHESTSINCEBARS", {kEvents, f64({5, 3, 2, 4, 1, 0})},
                  "Array(Array[i64; [6]](0, 0, 1, 0, 0, 1))"},
        SinceCase{"NeverAnEventIsLowest", "LOWESTSINCE", {f64({0, 0, 0}), f64({3, 1, 2})},
                  "Array(Array[f64; [3]](3, 1, 1))"},
        SinceCase{"NaNIsAnEventNegativeZeroIsNot", "LOWESTSINCEBARS", {f64({0, kNaN, -0.0, 0}), f64({1, 5, 6, 7})},
                  "Array(Array[i64; [4]](0, 0, 1, 2))"},
        SinceCase{"IntegerValuesKeepTheirType", "LOWESTSINCE", {i64({1, 0, 1}), i64({4, 2, 3})},
                  "Array(Array[i64; [3]](4, 2, 3))"},
        SinceCase{"BatchRowsHaveTheirOwnEvents", "HIGHESTSINCE",
                  {f64_rows({{0, 1, 0}, {0, 0, 0}}), f64_rows({{5, 1, 2}, {5, 1, 2}})},
                  "Array(Array[f64; [2, 3]](5, 1, 2, 5, 5, 5))"},
        SinceCase{"NZeroIsRefused", "HIGHESTSINCE", {kEvents, f64({5, 1, 2, 3, 0, 4}), Value(0)},
                  "error: Invalid arguments for function HIGHESTSINCE: n must be at least 1"},
        SinceCase{"NegativeNIsRefused", "LOWESTSINCEBARS", {kEvents, f64({5, 1, 2, 3, 0, 4}), Value(-2)},
                  "error: Invalid arguments for function LOWESTSINCEBARS: n must be at least 1"},
        SinceCase{"ShortConditionIsRefused", "HIGHESTSINCE", {f64({1, 0}), f64({5, 1, 2})},
                  "error: Invalid arguments for function HIGHESTSINCE: Condition array must have a bar for every bar "
                  "of the values"},
        SinceCase{"LongerConditionIsCut", "LOWESTSINCE", {f64({0, 1, 1}), f64({5, 1})}, "Array(Array[f64; [2]](5, 1))"},
        SinceCase{"FractionalNIsRefused", "HIGHESTSINCE", {kEvents, f64({5, 1, 2, 3, 0, 4}), Value(1.5)},
                  "error: Invalid arguments for function HIGHESTSINCE: n must be a whole number, got 1.5"},
        SinceCase{"WholeDoubleNComesBackAsInteger", "HIGHESTSINCE", {kEvents, f64({5, 1, 2, 3, 0, 4}), Value(2.0)},
                  "Array(Array[f64; [6]](5, 1, 2, 3, 3, 4))"},
        SinceCase{"CumulativeCount", "LOWEST", {f64({1}), f64({1})},
                  "error: Invalid arguments for function LOWEST: Expected (Array)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Random series with ties, NaN and signed zeros, random events and n: every
// form agrees with scanning its range afresh.
TEST(HighestSinceAgreesWithAFreshScan, ForEveryFormAndN) {
  // A fixed seed repeats the same series on each run with the same standard library, so a round
  // named in a failure can be reproduced.
  std::mt19937_64 random(99);
  // The repeated 2.0 makes ties more frequent. Both zeros are present because they compare equal
  // but differ in their bits, and negative infinity equals the starting value of the highest. The
  // eight entries match the range 0 to 7 of pick.
  const double levels[] = {kNaN, -0.0, 0.0, 1.0, 2.0, 2.0, 3.0, -kInf};
  std::uniform_int_distribution<int> pick(0, 7);
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 0 to 49, so empty arrays are tested too.
    const std::size_t n = static_cast<std::size_t>(round % 50);
    std::vector<double> v(n), c(n);
    for (std::size_t i = 0; i < n; ++i) {
      v[i] = levels[pick(random)];
      // Two of the eight possible picks make an event, about one bar in four, which leaves room
      // for ranges of several bars.
      c[i] = pick(random) < 2 ? 1.0 : 0.0;
    }
    // Cycles n through 1 to 4; short series often have fewer events than that and exercise the
    // fallback to the first event.
    const std::int64_t nth = 1 + round % 4;
    std::vector<double> hi, lo;
    std::vector<std::int64_t> hi_bars, lo_bars;
    std::vector<std::size_t> events;
    for (std::size_t i = 0; i < n; ++i) {
      if (c[i] != 0.0) events.push_back(i);
      const std::size_t k = events.size();
      // Events at bars 1 and 4 with nth = 2 give k = 2 and events[0], so the range starts at bar
      // 1. The test k >= nth must come first, since the unsigned subtraction would otherwise wrap.
      const std::size_t start = k == 0 ? 0 : (k >= static_cast<std::size_t>(nth) ? events[k - nth] : events[0]);
      // Strict comparisons never let NaN replace these starting values, so a range of only NaN
      // keeps the infinities. They also keep the earlier of two equal values, which decides
      // whether 0.0 or -0.0 is returned.
      double h = -kInf, l = kInf;
      for (std::size_t j = start; j <= i; ++j) {
        if (v[j] > h) h = v[j];
        if (v[j] < l) l = v[j];
      }
      // Stays 0 when no value equals the extreme, as in a range of only NaN.
      std::int64_t hb = 0, lb = 0;
      // Walks from bar i down to start and stops at the first match, so a tie counts from the
      // newest bar. The comparison happens before the decrement, which lets the unsigned index
      // reach 0 and still end the loop.
      for (std::size_t j = i + 1; j-- > start;)
        if (v[j] == h) { hb = static_cast<std::int64_t>(i - j); break; }
      for (std::size_t j = i + 1; j-- > start;)
        if (v[j] == l) { lb = static_cast<std::int64_t>(i - j); break; }
      hi.push_back(h);
      lo.push_back(l);
      hi_bars.push_back(hb);
      lo_bars.push_back(lb);
    }
    // Compares bits because == on doubles treats 0.0 and -0.0 as equal and would hide the wrong
    // sign of a zero.
    const auto bit_pattern = [](const std::vector<double>& x) {
      std::vector<std::uint64_t> out;
      for (const double d : x) out.push_back(std::bit_cast<std::uint64_t>(d));
      return out;
    };
    // No bars are needed: the condition and the values are both passed as arguments.
    BuiltinCalls calls;
    const Value cond(Array::from_span<double>(c, Shape{n}));
    const Value values(Array::from_span<double>(v, Shape{n}));
    const std::string where = "round " + std::to_string(round);
    EXPECT_EQ(bit_pattern(calls.call("HIGHESTSINCE", {cond, values, Value(nth)}).get_if<Array>()->to_f64_vector()),
              bit_pattern(hi)) << where;
    EXPECT_EQ(bit_pattern(calls.call("LOWESTSINCE", {cond, values, Value(nth)}).get_if<Array>()->to_f64_vector()),
              bit_pattern(lo)) << where;
    EXPECT_EQ(calls.call("HIGHESTSINCEBARS", {cond, values, Value(nth)}).get_if<Array>()->to_i64_vector(), hi_bars)
        << where;
    EXPECT_EQ(calls.call("LOWESTSINCEBARS", {cond, values, Value(nth)}).get_if<Array>()->to_i64_vector(), lo_bars)
        << where;
  }
}

// Events fall at bars 2 and 5, where the close is 12 and 15. At bar 5 the second most recent event
// is bar 2, so the count continues with 3, 4, 5; with n = 1 it would restart at 0.
TEST(HighestSinceInScripts, RunThroughTheEvaluator) {
  const ScriptOutcome outcome = run_with_library(
      "top = Highest(C);\n"
      "since = LowestSinceBars(C == 12 OR C == 15, L, 2);\n",
      eight_bars());
  ASSERT_TRUE(outcome.ok()) << error_text(outcome);
  // The closes rise from 10 to 17, so the running highest equals the close of each bar.
  EXPECT_EQ(variable(outcome, "top"), "Array(Array[f64; [8]](10, 11, 12, 13, 14, 15, 16, 17))");
  EXPECT_EQ(variable(outcome, "since"), "Array(Array[i64; [8]](0, 1, 0, 1, 2, 3, 4, 5))");
}

}  // namespace
}  // namespace zir::testing
