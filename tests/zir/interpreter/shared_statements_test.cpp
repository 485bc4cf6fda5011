// Which top-level statements the evaluations of an optimisation may share:
// those whose value cannot differ between combinations, and none after a
// statement that may have changed the run differently in each.
#include "zir/interpreter/shared_statements.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zir/context/call_context.h"
#include "zir/functions/function_registry.h"
#include "zir/interpreter/binder.h"
#include "zir/interpreter/interpreter.h"
#include "zir/parser/parser.h"
#include "zir/parser/tree_walk.h"

namespace zir::testing {
namespace {

// Fills the registry for tests that only plan and do not run. Where a script does run with it, as
// OPTIMIZE in the last test, the result is 0.0.
Value unused_handler(CallContext&, std::span<const Value>) { return Value(0.0); }

// Pure and impure built-ins as the library files them.
const FunctionRegistry& registry() {
  // The third argument of insert marks a function as element-wise and the fourth as pure. Names
  // inserted with neither flag are those whose result or effect is not settled by their arguments
  // alone.
  static const FunctionRegistry functions = [] {
    FunctionRegistry r;
    for (const char* name : {"MA", "REF", "CROSS", "RSI", "ATR", "HHV"}) r.insert(name, unused_handler, false, true);
    r.insert("ABS", unused_handler, true);  // element-wise, so pure
    for (const char* name : {"OPTIMIZE", "RANDOM", "NOW", "SETOPTION", "SETTRADEDELAYS", "SETFOREIGN", "STATICVARGET",
                             "STATICVARSET", "VARSET", "PLOT"})
      r.insert(name, unused_handler);
    return r;
  }();
  return functions;
}

// One script and the top-level statements that may be shared, counted from 0 and in ascending
// order, since the lists are compared element by element. A function definition or a loop takes an
// index as well.
struct PlanCase {
  const char* name;
  const char* script;
  std::vector<std::size_t> shared;  // statement indices
};

// In the first script, statement 0 reads the parameter, 3 uses `fast` and 4 uses `f`, so those
// three differ between combinations; 1, 2 and 5 rest on bars and on each other, which gives {1, 2,
// 5}. An effect cuts off what follows it, not what came before: in the script that sets an option
// from `n` at index 2, statement 1 stays shared while 3, the same kind of call, does not.
const PlanCase kPlanCases[] = {
    {"independent statements, a chain of them, and what reads a parameter",
     "fast = Optimize(\"fast\", 5, 2, 9, 1);\n"
     "trend = MA(C, 50);\n"
     "band = trend * 1.02 + Ref(trend, -1) - Abs(H - L);\n"
     "f = MA(C, fast);\n"
     "Buy = Cross(f, band);\n"
     "Sell = Cross(band, C);\n",
     {1, 2, 5}},
    {"a parameter reached through other statements",
     "n = Optimize(\"n\", 5, 2, 9, 1);\n"
     "a = n * 2;\n"
     "b = MA(C, a);\n"
     "e = b + 1;\n"
     "d = HHV(H, 10) - C;\n",
     {4}},
    {"a variable assigned twice, or in a loop, is never shared",
     "x = MA(C, 10);\n"
     "x = x + 1;\n"
     "total = 0;\n"
     "for (i = 0; i < 3; i++) { total = total + i; }\n"
     "y = MA(C, 20) + total;\n"
     "z = MA(C, 30);\n",
     {5}},
    {"compound and element assignments",
     "a = MA(C, 10);\n"
     "a += 1;\n"
     "b = MA(C, 20);\n"
     "b[0] = 1;\n"
     "d = MA(C, 30);\n",
     {4}},
    {"impure results: random numbers, the clock, static variables",
     "r = Random();\n"
     "s = r + 1;\n"
     "t = Now(0);\n"
     "u = StaticVarGet(\"k\");\n"
     "v = MA(C, 5);\n",
     {4}},
    {"an effect with inputs that may differ ends the sharing",
     "n = Optimize(\"n\", 5, 2, 9, 1);\n"
     "a = MA(C, 5);\n"
     "SetOption(\"MaxOpenPositions\", n);\n"
     "b = MA(C, 10);\n",
     {1}},
    {"an effect with the same inputs every time does not",
     "SetTradeDelays(0, 0, 0, 0);\n"
     "a = MA(C, 5);\n"
     "SetOption(\"MaxOpenPositions\", 2);\n"
     "StaticVarSet(\"k\", a);\n"
     "b = MA(C, 10);\n"
     "Plot(b, \"b\", 1, 1);\n"
     "BuyPrice = Close;\n",
     {1, 4, 6}},
    {"a branch that may run an effect in one combination and not another",
     "n = Optimize(\"n\", 5, 2, 9, 1);\n"
     "if (n > 5) { SetForeign(\"X\"); }\n"
     "a = MA(C, 5);\n",
     {}},
    {"a loop of arithmetic alone changes only what it assigns",
     "n = Optimize(\"n\", 5, 2, 9, 1);\n"
     "total = 0;\n"
     "for (i = 0; i < n; i++) { total = total + i; }\n"
     "a = MA(C, 5);\n",
     {3}},
    {"a call of a user function",
     "function f(x) { return x; }\n"
     "a = f(C);\n"
     "b = MA(C, 5);\n",
     {}},
    {"a user function named like a pure built-in is a user function",
     "b = C + 1;\n"
     "function ma(x, n) { return x; }\n"
     "a = MA(C, 5);\n"
     "d = C + 2;\n",
     {0}},
    {"a price assigned from a parameter changes what indicators read",
     "n = Optimize(\"n\", 5, 2, 9, 1);\n"
     "Close = MA(Close, n);\n"
     "a = ATR(14);\n",
     {}},
    {"a signal assigned from a parameter does not",
     "n = Optimize(\"n\", 5, 2, 9, 1);\n"
     "Buy = C > MA(C, n);\n"
     "a = RSI(14);\n"
     "Sell = Buy AND a > 70;\n",
     {2}},
    {"a reserved variable the script assigns once, read after",
     "BuyPrice = (H + L) / 2;\n"
     "x = BuyPrice * 2;\n"
     "SellPrice = Optimize(\"s\", 1, 1, 2, 1) * C;\n"
     "y = SellPrice + 1;\n",
     {0, 1}},
    {"increments change a variable, and a name read before it is assigned",
     "i = 0;\n"
     "i++;\n"
     "y = w + 1;\n"
     "w = MA(C, 5);\n",
     {3}},
    {"objects end the sharing",
     "a = MA(C, 5);\n"
     "bt = new Backtester();\n"
     "b = MA(C, 10);\n",
     {0}},
};

TEST(StatementSharePlan, SharesWhatNoParameterOrEffectReaches) {
  for (const PlanCase& c : kPlanCases) {
    SCOPED_TRACE(c.name);
    ParseResult parsed = parse_statements(c.script);
    ASSERT_TRUE(parsed.ok()) << c.script;
    // Binding comes before planning, so the plan sees which calls belong to the script's own
    // functions, as with `ma` in the cases above.
    bind_script(parsed.statements, registry());
    const StatementSharePlan plan(parsed.statements, registry());
    // Equality of the whole list fails for a statement shared wrongly as well as for one missed.
    EXPECT_EQ(plan.statement_indices(), c.shared);
  }
}

// The calls of a script by name, in walk order.
void calls_named(const Expression& expression, std::string_view name, std::vector<const Expression::FunctionCall*>& out) {
  // A call is listed before the calls in its arguments, so front() is the outermost of the first
  // ones found. Names are compared exactly; the tests ask for them in upper case although scripts
  // write Cross or Abs.
  if (const auto* call = expression.as<Expression::FunctionCall>(); call && call->name == name) out.push_back(call);
  for_each_child(expression, [&](const Expression& child) { calls_named(child, name, out); });
}
std::vector<const Expression::FunctionCall*> calls_named(const StatementList& statements, std::string_view name) {
  std::vector<const Expression::FunctionCall*> out;
  for (const Statement& statement : statements) {
    // Statements nested in this one are passed over by the empty callback, so calls inside loops
    // and function bodies are not listed.
    for_each_child(
        statement, [](const Statement&) {},
        [&](const Expression& expression) { calls_named(expression, name, out); });
    // The value of an assignment is itself a statement, which the callback above ignores, so its
    // expression is reached by hand here. Without this step a call in `a = MA(C, 5);` would not be
    // found.
    if (const auto* assignment = statement.as<Statement::Assignment>())
      if (const auto* value = assignment->value->as<Statement::ExpressionStatement>())
        calls_named(value->expression, name, out);
  }
  return out;
}

TEST(StatementSharePlan, KeepsPureCallsThatDependOnSomeParametersButNotAll) {
  struct KeptCase {
    const char* name;
    const char* script;
    std::vector<std::pair<const char*, bool>> calls;  // the first call of each name, kept or not
  };
  // With the parameters n and level, RSI(C, n) changes with one of them, so its value recurs
  // whenever only level moves: it is kept. HHV(H, 20) depends on neither and is kept too. Cross
  // reads level and, through r, also n, so it differs in every combination and keeping it would
  // gain nothing. With a single parameter there is no middle ground, which is why MA(C, n) is not
  // kept in the third script.
  const KeptCase cases[] = {
      {"a parameter of two, none, and both",
       "n = Optimize(\"n\", 5, 2, 9, 1);\n"
       "level = Optimize(\"level\", 30, 20, 40, 10);\n"
       "r = RSI(C, n);\n"
       "Buy = Cross(level, r) AND C > HHV(H, 20) AND C > MA(C, n + level);\n",
       {{"RSI", true}, {"HHV", true}, {"CROSS", false}, {"MA", false}, {"OPTIMIZE", false}}},
      {"what shared statements call is not kept again; element-wise calls are not kept",
       "n = Optimize(\"n\", 5, 2, 9, 1);\n"
       "level = Optimize(\"level\", 30, 20, 40, 10);\n"
       "t = MA(C, 50);\n"
       "Buy = Abs(C - Ref(C, -n)) > level;\n",
       {{"MA", false}, {"ABS", false}, {"REF", true}}},
      {"a single parameter: every call depends on all of them or on none",
       "n = Optimize(\"n\", 5, 2, 9, 1);\n"
       "Buy = Cross(MA(C, n), HHV(H, 5));\n",
       {{"MA", false}, {"HHV", true}, {"CROSS", false}}},
      {"results that are not pure depend on everything",
       "n = Optimize(\"n\", 5, 2, 9, 1);\n"
       "level = Optimize(\"level\", 30, 20, 40, 10);\n"
       "x = StaticVarGet(\"x\");\n"
       "Buy = MA(x, n) > level;\n",
       {{"MA", false}}},
      {"a parameter named at run time keeps nothing",
       "name = \"n\";\n"
       "n = Optimize(name, 5, 2, 9, 1);\n"
       "level = Optimize(\"level\", 30, 20, 40, 10);\n"
       "Buy = RSI(C, n) > level;\n",
       {{"RSI", false}}},
  };
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.name);
    ParseResult parsed = parse_statements(c.script);
    ASSERT_TRUE(parsed.ok()) << c.script;
    bind_script(parsed.statements, registry());
    const StatementSharePlan plan(parsed.statements, registry());
    for (const auto& [name, kept] : c.calls) {
      const std::vector<const Expression::FunctionCall*> found = calls_named(parsed.statements, name);
      // Stops before front() is called on an empty list, and catches a misspelt name in the table.
      ASSERT_FALSE(found.empty()) << name;
      // Just the first call of the name is checked, so a script here should not rely on a second
      // one.
      EXPECT_EQ(plan.keeps_call(found.front()), kept) << name;
    }
  }
}

