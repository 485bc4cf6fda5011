// The run-setting built-ins: options by their table, trade delays and
// scenarios, backtest mode, stop precedence, stops and position sizes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zir/functions/builtin_fixture.h"
#include "zir/records/opportunity_levels.h"

namespace zir::testing {
namespace {

// One call after another on one run; each with its expected outcome.
struct Step {
  // The built-in as a script would name it. Refusals may spell it differently, because each
  // handler reports its own label: SETTRADEDELAYS is called here, but its errors say
  // SetTradeDelays.
  std::string function;
  std::vector<Value> arguments;
  std::string expected;
  // Left false by nearly every step. The SETPOSITIONSIZE step with method -1 sets it, so that the
  // refusal seen there is the handler's own answer.
  bool handler_alone = false;  // without the call protocol's retries
};

// Steps share one run, so a step sees whatever the earlier ones stored; a GETOPTION after a
// SETOPTION relies on that, and reordering rows can change their expected outcomes. Mismatches are
// reported with EXPECT, so the remaining steps still run and one wrong store may show up as
// several failures.
void run_steps(BuiltinCalls& calls, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    // Steps carry no name, so the failure message identifies one by its function and the debug
    // form of its arguments.
    std::string shown;
    for (const Value& argument : step.arguments) shown += argument.debug_string() + " ";
    // Both routes give text, a result's debug form or "error: " and the message, so one comparison
    // serves successes and refusals alike.
    const std::string outcome = step.handler_alone ? calls.show_handler(step.function, step.arguments)
                                                   : calls.show(step.function, step.arguments);
    EXPECT_EQ(outcome, step.expected) << step.function << " " << shown;
  }
}

// SetOption answers 1 on success, while the delay, mode, precedence and position size setters
// answer Integer(0); use this constant for SETOPTION steps.
const std::string kSetOk = "Integer(1)";

// Builds the whole text of a refused call from the handler's label and its message. For example,
// refused("ApplyStop", "Invalid stop type") gives "error: Invalid arguments for function
// ApplyStop: Invalid stop type".
std::string refused(const std::string& label, const std::string& message) {
  return "error: Invalid arguments for function " + label + ": " + message;
}

// The limits differ by option and are tried on both sides: AccountMargin takes 100 but not 0 or
// 100.01, while ShortMargin refuses 100 and takes 100.01. NaN passes for InitialEquity but not for
// AccountMargin. GenerateReport can be set, yet reading it still reports no value.
TEST(Options, ClassesCheckAndStoreTheirValues) {
  BuiltinCalls calls(eight_bars());
  // The order matters: the GETOPTION of AccountMargin follows a refused 100.01 and must still read
  // the 100 stored before it, which shows that a refusal leaves the old value in place.
  run_steps(calls, {
      {"SETOPTION", {Value("MaxOpenPositions"), Value(5)}, kSetOk},
      {"GETOPTION", {Value("MaxOpenPositions")}, "Integer(5)"},
      // A whole Double is refused, then given again as an Integer.
      {"SETOPTION", {Value("MaxOpenPositions"), Value(6.0)}, kSetOk},
      {"GETOPTION", {Value("MaxOpenPositions")}, "Integer(6)"},
      {"SETOPTION", {Value("MaxOpenPositions"), Value(-1)}, refused("SETOPTION", "Expected non-negative integer value")},
      // A fraction is never cut: the refusal names the option and the value.
      {"SETOPTION", {Value("MaxOpenPositions"), Value(2.5)},
       refused("SETOPTION", "the value of MaxOpenPositions must be a whole number, got 2.5")},
      {"SETOPTION", {Value("AllowSameBarExit"), Value(1)}, kSetOk},
      {"GETOPTION", {Value("AllowSameBarExit")}, "Boolean(true)"},
      {"SETOPTION", {Value("AllowSameBarExit"), Value(0.0)}, kSetOk},
      {"GETOPTION", {Value("AllowSameBarExit")}, "Boolean(false)"},
      {"SETOPTION", {Value("AllowSameBarExit"), Value(2)}, refused("SETOPTION", "Expected boolean value")},
      {"SETOPTION", {Value("AllowSameBarExit"), Value(0.5)}, refused("SETOPTION", "Expected boolean value")},
      {"SETOPTION", {Value("InitialEquity"), Value("lots")}, refused("SETOPTION", "Expected numeric value")},
      {"SETOPTION", {Value("InitialEquity"), Value(kNaN)}, kSetOk},
      {"SETOPTION", {Value("AccountMargin"), Value(100)}, kSetOk},
      // Never cut to 100: the refusal stands.
      {"SETOPTION", {Value("AccountMargin"), Value(100.01)}, refused("SETOPTION", "Invalid numeric value for AccountMargin")},
      {"GETOPTION", {Value("AccountMargin")}, "Integer(100)"},
      {"SETOPTION", {Value("AccountMargin"), Value(kNaN)}, refused("SETOPTION", "Invalid numeric value for AccountMargin")},
      {"SETOPTION", {Value("AccountMargin"), Value(0)}, refused("SETOPTION", "Invalid numeric value for AccountMargin")},
      {"SETOPTION", {Value("ShortMargin"), Value(100)}, refused("SETOPTION", "Invalid numeric value for ShortMargin")},
      {"SETOPTION", {Value("ShortMargin"), Value(100.01)}, kSetOk},
      {"GETOPTION", {Value("ShortMargin")}, "Double(100.01)"},
      {"SETOPTION", {Value("ShortMaintenanceMargin"), Value(0)}, kSetOk},
      {"SETOPTION", {Value("ShortMaintenanceMargin"), Value(50)},
       refused("SETOPTION", "Invalid numeric value for ShortMaintenanceMargin")},
      {"SETOPTION", {Value("LongMaintenanceMargin"), Value(100)}, kSetOk},
      {"SETOPTION", {Value("MarginRate"), Value(-0.5)}, refused("SETOPTION", "Invalid numeric value for MarginRate")},
      {"SETOPTION", {Value("GenerateReport"), Value(1)}, kSetOk},
      {"GETOPTION", {Value("GenerateReport")}, refused("GETOPTION", "No value defined for option: GenerateReport")},
  });
}

// Option names are compared with their letter case, unlike function names, so "initialequity" is
// unknown. The names with two leading underscores that other built-ins write to the same store
// cannot be reached through SetOption.
TEST(Options, NamesAreExactAndTheHiddenOnesAreNotOptions) {
  BuiltinCalls calls(eight_bars());
  run_steps(calls, {
      {"SETOPTION", {Value("initialequity"), Value(1)}, refused("SETOPTION", "Invalid option field: initialequity")},
      {"SETOPTION", {Value("__backtest_mode"), Value(5)}, refused("SETOPTION", "Invalid option field: __backtest_mode")},
      {"GETOPTION", {Value("Nothing")}, refused("GETOPTION", "Invalid option field: Nothing")},
      {"SETOPTION", {Value(1), Value(2)}, refused("SETOPTION", "Expected (String, Value)")},
      {"SETOPTION", {Value("InitialEquity")}, refused("SETOPTION", "Expected (String, Value)")},
      {"GETOPTION", {}, refused("GETOPTION", "Expected (String)")},
  });
  // The check looks at the store itself, since a refusal text alone would not show whether the
  // value had been written before the call failed.
  EXPECT_TRUE(calls.context().options().empty()) << "refused calls store nothing";
}

// Nothing is set on this run, so every answer is a default. The debug form pins the kind as well
// as the number: InitialEquity is a Double and MinShares an Integer, and a default of the other
// kind would fail.
TEST(Options, GetOptionReportsTheDefaultsOfTheTable) {
  BuiltinCalls calls(eight_bars());
  run_steps(calls, {
      {"GETOPTION", {Value("InitialEquity")}, "Double(100000.0)"},
      {"GETOPTION", {Value("AllowPositionShrinking")}, "Boolean(true)"},
      {"GETOPTION", {Value("MinShares")}, "Integer(1)"},
      {"GETOPTION", {Value("ExtraColumnsLocation")}, "Integer(-1)"},
      {"GETOPTION", {Value("MCRuns")}, "Integer(1000)"},
      {"GETOPTION", {Value("IntradaySessionGapFloorSeconds")}, "Integer(1800)"},
      {"GETOPTION", {Value("IntradayPriceGapPct")}, "Double(0.02)"},
      {"GETOPTION", {Value("ShortMargin")}, "Double(200.0)"},
      {"GETOPTION", {Value("OpportunityLevels")}, "String(\"5,10,20\")"},
      {"GETOPTION", {Value("TradeScenario")}, "String(\"TradeCurrentBarClose_StopsIntraday\")"},
  });
  // These names are known options without a default. Their refusal, "No value defined", differs
  // from the "Invalid option field" given for an unknown name, so a script writer can tell a typo
  // from an unset option.
  const char* free_options[] = {"NoDefaultColumns", "UseCustomBacktestProc", "EveryBarNullCheck", "GenerateReport",
                                "MCPosSizeShares",  "MCPosSizeValue",        "MCPosSizePctEquity", "MCStrawBroomLines"};
  // The loop reads each name on the same run, where no step has set any of them.
  for (const char* name : free_options)
    EXPECT_EQ(calls.show("GETOPTION", {Value(name)}), refused("GETOPTION", std::string("No value defined for option: ") + name));
}

// SetOption takes the levels as text or as a single number, and hands back the text just as it was
// given, with its blanks and percent sign. The parser is then called directly below, because its
// cleaned list does not show through GetOption.
TEST(Options, OpportunityLevelsAreCheckedByTheirParser) {
  BuiltinCalls calls(eight_bars());
  run_steps(calls, {
      {"SETOPTION", {Value("OpportunityLevels"), Value("1, 2.5%, 5")}, kSetOk},
      {"GETOPTION", {Value("OpportunityLevels")}, "String(\"1, 2.5%, 5\")"},
      {"SETOPTION", {Value("OpportunityLevels"), Value(15)}, kSetOk},
      {"SETOPTION", {Value("OpportunityLevels"), Value(2.5)}, kSetOk},
      {"SETOPTION", {Value("OpportunityLevels"), Value("0")},
       refused("SETOPTION", "OpportunityLevels: 0 must be above 0 and at most 1000 (percent)")},
      {"SETOPTION", {Value("OpportunityLevels"), Value()},
       refused("SETOPTION", "OpportunityLevels expects 1 to 5 comma-separated percents, e.g. \"1,2,5\"")},
  });
  // One text for the parser and what should come of it: the labels of the levels joined by blanks,
  // or the refusal message.
  struct Parse {
    std::string text;
    std::string outcome;
  };
  // The second row shows each cleaning step: " 20 , 5,, 10%% ,5" loses its blanks, its empty part,
  // its percent signs and its second 5, and comes out sorted as 5 10 20. Repeats are dropped
  // before the limit of five is applied, so "1,1,2,3,4,5" passes with six parts while six
  // different levels are refused. The upper bound of 1000 is included.
  const Parse cases[] = {
      {"5,10,20", "5 10 20"},
      {" 20 , 5,, 10%% ,5", "5 10 20"},
      {"+2.5", "2.5"},
      {"1000", "1000"},
      {"1000.5", "OpportunityLevels: 1000.5 must be above 0 and at most 1000 (percent)"},
      {"-1%", "OpportunityLevels: -1% must be above 0 and at most 1000 (percent)"},
      {"inf", "OpportunityLevels: inf must be above 0 and at most 1000 (percent)"},
      {"5, x%", "OpportunityLevels: 'x%' is not a number"},
      {"5 5", "OpportunityLevels: '5 5' is not a number"},
      {"", "OpportunityLevels expects 1 to 5 comma-separated percents, e.g. \"1,2,5\""},
      {"1,2,3,4,5,6", "OpportunityLevels expects 1 to 5 comma-separated percents, e.g. \"1,2,5\""},
      {"1,1,2,3,4,5", "1 2 3 4 5"},
  };
  for (const Parse& c : cases) {
    // The parser returns a variant that holds either the levels or the message of its refusal; it
    // does not throw for bad text.
    const auto parsed = parse_opportunity_levels(c.text);
    std::string outcome;
    // get_if gives null when the variant holds the message, which is what makes the std::get of a
    // string in the other branch valid.
    if (const auto* levels = std::get_if<std::vector<double>>(&parsed)) {
      // The blank goes in front of every label but the first, so the outcome has none at either
      // end.
      for (const double level : *levels) outcome += (outcome.empty() ? "" : " ") + opportunity_level_label(level);
    } else {
      outcome = std::get<std::string>(parsed);
    }
    EXPECT_EQ(outcome, c.outcome) << "'" << c.text << "'";
  }
}

// A scenario is shorthand for four delays and four price fields. Index 1 sets them all to 0, index
// 3 to 1. GetOption names the scenario from the run's state, in another spelling than the one
// given: tradeNextBarOpenAndStopsIntraday reads back as TradeNextBarOpen_StopsIntraday.
TEST(TradeTiming, ScenariosSetEveryDelayAndPriceButStoreNoOption) {
  BuiltinCalls calls(eight_bars());
  // The lambda returns a copy read at the moment of the call, so each check below sees the state
  // after the latest steps.
  const auto delays = [&] { return calls.context().signals().trade_delays(); };
  const auto prices = [&] { return calls.context().signals().trade_price_fields(); };
  run_steps(calls, {{"SETOPTION", {Value("TradeScenario"), Value("tradeNextBarOpenAndStopsIntraday")}, kSetOk},
                    {"GETOPTION", {Value("TradeScenario")}, "String(\"TradeNextBarOpen_StopsIntraday\")"}});
  // The order of the four fields is buy, sell, short, cover, as in the arguments of
  // SetTradeDelays.
  EXPECT_EQ(delays(), (TradeDelays{1, 1, 1, 1}));
  EXPECT_EQ(prices(), (TradePriceFields{1, 1, 1, 1}));
  // The scenario has no entry of its own in the options. A stored name could disagree with the
  // delays as soon as SetTradeDelays changed them, which the next steps do.
  EXPECT_EQ(calls.context().get_option("TradeScenario"), nullptr);
  // Delays of 1, 1, 0, 0 read back as the scenario that a fresh run reports, although a next-bar
  // scenario was set before. Index 3 then puts all four delays back to 1.
  run_steps(calls, {{"SETTRADEDELAYS", {Value(1), Value(1), Value(0), Value(0)}, "Integer(0)"},
                    {"GETOPTION", {Value("TradeScenario")}, "String(\"TradeCurrentBarClose_StopsIntraday\")"},
                    {"SETOPTION", {Value("TradeScenario"), Value(3)}, kSetOk}});
  EXPECT_EQ(delays(), (TradeDelays{1, 1, 1, 1}));
  // A whole Double serves as an index as well: 1.0 is taken as 1, which trades on the current bar.
  run_steps(calls, {{"SETOPTION", {Value("TradeScenario"), Value(1.0)}, kSetOk}});
  EXPECT_EQ(delays(), (TradeDelays{0, 0, 0, 0}));
  EXPECT_EQ(prices(), (TradePriceFields{0, 0, 0, 0}));
  // Valid indexes run from 0 to 3, so 4 is the first one past the end. An unknown name, an unknown
  // index and an argument of the wrong kind each have their own message.
  run_steps(calls, {
      {"SETOPTION", {Value("TradeScenario"), Value(4)}, refused("SETOPTION", "Invalid TradeScenario index (0..3)")},
      {"SETOPTION", {Value("TradeScenario"), Value("tradeSomeday")}, refused("SETOPTION", "Invalid TradeScenario value")},
      {"SETOPTION", {Value("TradeScenario"), f64({1})}, refused("SETOPTION", "TradeScenario expects string or integer")},
  });
}

// The first step is the one call that succeeds. The others fail in different ways: a negative
// delay, a fraction, a string and a missing argument. The message for the fraction names the delay
// at fault, here the third, short.
TEST(TradeTiming, DelaysMustBeWholeAndNotNegative) {
  BuiltinCalls calls(eight_bars());
  run_steps(calls, {
      {"SETTRADEDELAYS", {Value(1), Value(2), Value(0), Value(3)}, "Integer(0)"},
      // A negative delay would trade on a bar before its signal.
      {"SETTRADEDELAYS", {Value(0), Value(-1), Value(0), Value(0)},
       refused("SetTradeDelays", "Delays must not be negative (a negative delay trades before the signal)")},
      {"SETTRADEDELAYS", {Value(0), Value(0), Value(0.5), Value(0)},
       refused("SetTradeDelays", "short delay must be a whole number, got 0.5")},
      {"SETTRADEDELAYS", {Value(0), Value(0), Value("1"), Value(0)}, refused("SetTradeDelays", "All arguments must be integers")},
      {"SETTRADEDELAYS", {Value(0), Value(0), Value(0)},
       refused("SetTradeDelays", "Expected (buydelay, selldelay, shortdelay, coverdelay)")},
  });
  // The refused calls carry good values too, such as the zeros beside -1, so this also shows that
  // no delay is stored until all four have passed.
  EXPECT_EQ(calls.context().signals().trade_delays(), (TradeDelays{1, 2, 0, 3})) << "refused calls change nothing";
}

// Two options move together: the mode number, and a flag that is true for mode 5, the rotational
// one. Code that sets one without the other would leave the run contradicting itself.
TEST(BacktestMode, ModesAndRotationAreHiddenOptions) {
  BuiltinCalls calls(eight_bars());
  const auto option = [&](const char* name) {
    const Value* value = calls.context().get_option(name);
    return value == nullptr ? std::string("<none>") : value->debug_string();
  };
  run_steps(calls, {{"SETBACKTESTMODE", {Value(5)}, "Integer(0)"}});
  EXPECT_EQ(option("__backtest_mode"), "Integer(5)");
  EXPECT_EQ(option("__rotational_trading"), "Boolean(true)");
  // Mode 2 must also turn the rotational flag off again. The modes run from 0 to 5, so 6 and -1
  // lie just outside, and after their refusals mode 2 has to be still in place.
  run_steps(calls, {
      {"SETBACKTESTMODE", {Value(2)}, "Integer(0)"},
      {"SETBACKTESTMODE", {Value(6)},
       refused("SetBacktestMode", "Mode must be an integer constant between backtestRegular and backtestRotational")},
      {"SETBACKTESTMODE", {Value(-1)},
       refused("SetBacktestMode", "Mode must be an integer constant between backtestRegular and backtestRotational")},
      {"SETBACKTESTMODE", {}, refused("SetBacktestMode", "Expected a single integer mode argument")},
  });
  EXPECT_EQ(option("__backtest_mode"), "Integer(2)");
  EXPECT_EQ(option("__rotational_trading"), "Boolean(false)");
  // EnableRotationalTrading is the same as SetBacktestMode(5), so both options change back from
  // what mode 2 left.
  run_steps(calls, {{"ENABLEROTATIONALTRADING", {}, "Integer(0)"},
                    {"ENABLEROTATIONALTRADING", {Value(1)}, refused("EnableRotationalTrading", "Expected no arguments")}});
  EXPECT_EQ(option("__backtest_mode"), "Integer(5)");
  EXPECT_EQ(option("__rotational_trading"), "Boolean(true)");
  // The first call shows that a stop type may be given twice. The arguments are checked from left
  // to right: with 4 before "x" the refusal is about the type, and with "x" before 9 it is about
  // the kind.
  run_steps(calls, {
      {"SETSTOPPRECEDENCE", {Value(3), Value(0), Value(0), Value(2)}, "Integer(0)"},
      {"SETSTOPPRECEDENCE", {Value(3), Value(4), Value("x"), Value(2)}, refused("SetStopPrecedence", "Invalid stop type")},
      {"SETSTOPPRECEDENCE", {Value(3), Value("x"), Value(9), Value(2)},
       refused("SetStopPrecedence", "All arguments must be integers")},
      {"SETSTOPPRECEDENCE", {Value(1)}, refused("SetStopPrecedence", "Expected (type1, type2, type3, type4)")},
  });
  // The precedence is kept as one tuple in the order of the arguments, still that of the first
  // call after the three refusals.
  EXPECT_EQ(option("__stop_precedence"), "Tuple([Integer(3), Integer(0), Integer(0), Integer(2)])");
}

// The arguments are type, mode, amount, exit_at_stop, volatile, reentry delay, valid from and
// valid to; further ones are ignored. From the fifth on the handler is lenient: 2.9 becomes 2,
// -1.5 becomes -1, a 3 counts as true and a string leaves the default. Type, mode and a numeric
// exit_at_stop are strict.
TEST(Stops, ApplyStopRecordsOneStopPerCallWithItsDefaults) {
  BuiltinCalls calls(eight_bars());
  run_steps(calls, {
      {"APPLYSTOP", {Value(3), Value(1), Value(10)}, "Integer(1)"},
      {"APPLYSTOP", {Value(0), Value(2), f64({1, 2, 3, 4, 5, 6, 7, 8}), Value(2), Value(true), Value(2.9), Value(-1.5),
                     Value(7), Value("ignored")},
       "Integer(1)"},
      {"APPLYSTOP", {Value(2), Value(1), Value(5), Value("x"), Value(3), Value("y")}, "Integer(1)"},
      {"APPLYSTOP", {Value(1), Value(1)}, refused("ApplyStop", "Expected at least (type, mode, amount)")},
      {"APPLYSTOP", {Value("loss"), Value(1), Value(5)}, refused("ApplyStop", "Stop type must be integer")},
      {"APPLYSTOP", {Value(4), Value(1), Value(5)}, refused("ApplyStop", "Invalid stop type")},
      {"APPLYSTOP", {Value(0), Value("x"), Value(5)}, refused("ApplyStop", "Stop mode must be integer")},
      {"APPLYSTOP", {Value(0), Value(4), Value(5)}, refused("ApplyStop", "Invalid stop mode")},
      // Refused through every retry: a 3 never becomes the default exit.
      {"APPLYSTOP", {Value(0), Value(1), Value(5), Value(3)}, refused("ApplyStop", "Invalid exit_at_stop value")},
      {"APPLYSTOP", {Value(0), Value(1), Value(5), f64({1, 1, 1, 1, 1, 1, 1, 1})},
       refused("ApplyStop", "Invalid exit_at_stop value")},
  });
  const std::vector<StopSettings>& stops = calls.context().signals().stop_settings();
  // ASSERT rather than EXPECT, since the lines below index the first three stops and would read
  // past the end of a shorter list.
  ASSERT_EQ(stops.size(), 3u) << "refused calls add no stop";
  EXPECT_EQ(stops[0].stop_type, StopType::StopTypeNBar);
  // Mode 1 is stored by meaning, not by number: for the n-bar type it becomes StopModeBars, while
  // the third stop below has the same 1 and gets StopModePercent.
  EXPECT_EQ(stops[0].mode, StopMode::StopModeBars);
  EXPECT_EQ(stops[0].exit_at_stop, ExitAtStop::CheckHLAndExitIntradayTrade);
  EXPECT_FALSE(stops[0].volatile_);
  // This call gave only three arguments, so the reentry delay and the range 0 to -1 are the
  // defaults of a stop.
  EXPECT_EQ(stops[0].reentry_delay, 0);
  EXPECT_EQ(stops[0].valid_from, 0);
  EXPECT_EQ(stops[0].valid_to, -1);
  // A single number is spread over the bars of the run: 10 becomes eight values of 10.0.
  EXPECT_EQ(stops[0].amount.to_f64_vector(), std::vector<double>(8, 10.0));
  EXPECT_EQ(stops[1].mode, StopMode::StopModePoint);
  EXPECT_EQ(stops[1].exit_at_stop, ExitAtStop::CheckHLAndExitNextRegularTrade);
  EXPECT_TRUE(stops[1].volatile_);
  // Fractions are cut toward zero, not rounded: 2.9 gives 2 here, and -1.5 gives -1 for
  // valid_from.
  EXPECT_EQ(stops[1].reentry_delay, 2);
  EXPECT_EQ(stops[1].valid_from, -1);
  EXPECT_EQ(stops[1].valid_to, 7);
  EXPECT_EQ(stops[2].mode, StopMode::StopModePercent) << "mode 1 is a percentage for every type but n-bar";
  EXPECT_EQ(stops[2].exit_at_stop, ExitAtStop::CheckHLAndExitIntradayTrade) << "a 4th argument of another kind";
  EXPECT_TRUE(stops[2].volatile_);
  EXPECT_EQ(stops[2].reentry_delay, 0);
}

// ApplyStop called on every bar of a loop records a stop per call; the
// amounts made from one number are one shared series, not one series per
// call (which made such a loop hold bars x bars numbers).
TEST(Stops, StopsOfOneNumberShareTheirAmountSeries) {
  // The number of bars decides how many stops the loop makes, two on each bar, and how long each
  // amount series is.
  std::vector<double> closes(2000);
  for (std::size_t i = 0; i < closes.size(); ++i) closes[i] = 100.0 + static_cast<double>(i % 9);
  const Array close = Array::from_vector(std::move(closes));
  const ScriptOutcome outcome = run_with_library(
      "for (i = 0; i < BarCount; i++) {\n"
      "  ApplyStop(stopTypeLoss, stopModePercent, 5);\n"
      "  ApplyStop(stopTypeProfit, stopModePercent, 7.5);\n"
      "}\n"
      "ApplyStop(stopTypeNBar, stopModeBars, 5);\n",
      bars_with(add(close, 1.0), subtract(close, 1.0), close));
  ASSERT_TRUE(outcome.ok()) << error_text(outcome);
  const std::vector<StopSettings>& stops = outcome.context.signals().stop_settings();
  // Two stops on each of 2000 bars and one after the loop make 4001. Sharing the series must not
  // merge the stops themselves.
  ASSERT_EQ(stops.size(), 4001u) << "every call records its stop";
  // The first pass of the loop made these two, a loss stop of 5 and a profit stop of 7.5; all
  // later stops are compared with them.
  const Array& five = stops[0].amount;
  const Array& seven_and_a_half = stops[1].amount;
  EXPECT_EQ(five.dtype(), DType::F64);
  EXPECT_EQ(five.to_f64_vector(), std::vector<double>(2000, 5.0));
  EXPECT_EQ(seven_and_a_half.to_f64_vector(), std::vector<double>(2000, 7.5));
  // Sharing goes by the number: two different amounts must not end up in one buffer.
  EXPECT_NE(five.held_buffer(), seven_and_a_half.held_buffer());
  for (const StopSettings& stop : stops) {
    // The n-bar stop after the loop has the amount 5 too, so it must share the series of the loss
    // stops although its type and mode differ.
    const Array& expected = stop.stop_type == StopType::StopTypeProfit ? seven_and_a_half : five;
    // The buffers are compared by identity, since equal values in separate buffers would pass a
    // comparison of numbers. ASSERT ends the test at the first mismatch instead of reporting
    // thousands.
    ASSERT_EQ(stop.amount.held_buffer(), expected.held_buffer());
  }
}

// What ApplyStop and Param keep is kept for the whole run: called on every
// bar of a loop, with a new amount or a new declaration each time, they
// meet the memory limit as variables do instead of running the process out
// of memory (each stop of a new amount keeps a series of the bars' length).
TEST(Stops, StopsAndParametersMadeInALoopMeetTheMemoryLimit) {
  struct Case {
    const char* name;
    const char* script;
  };
  // The first script gives a new amount on every bar, so no series can be shared. The second
  // declares the same parameter 20000 times, and the repeats must count toward the limit as well.
  const Case cases[] = {
      {"a stop of a new amount on every bar",
       "for (i = 0; i < BarCount; i++) ApplyStop(stopTypeLoss, stopModePercent, i);"},
      {"a parameter declared many times", "for (i = 0; i < 20000; i++) p = Param(\"p\", 1, 0, 10, 1);"},
  };
  std::vector<double> closes(2000, 100.0);
  const Array close = Array::from_vector(std::move(closes));
  EvaluationLimits limits;
  // This is 1048576 bytes, the number in the expected message. A series of 2000 doubles takes
  // 16000 bytes, so about 65 new amounts pass the limit, long before the loop ends.
  limits.max_memory_bytes = 1u << 20;
  for (const Case& c : cases) {
    const ScriptOutcome outcome = run_with_library(c.script, bars_with(close, close, close), limits);
    // Only the end of the message is fixed. The number in front of it is the amount of memory in
    // use when the limit was met, which depends on how values are stored.
    EXPECT_THAT(error_text(outcome),
                ::testing::EndsWith(" bytes of values, more than the memory limit of 1048576 bytes (max_memory_bytes)"))
        << c.name;
  }
}

// Reading the position size before any call has set it throws, so the helper returns the text of
// the error. A test can then compare both outcomes as strings.
std::string position_size(BuiltinCalls& calls) {
  try {
    return calls.context().get_reserved_variable(ReservedVariable::PositionSize).debug_string();
  } catch (const InterpreterError& error) {
    return error.text();
  }
}

TEST(PositionSizes, FillTheRunsBarShapeAndKeepEarlierValuesForNoChange) {
  // Three tickers of two bars each. The debug forms below list the values row by row, so every
  // pair of numbers is one ticker.
  const Array rows = Array::from_list<double>({10, 11, 12, 13, 14, 15}).reshape(Shape{3, 2});
  BuiltinCalls batch(bars_with(rows, rows, rows));
  // One number for the size and one for the method fill all six cells: sizes as f64, method codes
  // as bytes.
  run_steps(batch, {{"SETPOSITIONSIZE", {Value(10), Value(2)}, "Integer(0)"}});
  EXPECT_EQ(position_size(batch),
            "Tuple([Array(Array[f64; [3, 2]](10, 10, 10, 10, 10, 10)), Array(Array[u8; [3, 2]](2, 2, 2, 2, 2, 2))])");
  // spsNoChange keeps what the earlier call set, bar by bar.
  run_steps(batch, {{"SETPOSITIONSIZE", {Value(5), f64({0, 4})}, "Integer(0)"}});
  // Method 0 is spsNoChange. The first bar of each ticker keeps its 10 and method 2, and the
  // second takes the new size 5 with method 4.
  EXPECT_EQ(position_size(batch),
            "Tuple([Array(Array[f64; [3, 2]](10, 5, 10, 5, 10, 5)), Array(Array[u8; [3, 2]](2, 4, 2, 4, 2, 4))])");
  // A series is repeated for every ticker; its method codes are cut to bytes.
  run_steps(batch, {{"SETPOSITIONSIZE", {f64({1, 2}), f64({1.9, -3})}, "Integer(0)"}});
  // In a series 1.9 is cut to 1 and -3 becomes 0, which is spsNoChange. So the first bar takes
  // size 1 with method 1, and the second keeps the 5 and 4 of the step before.
  EXPECT_EQ(position_size(batch),
            "Tuple([Array(Array[f64; [3, 2]](1, 5, 1, 5, 1, 5)), Array(Array[u8; [3, 2]](1, 4, 1, 4, 1, 4))])");
  // spsNoChange given as one method keeps every bar; a size and method given
  // again as numbers fill the bars again.
  run_steps(batch, {{"SETPOSITIONSIZE", {Value(7), Value(0)}, "Integer(0)"}});
  // The size 7 is not used anywhere, because method 0 applies to every bar.
  EXPECT_EQ(position_size(batch),
            "Tuple([Array(Array[f64; [3, 2]](1, 5, 1, 5, 1, 5)), Array(Array[u8; [3, 2]](1, 4, 1, 4, 1, 4))])");
  run_steps(batch, {{"SETPOSITIONSIZE", {Value(10), Value(2)}, "Integer(0)"}});
  EXPECT_EQ(position_size(batch),
            "Tuple([Array(Array[f64; [3, 2]](10, 10, 10, 10, 10, 10)), Array(Array[u8; [3, 2]](2, 2, 2, 2, 2, 2))])");
  // A size series must fit the two bars, so three values are refused. A bad code inside a series
  // and a bad single code have slightly different messages. A single -1 is refused, whereas a
  // negative code in a series is cut to 0.
  run_steps(batch, {
      {"SETPOSITIONSIZE", {f64({1, 2, 3}), Value(1)},
       "error: Runtime error: SetPositionSize size dimensions [3] cannot be aligned to [3, 2]"},
      {"SETPOSITIONSIZE", {Value(1), f64({1, 9})}, refused("SetPositionSize", "Invalid position size method value")},
      {"SETPOSITIONSIZE", {Value(1), Value(5)}, refused("SetPositionSize", "Invalid position size method")},
      {"SETPOSITIONSIZE", {Value(1), Value(-1)}, refused("SetPositionSize", "Invalid position size method"), true},
      {"SETPOSITIONSIZE", {Value("big"), Value(1)}, refused("SetPositionSize", "Size must be number or array")},
      {"SETPOSITIONSIZE", {Value(1), Value("m")}, refused("SetPositionSize", "Method must be integer or array")},
      {"SETPOSITIONSIZE", {Value(1)}, refused("SetPositionSize", "Expected (size, method)")},
  });

  BuiltinCalls single(eight_bars());
  // No call has set a size on this new run. The text has no "error: " in front, since
  // position_size catches the error itself rather than going through show.
  EXPECT_EQ(position_size(single), "Runtime error: Position size not initialized");
  // spsNoChange has nothing to keep on the first call, so the size 2.5 is stored with method code
  // 0.
  run_steps(single, {{"SETPOSITIONSIZE", {Value(2.5), Value(0)}, "Integer(0)"}});
  EXPECT_EQ(position_size(single), "Tuple([Array(Array[f64; [8]](2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5)), "
                                   "Array(Array[u8; [8]](0, 0, 0, 0, 0, 0, 0, 0))])")
      << "without an earlier size the new arrays stand";
  // A run without bars has no shape that a single number could be spread over, so the call fails
  // with a runtime error rather than an argument refusal.
  BuiltinCalls without_bars;
  EXPECT_EQ(without_bars.show("SETPOSITIONSIZE", {Value(1), Value(1)}), "error: Runtime error: No current ticker selected");
}

// The same settings pass through the evaluator, which checks what direct calls cannot: that names
// such as backtestRotational and stopTypeNBar resolve to the values the handlers expect, and that
// script numbers arrive in a form they accept.
TEST(SettingsInScripts, ConstantsAndRetriesReachTheHandlers) {
  const ScriptOutcome outcome = run_with_library(
      "SetOption(\"InitialEquity\", 50000);\n"
      "SetOption(\"TradeScenario\", tradeNextBarOpenAndStopsIntraday);\n"
      "SetOption(\"AllowSameBarExit\", False);\n"
      "SetOption(\"MaxOpenPositions\", 5.0);\n"
      "SetBacktestMode(backtestRotational);\n"
      "ApplyStop(stopTypeNBar, stopModeBars, 10);\n"
      "SetPositionSize(20, spsPercentOfEquity);\n"
      "equity = GetOption(\"InitialEquity\");\n"
      "scenario = GetOption(\"TradeScenario\");\n",
      eight_bars());
  // ASSERT, because the checks below read through the pointers of get_option, which is null for an
  // option the script never reached.
  ASSERT_TRUE(outcome.ok()) << error_text(outcome);
  EXPECT_EQ(variable(outcome, "equity"), "Integer(50000)");
  EXPECT_EQ(variable(outcome, "scenario"), "String(\"TradeNextBarOpen_StopsIntraday\")");
  EXPECT_EQ(outcome.context.get_option("AllowSameBarExit")->debug_string(), "Boolean(false)");
  // The script wrote 5.0, and the option still holds an Integer, as in the direct calls.
  EXPECT_EQ(outcome.context.get_option("MaxOpenPositions")->debug_string(), "Integer(5)");
  EXPECT_EQ(outcome.context.get_option("__backtest_mode")->debug_string(), "Integer(5)");
  EXPECT_EQ(outcome.context.signals().stop_settings().size(), 1u);

  // A separate run, as the refusal ends the script. The outcome of a failed script still carries
  // its context, so the options can be examined afterwards.
  const ScriptOutcome refused_margin = run_with_library("SetOption(\"AccountMargin\", 100.01);", eight_bars());
  EXPECT_FALSE(refused_margin.ok());
  // The evaluator may put more text around the message of the handler, so only the message is
  // searched for.
  EXPECT_NE(error_text(refused_margin).find("Invalid numeric value for AccountMargin"), std::string::npos)
      << error_text(refused_margin);
  EXPECT_EQ(refused_margin.context.get_option("AccountMargin"), nullptr);
}

}  // namespace
}  // namespace zir::testing
