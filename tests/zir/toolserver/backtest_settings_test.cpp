// The generated backtest settings block, the setting keys and conflict test
// behind it, and the leverage and maintenance options appended after it.
#include "zir/toolserver/tools/backtest_settings.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "toolserver_test_support.h"
#include "zir/parser/parser.h"
#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/tool_error.h"
#include "zir/toolserver/tools/leverage_settings.h"
#include "zir/toolserver/tools/setting_writes.h"

namespace {

using namespace zir::toolserver;
using toolserver_testing::parse;

// Both markers are ordinary comment lines, so a script that carries the block still parses. The
// expectations below rebuild the block from these two strings, so their text must match the
// generator character for character.
const std::string kStart = "// --- Quenlor backtest config (generated) ---";
const std::string kEnd = "// --- End Quenlor backtest config ---";

// Goes through the codec rather than filling the struct by hand, so these tests also cover how the
// form is read. A form the codec refuses throws CodecError, not ToolError.
BacktestScriptSettings settings_from(const std::string& json) {
  return quenlor::codec::read_json_value<BacktestScriptSettings>(parse(json));
}

// The effective script, or "error: " and the text.
std::string prepared(const std::string& script, const std::string& json, bool portfolio = true) {
  // A refusal by the preparation step turns into text, which lets one table hold both good and bad
  // outcomes. A CodecError from settings_from is not caught here and fails the test, so forms
  // passed in must be readable.
  try {
    return prepare_loaded_script(script, settings_from(json), portfolio).effective_script;
  } catch (const ToolError& error) {
    return std::string("error: ") + error.what();
  }
}

// Sets one value for each line of kWorkedBody, with the commission pair fed by two fields. The
// long limit of 6 and the short limit of 4 differ from the total of 10, so swapped fields would
// show up in the output.
const std::string kWorkedForm = R"({"initial_capital":100000,"commission_bps":5,"slippage_bps":2,
  "trade_scenario":"next_bar_open_stops_intraday","trade_delay_bars":1,"max_positions":10,"max_long_positions":6,
  "max_short_positions":4,"position_size_pct":10,"allow_same_bar_exit":false,
  "use_prev_bar_equity_for_pos_sizing":true,"same_symbol_reentry_delay_bars":3,"portfolio_rank":"roc_60"})";

// The expected lines in the order they are written. Commission and slippage share one amount: 5 +
// 2 = 7 basis points, and 7 / 10000 = 0.0007. The single trade delay of 1 fills all four arguments
// of SetTradeDelays, and the rank roc_60 becomes the ROC(Close, 60) expression.
const std::string kWorkedBody =
    "SetOption(\"InitialEquity\", 100000);\n"
    "SetOption(\"CommissionMode\", 1);\n"
    "SetOption(\"CommissionAmount\", 0.0007);\n"
    "SetOption(\"TradeScenario\", 2);\n"
    "SetTradeDelays(1, 1, 1, 1);\n"
    "SetOption(\"MaxOpenPositions\", 10);\n"
    "SetOption(\"MaxOpenLong\", 6);\n"
    "SetOption(\"MaxOpenShort\", 4);\n"
    "SetPositionSize(10, spsPercentOfEquity);\n"
    "SetOption(\"AllowSameBarExit\", False);\n"
    "SetOption(\"UsePrevBarEquityForPosSizing\", True);\n"
    "SetOption(\"SameSymbolReentryDelayBars\", 3);\n"
    "PositionScore = ROC(Close, 60);\n";

