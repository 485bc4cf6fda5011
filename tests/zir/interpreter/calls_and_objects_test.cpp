// Calls and script objects: what is evaluated, how often, and which effects
// stay.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "script_fixture.h"

namespace zir::testing {
namespace {

// Runs short scripts through a ScriptRunner and compares the variables, error texts and recorded
// effects they leave with fixed expectations. Test handlers such as Touch leave two traces: an
// entry in handler_log() for each run and an option in the runner's context. A runner keeps its
// variables between run() calls, so some tests assign in one script and read in the next. The
// Objects and Elements suites look only at values and messages, so they need no fixture.
class Calls : public ::testing::Test {
 protected:
  // The log belongs to no single runner, so entries of an earlier test would spoil the exact
  // counts checked below.
  void SetUp() override { handler_log().clear(); }
};

// The argument count is checked before any argument runs: had Touch run, it would have left a log
// entry and the option `t`.
TEST_F(Calls, AWrongArgumentCountToAUserFunctionEvaluatesNoArgument) {
  ScriptRunner runner;
  const std::optional<ZirError> error = runner.run("function pair(a, b) { return a; } y = pair(Touch(\"t\", 1));");
  EXPECT_EQ(error_message(error), "invalid arguments for function `PAIR`: expects 2 arguments, got 1");
  EXPECT_EQ(error->kind(), ZirErrorKind::InvalidFunctionArguments);
  EXPECT_TRUE(handler_log().empty());
  EXPECT_EQ(runner.context().get_option("t"), nullptr);
}

TEST_F(Calls, AHandlerThatValidatesFirstMakesItsEffectOnceAcrossRetries) {
  ScriptRunner runner;
  ASSERT_FALSE(runner.run("y = Touch(\"n\", 2.0);"));
  // The second entry is the retry: the whole double 2.0 is offered again as Integer(2), and that
  // is the form the option ends up holding.
  EXPECT_EQ(handler_log(), (std::vector<std::string>{"TOUCH[String(\"n\"), Double(2.0)]",
                                                     "TOUCH[String(\"n\"), Integer(2)]"}));
  EXPECT_EQ(runner.context().get_option("n")->debug_string(), "Integer(2)");
}

TEST_F(Calls, ARuntimeFailureOfAHandlerIsReportedWithoutASecondRun) {
  ScriptRunner runner;
  EXPECT_EQ(error_message(runner.run("y = FailRuntime(V, 2.0);")), "handler failed");
  // The argument 2.0 could be retried as an integer, as with Touch above; a single entry shows
  // that a runtime failure ends the call instead.
  EXPECT_EQ(handler_log().size(), 1u);
}

TEST_F(Calls, BothOperandsOfAndAndOrAreAlwaysEvaluated) {
  ScriptRunner runner;
  // The left operands already decide both results, so an evaluator that short-circuits would log
  // nothing here; two entries show that both right sides ran.
  ASSERT_FALSE(runner.run("a = 0 AND Touch(\"and\", 1); b = 1 OR Touch(\"or\", 1);"));
  EXPECT_EQ(handler_log().size(), 2u);
  EXPECT_EQ(error_message(runner.run("c = 0 AND missing;")), "undefined variable `missing`");
}

TEST_F(Calls, AMethodOfNullStillEvaluatesItsArguments) {
  ScriptRunner runner;
  ASSERT_FALSE(runner.run("x = Null; y = x.Method(Touch(\"m\", 3));"));
  EXPECT_EQ(runner.show("y"), "Null");
  EXPECT_EQ(runner.context().get_option("m")->debug_string(), "Integer(3)");
}

// Leaves by a standard exception instead of a ZirError, so the interpreter has to turn it into a
// located error itself.
Value throws_std_exception(CallContext&, std::span<const Value>) { throw std::logic_error("not implemented"); }

TEST_F(Calls, AHandlerFailingOutsideTheErrorProtocolIsStillLocated) {
  // The runner is given a pointer to this registry, so the registry is declared first and
  // destroyed last.
  FunctionRegistry registry;
  registry.insert("BROKEN", throws_std_exception);
  ScriptRunner runner(fixture_bars(), EvaluationLimits{}, InterpreterServices{&registry, nullptr, nullptr});
  const std::optional<ZirError> error = runner.run("x = 1;\ny = broken(1);");
  EXPECT_EQ(error_message(error), "not implemented");
  ASSERT_NE(error->annotation(), nullptr);
  EXPECT_EQ(error->annotation()->location.line, 2u);
}

// The calls run with n from 4 down to 0, each setting its own `seen`. With one shared frame the
// innermost call would leave 0 there, and r would be 0 instead of 4.
TEST_F(Calls, ARecursiveFunctionSeesAFreshFrameAtEachLevel) {
  ScriptRunner runner;
  ASSERT_FALSE(runner.run(
      "function walk(n) { local seen; seen = n; if (n > 0) walk(n - 1); return seen; }\n"
      "r = walk(4);"));
  EXPECT_EQ(runner.show("r"), "Integer(4)");
  EXPECT_EQ(runner.context().variables().scope_depth(), 0u);
}

TEST_F(Calls, TheScopeStackIsRestoredAfterAFailingBody) {
  ScriptRunner runner;
  EXPECT_EQ(error_message(runner.run("function bad() { local x; x = missing; } y = bad();")),
            "undefined variable `missing`");
  // The error leaves the body while its frame is open; a frame or control signal left behind would
  // affect the next script run on this interpreter.
  EXPECT_EQ(runner.context().variables().scope_depth(), 0u);
  EXPECT_EQ(runner.interpreter().control(), ControlSignal::Clear);
}

// --- Script objects ----------------------------------------------------------------

TEST(Objects, APlainAssignmentStoresTheValueAsItIs) {
  ScriptRunner runner;
  ASSERT_FALSE(runner.run(
      "bt = new Backtester();\n"
      "bt.Missing = Null; bt.Label = \"x\"; bt.Series = C > O; bt.Count = 1; bt.Count += 2;\n"
      "missing = bt.Missing; label = bt.Label; series = bt.Series; count = bt.Count;"));
  EXPECT_EQ(runner.show("missing"), "Null");
  EXPECT_EQ(runner.show("label"), "String(\"x\")");
  EXPECT_EQ(runner.show("series"), "Array(Array[u8; [8]](1, 1, 0, 1, 1, 0, 1, 0))");
  EXPECT_EQ(runner.show("count"), "Integer(3)");
}

TEST(Objects, AnAssignedPropertyEvaluatesItsObjectOnce) {
  ScriptRunner runner;
  // Each Child() call files one new object; the next key tells how many.
  ASSERT_FALSE(runner.run("bt = new Backtester(); bt.Child().Depth = 1; next = bt.Child();"));
  // The assignment files TestObject_1 and the second statement TestObject_2; evaluating
  // `bt.Child()` twice in the assignment would make this TestObject_3.
  EXPECT_EQ(runner.show("next"), "ObjectRef(\"TestObject_2\")");
}

// `+=` has to read the old value first, so it cannot create a property the way a plain assignment
// does.
TEST(Objects, ACompoundAssignmentNeedsTheProperty) {
  ScriptRunner runner;
  EXPECT_EQ(error_message(runner.run("bt = new Backtester(); bt.Count += 1;")),
            "property `Count` not found on class `TestObject`");
}

TEST(Objects, AMethodResultThatIsANewObjectIsFiledAndCanBeCalled) {
  ScriptRunner runner;
  ASSERT_FALSE(runner.run("bt = new Backtester(); trade = bt.Child(); grand = trade.Child(); e = grand.Echo(7);"));
  EXPECT_EQ(runner.show("trade"), "ObjectRef(\"TestObject_1\")");
  EXPECT_EQ(runner.show("grand"), "ObjectRef(\"TestObject_2\")");
  EXPECT_EQ(runner.show("e"), "Tuple([Integer(7)])");
  // Script variables hold only a key; the object itself is found under that key in the context's
  // variables, which is how `grand.Echo(7)` reaches it.
  EXPECT_NE(runner.context().variables().get_object("TestObject_2"), nullptr);
}

TEST(Objects, WithoutABacktesterTheCreationFailsLocated) {
  ScriptRunner runner(fixture_bars(), EvaluationLimits{}, InterpreterServices{&test_registry(), nullptr, nullptr});
  // Passing no backtester proves nothing where a factory is installed for the whole program, so
  // the test is skipped there.
  if (backtester_factory() != nullptr) GTEST_SKIP() << "this program installs a backtester";
  EXPECT_EQ(error_message(runner.run("bt = new Backtester();")), "No backtester is available in this program");
}

// --- Elements -----------------------------------------------------------------------

TEST(Elements, ReadingOneBarKeepsAnArrayInItsEditableForm) {
  ScriptRunner runner;
  ASSERT_FALSE(runner.run("x = C; x[2] = 1; y = x[2]; z = x[-1];"));
  EXPECT_EQ(runner.show("y"), "Double(1.0)");
  EXPECT_EQ(runner.show("z"), "Double(14.5)");
  // The store to x[2] made x a HotArray. If reading one element turned it back, a loop that
  // alternates stores and reads would rebuild the array every round.
  EXPECT_TRUE(runner.get("x")->is(ValueKind::HotArray));
  ASSERT_FALSE(runner.run("whole = x;"));
  EXPECT_TRUE(runner.get("x")->is(ValueKind::Array)) << "reading the whole variable rebuilds it once";
}

TEST(Elements, AnIndexThatChangesTheArrayReadsTheArrayAsItWasBefore) {
  ScriptRunner runner;
  ASSERT_FALSE(runner.run(
      "x = C; x[0] = 5;\n"
      "function bump() { x[1] = 99; return 1; }\n"
      "y = x[bump()]; z = x[1];"));
  // The array is taken before its index is evaluated: bump() writes 99 to x[1] and returns 1, yet
  // y gets the earlier 11.5. The later read into z sees 99.
  EXPECT_EQ(runner.show("y"), "Double(11.5)");
  EXPECT_EQ(runner.show("z"), "Double(99.0)");
}

TEST(Elements, AnIndexBeyondTheIntegerRangeIsOutOfRange) {
  ScriptRunner runner;
  // 1e300 is clamped to the largest 64-bit integer, which the message shows; NaN has no nearest
  // integer and gets its own message.
  EXPECT_EQ(error_message(runner.run("y = C[1e300];")),
            "Subscript out of range: index 9223372036854775807, but the array has 8 bars (valid: 0 to 7, or -8 to -1 counting from the end)");
  EXPECT_EQ(error_message(runner.run("y = C[0.0 / 0.0];")), "Index must be a number");
}

// The message states the valid range truthfully: negative indexes count
// from the end, and an empty array has none.
TEST(Elements, OutOfRangeMessagesStateEveryValidIndex) {
  ScriptRunner runner;
  const std::string eight = " but the array has 8 bars (valid: 0 to 7, or -8 to -1 counting from the end)";
  EXPECT_EQ(error_message(runner.run("y = C[-9];")), "Subscript out of range: index -9," + eight);
  EXPECT_EQ(error_message(runner.run("y = C[8];")), "Subscript out of range: index 8," + eight);
  // The smallest 64-bit integer is written as a subtraction because its digits without the sign
  // exceed the integer range. Counting it from the end must not wrap round to a valid index.
  EXPECT_EQ(error_message(runner.run("y = C[-9223372036854775807 - 1];")),
            "Subscript out of range: index -9223372036854775808," + eight);
  EXPECT_FALSE(runner.run("first = C[-8]; last = C[-1];"));
  EXPECT_EQ(runner.show("first"), "Double(10.5)");
  EXPECT_EQ(runner.show("last"), "Double(14.5)");

  ScriptRunner no_bars(std::make_shared<BarColumns>(BarColumns{
      Array::from_list<double>({}), Array::from_list<double>({}), Array::from_list<double>({}),
      Array::from_list<double>({}), Array::from_list<std::int64_t>({}), Array::from_list<std::int64_t>({})}));
  EXPECT_EQ(error_message(no_bars.run("y = C[0];")),
            "Subscript out of range: index 0, but the array has no bars (no index is valid)");
}

// Repeats the fixture's eight bars as one row per ticker, adding 100 for each further ticker: a
// close of 10.5 becomes 110.5 in the second row.
std::shared_ptr<const BarColumns> batch_bars(std::size_t tickers) {
  // Works on a copy, so the columns given by fixture_bars() stay as they are for other tests.
  auto bars = std::make_shared<BarColumns>(*fixture_bars());
  const Shape shape{tickers, 8};
  auto widen = [&](const Array& row) {
    std::vector<double> values;
    for (std::size_t t = 0; t < tickers; ++t)
      for (const double v : row.to_f64_vector()) values.push_back(v + static_cast<double>(t) * 100);
    return Array::from_vector(std::move(values), shape);
  };
  bars->open = widen(bars->open);
  bars->high = widen(bars->high);
  bars->low = widen(bars->low);
  bars->close = widen(bars->close);
  // widen() goes through doubles, so volume and dates are cast back to their integer type.
  bars->volume = widen(bars->volume).cast(DType::I64);
  bars->dates = widen(bars->dates).cast(DType::I64);
  return bars;
}

TEST(Elements, ABatchOfOneTickerIsASingleSeries) {
  ScriptRunner runner(batch_bars(1));
  ASSERT_FALSE(runner.run("y = C[1]; x = C; x[1] = 5; fresh[2] = 1;"));
  EXPECT_EQ(runner.show("y"), "Double(11.5)");
  EXPECT_EQ(runner.show("x"), "Array(Array[f64; [1, 8]](10.5, 5, 11.5, 12, 13.5, 13.5, 14, 14.5))");
  // `fresh` was never assigned: the element store creates it as zeros in the shape of the bars,
  // [1, 8], and then sets bar 2.
  EXPECT_EQ(runner.show("fresh"), "Array(Array[f64; [1, 8]](0, 0, 1, 0, 0, 0, 0, 0))");
}

// With two rows one bar index would match a value in each, so reading and storing are both refused
// with the same message.
TEST(Elements, ABatchOfManyTickersCannotBeSubscriptedBarByBar) {
  ScriptRunner runner(batch_bars(2));
  EXPECT_EQ(error_message(runner.run("y = C[1];")), "Only a single series can be subscripted bar by bar");
  EXPECT_EQ(error_message(runner.run("x = C; x[1] = 5;")), "Only a single series can be subscripted bar by bar");
}

}  // namespace
}  // namespace zir::testing
