// Loops the evaluator compiles must run exactly as walking the tree runs
// them: the same variables, values and element types, the same statement
// values, the same work charged, and the same errors at the same places,
// also when the work budget or the nesting limit runs out in the middle of
// a compiled loop. Each script runs twice, compiled and walked, and the two
// are compared.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "script_fixture.h"

namespace zir {
namespace {

using testing::ScriptRunner;

// Sixty bars whose closes include NaN, zero and equal open and close.
std::shared_ptr<const BarColumns> loop_bars() {
  constexpr std::size_t n = 60;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> closes = {100.0, 101.5, 99.25, nan, 100.0, 0.0, 102.75, 98.5, 100.0, 1e300};
  const std::vector<double> opens = {99.0, 101.5, 100.0, 100.0, nan, 0.0, 101.0, 99.5, 100.0, 5.0};
  std::vector<double> open(n), high(n), low(n), close(n);
  std::vector<std::int64_t> volume(n), dates(n);
  for (std::size_t i = 0; i < n; ++i) {
    close[i] = closes[i % closes.size()];
    open[i] = opens[(i + i / 10) % opens.size()];
    high[i] = close[i] + 1.0;
    low[i] = close[i] - 1.0;
    volume[i] = static_cast<std::int64_t>(1000 + (i * 37) % 500);
    dates[i] = 1704153600 + static_cast<std::int64_t>(i) * 86400;
  }
  auto bars = std::make_shared<BarColumns>();
  bars->open = Array::from_vector(std::move(open));
  bars->high = Array::from_vector(std::move(high));
  bars->low = Array::from_vector(std::move(low));
  bars->close = Array::from_vector(std::move(close));
  bars->volume = Array::from_vector(std::move(volume));
  bars->dates = Array::from_vector(std::move(dates));
  return bars;
}

struct LoopRun {
  std::size_t compiled_loops = 0;
  std::string error;
  std::string globals;
  std::uint64_t work = 0;
  std::uint64_t straight_rounds = 0;
};

LoopRun run_loops(const std::string& script, bool compiled, EvaluationLimits limits = {}) {
  ScriptRunner runner(loop_bars(), limits);
  runner.interpreter().set_loop_compilation(compiled);
  const std::optional<ZirError> error = runner.run(script);
  LoopRun run;
  run.error = error ? error->text() : "<no error>";
  run.globals = runner.show_globals();
  run.work = runner.interpreter().work();
  run.compiled_loops = runner.interpreter().compiled_loop_runs();
  run.straight_rounds = runner.interpreter().straight_rounds();
  return run;
}

void expect_same(const std::string& script, EvaluationLimits limits = {}) {
  const LoopRun walked = run_loops(script, false, limits);
  const LoopRun compiled = run_loops(script, true, limits);
  EXPECT_EQ(compiled.error, walked.error) << script;
  EXPECT_EQ(compiled.globals, walked.globals) << script;
  EXPECT_EQ(compiled.work, walked.work) << script;
}

// Each script of a table compiled and walked; the first `without_errors`
// run to their end, the others stop with an error.
void expect_table(const std::vector<std::string>& scripts, std::size_t without_errors) {
  for (std::size_t k = 0; k < scripts.size(); ++k) {
    SCOPED_TRACE(scripts[k]);
    expect_same(scripts[k]);
    EXPECT_EQ(run_loops(scripts[k], false).error == "<no error>", k < without_errors);
  }
}

// The work budget cut at every fourth unit within `edge` of the start and
// of the end of a script's work, and every `stride` units between.
void expect_same_when_the_budget_runs_out(const std::string& script, std::uint64_t edge, std::uint64_t stride) {
  const std::uint64_t total = run_loops(script, false).work;
  for (std::uint64_t limit = 0; limit <= total + 8; limit += limit < edge || limit + edge > total ? 4 : stride) {
    EvaluationLimits limits;
    limits.max_work = limit;
    SCOPED_TRACE("limit " + std::to_string(limit) + "\n" + script);
    expect_same(script, limits);
    if (::testing::Test::HasFailure()) return;
  }
}

// Scripts whose loops compile, and some whose loops hand statements back to
// the evaluator or leave the loop to it.
const std::vector<std::string> kScripts = {
    // A series filled bar by bar from its own previous value.
    "x = Close;\nfor (i = 1; i < BarCount; i++) x[i] = x[i-1] * 0.5 + C[i];\n",
    // Compound assignment, else-if, continue and break, NaN comparisons.
    "s = 0; n = 0;\n"
    "for (i = 0; i < BarCount; i++) {\n"
    "  if (C[i] > O[i]) { s += C[i] - O[i]; } else if (C[i] == O[i]) continue; else n = n + 1;\n"
    "  if (n > 20) break;\n"
    "}\n",
    // Nested loops, an inner break, integer products.
    "t = 0;\nfor (i = 0; i < 12; i++) for (j = 0; j < i; j++) { t += i * j; if (j == 5) break; }\n",
    // While and do-while loops.
    "k = 0;\nwhile (k < 50) { k++; }\nm = 0;\ndo { m = m + 2; } while (m < 41);\n",
    // Booleans in variables and conditions, NaN as false.
    "f = 0 > 1; cnt = 0; nan_seen = 0;\n"
    "for (i = 0; i < BarCount; i++) {\n"
    "  f = C[i] > O[i] AND NOT f;\n"
    "  if (f) cnt++;\n"
    "  if (C[i]) { } else nan_seen += 1;\n"
    "}\n",
    // A number changing kind, division of integers, negation.
    "half = 0; q = 0;\nfor (i = 0; i < 30; i++) { half = half + 0.5; q = -(10 / (i - 7)); }\n",
    // Indexes that are doubles, booleans and negative.
    "e1 = 0; e2 = 0; e3 = 0;\nfor (i = 0; i < 20; i++) { e1 = C[i / 2]; e2 = C[i > 3]; e3 = C[-1 - i]; }\n",
    // An integer series stored into: the evaluator keeps its element type.
    "v = Volume;\nfor (i = 0; i < BarCount; i++) v[i] = i * 2;\nw = Volume;\nfor (i = 0; i < 30; i++) w[i] = i / 4;\n",
    // A number variable turned into a series by an element store.
    "z = 5;\nfor (i = 0; i < 30; i++) { if (i == 10) z[3] = 1; y = i; }\n",
    // A loop in a user function: locals, a global declaration, the
    // function's value taken from the loop's last statement.
    "g_total = 0;\n"
    "function fsum(n) { global g_total; s = 0; for (i = 0; i < n; i++) { s += i; g_total += 1; } return s; }\n"
    "function gdouble() { for (i = 0; i < 10; i++) i2 = i * 2; }\n"
    "function hlast() { for (i = 0; i < 10; i++) { y = i; if (i > 100) y = 0; } }\n"
    "r1 = fsum(50); r2 = gdouble(); r3 = hlast();\n",
    // Text keeps a loop in the evaluator; a call of a function that only
    // returns a number does not.
    "function one() { return 1; }\ns = \"a\";\nfor (i = 0; i < 10; i++) s = s + \"b\";\nu = 0;\nfor (i = 0; i < 10; i++) u = u + one();\n",
    // User functions taken into the loop: arguments, locals, columns.
    "function next(a) { return a + 1; }\n"
    "function mid(a, b) { m = (a + b) / 2; d = m - a; m = m + d * 0; return m; }\n"
    "s = 0; x = Close;\n"
    "for (i = 0; i < BarCount; i++) { s = next(s); x[i] = mid(H[i], L[i - 1]) + next(i); }\n",
    // Element-wise built-ins are called from the loop; others keep it walked.
    "e = 0; f = 0;\nfor (i = 0; i < 20; i++) e = e + HALF(i) * HALF(C[i] - 1);\nfor (i = 0; i < 20; i++) f = SUM(f, i);\n",
    // Functions that read or write globals stay calls.
    "g = 2; hits = 0;\n"
    "function scaled(a) { return a * g; }\n"
    "function bump(a) { global hits; hits = hits + 1; return a; }\n"
    "t = 0;\nfor (i = 0; i < 20; i++) { t = t + scaled(i) + bump(1); }\n",
    // Errors in the middle of a compiled loop.
    "k = 9223372036854775000;\nfor (i = 0; i < 100; i++) k = k + 100;\n",
    "x = Close;\nfor (i = 0; i < BarCount + 3; i++) x[i] = 1;\n",
    "s = 0;\nfor (i = 9223372036854775800; i > 0; i++) s = i;\n",
    "q = 0;\nfor (i = 0; i < 10; i++) q = 10 % (i - 7);\n",
    "for (i = 0; i < 10; i++) { if (i > 6) y = undefined_name + 1; else y = i; }\n",
    "h = 0;\nfor (i = 0; i < 20; i++) { if (i > 12) h = HALF(\"text\"); else h = HALF(i) + HALF(C[i]); }\n",
    "function inc(a) { return a + 100; }\nk = 9223372036854775000;\nfor (i = 0; i < 100; i++) k = inc(k);\n",
    "function two(a, b) { return a + b; }\nfor (i = 0; i < 10; i++) { if (i > 6) y = two(i); else y = i; }\n",
};

// The first fourteen scripts run to the end; the others stop with an error.
constexpr std::size_t kScriptsWithoutErrors = 14;

TEST(CompiledLoops, GiveWhatWalkingTheTreeGives) {
  for (std::size_t k = 0; k < kScripts.size(); ++k) {
    expect_same(kScripts[k]);
    const LoopRun walked = run_loops(kScripts[k], false);
    EXPECT_EQ(walked.error == "<no error>", k < kScriptsWithoutErrors) << kScripts[k] << walked.error;
  }
}

TEST(CompiledLoops, AreCompiledWhereEverythingInThemCompiles) {
  // Each of the first ten scripts has a loop that compiles; the eleventh
  // one of its two (not the one building text).
  for (std::size_t k = 0; k < 10; ++k) EXPECT_GT(run_loops(kScripts[k], true).compiled_loops, 0u) << kScripts[k];
  EXPECT_EQ(run_loops(kScripts[10], true).compiled_loops, 1u);
  EXPECT_GT(run_loops(kScripts[11], true).compiled_loops, 0u);
  EXPECT_EQ(run_loops(kScripts[12], true).compiled_loops, 1u);
  EXPECT_EQ(run_loops(kScripts[13], true).compiled_loops, 0u);
  EXPECT_EQ(run_loops(kScripts[0], false).compiled_loops, 0u);
}

TEST(CompiledLoops, FillASeriesFromItsOwnPreviousValue) {
  // The filled series itself, against numbers worked out here.
  const std::shared_ptr<const BarColumns> bars = loop_bars();
  ScriptRunner runner(bars);
  ASSERT_FALSE(runner.run("x = Close;\nfor (i = 1; i < BarCount; i++) x[i] = x[i-1] * 0.5 + C[i];\n"));
  const Value* x = runner.get("x");
  ASSERT_NE(x, nullptr);
  const Array filled = x->is(ValueKind::HotArray) ? *ZirContext::dehot_array(*x).get_if<Array>() : *x->get_if<Array>();
  const auto closes = bars->close.values<double>();
  double expected = closes[0];
  for (std::size_t i = 1; i < closes.size(); ++i) {
    expected = expected * 0.5 + closes[i];
    const double got = filled.values<double>()[i];
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got)) << i;
    } else {
      EXPECT_EQ(got, expected) << i;
    }
  }
}