TEST(BacktestSettingsBlock, TheWorkedFormComesOutByteForByteAndIsIdempotent) {
  const std::string script = "Buy = Cross(C, MA(C, 20));";
  const PreparedBacktestScript first = prepare_loaded_script(script, settings_from(kWorkedForm), true);
  // The block follows the script after one blank line, and nothing, not even a newline, comes
  // after the end marker.
  EXPECT_EQ(first.effective_script, script + "\n\n" + kStart + "\n" + kWorkedBody + kEnd);
  // Twelve names stand for thirteen lines, because CommissionMode and CommissionAmount are written
  // together and reported as one setting.
  EXPECT_EQ(first.applied_settings,
            (std::vector<std::string>{"InitialEquity", "CommissionMode/CommissionAmount", "TradeScenario",
                                      "SetTradeDelays", "MaxOpenPositions", "MaxOpenLong", "MaxOpenShort",
                                      "SetPositionSize", "AllowSameBarExit", "UsePrevBarEquityForPosSizing",
                                      "SameSymbolReentryDelayBars", "PositionScore"}));
  EXPECT_TRUE(first.portfolio);
  EXPECT_TRUE(zir::parse_statements(first.effective_script).ok());

  // Applying the same form to its own output must neither add a second block nor move a line. The
  // old lines are cleared and the new ones appended in the same order, which gives back the same
  // text.
  EXPECT_EQ(prepared(first.effective_script, kWorkedForm), first.effective_script);
  // A form that sets one setting clears only its old line and appends the new one.
  const std::string body_without_capital = kWorkedBody.substr(kWorkedBody.find('\n') + 1);
  // The remaining body starts after the first newline, which drops the old InitialEquity line. The
  // new value of 50000 therefore lands last, after PositionScore, and not in its former place at
  // the top.
  EXPECT_EQ(prepared(first.effective_script, R"({"initial_capital":50000})"),
            script + "\n\n" + kStart + "\n" + body_without_capital + "SetOption(\"InitialEquity\", 50000);\n" + kEnd);
}

// Runs each form on a script without a block, so the outcome is a new block, an error, or the
// script returned untouched when there is nothing to write.
TEST(BacktestSettingsBlock, LinesFollowTheFormAndThePortfolioFlag) {
  struct Case {
    const char* form;
    bool portfolio;
    const char* body;  // the block's lines, or an expected error
  };
  // The cases without the portfolio flag show that max_positions 10 is written as 1 and that
  // portfolio_rank is not even checked: "nonsense" is ignored there but refused with the flag. The
  // long fraction for 3 basis points pins the floating-point result digit for digit, so reordering
  // that arithmetic may change it. The position size limit includes 100, hence the case at 100.5.
  const Case cases[] = {
      {R"({"commission_bps":3})", true, "SetOption(\"CommissionMode\", 1);\nSetOption(\"CommissionAmount\", 0.00030000000000000003);"},
      {R"({"commission_bps":" 5 ","slippage_bps":""})", true, "SetOption(\"CommissionMode\", 1);\nSetOption(\"CommissionAmount\", 0.0005);"},
      {R"({"max_positions":10})", false, "SetOption(\"MaxOpenPositions\", 1);"},
      {R"({"max_positions":10,"portfolio_rank":"rsi_14"})", false, "SetOption(\"MaxOpenPositions\", 1);"},
      {R"({"portfolio_rank":"nonsense"})", false, "unchanged"},
      {R"({"portfolio_rank":"nonsense"})", true, "error: Invalid portfolio_rank 'nonsense'"},
      {R"({"portfolio_rank":"ema_spread"})", true,
       "PositionScore = 100 * (EMA(Close, 10) - EMA(Close, 20)) / Max(Close, 0.01);"},
      {R"({"initial_capital":1e-17})", true, "SetOption(\"InitialEquity\", 0);"},
      {R"({"trade_scenario":"next_bar"})", true, "error: Invalid trade_scenario 'next_bar'"},
      {R"({"initial_capital":0})", true, "error: initial_capital must be greater than zero"},
      {R"({"max_short_positions":0})", true, "error: position limits must be greater than zero"},
      {R"({"position_size_pct":100.5})", true, "error: position_size_pct must be greater than zero and at most 100"},
      {R"({"slippage_bps":-1})", true, "error: commission_bps and slippage_bps cannot be negative"},
      {R"({"portfolio_rank":"script"})", true, "unchanged"},
      {"{}", true, "unchanged"},
  };
  const std::string script = "Buy = C > O;";
  for (const Case& c : cases) {
    const std::string out = prepared(script, c.form, c.portfolio);
    const std::string body = c.body;
    // A search from the end limited to position 0 is a prefix test, so a body that merely
    // contained the word later on would not be taken for an error.
    if (body.rfind("error: ", 0) == 0) {
      EXPECT_EQ(out, body) << c.form;
    } else if (body == "unchanged") {
      EXPECT_EQ(out, script) << c.form;
    } else {
      EXPECT_EQ(out, script + "\n\n" + kStart + "\n" + body + "\n" + kEnd) << c.form;
    }
  }
  // A delay of zero is a setting to write, unlike an absent one. An empty script still gets the
  // two newlines ahead of the block, so the output starts with them.
  EXPECT_EQ(prepared("", R"({"trade_delay_bars":0})"), "\n\n" + kStart + "\nSetTradeDelays(0, 0, 0, 0);\n" + kEnd);
}