TEST(CallKey, SameCallTickerBarsAndArgumentsOnly) {
  ParseResult parsed = parse_statements("a = MA(C, 5);\nb = MA(C, 5);\n");
  ASSERT_TRUE(parsed.ok());
  // The vector is a temporary, but the pointer in it leads to a node owned by `parsed`, so the
  // reference stays good for the whole test. The two calls read the same yet are different nodes,
  // and the test expects different keys for them.
  const auto& first = *calls_named(parsed.statements, "MA")[0];
  const auto& second = *calls_named(parsed.statements, "MA")[1];
  const Array bars = Array::from_vector<double>({1, 2, 3}, Shape::vector(3));
  // Holds the same numbers as `bars` in an array of its own, to show that arrays are told apart by
  // their storage and not by their contents.
  const Array other_bars = Array::from_vector<double>({1, 2, 3}, Shape::vector(3));
  const Array series = Array::from_vector<double>({4, 5, 6}, Shape::vector(3));
  const Array equal_values = Array::from_vector<double>({4, 5, 6}, Shape::vector(3));
  const auto key = [&](const Expression::FunctionCall& call, std::size_t ticker, const Array& on,
                       std::vector<Value> arguments) {
    // The arguments come in by value, so taking them over empties this copy and not a vector of
    // the test's. The probe is dereferenced unchecked: this helper is for arguments that can be
    // kept.
    return CallKey::taking(*CallKey::probe(call, ticker, on, arguments), arguments);
  };
  const CallKey base = key(first, 0, bars, {Value(series), Value(std::int64_t{5})});
  EXPECT_EQ(base, key(first, 0, bars, {Value(series), Value(std::int64_t{5})}));
  // Equal keys must have equal hashes, or a lookup would search the wrong place and miss a value
  // that is there.
  EXPECT_EQ(base.hash(), key(first, 0, bars, {Value(series), Value(std::int64_t{5})}).hash());
  // Each of these differs from `base` in one respect: the call, the ticker, the bars, the series
  // array, the number, the kind of the number (5 against 5.0), the extent of the series, or the
  // count of arguments.
  for (const CallKey& different : {key(second, 0, bars, {Value(series), Value(std::int64_t{5})}),
                                   key(first, 1, bars, {Value(series), Value(std::int64_t{5})}),
                                   key(first, 0, other_bars, {Value(series), Value(std::int64_t{5})}),
                                   key(first, 0, bars, {Value(equal_values), Value(std::int64_t{5})}),
                                   key(first, 0, bars, {Value(series), Value(std::int64_t{6})}),
                                   key(first, 0, bars, {Value(series), Value(5.0)}),
                                   key(first, 0, bars, {Value(series.narrow(0, 0, 2)), Value(std::int64_t{5})}),
                                   key(first, 0, bars, {Value(series)})}) {
    EXPECT_FALSE(base == different);
  }
  // The two zeros compare equal as numbers but can lead to different results: dividing 1 by them
  // gives infinities of opposite sign.
  EXPECT_FALSE(key(first, 0, bars, {Value(0.0)}) == key(first, 0, bars, {Value(-0.0)})) << "doubles by their bits";
  EXPECT_FALSE(CallKey::probe(first, 0, bars, std::vector<Value>{Value(Tuple{})}));

  // The key that takes its arguments over is the same key; arguments it
  // cannot keep make no probe and stay with the caller.
  std::vector<Value> taken = {Value(series), Value(std::int64_t{5})};
  // Made while `taken` still holds its values; the key is then built from the probe and the vector
  // together, so the order of these steps matters.
  const std::optional<CallProbe> taken_probe = CallKey::probe(first, 0, bars, taken);
  ASSERT_TRUE(taken_probe);
  const CallKey taking = CallKey::taking(*taken_probe, taken);
  EXPECT_EQ(taking, base);
  EXPECT_EQ(taking.hash(), base.hash());
  EXPECT_EQ(taking.arguments().size(), 2u);
  std::vector<Value> refused = {Value(std::int64_t{5}), Value(Tuple{})};
  EXPECT_FALSE(CallKey::probe(first, 0, bars, refused));
  EXPECT_EQ(refused.size(), 2u);

  SharedStatementValues values;
  values.keep_call(base, Value(1.5));
  // A second value for the same key is dropped: the 1.5 stays and the count remains 1. Threads
  // that work out the same call at once can therefore both offer a result.
  values.keep_call(base, Value(2.5));
  ASSERT_TRUE(values.find_call(base.as_probe()));
  EXPECT_EQ(*values.find_call(base.as_probe())->get_if<double>(), 1.5);
  EXPECT_FALSE(values.find_call(key(first, 0, bars, {Value(series), Value(std::int64_t{6})}).as_probe()));
  EXPECT_EQ(values.call_count(), 1u);

  // A probe finds what its key finds, holding nothing of its own.
  const std::vector<Value> same = {Value(series), Value(std::int64_t{5})};
  const std::optional<CallProbe> probe = CallKey::probe(first, 0, bars, same);
  ASSERT_TRUE(probe);
  // The probe and the key must hash alike, since the probe is used to look for values stored under
  // keys.
  EXPECT_EQ(probe->hash, base.hash());
  EXPECT_TRUE(base.matches(*probe));
  ASSERT_TRUE(values.find_call(*probe));
  EXPECT_EQ(*values.find_call(*probe)->get_if<double>(), 1.5);
  const std::vector<Value> other = {Value(series), Value(std::int64_t{6})};
  EXPECT_FALSE(values.find_call(*CallKey::probe(first, 0, bars, other)));
  EXPECT_FALSE(CallKey::probe(first, 0, bars, std::vector<Value>{Value(Tuple{})}));
}

