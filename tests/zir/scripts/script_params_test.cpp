// Reading parameter declarations from scripts: the shapes each Param...
// built-in accepts, what is skipped, and the declarations of the library's
// own scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log/log_setup.h"
#include "zir/scripts/scripts.h"

namespace zir {
namespace {

// Views the characters in place and copies nothing, so the text must outlive the span.
std::span<const unsigned char> text_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Builds an expected declaration with both trailing optional fields empty, which is how the tests
// expect a declaration read from a script to look.
ParamConfig config(std::string name, ParamType type) {
  return ParamConfig{std::move(name), std::move(type), std::nullopt, std::nullopt};
}

// Arguments follow the order of a script's Param call, default first, while ParamType::Integer
// stores the default last: integer(14, 1, 200, 1) becomes Integer{1, 200, 1, 14}. Swapping the two
// orders would still compile, since all four values have the same type.
ParamType integer(std::int64_t def, std::int64_t min, std::int64_t max, std::int64_t step) {
  return ParamType{ParamType::Integer{min, max, step, def}};
}
// Same reordering as integer(), for declarations written with decimals: number(0.5, 0.0, 1.0, 0.1)
// becomes Number{0.0, 1.0, 0.1, 0.5}.
ParamType number(double def, double min, double max, double step) {
  return ParamType{ParamType::Number{min, max, step, def}};
}
// The text is stored as given, without changing case, so an expectation must spell the hex digits
// exactly as the reader produces them.
ParamType color(std::string def) { return ParamType{ParamType::Color{std::move(def)}}; }
// The tests expect 3 here for a ParamField that names no field id.
ParamType field(std::int64_t def) { return ParamType{ParamType::Field{def}}; }

// A library of one script under the key "s".
ScriptParams params_of(const std::string& text) {
  // The file is named with its extension but looked up without it: "s.zir" is stored under "s".
  // The array and the caller's text both stay alive until the parameters have been read.
  const EmbeddedFile files[] = {{"s.zir", text_bytes(text)}};
  const Scripts scripts(EmbeddedDir{"", files, {}});
  return scripts.get_script_params("s");
}

// Runs one accepted call of each kind through the reader and checks both results: the ordered list
// of declarations and the map of defaults, which is keyed by the label in the script and not by
// the variable assigned.
TEST(ScriptParams, ShapesOfEachBuiltIn) {
  const ScriptParams result = params_of(R"(
period = Param("Period", 14, 1, 200, 1);
factor = Param("Factor", 0.5, 0.0, 1.0, 0.1);
label = ParamStr("Label", "hello");
mode = ParamList("Mode", " fast | slow |both", 1);
red = ParamColor("Red", colorRed);
blue = ParamColor("Blue", "#0000ff");
price = ParamField("Price");
high = ParamField("High Field", 1);
show = ParamToggle("Show", "No | Yes", 1);
)");
  // Listed in script order, since vectors compare element by element. List choices lose the spaces
  // around them, so " fast | slow |both" gives "fast", "slow" and "both", and toggle labels are
  // trimmed the same way. A colour constant becomes upper-case hex, while a colour given as a
  // string keeps its own case.
  const std::vector<ParamConfig> expected = {
      config("Period", integer(14, 1, 200, 1)),
      config("Factor", number(0.5, 0.0, 1.0, 0.1)),
      config("Label", ParamType{ParamType::String{"hello"}}),
      config("Mode", ParamType{ParamType::List{{"fast", "slow", "both"}, 1}}),
      config("Red", color("#FF0000")),
      config("Blue", color("#0000ff")),
      config("Price", field(3)),
      config("High Field", field(1)),
      config("Show", ParamType{ParamType::Toggle{{"No", "Yes"}, 1}}),
  };
  EXPECT_EQ(result.params, expected);

  // Nine declarations with nine different labels give nine defaults; a repeated label would make
  // this smaller than the list.
  EXPECT_EQ(result.defaults.size(), 9u);
  EXPECT_EQ(result.defaults.at("Period"), ParamValue{ParamValue::Integer{14}});
  EXPECT_EQ(result.defaults.at("Factor"), ParamValue{ParamValue::Number{0.5}});
  EXPECT_EQ(result.defaults.at("Label"), ParamValue{ParamValue::String{"hello"}});
  // The default of a list is the text of the choice, not its index: index 1, counted from zero,
  // picks "slow".
  EXPECT_EQ(result.defaults.at("Mode"), ParamValue{ParamValue::String{"slow"}});
  EXPECT_EQ(result.defaults.at("Red"), ParamValue{ParamValue::Color{"#FF0000"}});
  EXPECT_EQ(result.defaults.at("Blue"), ParamValue{ParamValue::Color{"#0000ff"}});
  // With no id in the call the default has the Field kind, unlike the explicit id checked next.
  EXPECT_EQ(result.defaults.at("Price"), ParamValue{ParamValue::Field{3}});
  // An explicit field id is kept as a plain integer default.
  EXPECT_EQ(result.defaults.at("High Field"), ParamValue{ParamValue::Integer{1}});
  // A toggle's default is a boolean: the 1 in the call becomes true, although the declaration
  // itself keeps the number 1.
  EXPECT_EQ(result.defaults.at("Show"), ParamValue{ParamValue::Boolean{true}});
}

// A colour given as an integer is written in hex with at least six digits. 0xABC is padded to
// "#000ABC", while 0x1234567 already has seven digits and keeps them all, so six is a minimum
// width and not a limit.
TEST(ScriptParams, ColourIntegersArePaddedUpperCaseHex) {
  const ScriptParams result = params_of(R"(
black = ParamColor("Black", colorBlack);
blue = ParamColor("Blue", colorBlue);
odd = ParamColor("Odd", 0xABC);
wide = ParamColor("Wide", 0x1234567);
)");
  // Fatal on a wrong count, because the lines below index the vector without a bounds check.
  ASSERT_EQ(result.params.size(), 4u);
  EXPECT_EQ(result.params[0].param_type, color("#000000"));
  EXPECT_EQ(result.params[1].param_type, color("#0000FF"));
  EXPECT_EQ(result.params[2].param_type, color("#000ABC"));
  EXPECT_EQ(result.params[3].param_type, color("#1234567"));
}

// An index past the last choice does not reject the declaration; the default falls back to the
// first choice. With "x|y" and index 5 the default is "x". The second list has a single choice,
// the shortest list with a valid index.
TEST(ScriptParams, ListIndexOutOfRangeDefaultsToTheFirstChoice) {
  const ScriptParams result = params_of(R"(
a = ParamList("A", "x|y", 5);
b = ParamList("B", "only", 0);
)");
  ASSERT_EQ(result.params.size(), 2u);
  EXPECT_EQ(result.defaults.at("A"), ParamValue{ParamValue::String{"x"}});
  // The declaration keeps the 5 as written; the fallback shows in the default alone.
  EXPECT_EQ(result.params[0].param_type, (ParamType{ParamType::List{{"x", "y"}, 5}}));
  EXPECT_EQ(result.defaults.at("B"), ParamValue{ParamValue::String{"only"}});
}

// Without a "|" there is no way to tell two labels apart, so both become empty instead of one of
// them taking "onoff". The declaration is still listed, and its 0 still gives a default of false.
TEST(ScriptParams, ToggleWithoutSeparatorHasEmptyLabels) {
  const ScriptParams result = params_of("t = ParamToggle(\"T\", \"onoff\", 0);\n");
  ASSERT_EQ(result.params.size(), 1u);
  EXPECT_EQ(result.params[0].param_type, (ParamType{ParamType::Toggle{{"", ""}, 0}}));
  EXPECT_EQ(result.defaults.at("T"), ParamValue{ParamValue::Boolean{false}});
}

// Arguments are matched to a shape after unreadable ones have been removed, so a dropped argument
// leaves no gap. The second call is therefore read as ParamStr("B", "kept"), two strings, and is
// accepted.
TEST(ScriptParams, IdentifiersReadAsTheirNamesAndOtherExpressionsAreDropped) {
  // Label and Subtitle are plain names; Title is a reserved variable, which is
  // dropped, so the following argument moves up.
  const ScriptParams result = params_of(R"(
a = ParamStr(Label, Subtitle);
b = ParamStr("B", Title, "kept");
)");
  const std::vector<ParamConfig> expected = {
      config("Label", ParamType{ParamType::String{"Subtitle"}}),
      config("B", ParamType{ParamType::String{"kept"}}),
  };
  EXPECT_EQ(result.params, expected);
}

// A call that fits no shape is passed over without an error, and must leave nothing behind in
// either the list or the defaults. The cases cover wrong argument counts and kinds, calls with no
// known shape, and good calls placed where they are not looked for.
TEST(ScriptParams, CallsThatFitNoShapeAreSkipped) {
  const char* cases[] = {
      // An arithmetic argument is dropped, leaving four arguments.
      "p = Param(\"P\", 10 + 1, 1, 200, 1);\n",
      // Integers and decimals mixed.
      "p = Param(\"P\", 10, 1.0, 200, 1);\n",
      // A minus sign makes an expression, not a literal.
      "p = Param(\"P\", -5, -10, 0, 1);\n",
      "p = Param(\"P\", 10, 1, 200);\n",
      "p = ParamStr(\"P\", 3);\n",
      "p = ParamList(\"P\", \"a|b\", 1.0);\n",
      "p = ParamColor(\"P\", 1.5);\n",
      "p = ParamField(\"P\", \"Close\");\n",
      "p = ParamToggle(\"P\", \"a|b\");\n",
      "p = Param(14, 14, 1, 200, 1);\n",
      // Shapes this reader does not know.
      "d = ParamDate(\"D\", \"2024-01-15\", 0);\n",
      "t = ParamTime(\"T\", \"09:30:00\", 0);\n",
      "s = ParamStyle(\"S\", styleLine, 0);\n",
      "g = ParamTrigger(\"G\", \"Go\");\n",
      // Only the value of a top-level assignment is examined.
      "Param(\"P\", 14, 1, 200, 1);\n",
      "x = 1 + Param(\"P\", 14, 1, 200, 1);\n",
      "if (1) { p = Param(\"P\", 14, 1, 200, 1); }\n",
      "{ p = Param(\"P\", 14, 1, 200, 1); }\n",
      "function f() { p = Param(\"P\", 14, 1, 200, 1); return p; }\n",
      "a, b = Param(\"P\", 14, 1, 200, 1);\n",
      "p = Optimize(\"P\", 14, 1, 200, 1);\n",
      "p = MA(Close, 14);\n",
  };
  // Each text gets a library of its own, so no case can hide or cause another's result; the text
  // is printed on failure because the loop gives no other clue to which case broke.
  for (const char* text : cases) {
    const ScriptParams result = params_of(text);
    EXPECT_TRUE(result.params.empty()) << text;
    EXPECT_TRUE(result.defaults.empty()) << text;
  }
}

// Loading logs each script, and a skipped declaration says why at debug
// level, so a settings form missing a parameter can be explained.
TEST(ScriptParams, LoadingAndSkippedDeclarationsLogAtDebug) {
  // Filled by the log callback, which holds a reference to it, so it must outlive the logging
  // setup below.
  std::vector<std::string> lines;
  quenlor::log::setup({.default_level = quenlor::log::Level::debug,
                       .output = quenlor::log::Output::callback,
                       .callback = [&](quenlor::log::Level, std::string_view line) { lines.emplace_back(line); }});
  // The parameters are not needed, just the log lines. Param mixes integers with a decimal and
  // ParamDate has no known shape, so each logs a failure; MA is not a parameter call and logs
  // nothing. The unquoted x is logged as String("x"), since a plain name reads as text.
  params_of("p = Param(\"P\", 10, 1.0, 200, 1);\nq = ParamDate(\"D\", x);\nm = MA(Close, 14);\n");
  // Logging setup outlasts the test, so it is set again here, before the captured vector goes out
  // of scope.
  quenlor::log::setup({.default_level = quenlor::log::Level::warn});
  // Compares the whole output, so an extra line, a changed order or different wording fails.
  // Function names appear in upper case whatever case the script uses.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Loaded ZIR script script=s",
                       R"(extract_param failed param_fn=PARAM values="[String(\"P\"), Integer(10), Double(1.0), Integer(200), Integer(1)]")",
                       R"(extract_param failed param_fn=PARAMDATE values="[String(\"D\"), String(\"x\")]")",
                   }));
}

// Defaults are keyed by label, so the second "Len" overwrites 10 with 20, while the list keeps one
// entry for each declaration in script order. The differing variable names a and b play no part.
TEST(ScriptParams, ALaterDeclarationReplacesTheDefaultButBothAreListed) {
  const ScriptParams result = params_of(R"(
a = Param("Len", 10, 1, 100, 1);
b = Param("Len", 20, 1, 100, 1);
)");
  ASSERT_EQ(result.params.size(), 2u);
  EXPECT_EQ(result.params[0].param_type, integer(10, 1, 100, 1));
  EXPECT_EQ(result.params[1].param_type, integer(20, 1, 100, 1));
  EXPECT_EQ(result.defaults.at("Len"), ParamValue{ParamValue::Integer{20}});
}

// The value assigned to a is itself an assignment, not a call, so the Param inside it is not
// reached.
TEST(ScriptParams, ChainedAssignmentIsNotExamined) {
  EXPECT_TRUE(params_of("a = b = Param(\"P\", 14, 1, 200, 1);\n").params.empty());
}

// A syntax error surfaces when the parameters are asked for, as a ScriptError whose detail carries
// the parser's message.
TEST(ScriptParams, AScriptThatDoesNotParseIsReadFailed) {
  // The first line is valid and the second has no value after the equals sign, so one good
  // statement does not save the script.
  const std::string text = "x = 1;\ny = ;\n";
  const EmbeddedFile files[] = {{"s.zir", text_bytes(text)}};
  // Built outside the try block: loading is expected to accept a script that does not parse.
  const Scripts scripts(EmbeddedDir{"", files, {}});
  try {
    scripts.get_script_params("s");
    // Reached if nothing was thrown; without it the test would pass with none of the checks in the
    // handler having run.
    FAIL() << "expected ReadFailed";
  } catch (const ScriptError& error) {
    EXPECT_EQ(error.kind(), ScriptError::Kind::ReadFailed);
    EXPECT_TRUE(error.detail().starts_with("Parsing Error: ")) << error.detail();
    // The full message is a fixed prefix followed by the detail, so the parser's text appears in
    // both.
    EXPECT_EQ(std::string(error.what()), "Failed to read script: " + error.detail());
  }
}

// ---------------------------------------------------------------------------
// The library's own declarations, script by script.

struct LibraryParams {
  // Full library key, folders included and extension left out, as get_script_params expects it.
  std::string key;
  // Expected declarations in script order; empty for a script that declares none.
  std::vector<ParamConfig> params;
};

// Shared by the scripts whose declarations differ in nothing but the default period. The order
// Price, Period, Color matters, because the lists are compared in order.
std::vector<ParamConfig> price_period(std::int64_t period) {
  return {config("Price", field(3)), config("Period", integer(period, 1, 200, 1)), config("Color", color("#FF0000"))};
}
// The same set without the Price field.
std::vector<ParamConfig> period_only(std::int64_t period) {
  return {config("Period", integer(period, 1, 200, 1)), config("Color", color("#FF0000"))};
}

// Holds one entry for each library script: 31 written out, then 7 moving averages and 5 test
// scripts added by the loops, 43 in all. A script added to the library needs an entry here even if
// it declares nothing.
std::vector<LibraryParams> library_table() {
  const std::vector<ParamConfig> colour_only = {config("Color", color("#FF0000"))};
  const std::vector<ParamConfig> up_down = {config("Up Color", color("#008000")),
                                            config("Down Color", color("#FF0000"))};
  // The choice between integer() and number() is part of the expectation and follows how the
  // script writes its literals. "Stop ATR" is an integer in mtf_resonance_1min but a number in its
  // two variants, so entries cannot be copied between them unchecked.
  std::vector<LibraryParams> table = {
      {"charts/Candles", up_down},
      {"charts/Heikin_Ashi", up_down},
      {"charts/Line", {config("Line Color", color("#0000FF"))}},
      {"indicators/Moving_Average/AMA",
       {config("Price", field(3)), config("Smoothing Factor", number(0.2, 0.01, 1.0, 0.01)),
        config("Color", color("#FF0000"))}},
      {"indicators/Moving_Average/AMA2",
       {config("Price", field(3)), config("Smoothing Factor", number(0.2, 0.01, 1.0, 0.01)),
        config("Feedback Factor", number(0.05, 0.0, 1.0, 0.01)), config("Color", color("#FF0000"))}},
      {"indicators/Oscillators/CCI", period_only(14)},
      {"indicators/Oscillators/MACD",
       {config("Price", field(3)), config("Fast Period", integer(12, 1, 200, 1)),
        config("Slow Period", integer(26, 1, 200, 1)), config("Signal Period", integer(9, 1, 200, 1)),
        config("MACD Color", color("#0000FF")), config("Signal Color", color("#FF0000"))}},
      {"indicators/Oscillators/MFI", period_only(14)},
      {"indicators/Oscillators/RMI",
       {config("Period", integer(20, 1, 200, 1)), config("Momentum", integer(5, 1, 50, 1)),
        config("Color", color("#FF0000"))}},
      {"indicators/Oscillators/ROC", price_period(12)},
      {"indicators/Oscillators/RSI", price_period(14)},
      {"indicators/Oscillators/Stochastic",
       {config("Period", integer(14, 1, 200, 1)), config("K Smooth", integer(3, 1, 50, 1)),
        config("D Smooth", integer(3, 1, 50, 1)), config("%K Color", color("#0000FF")),
        config("%D Color", color("#FF0000"))}},
      {"indicators/Oscillators/TRIX", period_only(9)},
      {"indicators/Oscillators/Ultimate",
       {config("Fast Period", integer(7, 1, 100, 1)), config("Medium Period", integer(14, 1, 200, 1)),
        config("Slow Period", integer(28, 1, 300, 1)), config("Color", color("#FF0000"))}},
      {"indicators/Trend/ADX", period_only(14)},
      {"indicators/Trend/MDI", period_only(14)},
      {"indicators/Trend/PDI", period_only(14)},
      {"indicators/Trend/SAR",
       {config("Acceleration", number(0.02, 0.01, 0.05, 0.01)), config("Maximum", number(0.2, 0.18, 0.25, 0.01))}},
      {"indicators/Volatility/ATR", period_only(14)},
      {"indicators/Volatility/BollingerBand",
       {config("Price", field(3)), config("Period", integer(14, 1, 200, 1)),
        config("Multiplier", number(2.0, 0.1, 5.0, 0.1)), config("Color", color("#FF0000")),
        config("Area Color", color("#B0C4DE")), config("Middle Line Color", color("#FFD700"))}},
      {"indicators/Volume/AccDist", colour_only},
      {"indicators/Volume/NVI", colour_only},
      {"indicators/Volume/OBV", colour_only},
      {"indicators/Volume/PVI", colour_only},
      {"systems/BuyAndHoldETF", {}},
      {"systems/MACDSignal", {}},
      // Optimisation ranges are not Param declarations.
      {"systems/MACrossover", {}},
      {"systems/WatchlistData", {}},
      {"systems/mtf_resonance_1min",
       {config("Min pullback bars", integer(10, 3, 60, 1)), config("Pullback ATR", number(2.0, 0.0, 6.0, 0.5)),
        config("Stop ATR", integer(4, 2, 8, 1)), config("Trail ATR", integer(6, 2, 20, 1))}},
      {"systems/mtf_resonance_1min_active",
       {config("Min pullback bars", integer(5, 3, 60, 1)), config("Pullback ATR", number(1.0, 0.0, 6.0, 0.5)),
        config("Retest bars", integer(5, 1, 30, 1)), config("Retest ATR", number(1.0, 0.0, 6.0, 0.5)),
        config("Stop ATR", number(4.0, 1.0, 8.0, 0.5)), config("Trail ATR", number(8.0, 1.0, 20.0, 0.5)),
        config("Trail ATR when 5m breaks", number(1.5, 0.5, 10.0, 0.5))}},
      {"systems/mtf_resonance_1min_ha",
       {config("1h Heikin Ashi bars", integer(2, 1, 6, 1)), config("5m Heikin Ashi bars", integer(3, 1, 6, 1)),
        config("Min pullback bars", integer(5, 3, 60, 1)), config("Pullback ATR", number(1.0, 0.0, 6.0, 0.5)),
        config("Retest bars", integer(5, 1, 30, 1)), config("Retest ATR", number(1.0, 0.0, 6.0, 0.5)),
        config("Stop ATR", number(4.0, 1.0, 8.0, 0.5)), config("Trail ATR", number(12.0, 1.0, 20.0, 0.5)),
        config("Trail ATR when 5m breaks", number(2.0, 0.5, 10.0, 0.5)),
        config("Skip Europe longs", integer(1, 0, 1, 1))}},
  };
  // The loop variable is a std::string because the prefix below is a literal, and two character
  // pointers cannot be joined with +.
  for (const std::string name : {"DEMA", "EMA", "HMA", "MA", "TEMA", "WILDERS", "WMA"}) {
    table.push_back({"indicators/Moving_Average/" + name, price_period(14)});
  }
  // These declare no parameters, but still need entries for the table to match the library's size.
  for (const std::string name : {"CompositeFunctionsTest", "ExploreFunctionsTest", "StopPrecedenceTest",
                                  "TrailRatchetTest", "VolatileLossRatchetTest"}) {
    table.push_back({"tests/" + name, {}});
  }
  return table;
}

// Checks the table and the library against each other. A table key the library lacks makes
// get_script_params throw, and a library script the table lacks shows up in the size check, as
// long as the table's keys are distinct.
TEST(LibraryParams, EveryScriptDeclaresExactlyItsParameters) {
  const Scripts scripts;
  const std::vector<LibraryParams> table = library_table();
  // Not fatal, so after a size mismatch the loop still reports which listed scripts differ.
  EXPECT_EQ(table.size(), scripts.keys().size());
  for (const LibraryParams& entry : table) {
    const ScriptParams result = scripts.get_script_params(entry.key);
    EXPECT_EQ(result.params, entry.params) << entry.key;
  }
}

// The table test compares declarations alone; this one covers the defaults map for real library
// scripts, with a field, an integer, a colour and a decimal.
TEST(LibraryParams, EmaAndAmaDefaults) {
  const Scripts scripts;
  const ScriptParams ema = scripts.get_script_params("indicators/Moving_Average/EMA");
  ASSERT_EQ(ema.params.size(), 3u);
  EXPECT_EQ(ema.defaults.at("Price"), ParamValue{ParamValue::Field{3}});
  EXPECT_EQ(ema.defaults.at("Period"), ParamValue{ParamValue::Integer{14}});
  EXPECT_EQ(ema.defaults.at("Color"), ParamValue{ParamValue::Color{"#FF0000"}});

  const ScriptParams ama = scripts.get_script_params("indicators/Moving_Average/AMA");
  EXPECT_EQ(ama.defaults.at("Smoothing Factor"), ParamValue{ParamValue::Number{0.2}});
}

}  // namespace
}  // namespace zir