// Covers the two cost fields, which accept a number, a numeric string or a blank, where other
// numeric fields do not accept strings.
TEST(BacktestSettingsBlock, NumberOrBlankTakesOnlyFiniteNumbers) {
  struct Case {
    const char* form;
    const char* outcome;
  };
  // Blank and null both mean absent, not zero. The text 1e400 is a well-formed number but too
  // large for a double, so it is refused like a spelled-out infinity. A boolean or an array is
  // neither a number nor a string and fails earlier, with a message about the variant instead of
  // the literal.
  const Case cases[] = {
      {R"({"commission_bps":"2.5"})", "2.5"},
      {R"({"commission_bps":"+2"})", "2"},
      {R"({"commission_bps":"  "})", "absent"},
      {R"({"commission_bps":null})", "absent"},
      {R"({"commission_bps":7})", "7"},
      {R"({"commission_bps":"abc"})", "invalid float literal"},
      {R"({"commission_bps":"NaN"})", "invalid float literal"},
      {R"({"commission_bps":"inf"})", "invalid float literal"},
      {R"({"slippage_bps":"-infinity"})", "invalid float literal"},
      {R"({"slippage_bps":"1e400"})", "invalid float literal"},
      {R"({"slippage_bps":"5 bps"})", "invalid float literal"},
      {R"({"slippage_bps":true})", "data did not match any variant of untagged enum NumberOrBlank"},
      {R"({"slippage_bps":[1]})", "data did not match any variant of untagged enum NumberOrBlank"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      const BacktestScriptSettings s = settings_from(c.form);
      // Each form fills one of the two fields, so whichever is present is the value under test.
      const std::optional<double> value = s.commission_bps ? s.commission_bps : s.slippage_bps;
      got = value ? quenlor::codec::to_json_text(*value) : "absent";
      // The JSON text of a whole double ends in ".0", so 7 arrives as "7.0". Trimming it lets the
      // table say "7" while "2.5" stays as it is.
      if (got.ends_with(".0")) got.resize(got.size() - 2);
    } catch (const quenlor::codec::CodecError& error) {
      got = error.message();
    }
    EXPECT_EQ(got, c.outcome) << c.form;
  }
  // Values that reach the block some other way than the reader are held to
  // the same rule.
  BacktestScriptSettings nan_commission;
  // Set directly on the struct, this skips the reader's check. A test for negative values alone
  // would let NaN through, since each ordered comparison with NaN is false.
  nan_commission.commission_bps = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(prepare_loaded_script("x = 1;", nan_commission, false), ToolError);
  BacktestScriptSettings infinite_capital;
  // Infinity is greater than zero, so the check for positive capital does not stop it; the refusal
  // has to come from a test for finiteness.
  infinite_capital.initial_capital = std::numeric_limits<double>::infinity();
  EXPECT_THROW(prepare_loaded_script("x = 1;", infinite_capital, false), ToolError);
}