// Workers keeping and finding at once, far more keys than buckets: no kept
// value is lost or changed, each key holds one of the values kept for it.
TEST(SharedStatementValues, KeepsAndFindsFromManyThreadsAtOnce) {
  // The parsed script supplies a real call node for the keys; it is not run.
  ParseResult parsed = parse_statements("a = MA(C, 5);\n");
  ASSERT_TRUE(parsed.ok());
  const auto& call = *calls_named(parsed.statements, "MA")[0];
  const Array bars = Array::from_vector<double>({1, 2, 3}, Shape::vector(3));
  constexpr std::size_t kThreads = 6;
  constexpr std::size_t kStatements = 40;
  constexpr std::size_t kTickers = 30;  // 1,200 statement values
  constexpr std::int64_t kPeriods = 6000;
  SharedStatementValues values;
  // Set from several threads, hence atomic. It is checked once, after all of them have been
  // joined.
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < kStatements * kTickers; ++i) {
        // 7 shares no factor with 1,200, so every thread visits each n exactly once; the offset of
        // 131 per thread makes them start at different places and meet on the same keys at
        // different times.
        const std::size_t n = (i * 7 + t * 131) % (kStatements * kTickers);
        // Splits n into a pair that belongs to it alone: n = 85 is statement 5 of ticker 2.
        const std::size_t statement = n % kStatements;
        const std::size_t ticker = n / kStatements;
        // The last digit tells the thread and the rest tells the key: thread 3 keeps 853 for n =
        // 85, and dividing by 10 gives 85 back. This works for any thread's value while there are
        // at most ten threads.
        values.keep(statement, ticker, Value(static_cast<double>(n * 10 + t)));
        const std::optional<Value> found = values.find(statement, ticker);
        // Another thread may have kept its value first, so the thread's digit is ignored; what
        // must hold is that the value was made for this n.
        if (!found || static_cast<std::size_t>(*found->get_if<double>()) / 10 != n) wrong = true;
      }
      for (std::int64_t i = 0; i < kPeriods; ++i) {
        // 11 shares no factor with 6,000, so each thread goes through all the periods once, in an
        // order shifted by 977 for each thread.
        const std::int64_t period = (i * 11 + static_cast<std::int64_t>(t) * 977) % kPeriods;
        std::vector<Value> arguments = {Value(period)};
        const std::optional<CallProbe> probe = CallKey::probe(call, 0, bars, arguments);
        if (!probe) {
          wrong = true;
          continue;
        }
        // Two threads can both miss here and both keep a value for the same period. That is
        // allowed: one of the two stays, and the check below accepts either.
        if (!values.find_call(*probe)) {
          const double value = static_cast<double>(period * 10) + static_cast<double>(t);
          values.keep_call(CallKey::taking(*probe, arguments), Value(value));
        }
        // A fresh vector, because `arguments` may have been taken over by the key.
        const std::vector<Value> again = {Value(period)};
        const std::optional<Value> found = values.find_call(*CallKey::probe(call, 0, bars, again));
        if (!found || static_cast<std::int64_t>(*found->get_if<double>()) / 10 != period) wrong = true;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(wrong);
  // All threads offered values for the same keys, so an exact count shows that none was lost and
  // none was stored twice.
  EXPECT_EQ(values.size(), kStatements * kTickers);
  EXPECT_EQ(values.call_count(), static_cast<std::size_t>(kPeriods));
}