// The work budget running out at every point of a compiled loop stops it
// where walking the tree stops, with the same message and location, and
// with the same effects made before.
TEST(CompiledLoops, StopWhereTheTreeWalkStopsWhenTheWorkBudgetRunsOut) {
  const std::vector<std::string> scripts = {kScripts[0], kScripts[1], kScripts[2], kScripts[4],
                                            kScripts[7], kScripts[8], kScripts[9], kScripts[11],
                                            kScripts[12]};
  for (const std::string& script : scripts) {
    const LoopRun whole = run_loops(script, false);
    ASSERT_EQ(whole.error, "<no error>") << script;
    const std::uint64_t total = whole.work;
    for (std::uint64_t limit = 0; limit <= total + 8; limit += 4) {
      EvaluationLimits limits;
      limits.max_work = limit;
      SCOPED_TRACE("limit " + std::to_string(limit));
      expect_same(script, limits);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(CompiledLoops, LeaveDeeplyNestedTreesToTheTreeWalk) {
  // A chain of a thousand additions is a tree about that deep (as deep as
  // the parser takes); blocks nest only as deep as it allows.
  std::string chain = "i";
  for (int k = 0; k < 1000; ++k) chain += " + 1";
  const std::string deep = "s = 0;\nfor (i = 0; i < 20; i++) s = " + chain + ";\n";
  expect_same(deep);
  EXPECT_EQ(run_loops(deep, true).compiled_loops, 0u);
  std::string blocks = "s = i;";
  for (int k = 0; k < 60; ++k) blocks = "{ " + blocks + " }";
  const std::string nested = "s = 0;\nfor (i = 0; i < 20; i++) " + blocks + "\n";
  expect_same(nested);
  EXPECT_EQ(run_loops(nested, true).compiled_loops, 1u);
}

// Loops whose bodies run as straight code: number statements and ifs whose
// kinds hold throughout, the counter stepped by ++ against an integer bound.
const std::vector<std::string> kStraightScripts = {
    // Integer values stored into a float series; a series of integers read
    // as numbers; mixed integer and double arithmetic.
    "x = Close;\nfor (i = 0; i < BarCount; i++) x[i] = i * 2 - V[i];\n"
    "s = 0.5;\nfor (i = 0; i < BarCount; i++) s = s * 0.9 + i + V[i] / 4;\n",
    // Compound assignments on doubles (NaN among the closes) and integers.
    "a = 0.0; b = 1.0; cc = 1e300; k = 0; m = 0;\n"
    "for (i = 0; i < BarCount; i++) { a += C[i] - O[i]; b *= 1.01; cc /= 2; k += i * 3; m -= V[i]; }\n",
    // ++ and --, their values as statement values.
    "u = 0; d = 100;\nfor (i = 0; i < 40; i++) { u++; --d; }\nfor (i = 0; i < 40; i++) { ++u; d--; }\n",
    // Ifs with and without else; comparisons of mixed kinds; the truth of a
    // double (NaN false) and of an integer.
    "up = 0; down = 0; flat = 0; real = 0; odd = 0;\n"
    "for (i = 1; i < BarCount; i++) {\n"
    "  if (C[i] > C[i-1]) up++; else if (C[i] < C[i-1]) down++; else { flat = flat + 1; }\n"
    "  if (C[i]) real += 1;\n"
    "  if (i - 2 * (i / 2)) odd = odd + 1;\n"
    "  if (V[i] >= 1200.5) { }\n"
    "}\n",
    // Negation, offsets both ways, a series' own earlier values.
    "y = Close;\nfor (i = 2; i < BarCount - 1; i++) { y[i] = -(y[i - 2] - y[i - 1]) * 0.5 + C[i + 1]; n = -i; }\n",
    // <= bounds, an inner loop run straight within an outer one.
    "t = 0;\nfor (i = 0; i <= 30; i++) { for (j = 0; j <= i; j++) t = t + j; }\n",
    // Counting down to a bound, exclusive and inclusive.
    "y = Close; d = 0;\nfor (i = BarCount - 2; i > 0; i--) { y[i] = y[i + 1] * 0.5 + C[i]; d = d + i; }\n"
    "z = Close;\nfor (i = BarCount - 1; i >= 1; --i) z[i] = z[i - 1];\n",
    // While and do-while loops, and a for loop with another update: the
    // condition worked out each round.
    "k = 0; s = 0.0;\nwhile (k < BarCount) { if (C[k] > 0) s = s + C[k]; k++; }\n"
    "j = BarCount - 1;\nwhile (j > 0 AND C[j] >= C[j - 1] - 5) j--;\n"
    "m = 0;\ndo { m = m + 2; } while (m < 41);\n"
    "x = Close;\nfor (i = 0; i < BarCount; i += 2) x[i] = 0.5;\n",
    // The body moving its own bound, or its counter.
    "n = 50; s = 0;\nfor (i = 0; i < n; i++) { n = n - 1; s = s + i; }\n"
    "r = 0;\nfor (i = 0; i < 50; i++) { i = i + 1; r = r + i; }\n",
    // AND, OR and NOT over truths and numbers (NaN among them), equality with
    // the operators' tolerance, %, truths kept in variables.
    "up = 0 > 1; both = 0; either = 0; neither = 0; zero = 0; thirds = 0; m = 0.0; same = 0;\n"
    "for (i = 1; i < BarCount; i++) {\n"
    "  up = C[i] > C[i-1];\n"
    "  if (up AND V[i] > V[i-1]) both++;\n"
    "  if (up OR C[i] == O[i]) either = either + 1;\n"
    "  if (NOT up AND NOT (C[i] != O[i] + 1e-12)) neither += 1;\n"
    "  if (NOT C[i] OR NOT (i - 5)) zero++;\n"
    "  if (i % 3 == 0 AND i % -1 == 0) thirds++;\n"
    "  m = m + C[i] % 7.5 + i % 4;\n"
    "  if (C[i] == C[i - 1] OR i != i) same++;\n"
    "}\n",
    // Series of truths (bytes), as comparisons of series give them.
    "up = C > O; big = V > 1200; n = 0; m = 0;\n"
    "for (i = 1; i < BarCount; i++) { if (up[i] AND NOT big[i - 1]) n++; m = m + up[i] * 2 + big[i]; }\n",
    // A store whose value is the last statement: the loop's value.
    "function fill() { x = Close; for (i = 0; i < BarCount; i++) x[i] = i; }\nlastv = fill();\n",
    // Errors met in the middle of straight rounds.
    "k = 9223372036854775000;\nfor (i = 0; i < 100; i++) k = k + 10 * i;\n",
    "k = 9223372036854775000;\nfor (i = 0; i < 100; i++) k += 10;\n",
    "x = Close;\nfor (i = 0; i < BarCount + 3; i++) x[i] = C[i + 40];\n",
    "x = Close;\nfor (i = 0; i < BarCount + 3; i++) { s = i; x[i] = 0.5; }\n",
    "s = 0;\nfor (i = 0; i < 80; i++) { if (C[i] > 0) s = s + 1; }\n",
    "e = 9223372036854775800;\nfor (i = 0; i < 20; i++) e++;\n",
    "for (i = 9223372036854775800; i <= 9223372036854775807; i++) s = i;\n",
    "for (i = -9223372036854775800; i >= -9223372036854775807 - 1; i--) s = i;\n",
    "k = 0;\nfor (i = 0; i < 20; i++) k = k + i % (i - 7);\n",
    "k = 0;\nwhile (k < BarCount + 5) { t = C[k]; k++; }\n",
    "k = 0;\nwhile (C[k] > -1 OR k >= 0) k++;\n",
};

constexpr std::size_t kStraightWithoutErrors = 12;

TEST(CompiledLoops, RunStraightRoundsAsTheTreeWalkRunsThem) {
  expect_table(kStraightScripts, kStraightWithoutErrors);
  for (const std::string& script : kStraightScripts) EXPECT_GT(run_loops(script, true).straight_rounds, 0u) << script;
  // Bodies the straight code does not take keep to the steps.
  EXPECT_EQ(run_loops(kScripts[1], true).straight_rounds, 0u);
  EXPECT_EQ(run_loops(kScripts[12], true).straight_rounds, 0u);
  // Bytes read by the steps, where the body breaks off.
  const std::string byte_steps = "up = C > O; n = 0;\nfor (i = 0; i < BarCount; i++) { if (up[i] + up[i - 1] == 2) break; n++; }\n";
  expect_same(byte_steps);
  EXPECT_GT(run_loops(byte_steps, true).compiled_loops, 0u);
  // ++ on a double is an error, which only the steps report.
  const std::string double_step = "u = 0; e = 0.5;\nfor (i = 0; i < 40; i++) { u++; if (i > 20) ++e; }\n";
  expect_same(double_step);
  EXPECT_EQ(run_loops(double_step, true).straight_rounds, 0u);
}

TEST(CompiledLoops, StopStraightRoundsWhereTheTreeWalkStopsWhenTheWorkBudgetRunsOut) {
  for (std::size_t k = 0; k < kStraightWithoutErrors; ++k) {
    expect_same_when_the_budget_runs_out(kStraightScripts[k], 400, 97);
    if (::testing::Test::HasFailure()) return;
  }
}

// User functions that return early from ifs, taken into the loop where
// they are called in an assignment's value, and where they are not.
const std::vector<std::string> kGuardedCalls = {
    "function clip(a) { if (a > 10) return 10; return a + 1; }\ns = 0;\nfor (i = 0; i < 100; i++) s = clip(s);\n",
    // Locals, two guards, returns of different kinds, NaN comparisons.
    "function gap(a, b) { d = a - b; if (d > 0) return d; e = d * 2; if (e < -5) return 1; return -e; }\n"
    "t = 0; u = 0;\nfor (i = 0; i < BarCount; i++) { t = t + gap(C[i], O[i]); u += gap(i, 30) * 2; }\n",
    // In an element store, and twice in one expression.
    "function floor0(a) { if (a < 0) return 0; return a; }\n"
    "x = Close;\nfor (i = 1; i < BarCount; i++) x[i] = floor0(C[i] - C[i - 1]) + floor0(O[i] - C[i]) * 0.5;\n",
    // Blocks of assignments, if / else with returns on both sides, a local
    // whose kind depends on the path, a return inside a nested block.
    "function band(a) { y = 0; if (a > 20) { y = a - 20; z = 2; } else { y = 0.5; z = 1; } return y * z; }\n"
    "function sgn(a) { if (a > 0) return 1; else if (a < 0) return -1; else return 0; }\n"
    "function deep(a) { if (a > 3) { if (a > 30) { w = a * 2; return w; } w = 1; } else { w = 2; } return w + a; }\n"
    "p = 0; q = 0; k = 0;\n"
    "for (i = 0; i < BarCount; i++) { p = p + band(i); q = q + sgn(C[i] - O[i]) + sgn(i - 30); k = deep(i); }\n",
    // In a condition: left as a call.
    "function big(a) { if (a > 20) return 1; return 0; }\nn = 0;\nfor (i = 0; i < 40; i++) if (big(i)) n++;\n",
    // Reading a name the body has not assigned on every path, falling off
    // the end, and statements after a return: left as calls.
    "function odd(a) { if (a > 3) return q; q = a; return q; }\nq = 7; w = 0;\nfor (i = 0; i < 10; i++) w = odd(i);\n"
    "function half(a) { if (a > 3) { m = 1; } return m; }\nm = 5; h = 0;\nfor (i = 0; i < 10; i++) h = half(i);\n"
    "function none(a) { if (a > 3) return 1; }\nn0 = 0;\nfor (i = 0; i < 10; i++) n0 = none(i);\n"
    "function after(a) { if (a > 3) { return 1; m = 2; } return 0; }\nf0 = 0;\nfor (i = 0; i < 10; i++) f0 = after(i);\n",
    // Errors on a guard's path only.
    "function over(a) { if (a > 5) return a * 9223372036854775807; return a; }\nr = 0;\n"
    "for (i = 0; i < 10; i++) r = over(i);\n",
    "function pick(a) { if (a > 5) return C[a + 100]; return a; }\nr = 0;\nfor (i = 0; i < 10; i++) r = pick(i);\n",
};

constexpr std::size_t kGuardedWithoutErrors = 6;

TEST(CompiledLoops, TakeInFunctionsThatReturnEarlyAsTheTreeWalkRunsThem) {
  expect_table(kGuardedCalls, kGuardedWithoutErrors);
  // The loops calling in a condition, or reading a name before the body
  // assigns it, are walked.
  for (std::size_t k = 0; k < kGuardedCalls.size(); ++k)
    EXPECT_EQ(run_loops(kGuardedCalls[k], true).compiled_loops > 0, k != 4 && k != 5) << kGuardedCalls[k];
  for (std::size_t k = 0; k < kGuardedWithoutErrors; ++k) {
    expect_same_when_the_budget_runs_out(kGuardedCalls[k], 600, 53);
    if (::testing::Test::HasFailure()) return;
  }
}

// Loop bodies over the operator rules, each run compiled and walked.
const std::vector<std::string> kOperatorBodies = {
    // NaN and Null values.
    "nan = 0.0 / 0.0; a = 0; b = 0; cc = 0;\nfor (i = 0; i < 20; i++) { a = nan + i; b = nan * 0; if (nan) cc++; }\n",
    "nl = Null; a = 0;\nfor (i = 0; i < 20; i++) { a = i + 1; }\nb = nl;\n",
    // Division and % by zero and by negatives.
    "a = 0; b = 0; cc = 0; d = 0;\nfor (i = 0; i < 20; i++) { a = i / 0; b = i / (i - 5); cc = i % -3; d = -i % 4; }\n",
    "a = 0; b = 0.0;\nfor (i = 0; i < 20; i++) { a = 7.5 % (i - 3); b = b + (i - 10) % 0.0; }\n",
    "a = 0; b = 0;\nfor (i = 0; i < 20; i++) { a = (i - 10) / -0.0; b = 0.0 / (i - 5.0); }\n",
    "a = 0;\nfor (i = 0; i < 20; i++) { a = -9223372036854775807 - 1; b = a % -1; }\n",
    // Very large and tiny numbers.
    "a = 1e308; b = 1e-308; cc = 0;\n"
    "for (i = 0; i < 20; i++) { a = a * 10; b = b / 10; cc = 1e300 * 1e300 - 1e300 * 1e300; }\n",
    "a = 0;\n"
    "for (i = 0; i < 20; i++) { a = 1e-20 == 2e-20; b = 1e20 == 1e20 + 1e5; cc = 0.1 + 0.2 == 0.3; d = 0.1 + 0.2 != "
    "0.3; }\n",
    "k = 4611686018427387904; a = 0;\nfor (i = 0; i < 20; i++) { a = k * 2; }\n",
    "k = 4611686018427387904; a = 0;\nfor (i = 0; i < 20; i++) { if (i > 10) a = k * 2; else a = k; }\n",
    "k = -9223372036854775807; a = 0;\nfor (i = 0; i < 20; i++) { a = k - i; }\n",
    "k = -9223372036854775807 - 1; a = 0;\nfor (i = 0; i < 20; i++) { a = -k; }\n",
    // Comparisons with NaN.
    "nan = 0.0 / 0.0; n = 0;\nfor (i = 0; i < 20; i++) {\n"
    "  if (nan < i) n++; if (nan > i) n++; if (nan <= i) n++; if (nan >= i) n++; if (nan == nan) n++; if (nan != i) "
    "n++;\n"
    "  if (i < nan) n++; if (i >= nan) n++; if (NOT (nan == i)) n = n + 100;\n}\n",
    // AND / OR / NOT of NaN.
    "nan = 0.0 / 0.0; a = 0; b = 0; cc = 0; d = 0; e = 0;\n"
    "for (i = 0; i < 20; i++) { a = nan AND 1; b = nan OR 0; cc = NOT nan; d = 5 AND 0.0; e = (i > 3) OR nan; f = NOT "
    "i; }\n",
    "t = 1 > 0; a = 0;\n"
    "for (i = 0; i < 20; i++) { a = t + t; b = t / t; cc = t < (1 < 0); d = t == 1; e = t * i; g = -t; }\n",
    // ++ / -- and compound assignments.
    "a = 0; b = 10; cc = 0.5; d = 1;\n"
    "for (i = 0; i < 20; i++) { a++; b--; ++a; --b; cc += 0.25; cc -= 0.125; d *= 2; d /= 3; }\n",
    "a = 17; b = 0.5;\nfor (i = 1; i < 20; i++) { a %= i; b %= 0.3; a += 17; }\n",
    "a = 0;\nfor (i = 0; i < 20; i++) { a += i > 5; }\n",
    "a = 0.5;\nfor (i = 0; i < 20; i++) { if (i == 10) a++; }\n",
    "a = 1 > 0;\nfor (i = 0; i < 20; i++) { a++; }\n",
    "a = 1 > 0;\nfor (i = 0; i < 20; i++) { a += 1; }\n",
    "a = 9223372036854775800;\nfor (i = 0; i < 20; i++) { a++; }\n",
    "a = -9223372036854775800;\nfor (i = 0; i < 20; i++) { a--; }\n",
    "a = 9223372036854775800;\nfor (i = 0; i < 20; i++) { a += 1; }\n",
    "a = 1;\nfor (i = 0; i < 20; i++) { a %= 0; }\n",
    // A variable changing kind inside the loop: by the operators, by an
    // element store the evaluator makes, and by statements that keep the
    // whole loop walked.
    "h = 1; w = 0;\nfor (i = 0; i < 20; i++) { h = h / 2; w = h * 3; }\n",
    "z = 5; w = 0;\nfor (i = 0; i < 20; i++) { if (i == 8) z[3] = i; w = w + 1; }\n",
    "y = Volume; w = 0;\nfor (i = 0; i < 20; i++) { if (i == 8) y[2] = 0.5; w = w + y[i]; }\n",
    "a = 0;\nfor (i = 0; i < 20; i++) { if (i == 8) a = Close; else a = i; }\n",
    "a = 0; b = 0;\nfor (i = 0; i < 20; i++) { if (i == 8) a = \"x\"; b = i; }\n",
    "a = 0; b = 0;\nfor (i = 0; i < 20; i++) { if (i == 8) a = \"x\"; b = a + 1; }\n",
    "a = 0; b = 0;\nfor (i = 0; i < 20; i++) { if (i == 8) a = Close; b = a + 1; }\n",
    "a = 0; b = 0;\nfor (i = 0; i < 20; i++) { if (i == 8) a = Null; b = a + 1; }\n",
    "a = 1; b = 0;\nfor (i = 0; i < 20; i++) { if (i == 8) a = 0.5; b = a * 3; cc = a < 1; }\n",
    "a = 1; b = 0;\nfor (i = 0; i < 20; i++) { if (i == 8) a = 1 > 0; b = a * 3; cc = a + a; }\n",
    "a = 0; b = 0;\nfor (i = 0; i < 20; i++) { if (i == 8) a = Close; if (a) b = i; }\n",
    // Array elements with indexes out of range, negative, fractional or NaN.
    "a = 0;\nfor (i = 0; i < 20; i++) { a = C[i - 10]; }\n",
    "a = 0;\nfor (i = 0; i < 80; i++) { a = C[i]; }\n",
    "a = 0;\nfor (i = 0; i < 80; i++) { a = C[-i]; }\n",
    "a = 0;\nfor (i = 0; i < 20; i++) { a = C[i + 0.9] + C[i * 0.5] + C[-0.5 - i]; }\n",
    "nan = 0.0 / 0.0; a = 0;\nfor (i = 0; i < 20; i++) { if (i > 10) a = C[nan]; else a = C[i]; }\n",
    "inf = 1 / 0; a = 0;\nfor (i = 0; i < 20; i++) { if (i > 10) a = C[inf]; else a = C[i]; }\n",
    "a = 0;\nfor (i = 0; i < 20; i++) { a = C[1e30 * (i > 10)]; }\n",
    "x = Close;\nfor (i = 0; i < 20; i++) { x[i - 10] = i; }\n",
    "x = Close;\nfor (i = 0; i < 20; i++) { x[i * 0.5] = i; x[-1.5] = 2; }\n",
    "x = Close; nan = 0.0 / 0.0;\nfor (i = 0; i < 20; i++) { if (i > 10) x[nan] = 1; else x[i] = 2; }\n",
    "x = Close;\nfor (i = 0; i < 20; i++) { x[i] = 0.0 / 0.0; x[i + 20] = 1 > 0; }\n",
    "x = Close;\nfor (i = 0; i < 80; i++) { x[i] = i; }\n",
    "x = Close;\nfor (i = 0; i < 20; i++) { x[5] = i; y = x[5]; x[i] = y + 1; }\n",
    "x = Volume;\nfor (i = 0; i < 20; i++) { x[i] = i + 0.5; y = x[i]; }\n",
    "x = Volume;\nfor (i = 0; i < 20; i++) { y = x[i]; x[i] = y * 2; }\n",
    "x = 0;\nfor (i = 0; i < 20; i++) { x[i] = i; }\n",
    "up = C > O; a = 0;\nfor (i = 0; i < 20; i++) { a = a + up[i]; up[i] = 2; }\n",
    "x = Close;\nfor (i = 0; i < 20; i++) { x[i] = x[i] + 1; x[-1 - i] = -i; }\n",
    // Nested loops, break and continue.
    "t = 0;\n"
    "for (i = 0; i < 10; i++) { for (j = 0; j < 10; j++) { if (j > i) break; if ((i + j) % 2) continue; t = t + i * j; "
    "} if (i == 7) break; }\n",
    "t = 0;\nfor (i = 0; i < 10; i++) { j = 0; while (j < i) { j++; if (j == 3) continue; t += j; } }\n",
    "t = 0;\nfor (i = 0; i < 10; i++) { j = 0; do { j++; if (j == 2) continue; t += j; } while (j < i); }\n",
    "t = 0;\nfor (i = 0; i < 10; i++) { for (j = 10; j > 0; j--) { t += 1; if (j < 8) break; } }\n",
    // Loops that run zero times.
    "t = 5;\n"
    "for (i = 0; i < 0; i++) t = 1;\nu = 0;\nfor (i = 0; i < 10; i++) { for (j = 0; j < 0; j++) u = 1; v = i; }\n",
    "k = 10; t = 0;\nwhile (k < 5) { t++; }\nfor (i = 0; i < 10; i++) { while (i > 100) t++; }\n",
    // Loop counters modified in the body.
    "t = 0;\nfor (i = 0; i < 50; i++) { if (i % 5 == 0) i = i + 2; t++; }\n",
    "t = 0;\nfor (i = 0; i < 50; i++) { if (i == 20) i = 0.5; t++; if (t > 200) break; }\n",
    "t = 0;\nfor (i = 0; i < 50; i++) { if (i == 20) i = 1 > 0; t++; if (t > 200) break; }\n",
    "t = 0;\nfor (i = 0; i < 50; i++) { if (i == 20) i = \"a\"; t++; }\n",
    "t = 0;\nfor (i = 0; i < 50; i++) { if (i == 20) i = Close; t++; }\n",
    "t = 0;\nfor (i = 0; i < 50; i++) { if (i == 20) i = Null; t++; }\n",
    "t = 0;\nfor (i = 0; i < 50; i++) { i--; i++; t++; }\n",
    // For loops with float steps.
    "t = 0;\nfor (i = 0; i < 1; i += 0.1) t++;\nu = 0;\nfor (x = 0.0; x < 10; x = x + 0.25) u = u + x;\n",
    "t = 0;\nfor (i = 10; i > 0; i -= 0.3) t = t + i;\n",
    "t = 0;\nfor (i = 0.5; i < 20; i++) t = t + i;\n",
    "t = 0;\nfor (i = 0; i < 20.5; i++) t = t + C[i];\n",
    "t = 0;\nfor (i = 0; i < 20; i *= 2) { t++; if (t > 30) break; }\n",
    // User function and built-in calls inside loops.
    "function f(a) { return a / 0; }\nt = 0;\nfor (i = 0; i < 20; i++) t = f(i);\n",
    "function f(a) { return a % 0; }\nt = 0;\nfor (i = 0; i < 20; i++) t = f(i);\n",
    "function f(a) { if (a > 5) return a % 0; return a; }\nt = 0;\nfor (i = 0; i < 20; i++) t = f(i);\n",
    "function f(a) { b = a * 0.5; return b > 3; }\nt = 0;\nfor (i = 0; i < 20; i++) t = f(i) + f(i);\n",
    "function f(a) { return a; }\nt = 0;\nfor (i = 0; i < 20; i++) t = f(i > 5) + f(0.0 / 0.0);\n",
    "function f(a) { if (a) return 1; return 2; }\n"
    "nan = 0.0/0.0; t = 0;\nfor (i = 0; i < 20; i++) t = f(nan) + f(i - 5);\n",
    "function f(a, b) { return a - b; }\nt = 0;\nfor (i = 0; i < 20; i++) t = f(i, t);\n",
    "t = 0;\nfor (i = 0; i < 20; i++) t = t + HALF(i) + HALF(0.0 / 0.0) + HALF(i > 3);\n",
    "t = 0;\nfor (i = 0; i < 20; i++) { t = HALF(i); if (i > 10) t = HALF(Close); }\n",
    "t = 0;\nfor (i = 0; i < 20; i++) t = t + HALF(C[i]) * HALF(-9223372036854775807 - 1);\n",
    // A loop writing a global read after it.
    "function g() { global gx; for (i = 0; i < 20; i++) gx = i * 2; return gx; }\ngx = 0;\nr = g();\ns = gx + 1;\n",
    "function g() { for (i = 0; i < 20; i++) gy = i * 2; return gy; }\ngy = 0;\nr = g();\ns = gy + 1;\n",
    "function g() { local gz; for (i = 0; i < 20; i++) gz = i * 2; return gz; }\ngz = 0;\nr = g();\ns = gz + 1;\n",
    "for (i = 0; i < 20; i++) nw = i;\ns = nw + i;\n",
    "x = Close;\nfor (i = 0; i < 20; i++) x[i] = i;\ns = x[3] + x[-1];\ny = x + 1;\n",
};

// Some of these stop with an error, which the compiled run must give at the
// same place.
TEST(CompiledLoops, GiveWhatWalkingTheTreeGivesOverTheOperatorRules) {
  for (const std::string& script : kOperatorBodies) {
    SCOPED_TRACE(script);
    expect_same(script);
  }
}

// Live values are measured as the work goes (max_memory_bytes): a compiled
// loop measures them where walking the tree would, so that values already
// over the limit stop the loop at the same statement, and values under it
// leave the next measurement where the tree walk leaves it.
TEST(CompiledLoops, MeasureLiveValuesWhereTheTreeWalkMeasuresThem) {
  // Ten arrays of sixty doubles: 4,800 bytes.
  const std::string arrays =
      "a1 = Close + 1; a2 = Close + 2; a3 = Close + 3; a4 = Close + 4; a5 = Close + 5;\n"
      "a6 = Close + 6; a7 = Close + 7; a8 = Close + 8; a9 = Close + 9; a10 = Close + 10;\n";
  const std::vector<std::string> scripts = {
      // Over the limit when the loop starts: a body of straight rounds, one
      // that breaks off them, nested loops, a while loop.
      "z0 = 1;\n" + arrays + "s = 0;\nfor (i = 0; i < 20000; i++) { s = s + 1; }\nt = 1;\n",
      "z0 = 1;\n" + arrays + "s = 0;\nfor (i = 0; i < 20000; i++) { s = s + 1; if (s < 0) break; }\nt = 1;\n",
      "z0 = 1;\n" + arrays + "s = 0;\nfor (i = 0; i < 200; i++) for (j = 0; j < 100; j++) s += j;\nt = 1;\n",
      "z0 = 1;\n" + arrays + "k = 0;\nwhile (k < 20000) { k++; }\nt = 1;\n",
      "z0 = 1;\n" + arrays + "x = Close;\nfor (i = 0; i < 20000; i++) { x[i % 60] = i; }\nt = 1;\n",
      // Under the limit through the loops; the arrays made after them are
      // found at the measurement the loops left due.
      "z0 = 1; s = 0;\nfor (i = 0; i < 20000; i++) { s = s + 1; }\n" + arrays +
          "for (i = 0; i < 20000; i++) { s = s + 1; if (s < 0) break; }\nt = 1;\n",
      "z0 = 1; s = 0;\nfor (i = 0; i < 20000; i++) { s = s + 1; if (s < 0) break; }\n" + arrays +
          "for (i = 0; i < 20000; i++) { s = s + 1; }\nt = 1;\n",
  };
  for (const std::uint64_t bytes : {std::uint64_t{4000}, std::uint64_t{1} << 20}) {
    EvaluationLimits limits;
    limits.max_memory_bytes = bytes;
    for (const std::string& script : scripts) {
      SCOPED_TRACE("limit " + std::to_string(bytes) + "\n" + script);
      expect_same(script, limits);
      EXPECT_EQ(run_loops(script, false, limits).error == "<no error>", bytes > 4000);
      EXPECT_GT(run_loops(script, true, limits).compiled_loops, 0u);
    }
  }
}

TEST(CompiledLoops, StopWhereTheTreeWalkStopsAtTheNestingLimit) {
  const std::vector<std::string> scripts = {kScripts[2], kScripts[9], kScripts[11], kGuardedCalls[0], kGuardedCalls[1],
                                            kGuardedCalls[3]};
  for (const std::string& script : scripts) {
    for (std::size_t nesting = 1; nesting <= 12; ++nesting) {
      EvaluationLimits limits;
      limits.max_statement_nesting = nesting;
      SCOPED_TRACE("nesting " + std::to_string(nesting));
      expect_same(script, limits);
    }
  }
}

TEST(CompiledLoops, StopWhereTheTreeWalkStopsAtTheCallDepthLimit) {
  for (std::size_t depth = 0; depth <= 2; ++depth) {
    EvaluationLimits limits;
    limits.max_call_depth = depth;
    SCOPED_TRACE("call depth " + std::to_string(depth));
    expect_same(kScripts[11], limits);
    expect_same(kScripts[9], limits);
    expect_same(kGuardedCalls[0], limits);
  }
}

}  // namespace
}  // namespace zir

namespace zir {
namespace {

// Random loops over the statements and expressions the compiler takes (and
// a few it does not), each run compiled and walked, with the work budget
// cut short at a random point as well.
class LoopScripts {
 public:
  // Straight: only what the straight rounds take (no break or continue, no
  // while loops, number operators only), so most bodies run straight.
  explicit LoopScripts(std::uint32_t seed, bool straight = false) : random_(seed), straight_(straight) {}

  // Also calls of a function with branches, in place of some of twice's.
  LoopScripts& with_branching_calls() {
    branching_ = true;
    return *this;
  }

  std::string script() {
    std::string text =
        "function twice(a) { b = a * 2; return b - 0.5; }\n"
        "s = 0; t = 1.5; n = 3; f = 0 > 1; x = Close; y = Volume; z = Close * 0;\n";
    if (branching_)
      text += "function cap(a) { if (a > 2) return 2.5; b = a * 3; if (b < -1) { c = b; } else { c = 1; } return c; }\n";
    text += loop(0);
    return text;
  }

 private:
  std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }

  std::string scalar_name() { return std::vector<std::string>{"s", "t", "n", "f"}[pick(4)]; }
  std::string array_name() { return std::vector<std::string>{"x", "y", "z"}[pick(3)]; }
  std::string counter(std::size_t depth) { return depth == 0 ? "i" : "j"; }

  std::string index(std::size_t depth) {
    const std::string i = counter(depth == 0 ? 0 : pick(2) == 0 ? 0 : 1);
    switch (pick(5)) {
      case 0: return i + " - 1";
      case 1: return i + " + 2";
      case 2: return i + " / 2";
      case 3: return "-1 - " + i;
      default: return i;
    }
  }

  std::string expression(std::size_t depth, std::size_t size) {
    if (size == 0) {
      switch (pick(8)) {
        case 0: return std::to_string(pick(5));
        case 1: return "0.25";
        case 2: return scalar_name();
        case 3: return counter(depth == 0 ? 0 : pick(2));
        case 4: return "C[" + index(depth) + "]";
        case 5: return array_name() + "[" + index(depth) + "]";
        case 6: return "BarCount";
        default: return "V[" + index(depth) + "]";
      }
    }
    const std::string left = expression(depth, size - 1);
    const std::string right = expression(depth, pick(size));
    switch (pick(straight_ ? 9 : 12)) {
      case 0: return "(" + left + " + " + right + ")";
      case 1: return "(" + left + " - " + right + ")";
      case 2: return "(" + left + " * " + right + ")";
      case 3: return "(" + left + " / " + right + ")";
      case 4: return straight_ ? "-(" + left + ")" : "(" + left + " < " + right + ")";
      case 5: return "(" + left + " >= " + right + ")";
      case 6: return "(" + left + " == " + right + ")";
      case 7: return "(" + left + " AND " + right + ")";
      case 8: return "(" + left + " % " + right + ")";
      case 9: return "-(" + left + ")";
      case 10: return "HALF(" + left + ")";
      default:
        // A second stream, so the scripts without these calls stay as they were.
        if (branching_ && std::uniform_int_distribution<int>(0, 1)(calls_) == 0) return "cap(" + left + ")";
        return "twice(" + left + ")";
    }
  }

  std::string statement(std::size_t depth, std::size_t nesting) {
    if (straight_) {
      switch (pick(nesting < 2 ? 6 : 5)) {
        case 0: return scalar_name() + " = " + expression(depth, pick(3)) + ";";
        case 1: return scalar_name() + " += " + expression(depth, pick(2)) + ";";
        case 2: return array_name() + "[" + index(depth) + "] = " + expression(depth, pick(3)) + ";";
        case 3: return "n++;";
        case 4: return "if (" + expression(depth, pick(2)) + ") { " + block(depth, nesting + 1) + " }";
        default:
          return "if (" + expression(depth, pick(2)) + ") { " + block(depth, nesting + 1) + " } else { " +
                 block(depth, nesting + 1) + " }";
      }
    }
    switch (pick(nesting < 2 ? 10 : 7)) {
      case 0:
      case 1: return scalar_name() + " = " + expression(depth, pick(3)) + ";";
      case 2: return scalar_name() + " += " + expression(depth, pick(2)) + ";";
      case 3: return array_name() + "[" + index(depth) + "] = " + expression(depth, pick(3)) + ";";
      case 4: return scalar_name() + "++;";
      case 5: return "if (" + expression(depth, pick(2)) + ") break;";
      case 6: return "if (" + expression(depth, pick(2)) + ") continue;";
      case 7:
        return "if (" + expression(depth, pick(2)) + ") { " + block(depth, nesting + 1) + " } else { " +
               block(depth, nesting + 1) + " }";
      case 8: return depth == 0 ? loop(1) : scalar_name() + " = 1;";
      default: return "{ " + block(depth, nesting + 1) + " }";
    }
  }

  std::string block(std::size_t depth, std::size_t nesting) {
    std::string text;
    for (std::size_t k = 0, count = pick(4); k < count; ++k) text += statement(depth, nesting) + " ";
    return text;
  }

  std::string loop(std::size_t depth) {
    const std::string i = counter(depth);
    const std::string bound = depth == 0 ? "BarCount" : std::to_string(pick(8));
    if (pick(4) == 0)
      return i + " = 0; while (" + i + " < " + bound + ") { " + i + "++; " + block(depth, 0) + "}\n";
    if (straight_ && pick(3) == 0)
      return "for (" + i + " = " + bound + " - 1; " + i + " >= 0; " + i + "--) { " + block(depth, 0) + "}\n";
    return "for (" + i + " = 0; " + i + " < " + bound + "; " + i + "++) { " + block(depth, 0) + "}\n";
  }

  std::mt19937 random_;
  bool straight_ = false;
  bool branching_ = false;
  std::mt19937 calls_{7};
};

// A random script run compiled and walked, and again with the budget
// running out somewhere in it (after about 1 / `budget_share` of its
// work); the run compiled, and whether the walked one finished.
struct RandomRun {
  LoopRun compiled;
  bool finished = false;
};

RandomRun expect_same_random(const std::string& script, std::uint32_t seed, std::uint64_t budget_share) {
  SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + script);
  const LoopRun walked = run_loops(script, false);
  RandomRun run{run_loops(script, true), walked.error == "<no error>"};
  EXPECT_EQ(run.compiled.error, walked.error);
  EXPECT_EQ(run.compiled.globals, walked.globals);
  EXPECT_EQ(run.compiled.work, walked.work);
  if (walked.work > 64) {
    EvaluationLimits limits;
    limits.max_work = walked.work / budget_share + seed % 8;
    expect_same(script, limits);
  }
  return run;
}

TEST(CompiledLoops, RandomLoopsGiveWhatWalkingTheTreeGives) {
  std::size_t compiled = 0;
  std::size_t finished = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    const RandomRun run = expect_same_random(LoopScripts(seed).script(), seed, 2);
    compiled += run.compiled.compiled_loops;
    if (run.finished) ++finished;
    if (::testing::Test::HasFailure()) return;
  }
  // Most of them compile, and most run to their end.
  EXPECT_GT(compiled, 150u);
  EXPECT_GT(finished, 150u);
}

TEST(CompiledLoops, RandomLoopsCallingFunctionsWithBranchesGiveWhatWalkingTheTreeGives) {
  std::size_t compiled = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    compiled += expect_same_random(LoopScripts(seed).with_branching_calls().script(), seed, 2).compiled.compiled_loops;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(compiled, 150u);
}

TEST(CompiledLoops, RandomStraightLoopsGiveWhatWalkingTheTreeGives) {
  std::size_t straight = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    if (expect_same_random(LoopScripts(seed, true).script(), seed, 3).compiled.straight_rounds > 0) ++straight;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(straight, 100u);
}

}  // namespace
}  // namespace zir
