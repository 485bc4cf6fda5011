/*
 * Checks validate, which returns nothing for a script that leaves execution settings to the
 * evaluator, and otherwise a message naming the first offending item. A table pairs scripts with
 * the name the message should carry, and one loop runs them all. Two further tests cover scripts
 * that fail to parse, where the parser's own text is passed on, and a longer strategy in which
 * several settings are acceptable before one is not.
 */
#include "vesko/evolution/domains/zir_constraints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zir/parser/parser.h"

namespace {

using vesko::evolution::domains::zir_constraints::validate;

// The wording around the name is the same for every rule, so the table only stores the part that
// changes: "Close" gives "... settings: Close is not allowed; ...".
std::string violation(const std::string& filler) {
  return "Benchmark-relative evaluation owns execution settings: " + filler +
         " is not allowed; keep signal logic and let the evaluator set capital, costs, prices, and sizing";
}

// The rules judge the script as written and compute nothing. `Short = 0` passes but `Short = -0`
// does not, and for MaxOpenPositions `--5` passes as a signed literal while `2 * 3` is refused.
// Reading a protected name is fine, as in `x = equity`; writing to it is the violation.
struct CheckCase {
  const char* script;
  // Price variables are reported by their full name, so `C = ...` gives "Close" and `O++` gives
  // "Open". Other names keep the script's spelling, such as "EQUITY" or "settradeDelays", and so
  // does a function parameter: `C++` on a parameter C gives "C".
  const char* filler;  // nullptr: the script passes
};

// Every case of the checker's rules, and where a violation hides.
const CheckCase kCases[] = {
    {"", nullptr},
    {"// nothing but a comment\n", nullptr},
    {"Buy = Cross(MA(C, 10), MA(C, 20)); Sell = Cross(MA(C, 20), MA(C, 10)); Short = 0; Cover = 0;", nullptr},
    // Short: only `= 0` (0, 0.0, false) as written.
    {"short = 0;", nullptr},
    {"Short = 0.0;", nullptr},
    {"Short = False;", nullptr},
    {"Short = -0;", "Short"},
    {"Short = Sell;", "Short"},
    {"Short += 0;", "Short"},
    {"Short = 1;", "Short"},
    {"x = Short = 0;", nullptr},
    // Protected variables by their canonical name, protected identifiers as written.
    {"C = Ref(C, -1);", "Close"},
    {"close = 1;", "Close"},
    {"BuyPrice = Open;", "BuyPrice"},
    {"x = Close[0]; Close[0] = x;", "Close"},
    {"Equity = 1;", "Equity"},
    {"x = equity; EQUITY = 1;", "EQUITY"},
    {"PositionSize = -10;", "PositionSize"},
    {"x = O++;", "Open"},
    {"--avg;", "Average"},
    {"x = Close++;", "Close"},
    {"Buy++; Filter--;", nullptr},
    {"function f(C) { C++; return C; }", "C"},
    {"a, oi = 1;", "OpenInt"},
    {"initialEquity = 5;", "initialEquity"},
    {"Buy = 1; Sell = 0; Cover = 0; Filter = 1; PositionScore = 1; Title = \"t\";", nullptr},
    {"x = Close + High - Low; y = Volume * 2;", nullptr},
    // SetOption: a literal value for an option the evaluator overrides.
    {"SetOption(\"MaxOpenPositions\", 5);", nullptr},
    {"SetOption(\"maxopenpositions\", --5);", nullptr},
    {"SetOption(\"AllowSameBarExit\", False);", nullptr},
    {"SetOption(\"MaxOpenPositions\", n);", "SetOption(MaxOpenPositions)"},
    {"SetOption(\"MaxOpenPositions\", 2 * 3);", "SetOption(MaxOpenPositions)"},
    {"SetOption(\"MaxOpenPositions\", Null);", "SetOption(MaxOpenPositions)"},
    {"SetOption(\"MaxOpenPositions\");", "SetOption(MaxOpenPositions)"},
    {"SetOption(\"PriceBoundChecking\", 1);", "SetOption(PriceBoundChecking)"},
    {"SetOption(name, 1);", "dynamic SetOption"},
    {"SetOption(5, 1);", "dynamic SetOption"},
    {"setoption();", "dynamic SetOption"},
    // SetTradeDelays: four literals; the name as the script spells it.
    {"SetTradeDelays(1, 1, 1, 1);", nullptr},
    {"SetTradeDelays(0, 0, 0, d);", "SetTradeDelays"},
    {"SetTradeDelays(1, 1, 1);", "SetTradeDelays"},
    {"x = 1;\n  settradeDelays(1, 1, 1);", "settradeDelays"},
    // SetPositionSize: a literal percent of equity.
    {"SetPositionSize(10, 2);", nullptr},
    {"SetPositionSize(-10, spsPercentOfEquity);", nullptr},
    {"SetPositionSize(100, 4);", "SetPositionSize"},
    {"SetPositionSize(100, spsShares);", "SetPositionSize"},
    {"SetPositionSize(w, 2);", "SetPositionSize"},
    {"SetPositionSize(10, 2.0);", "SetPositionSize"},
    // Rejected calls, static variables among them.
    {"StaticVarSet(\"k\", 1);", "StaticVarSet"},
    {"x = StaticVar(1);", "StaticVar"},
    {"x = StaticVa(1);", nullptr},
    {"x = staticvargettext(\"k\");", "staticvargettext"},
    {"bo = GetBacktesterObject();", "GetBacktesterObject"},
    {"SetForeign(\"SPY\");", "SetForeign"},
    {"x = Equity();", "Equity"},
    {"x = Foreign(\"SPY\", \"C\");", nullptr},
    // Objects of any kind.
    {"x = bo.GetValue();", "custom objects"},
    {"x = bo.value;", "custom objects"},
    {"x = new Foo();", "custom objects"},
    {"bo.x = 1;", "object property writes"},
    // Function definitions.
    {"function f(short) { return 1; }", "Short function parameter"},
    {"function SetOption(a, b) { return a; }", "SetOption"},
    {"function setpositionsize(a) { return a; }", "setpositionsize"},
    {"function f(C) { C = 1; return C; }", "C"},
    {"function f(x) { return x * 2; } Buy = f(C) > 1;", nullptr},
    // Where a violation hides: bodies, loop steps, branches, returns.
    {"for (i = 0; i < 10; i++) { Buy[i] = 1; }", nullptr},
    {"for (i = 0; i < 10; i++) { H[i] = 1; }", "High"},
    {"for (i = 0; i < 3; Open++) { x = i; }", "Open"},
    {"function f(x) { Close = x; return 1; }", "Close"},
    {"if (Close > 1) { y = 1; } else { Low = 1; }", "Low"},
    {"while (x < 3) { x = x + 1; TickSize = 1; }", "TickSize"},
    {"function f() { return SetForeign(\"X\"); }", "SetForeign"},
    {"Buy = MA(C, 5) > StaticVarGet(\"k\");", "StaticVarGet"},
    // Of two violations the first in statement order wins.
    {"BuyPrice = 1; SellPrice = 2;", "BuyPrice"},
    {"SetTradeDelays(0); bo = GetBacktesterObject();", "SetTradeDelays"},
    // Names are read back from their place after a byte order mark, too.
    {"\xEF\xBB\xBFx = 1;\nSetTradedelays(1);", "SetTradedelays"},
};

TEST(ZirConstraints, EveryRuleOfTheChecker) {
  for (const CheckCase& c : kCases) {
    const std::optional<std::string> result = validate(c.script);
    if (c.filler == nullptr) {
      // On an unexpected refusal the message is printed after the script, so the failing rule can
      // be seen without a debugger.
      EXPECT_FALSE(result.has_value()) << c.script << "\n" << result.value_or("");
    } else {
      // An empty optional is unequal to any string, so a script that wrongly passes fails here
      // without the optional being dereferenced.
      EXPECT_EQ(result, violation(c.filler)) << c.script;
    }
  }
}

TEST(ZirConstraints, AScriptThatDoesNotParseGivesTheParsersWholeText) {
  // The second script also writes to Close, yet the parser's failure is expected: a script has to
  // parse before the rules look at it. The third opens 300 parentheses and closes none.
  for (const std::string& script : std::vector<std::string>{"Buy = ;", "x = (Close = 1);", std::string(300, '(') + "1"}) {
    // The expected text comes from the parser itself, so the loop keeps holding when the parser's
    // wording changes.
    const zir::ParseResult parsed = zir::parse_statements(script);
    // Must stop the test on failure, since the next line dereferences the optional.
    ASSERT_TRUE(parsed.failure.has_value()) << script;
    EXPECT_EQ(validate(script), "Benchmark-relative ZIR must parse completely: " + parsed.failure->text());
  }
  // One message is written out in full, because the loop above would not notice a change in the
  // parser's text.
  EXPECT_EQ(validate("Buy = ;"),
            "Benchmark-relative ZIR must parse completely: Parsing Error: expected an expression after \"=\", found \";\"");
}

TEST(ZirConstraints, TheSampleStrategyIsRefusedForItsEntryPrice) {
  // data/strategies/ma_crossover.zir: its settings are literals the evaluator
  // overrides, its BuyPrice line is the first violation.
  const char* script =
      "SetOption(\"InitialEquity\", 100000);\nSetOption(\"CommissionMode\", 1);\n"
      "SetOption(\"TradeScenario\", tradeNextBarOpenAndStopsIntraday);\nSetTradeDelays(1, 1, 1, 1);\n"
      "BuyPrice = Open;\nSellPrice = Open;\nSetPositionSize(20, spsPercentOfEquity);\n";
  // The named constant for TradeScenario counts as a literal here, whereas the plain variable `n`
  // in the table does not. SellPrice would be refused as well, but only the first violation is
  // reported.
  EXPECT_EQ(validate(script), violation("BuyPrice"));
}

}  // namespace