// bind_script is left out on purpose here, so calls have only their names to be looked up by.
// Statement 2 reads nothing but `a`, which is shared, so it is shared as well, while Random at
// index 1 is not.
TEST(StatementSharePlan, AnUnboundScriptIsJudgedByName) {
  ParseResult parsed = parse_statements("a = MA(C, 5);\nb = Random();\nd = a + 1;\n");
  ASSERT_TRUE(parsed.ok());
  const StatementSharePlan plan(parsed.statements, registry());
  EXPECT_EQ(plan.statement_indices(), (std::vector<std::size_t>{0, 2}));
}

TEST(SharedStatementValues, KeepsTheFirstPlainValuePerStatementAndTicker) {
  ParseResult parsed = parse_statements("a = MA(C, 5);\nb = MA(C, 9);\n");
  ASSERT_TRUE(parsed.ok());
  SharedStatementValues values;
  // The first call ties these values to this list of statements. Later calls with the same list
  // return the same plan, and those with another list return null.
  const StatementSharePlan* plan = values.plan_for(parsed.statements, registry());
  ASSERT_NE(plan, nullptr);
  // Leads from an assignment's node back to its index among the statements, which is the index
  // that keep and find take.
  EXPECT_EQ(plan->position_of(parsed.statements[1].as<Statement::Assignment>()), std::optional<std::size_t>(1));

  EXPECT_FALSE(values.find(0, 0));
  // The arguments are the statement and then the ticker, so this value is found under (0, 2) and
  // not under (0, 0).
  values.keep(0, 2, Value(1.5));
  values.keep(0, 2, Value(2.5));  // the first stays
  // Refused without an error: the caller finds nothing later and has to work the value out again.
  values.keep(1, 0, Value(Tuple{Value(1.0)}));  // not a plain value
  ASSERT_TRUE(values.find(0, 2));
  EXPECT_EQ(*values.find(0, 2)->get_if<double>(), 1.5);
  EXPECT_FALSE(values.find(0, 0));
  EXPECT_FALSE(values.find(1, 0));
  EXPECT_EQ(values.size(), 1u);

  // Values planned for one script share nothing with another.
  ParseResult other = parse_statements("a = MA(C, 5);\nb = MA(C, 9);\n");
  // The text is the same as before, so what is compared is the parsed statements themselves and
  // not the source.
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(values.plan_for(other.statements, registry()), nullptr);
  EXPECT_EQ(values.plan_for(parsed.statements, registry()), plan);
}

