// Scripts written carelessly or to do harm: every one ends with a located,
// readable error, within the work and size limits, and leaves the
// evaluator usable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "script_fixture.h"
#include "zir/interpreter/outcome_json.h"

namespace zir::testing {
namespace {

// Gives 0 for no error and for an error without a location. The tests expect lines from 1 up, so
// either case fails the comparison instead of dereferencing null.
std::size_t line_of(const std::optional<ZirError>& error) {
  return error && error->annotation() != nullptr ? error->annotation()->location.line : 0;
}

// Bars enough that one array operation is far more work than a statement.
std::shared_ptr<const BarColumns> many_bars(std::size_t count) {
  auto bars = std::make_shared<BarColumns>();
  std::vector<double> prices(count);
  std::vector<std::int64_t> volume(count);
  std::vector<std::int64_t> dates(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Prices repeat every 17 bars, from 100 to 116, so they vary without growing with the count.
    prices[i] = 100.0 + static_cast<double>(i % 17);
    volume[i] = 1000;
    dates[i] = 1704153600 + static_cast<std::int64_t>(i) * 60;
  }
  // The first three columns take copies because the vector is still needed; close, the last user,
  // takes it by move. Moving earlier would leave the later columns empty.
  bars->open = Array::from_vector(std::vector<double>(prices));
  bars->high = Array::from_vector(std::vector<double>(prices));
  bars->low = Array::from_vector(std::vector<double>(prices));
  bars->close = Array::from_vector(std::move(prices));
  bars->volume = Array::from_vector(std::move(volume));
  bars->dates = Array::from_vector(std::move(dates));
  return bars;
}

// "C * H + C * H + ..." with `terms` products.
std::string products(int terms) {
  // Starts with one product and adds the rest, so products(3) gives "C * H + C * H + C * H", and a
  // count below 1 still gives one product.
  std::string text = "C * H";
  for (int i = 1; i < terms; ++i) text += " + C * H";
  return text;
}

// --- The work budget -----------------------------------------------------------------

constexpr char kOverBudget[] = "The statement did more than 1000000 units of work and was stopped";

struct BudgetCase {
  const char* name;
  // A std::string, not a pointer as in the other case types, because these scripts are put
  // together at run time and the case has to own the text.
  std::string script;
  std::size_t line;
};

void PrintTo(const BudgetCase& c, std::ostream* out) { *out << c.name; }

class WorkBudget : public ::testing::TestWithParam<BudgetCase> {};

// A budget of a million units is a few dozen statements over 10,000 bars:
// loops that run few statements but touch many elements end all the same.
TEST_P(WorkBudget, EndsTheStatementWithTheLocatedErrorAndTheNextStatementRuns) {
  EvaluationLimits limits;
  limits.max_work = 1'000'000;
  ScriptRunner runner(many_bars(10'000), limits);
  const std::optional<ZirError> error = runner.run(GetParam().script);
  EXPECT_EQ(error_message(error), kOverBudget);
  // Stops here when there is no error, since the lines below dereference it.
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ZirErrorKind::Runtime);
  EXPECT_EQ(line_of(error), GetParam().line);
  // One more array operation over the same bars succeeds, so the work used up by the stopped
  // statement is not charged to the next one.
  EXPECT_FALSE(runner.run("after = C * H;"));
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, WorkBudget,
    ::testing::Values(
        BudgetCase{"EndlessLoopOfArrayWork", "x = 1;\nwhile (1) { x = " + products(200) + "; }", 2},
        BudgetCase{"FewRoundsOfArrayWork", "for (i = 0; i < 40; i++) {\n  x = " + products(10) + ";\n}", 2},
        BudgetCase{"EndlessLoopOfScalarWork", "n = 0;\nwhile (1) { n = n + 1; }", 2},
        BudgetCase{"ArrayWorkInAUserFunction",
                   "function f() { return " + products(20) + "; }\nfor (i = 0; i < 1000; i++) y = f();", 1},
        BudgetCase{"CompoundAssignmentOfArrays", "x = C;\nwhile (1) x += C;", 2},
        BudgetCase{"TextGrowingInALoop", "s = \"\";\nwhile (1) s = s + \"abcdefgh\";", 2}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return info.param.name; });

TEST(WorkBudget, ASoundStatementOverManyBarsIsFarBelowTheDefault) {
  ScriptRunner runner(many_bars(100'000));
  EXPECT_FALSE(runner.run("x = " + products(200) + ";"));
  // The statement has 200 products and 199 sums over 100,000 bars, about 40 million elements. The
  // lower bound proves that work grows with the elements and not just with the operations; the
  // upper bound keeps tenfold room under the default.
  EXPECT_GT(runner.interpreter().work(), 200u * 100'000u);
  EXPECT_LT(runner.interpreter().work(), EvaluationLimits{}.max_work / 10);
}

// --- The length of text ----------------------------------------------------------------

struct TextCase {
  const char* name;
  const char* script;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class TextLength : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextLength, TextAboveTheLimitIsRefusedWhereItGrows) {
  EvaluationLimits limits;
  limits.max_string_bytes = 1000;
  ScriptRunner runner(true, limits);
  const std::optional<ZirError> error = runner.run(GetParam().script);
  EXPECT_EQ(error_message(error), "The text is longer than the limit of 1000 bytes");
  EXPECT_EQ(line_of(error), 2u);
  EXPECT_FALSE(runner.run("done = \"ok\";"));
}

// The doubled text has 512 bytes after eight rounds, and the ninth would make 1024. Appending
// eight bytes reaches 1000 after 125 rounds, which is still allowed, and the next round is
// refused.
INSTANTIATE_TEST_SUITE_P(Hostile, TextLength,
                         ::testing::Values(TextCase{"Doubling", "s = \"ab\";\nfor (i = 0; i < 40; i++) s = s + s;"},
                                           TextCase{"CompoundAppend", "s = \"\";\nwhile (1) s += \"abcdefgh\";"},
                                           TextCase{"NumbersAppended", "s = \"\";\nwhile (1) s = s + 12345;"}),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(TextLength, TextUpToTheLimitIsKept) {
  EvaluationLimits limits;
  limits.max_string_bytes = 1000;
  ScriptRunner runner(true, limits);
  // A hundred rounds of ten bytes end at exactly 1000, so the limit itself is a permitted length.
  EXPECT_FALSE(runner.run("s = \"\"; for (i = 0; i < 100; i++) s = s + \"0123456789\";"));
  const Value* text = runner.get("s");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(text->get_if<std::string>(), nullptr);
  EXPECT_EQ(text->get_if<std::string>()->size(), 1000u);
}

// --- The memory limit ----------------------------------------------------------------

// The bytes named in the memory-limit error, or 0 when it is another error.
std::uint64_t held_bytes(const std::optional<ZirError>& error) {
  const std::string text = error_message(error);
  const std::string lead = "The script holds ";
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test. The conversion below then stops at the first character that is not a digit.
  if (text.rfind(lead, 0) != 0) return 0;
  return std::stoull(text.substr(lead.size()));
}

TEST(MemoryLimit, ValuesKeptAcrossStatementsEndTheRunNearTheLimit) {
  // Each statement keeps 8 MB: no statement is large, their sum is. The run
  // ends a little past the limit with the located error naming it.
  EvaluationLimits limits;
  limits.max_memory_bytes = 64u << 20;
  ScriptRunner runner(many_bars(1'000'000), limits);
  std::string script;
  // One statement to a line, so the line of the error is also the number of the statement that was
  // reached.
  for (int i = 1; i <= 30; ++i) script += "x" + std::to_string(i) + " = HALF(C);\n";
  const std::optional<ZirError> error = runner.run(script);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ZirErrorKind::Runtime);
  EXPECT_THAT(error_message(error), ::testing::EndsWith(" bytes of values, more than the memory limit of 67108864 "
                                                        "bytes (max_memory_bytes)"));
  const std::uint64_t held = held_bytes(error);
  EXPECT_GT(held, limits.max_memory_bytes);
  // The run may overshoot by an eighth of the limit plus one value of 8,000,000 bytes, 83,497,472
  // in all. A check that came later than that would fail here.
  EXPECT_LE(held, limits.max_memory_bytes + limits.max_memory_bytes / 8 + 8'000'000);
  EXPECT_GE(line_of(error), 9u);
  EXPECT_LE(line_of(error), 11u);
  // The error ends the whole run, so later statements never assign their variables.
  EXPECT_EQ(runner.show("x20"), "<undefined>");
}

TEST(MemoryLimit, ABufferHeldByManyVariablesCountsOnceAndReplacedValuesNotAtAll) {
  EvaluationLimits limits;
  limits.max_memory_bytes = 64u << 20;
  ScriptRunner runner(many_bars(1'000'000), limits);
  // Thirty-one names share the buffer made here. Counted once per name it would come to 248 MB,
  // far past the limit.
  std::string script = "x = HALF(C);\n";
  for (int i = 1; i <= 30; ++i) script += "y" + std::to_string(i) + " = x;\n";
  // Each round drops the value z held before, so at the end only two buffers of 8 MB are alive,
  // those of x and z.
  for (int i = 1; i <= 30; ++i) script += "z = HALF(C);\n";
  EXPECT_FALSE(runner.run(script));
}

// --- Clear errors where a value would be wrong ------------------------------------------

struct ClearErrorCase {
  const char* name;
  const char* script;
  const char* message;
};

void PrintTo(const ClearErrorCase& c, std::ostream* out) { *out << c.name; }

class ClearErrors : public ::testing::TestWithParam<ClearErrorCase> {};

// The first line of each script only prepares a value and the second one fails, so a location that
// merely pointed at the start of the script would not pass.
TEST_P(ClearErrors, AreLocatedOnTheSecondLine) {
  ScriptRunner runner;
  const std::optional<ZirError> error = runner.run(GetParam().script);
  EXPECT_EQ(error_message(error), GetParam().message);
  EXPECT_EQ(line_of(error), 2u);
}

constexpr char kTextWithArray[] =
    "Text cannot be joined with an array; join one of its values instead, such as LastValue(x) or x[i]";

// Shared by the sum and the step: big++ reports the same "+ 1" as the written addition.
constexpr char kBigPlusOne[] =
    "Integer overflow: 9223372036854775807 + 1 is outside the 64-bit integer range; write a number with a decimal "
    "point to compute in floating point";

// The compound case doubles 4611686018427387904 to 9223372036854775808, one more than the largest
// 64-bit integer, so it checks the very edge of the range.
INSTANTIATE_TEST_SUITE_P(
    Hostile, ClearErrors,
    ::testing::Values(ClearErrorCase{"TextBeforeAnArray", "x = 1;\nlabel = \"a\" + C;", kTextWithArray},
                      ClearErrorCase{"TextAfterAnArray", "x = 1;\nlabel = C + \"a\";", kTextWithArray},
                      ClearErrorCase{"TextAppendedAnArray", "label = \"a\";\nlabel += C;", kTextWithArray},
                      ClearErrorCase{"IntegerSumOverflows", "big = 9223372036854775807;\nx = big + 1;", kBigPlusOne},
                      ClearErrorCase{"IntegerStepOverflows", "big = 9223372036854775807;\nbig++;", kBigPlusOne},
                      ClearErrorCase{"IntegerCompoundOverflows", "big = 4611686018427387904;\nbig *= 2;",
                                     "Integer overflow: 4611686018427387904 * 2 is outside the 64-bit integer "
                                     "range; write a number with a decimal point to compute in floating point"}),
    [](const ::testing::TestParamInfo<ClearErrorCase>& info) { return info.param.name; });

// --- The switch statement's own variables ------------------------------------------------

TEST(SwitchVariables, StayOutOfTheRunOutputAndFallThroughWorks) {
  ScriptRunner runner;
  // With k at 1 the first case adds 1, has no break and falls into the second, which adds 10 and
  // leaves before the default. Without the fall-through hits would be 1, and without the break
  // 111.
  ASSERT_FALSE(runner.run("k = 1; hits = 0;\nswitch (k) { case 1: hits += 1; case 2: hits += 10; break; default: hits += 100; }"));
  EXPECT_EQ(runner.show("hits"), "Integer(11)");
  const std::string json = run_json(runner.context());
  EXPECT_EQ(json.find("__switch"), std::string::npos) << json;
  // Shows that the output does list the script's own variables, so the absence checked above is
  // not just that of an empty result.
  EXPECT_NE(json.find("\"hits\":11"), std::string::npos) << json;
}

}  // namespace
}  // namespace zir::testing