TEST(BacktestSettingsBlock, ReadsTheRecordAsAnObjectOrAnArray) {
  // In array form the position decides the field, and the third element is max_positions.
  // Reordering the fields of the record would change what such an array means. The array may also
  // stop early: three elements are enough here.
  EXPECT_EQ(settings_from(R"([100, "single", 3])").max_positions, 3u);
  // Returns the codec's message, or "read" when the form was accepted, so a refusal can be checked
  // with or without pinning its wording.
  const auto failure = [](const std::string& json) {
    try {
      settings_from(json);
      return std::string("read");
    } catch (const quenlor::codec::CodecError& error) {
      return error.message();
    }
  };
  // A fraction is refused for its type, while a negative whole number has an acceptable type but a
  // value outside the unsigned range. That is why the two messages differ.
  EXPECT_EQ(failure(R"({"max_positions":1.5})"), "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(failure(R"({"max_positions":-1})"), "invalid value: integer `-1`, expected u64");
  // Capital must be a JSON number: the quoted form that commission_bps accepts is refused here.
  // The wording of the message is left open.
  EXPECT_NE(failure(R"({"initial_capital":"100"})"), "read");
  EXPECT_EQ(failure("true"), "invalid type: boolean `true`, expected struct BacktestScriptSettings");
}

TEST(BacktestSettingsBlock, ExistingBlocksAreCheckedBeforeTheyAreRewritten) {
  // A well-formed block with one canonical line, reused below with code placed before or after it.
  const std::string block = kStart + "\nSetOption(\"InitialEquity\", 1000);\n" + kEnd;
  struct Case {
    std::string script;
    const char* form;
    std::string outcome;
  };
  // The marker and syntax checks of the first cases fail even for an empty form, so they do not
  // depend on a setting being changed. After the block, a manual write matters when it touches a
  // key the form sets: InitialEquity blocks initial_capital but not max_positions, while
  // SetOption(name, 1) blocks both because its key is unknown. Inside the block, just the lines in
  // the generator's own shape are cleared. The line with 1000 * 2 stays and the new one follows
  // it. The rank "script" removes ROC(Close, 60) but refuses ROC(Close, 20), which it cannot
  // attribute to a known rank.
  const Case cases[] = {
      {kStart + " x\n" + kEnd, "{}", "error: Generated backtest markers must occupy complete comment lines"},
      {kStart + "\n" + kStart + "\n" + kEnd, "{}",
       "error: Malformed or multiple generated backtest config blocks; repair the markers before applying overrides"},
      {kEnd + "\n" + kStart, "{}",
       "error: Malformed or multiple generated backtest config blocks; repair the markers before applying overrides"},
      {"x = 1;\n" + kStart, R"({"initial_capital":5})",
       "error: Malformed or multiple generated backtest config blocks; repair the markers before applying overrides"},
      {"x = (1;\n" + block, "{}", "error: Generated backtest config must follow complete top-level ZIR statements"},
      {kStart + "\nx = (;\n" + kEnd, "{}",
       "error: Generated backtest config is not valid ZIR; repair it before applying overrides"},
      {block + "\nx = (;", R"({"initial_capital":5})",
       "error: Cannot establish override precedence: ZIR after the generated block is invalid"},
      {block + "\nSetOption(\"InitialEquity\", 1000);", R"({"initial_capital":5})",
       "error: Manual code after the generated block writes an overridden or dynamic execution setting; resolve "
       "the conflicting write before applying form overrides"},
      {block + "\nSetOption(\"InitialEquity\", 1000);", R"({"max_positions":5})",
       kStart + "\nSetOption(\"InitialEquity\", 1000);\nSetOption(\"MaxOpenPositions\", 5);\n" + kEnd +
           "\nSetOption(\"InitialEquity\", 1000);"},
      {block + "\nSetOption(name, 1);", R"({"max_positions":5})",
       "error: Manual code after the generated block writes an overridden or dynamic execution setting; resolve "
       "the conflicting write before applying form overrides"},
      // A line with a comment stays; the new line follows it.
      {kStart + "\nSetOption(\"InitialEquity\", 1000); // old\n" + kEnd, R"({"initial_capital":5})",
       kStart + "\nSetOption(\"InitialEquity\", 1000); // old\nSetOption(\"InitialEquity\", 5);\n" + kEnd},
      // White space after the end marker stays; before it on its line it goes.
      {kStart + "\nSetOption(\"InitialEquity\", 1000);\n   " + kEnd + "  \n", R"({"initial_capital":5})",
       kStart + "\nSetOption(\"InitialEquity\", 5);\n" + kEnd + "  \n"},
      {kStart + "\nPositionScore = ROC(Close, 60);\n" + kEnd, R"({"portfolio_rank":"script"})",
       kStart + "\n" + kEnd},
      {kStart + "\nPositionScore = ROC(Close, 20);\n" + kEnd, R"({"portfolio_rank":"script"})",
       "error: Cannot clear a noncanonical generated PositionScore statement; move the intended script ranking "
       "outside the generated block first"},
      {block + "\nPositionScore = 1;", R"({"portfolio_rank":"script"})",
       "error: Manual code after the generated block writes an overridden or dynamic execution setting; resolve "
       "the conflicting write before applying form overrides"},
      {kStart + "\nSetOption(\"InitialEquity\", 1000 * 2);\n" + kEnd, R"({"initial_capital":5})",
       kStart + "\nSetOption(\"InitialEquity\", 1000 * 2);\nSetOption(\"InitialEquity\", 5);\n" + kEnd},
  };
  for (const Case& c : cases) EXPECT_EQ(prepared(c.script, c.form), c.outcome) << c.script;
}

// The keys and the conflict test read off parsed statements.
std::string key_of(const std::string& code) {
  const zir::ParseResult parsed = zir::parse_statements(code);
  // Requires exactly one statement, so a snippet that splits in two by mistake is reported and not
  // judged by its first half. "none" is kept apart from it and means a valid statement that writes
  // no setting.
  if (!parsed.ok() || parsed.statements.size() != 1) return "parse failure";
  return setting_key(parsed.statements.front()).value_or("none");
}

bool conflicts(const std::string& code, const SettingKeys& keys) {
  const zir::ParseResult parsed = zir::parse_statements(code);
  EXPECT_TRUE(parsed.ok()) << code;
  for (const zir::Statement& statement : parsed.statements) {
    // One conflicting statement is enough, so the rest of the snippet is not examined.
    if (conflicting_writes(statement, keys)) return true;
  }
  return false;
}

TEST(SettingWrites, KeysAndConflicts) {
  // Function names and option names are both matched without regard to case, and the key comes out
  // in lower case. Keys handed to the conflict test are therefore written in lower case too.
  EXPECT_EQ(key_of("SetOption(\"INITIALEQUITY\", 1);"), "initialequity");
  EXPECT_EQ(key_of("setoption(\"InitialEquity\", 1);"), "initialequity");
  // When the option name is not a plain string literal the key is "*", meaning it could be any
  // setting. Even two joined literals count as unknown, since expressions are not evaluated.
  EXPECT_EQ(key_of("SetOption(name, 1);"), "*");
  EXPECT_EQ(key_of("SetOption(\"a\" + \"b\", 1);"), "*");
  EXPECT_EQ(key_of("SetOption();"), "*");
  EXPECT_EQ(key_of("SetTradeDelays(1, 1, 1, 1);"), "settradedelays");
  // Assigning PositionSize and calling SetPositionSize share one key, so a form that sets the
  // position size conflicts with either spelling.
  EXPECT_EQ(key_of("PositionSize = 5;"), "setpositionsize");
  EXPECT_EQ(key_of("positionscore = 5;"), "positionscore");
  EXPECT_EQ(key_of("x = GetOption(\"InitialEquity\");"), "none");

  const SettingKeys capital{"initialequity"};
  // An unknown option name conflicts even with an empty set of keys, because nothing shows which
  // setting it writes.
  EXPECT_TRUE(conflicts("SetOption(x, 1);", {}));
  EXPECT_FALSE(conflicts("SetOption(\"MaxOpenPositions\", 1);", capital));
  EXPECT_TRUE(conflicts("PositionSize = 3;", {"setpositionsize"}));
  // The search covers nested code without asking whether it runs: the branch under if (0) counts,
  // as do a loop body, a function body and a call buried in an argument. Treating dead branches as
  // harmless would require evaluating the script.
  EXPECT_TRUE(conflicts("if (0) { SetOption(\"InitialEquity\", 1); }", capital));
  EXPECT_TRUE(conflicts("for (i = 0; i < 2; i++) { SetOption(\"InitialEquity\", 1); }", capital));
  EXPECT_TRUE(conflicts("function f() { SetOption(\"InitialEquity\", 1); return 1; }", capital));
  EXPECT_TRUE(conflicts("x = IIf(C > O, SetOption(\"InitialEquity\", 1), 0);", capital));
  EXPECT_FALSE(conflicts("x = GetOption(\"InitialEquity\");", capital));
  // Only the code given is examined, not a function defined elsewhere.
  const zir::ParseResult parsed =
      zir::parse_statements("function f() { SetOption(\"InitialEquity\", 1); return 1; }\nx = f();");
  ASSERT_TRUE(parsed.ok());
  // The last statement is x = f(), and the write sits in the first one, so examining the call
  // alone finds nothing. A caller has to pass every statement it wants checked.
  EXPECT_FALSE(conflicting_writes(parsed.statements.back(), capital));
}

// Appends to the short script "S;" so the expected text stays readable, and turns a refusal into
// text as prepared does.
std::string leveraged(std::optional<double> leverage, std::optional<double> rate, std::optional<double> long_margin,
                      std::optional<double> short_margin) {
  try {
    return apply_leverage_settings("S;", leverage, rate, long_margin, short_margin);
  } catch (const ToolError& error) {
    return std::string("error: ") + error.what();
  }
}

// Every number the tools write into a script must read back: the parser
// takes a literal without a point as a 64-bit whole number, so a larger
// whole value must be written as a real.
TEST(ScriptNumbers, LargeWholeValuesAreWrittenAsRealsThatParse) {
  const std::string script = "Buy = C > O; Sell = C < O;";
  struct Case {
    const char* name;
    std::string effective;
  };
  // The whole-number limit is 2^63 - 1, about 9.22e18. So 1e19 needs the real form, while 9e18
  // still fits without a point. The margin rate appears twice because it is written both with and
  // without the leverage block.
  const Case cases[] = {
      {"initial_capital", prepared(script, R"({"initial_capital":1e19})")},
      {"commission_bps", prepared(script, R"({"commission_bps":1e300})")},
      {"margin_rate", apply_leverage_settings(script, std::nullopt, 1e300, std::nullopt, std::nullopt)},
      {"leverage", apply_leverage_settings(script, 1e300, std::nullopt, std::nullopt, std::nullopt)},
      {"margin_rate with leverage", apply_leverage_settings(script, 2.0, 1e300, std::nullopt, std::nullopt)},
      {"commission_per_contract", apply_commission_per_contract(script, 1e99)},
      // Within the whole numbers: no point, as before.
      {"initial_capital below 2^63", prepared(script, R"({"initial_capital":9e18})")},
  };
  for (const Case& c : cases) {
    const zir::ParseResult parsed = zir::parse_statements(c.effective);
    // A value such as 1e300 can take hundreds of digits, so the script in a failure message is cut
    // at 400 characters.
    EXPECT_TRUE(parsed.ok()) << c.name << "\n" << c.effective.substr(0, 400);
  }
  EXPECT_EQ(zir_number(1e19), "10000000000000000000.0");
  EXPECT_EQ(zir_number(-1e19), "-10000000000000000000.0");
  // Doubles just below 2^63 are 1024 apart, so 9223372036854774784 is the largest one that still
  // fits as a whole number. The next double is 2^63 itself, one more than the limit, and has to
  // gain ".0".
  EXPECT_EQ(zir_number(9223372036854774784.0), "9223372036854774784");
  EXPECT_EQ(zir_number(0x1p63), "9223372036854775808.0");
  EXPECT_EQ(zir_number(2.5), "2.5");
}

// A count the script cannot hold as a whole number is refused by name,
// before a script is written that the parser would refuse.
TEST(ScriptNumbers, CountsPastTheScriptsWholeNumbersAreRefused) {
  const std::string script = "Buy = C > O; Sell = C < O;";
  for (const char* key : {"max_positions", "max_long_positions", "max_short_positions", "trade_delay_bars",
                          "same_symbol_reentry_delay_bars"}) {
    const std::string prefix = std::string(R"({")") + key + R"(":)";
    // This is 2^64 - 1, the largest value an unsigned 64-bit field can hold. The reader accepts
    // it, so the refusal must come from the preparation step, which knows the script's smaller
    // signed range.
    EXPECT_EQ(prepared(script, prefix + "18446744073709551615}"),
              std::string("error: ") + key + " must be at most 9223372036854775807")
        << key;
    // 2^63 is the first refused count and 2^63 - 1, tried next, the last accepted one. Together
    // they fix the boundary to a single step.
    EXPECT_EQ(prepared(script, prefix + "9223372036854775808}"),
              std::string("error: ") + key + " must be at most 9223372036854775807")
        << key;
    const std::string largest = prepared(script, prefix + "9223372036854775807}");
    EXPECT_TRUE(zir::parse_statements(largest).ok()) << largest;
  }
}

TEST(LeverageSettings, AppendsTheBlockOrTheGivenOptions) {
  const std::string header = "S;\n\n// Quenlor stock/ETF leverage (entry sizing; not daily rebalancing).\n";
  // With leverage 4 the account margin is 100 / 4 = 25 percent and the short margin is 100 + 25 =
  // 125. Leverage also brings in both maintenance lines although neither was passed.
  EXPECT_EQ(leveraged(4, std::nullopt, std::nullopt, std::nullopt),
            header +
                "SetOption(\"AccountMargin\", 25);\nSetOption(\"PositionSizeMultiplier\", 4);\n"
                "SetOption(\"ShortMargin\", 125);\nSetOption(\"LongMaintenanceMargin\", 25);\n"
                "SetOption(\"ShortMaintenanceMargin\", 130);\n");
  const std::string three = leveraged(3, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_NE(three.find("SetOption(\"AccountMargin\", 33.333333333333336);"), std::string::npos);
  EXPECT_NE(three.find("SetOption(\"ShortMargin\", 133.33333333333334);"), std::string::npos);
  const std::string half = leveraged(0.5, std::nullopt, std::nullopt, std::nullopt);
  // 100 / 0.5 would be 200, but the account margin stops at 100. The short margin builds on the
  // capped figure, 100 + 100 = 200, while the multiplier keeps the 0.5 that was asked for.
  EXPECT_NE(half.find("\"AccountMargin\", 100);\nSetOption(\"PositionSizeMultiplier\", 0.5);\nSetOption(\"ShortMargin\", 200);"),
            std::string::npos);
  // Without leverage there is no header and no derived line, just the options that were given.
  EXPECT_EQ(leveraged(std::nullopt, std::nullopt, 30, std::nullopt), "S;\nSetOption(\"LongMaintenanceMargin\", 30);\n");
  // A rate of 0 is a given value and is written, not treated as missing. The empty line marks the
  // place of the long margin, which was not passed.
  EXPECT_EQ(leveraged(std::nullopt, 0, std::nullopt, 100.5),
            "S;\nSetOption(\"MarginRate\", 0);\n\nSetOption(\"ShortMaintenanceMargin\", 100.5);\n");
  // With nothing to set, the script comes back without so much as an added newline.
  EXPECT_EQ(leveraged(std::nullopt, std::nullopt, std::nullopt, std::nullopt), "S;");
}

TEST(LeverageSettings, RefusesBadNumbersInCheckOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string leverage = "error: leverage must be positive and finite";
  const std::string rate = "error: margin_rate must be nonnegative and finite";
  const std::string long_text = "error: long_maintenance_margin must be finite and between 0 and 100";
  const std::string short_text = "error: short_maintenance_margin must be finite and either zero or greater than 100";
  EXPECT_EQ(leveraged(0, std::nullopt, std::nullopt, std::nullopt), leverage);
  EXPECT_EQ(leveraged(-2, std::nullopt, std::nullopt, std::nullopt), leverage);
  EXPECT_EQ(leveraged(inf, std::nullopt, std::nullopt, std::nullopt), leverage);
  EXPECT_EQ(leveraged(nan, std::nullopt, std::nullopt, std::nullopt), leverage);
  // Both the leverage and the short margin are bad here, and the leverage is the one reported,
  // which fixes the order of the checks.
  EXPECT_EQ(leveraged(0, std::nullopt, std::nullopt, 50), leverage);
  EXPECT_EQ(leveraged(std::nullopt, -1, std::nullopt, std::nullopt), rate);
  EXPECT_EQ(leveraged(std::nullopt, std::nullopt, 100.01, std::nullopt), long_text);
  EXPECT_EQ(leveraged(std::nullopt, std::nullopt, nan, std::nullopt), long_text);
  // The short margin has a gap in its range: zero is accepted, anything above 100 is accepted, and
  // 100 itself is refused. The long margin differs, since its upper bound of 100 is included.
  EXPECT_EQ(leveraged(std::nullopt, std::nullopt, std::nullopt, 100), short_text);
  EXPECT_EQ(leveraged(std::nullopt, std::nullopt, std::nullopt, 50), short_text);
  // Takes the accepted edges together, long 100 and short 0. Finding no "error" at position 0
  // means a script was returned.
  EXPECT_EQ(leveraged(2, std::nullopt, 100, 0).rfind("error", 0), std::string::npos);
  EXPECT_EQ(leveraged(2, std::nullopt, std::nullopt, 100.5).rfind("error", 0), std::string::npos);
}

}  // namespace