TEST(SharedStatementValues, KeepsStatementValuesUpToABoundOfBytes) {
  // Every shared statement of every ticker of a large universe would
  // otherwise stay for the whole optimisation. One buffer stands for many
  // values here: each kept value counts its own bytes.
  SharedStatementValues values;
  // 2^20 doubles of 8 bytes each make 8 MiB, the same figure that divides the bound on the next
  // line.
  const Array series = Array::zeros(Shape::vector(std::size_t{1} << 20), DType::F64);  // 8 MiB
  const std::size_t fit = SharedStatementValues::kValueBytes / (std::size_t{8} << 20);
  // Offers eight values more than the bound has room for, so the last ones must be turned away.
  for (std::size_t ticker = 0; ticker < fit + 8; ++ticker) values.keep(0, ticker, Value(series));
  EXPECT_LE(values.size(), fit);
  // Allows one value less than the plain division gives, so the test does not depend on the exact
  // bytes counted for a value besides its elements.
  EXPECT_GE(values.size(), fit - 1);
  // The earliest value is still there: reaching the bound refuses new values and does not push out
  // old ones.
  EXPECT_TRUE(values.find(0, 0));
  EXPECT_FALSE(values.find(0, fit + 7)) << "past the bound a value is worked out each time";
  // Numbers take next to nothing and are still kept.
  values.keep(1, 0, Value(2.5));
  EXPECT_TRUE(values.find(1, 0));
}

TEST(SharedStatementValues, KeptArraysAreLentOnlyWhenAskedTo) {
  // Counted, an array found is a share of the kept one and outlives the
  // store; lent, it is the kept buffer without a share, for readers that end
  // before the store does. Other values are copies either way.
  for (const bool lent : {false, true}) {
    // Held by pointer so that the store can be destroyed in the middle of the test while the array
    // found in it is still in use.
    auto values = std::make_unique<SharedStatementValues>(lent);
    const void* buffer = nullptr;
    {
      // The inner scope ends this array's own share, so from then on the store is what keeps the
      // buffer alive. The address is noted first for the comparison below.
      const Array kept = Array::from_vector(std::vector<double>{1.0, 2.0, 3.0});
      buffer = kept.raw_data();
      values->keep(0, 0, Value(kept));
    }
    values->keep(1, 0, Value(2.5));
    // Declared after the store and so destroyed before it, which a lent array needs, as it holds
    // no share of the buffer.
    const std::optional<Value> found = values->find(0, 0);
    ASSERT_TRUE(found && found->get_if<Array>()) << lent;
    // The same address in both modes shows that finding an array does not copy its elements.
    EXPECT_EQ(found->get_if<Array>()->raw_data(), buffer) << lent;
    EXPECT_EQ(found->get_if<Array>()->to_f64_vector(), (std::vector<double>{1.0, 2.0, 3.0})) << lent;
    EXPECT_EQ(*values->find(1, 0)->get_if<double>(), 2.5) << lent;
    // Reading after the store is gone is valid for a counted array alone; a lent one would point
    // into a freed buffer.
    if (!lent) {
      values.reset();  // the found array holds the buffer alone now
      EXPECT_EQ(found->get_if<Array>()->to_f64_vector(), (std::vector<double>{1.0, 2.0, 3.0}));
    }
  }
}

// Evaluators of one script handed the same values: the first works a shared
// statement out, the next takes its value, for the same ticker only.
std::atomic<int> g_pure_calls{0};
// Counts its calls, so that a value taken from the store can be told from one worked out again.
// The argument must be a Double, as it is dereferenced unchecked: the script writes 3.0 and not 3.
Value counted_pure(CallContext&, std::span<const Value> arguments) {
  ++g_pure_calls;
  return Value(arguments.empty() ? 1.0 : *arguments[0].get_if<double>() * 2);
}

TEST(SharedStatementValues, ASecondEvaluationTakesTheKeptValues) {
  // Static because the services passed to each interpreter hold a pointer to it.
  static const FunctionRegistry functions = [] {
    FunctionRegistry r;
    r.insert("TWICE", counted_pure, false, true);
    r.insert("OPTIMIZE", unused_handler);
    return r;
  }();
  ParseResult parsed = parse_statements("p = Optimize(\"p\", 1, 1, 2, 1);\na = Twice(3.0);\nb = Twice(a) + p;\n");
  ASSERT_TRUE(parsed.ok());
  bind_script(parsed.statements, functions);
  SharedStatementValues values;
  g_pure_calls = 0;
  // Each run builds a new interpreter and context, so `values` is the one thing that can carry a
  // result from one run to the next.
  auto run = [&](std::size_t ticker) {
    ZirInterpreter interpreter(ZirContext(), InterpreterServices{&functions});
    // Comes before the first statement is executed and names the ticker that values are kept and
    // found under. The list passed is the one whose statements are then run.
    interpreter.share_statements(&values, parsed.statements, ticker);
    for (const Statement& statement : parsed.statements) {
      EXPECT_TRUE(interpreter.execute_statement(statement).ok());
    }
    const Value* a = interpreter.context().get_variable("a");
    const Value* b = interpreter.context().get_variable("b");
    // A variable that is missing gives -1, which fails the comparison with a clear number and
    // avoids a null pointer.
    return std::pair<double, double>(a ? *a->get_if<double>() : -1, b ? *b->get_if<double>() : -1);
  };
  // Twice(3.0) is 6, Twice(a) is 12, and p adds 0, as the handler of OPTIMIZE returns 0.0.
  EXPECT_EQ(run(0), (std::pair<double, double>(6.0, 12.0)));
  EXPECT_EQ(g_pure_calls, 2);  // Twice(3.0) and Twice(a)
  EXPECT_EQ(run(0), (std::pair<double, double>(6.0, 12.0)));
  // One call more than before and not two: `a` came from the store, while `b` reads the parameter
  // and was worked out again.
  EXPECT_EQ(g_pure_calls, 3) << "the shared statement is taken from the first evaluation";
  EXPECT_EQ(run(1), (std::pair<double, double>(6.0, 12.0)));
  EXPECT_EQ(g_pure_calls, 5) << "another ticker works it out again";
  // One value of `a` for ticker 0 and one for ticker 1; `p` and `b` are not kept.
  EXPECT_EQ(values.size(), 2u);
}

}  // namespace
}  // namespace zir::testing
