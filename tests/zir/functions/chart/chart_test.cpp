// The chart built-ins: what each records in the plot list, the trace
// recorder and the sections, colours and styles, the exact error texts,
// and that a refused call records nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "calls_fixture.h"
#include "zir/context/chart_output.h"
#include "zir/context/script_parameters.h"
#include "zir/context/signals_and_trace.h"

namespace zir::testing {
namespace {

constexpr std::int64_t kRed = 0xFF0000;
constexpr std::int64_t kGreen = 0x00FF00;

// The index is a plot's position in the plot list, which is not the number PLOT returns once
// shapes exist or a plot has been replaced.
const PlotConfig& plot_at(BuiltinCalls& calls, std::size_t index) {
  return calls.context().chart().plots().at_position(index).second;
}

// Gives text in every case, so a missing colour or a per-bar one shows up as a readable mismatch
// instead of a bad variant access.
std::string static_colour(const PlotConfig& plot) {
  if (!plot.color) return "<none>";
  const auto* fixed = std::get_if<PlotColor::Static>(&plot.color->value);
  return fixed != nullptr ? fixed->color : "<dynamic>";
}

struct ColourCase {
  const char* name;
  std::vector<Value> arguments;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a failing case by its
// call.
void PrintTo(const ColourCase& c, std::ostream* out) { *out << c.name << debug_string(c.arguments); }

class ColourCall : public ::testing::TestWithParam<ColourCase> {};

// The context has no bars, so these calls also show that colours can be computed without market
// data.
TEST_P(ColourCall, GivesTheColourOrTheError) {
  BuiltinCalls calls;
  EXPECT_EQ(calls.show(GetParam().name, GetParam().arguments), GetParam().expected);
}

// Channels are clamped to 0..255 and cut to whole numbers: 300, -5 and 12.9 become 255, 0 and 12,
// which is 255 * 65536 + 12 = 16711692. In the HSB cases hue 360 gives the same red as 0, while
// -10 is held at 0 and not wrapped to 350, and a saturation of 200 counts as 100. Half brightness
// gives 127 per channel, since 127.5 is cut: 127 * 65793 = 8355711.
INSTANTIATE_TEST_SUITE_P(
    Colours, ColourCall,
    ::testing::Values(
        ColourCase{"COLORRGB", {Value(300), Value(-5), Value(12.9)}, "Integer(16711692)"},
        ColourCase{"COLORRGB", {Value(0), Value(0), Value(255)}, "Integer(255)"},
        ColourCase{"COLORRGB",
                   {Value(1), Value(2)},
                   "error: Invalid arguments for function ColorRGB: Expected 3 arguments: (red, green, blue)"},
        ColourCase{"COLORRGB",
                   {f64s({1}), Value(0), Value(0)},
                   "error: Invalid arguments for function ColorRGB: Arguments must be numbers"},
        ColourCase{"COLORHSB", {Value(0), Value(100), Value(100)}, "Integer(16711680)"},
        ColourCase{"COLORHSB", {Value(120), Value(100), Value(100)}, "Integer(65280)"},
        ColourCase{"COLORHSB", {Value(360), Value(100), Value(100)}, "Integer(16711680)"},
        ColourCase{"COLORHSB", {Value(60), Value(100), Value(100)}, "Integer(16776960)"},
        ColourCase{"COLORHSB", {Value(-10), Value(200), Value(100)}, "Integer(16711680)"},
        ColourCase{"COLORHSB", {Value(0), Value(0), Value(50)}, "Integer(8355711)"},
        ColourCase{"COLORHSB", {Value(240), Value(100), Value(100)}, "Integer(255)"},
        ColourCase{
            "COLORHSB",
            {Value(1), Value(2), Value(3), Value(4)},
            "error: Invalid arguments for function ColorHSB: Expected 3 arguments: (hue, saturation, brightness)"},
        ColourCase{"COLORHSB",
                   {Value("x"), Value(2), Value(3)},
                   "error: Invalid arguments for function ColorHSB: Arguments must be numbers"}));

TEST(ChartFunctions, APlotOfAnExistingNameReplacesItInPlace) {
  BuiltinCalls calls(bars_with_close({1, 2, 3}));
  const Value close = calls.context().get_reserved_variable(ReservedVariable::Close);
  EXPECT_EQ(calls.show("PLOT", {close, Value("C")}), "Integer(0)");
  EXPECT_EQ(calls.show("PLOT", {close, Value("Other")}), "Integer(1)");
  // The replaced plot sits at position 0, yet the answer is 1, because two plots are listed; the
  // result is no position to look the plot up by.
  EXPECT_EQ(calls.show("PLOT", {close, Value("C"), Value(kRed)}), "Integer(1)") << "the count, less one";
  ASSERT_EQ(calls.context().chart().plots().size(), 2u);
  EXPECT_EQ(calls.context().chart().plots().at_position(0).first, "C");
  EXPECT_EQ(static_colour(plot_at(calls, 0)), "#ff0000");
}

TEST(ChartFunctions, PlotRecordsEveryFieldItIsGiven) {
  BuiltinCalls calls(bars_with_close({1, 2, 3}));
  const Value close = calls.context().get_reserved_variable(ReservedVariable::Close);
  // After the name come colour, styles, minimum, maximum, x shift, z order and width, in that
  // order.
  calls.value("PLOT",
              {close, Value("C"), Value(-1), Value(1 | 4 | 8192), Value(2), Value(9.5), Value(3), Value(4), Value(2)});
  const PlotConfig& plot = plot_at(calls, 0);
  // The colour is written as the hex of the whole 64-bit integer, not cut to 24 bits, so -1 gives
  // sixteen f digits.
  EXPECT_EQ(static_colour(plot), "#ffffffffffffffff");
  EXPECT_EQ(plot.styles, (PlotStyleSet{PlotStyle::Line, PlotStyle::Thick})) << "8192 is ignored";
  EXPECT_EQ(plot.min_value, 2.0);
  EXPECT_EQ(plot.max_value, 9.5);
  EXPECT_EQ(plot.x_shift, 3);
  EXPECT_EQ(plot.z_order, 4);
  EXPECT_EQ(plot.width, 2);
  // Kinds that do not fit leave the defaults.
  calls.value("PLOT", {close, Value("D"), Value(16777216), Value(1.5), Value("x"), Value::null(), Value(1.5),
                       Value("z"), Value(2.5)});
  const PlotConfig& other = plot_at(calls, 1);
  EXPECT_EQ(static_colour(other), "#1000000");
  EXPECT_TRUE(other.styles.empty());
  EXPECT_FALSE(other.min_value);
  EXPECT_FALSE(other.max_value);
  EXPECT_EQ(other.x_shift, 0);
  EXPECT_EQ(other.z_order, 0);
  EXPECT_EQ(other.width, 1);
  // An array in the colour position gives each bar its own colour, so there is no single fixed one
  // to show.
  calls.value("PLOT", {close, Value("E"), close});
  EXPECT_EQ(static_colour(plot_at(calls, 2)), "<dynamic>");
}

TEST(ChartFunctions, ANumberIsPlottedOnEveryBar) {
  BuiltinCalls calls(bars_with_close({1, 2, 3}));
  calls.value("PLOT", {Value(5), Value("Level")});
  // The number is spread to the length of the current bars, three here. Without bars there is no
  // length to take, hence the error below.
  EXPECT_EQ(plot_at(calls, 0).data.values().debug_string(), "Array[f64; [3]](5, 5, 5)");
  BuiltinCalls without_bars;
  EXPECT_EQ(without_bars.show("PLOT", {Value(5), Value("Level")}), "error: Runtime error: No current ticker data");
}

TEST(ChartFunctions, CandlesStackOpenHighLowAndThePlottedArray) {
  BuiltinCalls calls(bars_with_close({10, 20}));
  const Value close = calls.context().get_reserved_variable(ReservedVariable::Close);
  // Style 64 asks for candles. Open, high and low are taken from the context's bars and only the
  // fourth row is the plotted array: opens 9.5 and 19.5, highs 11 and 21, lows 9 and 19, then the
  // values 10 and 20.
  calls.value("PLOT", {close, Value("C"), Value(0), Value(64)});
  EXPECT_EQ(plot_at(calls, 0).data.values().debug_string(), "Array[f64; [4, 2]](9.5, 19.5, 11, 21, 9, 19, 10, 20)");
  EXPECT_EQ(plot_at(calls, 0).styles, PlotStyleSet{PlotStyle::Candle});
}

// The style decides whether two dimensions are accepted: no style and a line (1) are refused, an
// area (16384) and candles (64) are not.
TEST(ChartFunctions, ABatchIsPlottedOnlyAsAnAreaOrCandles) {
  BuiltinCalls calls(batch_with_close({{1, 2}, {3, 4}}));
  const Value close = calls.context().get_reserved_variable(ReservedVariable::Close);
  const std::string refused =
      "error: Invalid arguments for function Plot: Data must be a 1D array, not support batch plotting";
  EXPECT_EQ(calls.show("PLOT", {close, Value("C")}), refused);
  EXPECT_EQ(calls.show("PLOT", {close, Value("C"), Value(0), Value(1)}), refused);
  EXPECT_TRUE(calls.context().chart().plots().empty()) << "a refused plot records nothing";
  // The first accepted plot answers 0, which again shows that the two refusals left nothing
  // behind.
  EXPECT_EQ(calls.show("PLOT", {close, Value("A"), Value(0), Value(16384)}), "Integer(0)");
  EXPECT_EQ(calls.show("PLOT", {close, Value("K"), Value(0), Value(64)}), "Integer(1)");
  // The four price rows are stacked in front of the batch's own dimensions: prices x tickers x
  // bars.
  EXPECT_EQ(plot_at(calls, 1).data.values().shape().to_string(), "[4, 2, 2]");
}

TEST(ChartFunctions, PlotErrorsRecordNothing) {
  struct Case {
    const char* name;
    std::vector<Value> arguments;
    const char* expected;
  };
  const Value bars = f64s({1, 2, 3});
  // Colour has two different refusals: a fractional number is told it must be whole, and a string
  // is told which kinds are allowed. The last row has no "Invalid arguments" prefix because its
  // text comes from stacking arrays of lengths 3 and 1, after the argument checks have passed.
  const Case cases[] = {
      {"PLOT", {bars}, "Invalid arguments for function Plot: Minimum arguments: (Array, String)"},
      {"PLOT",
       {Value("x"), Value("C")},
       "Invalid arguments for function Plot: First argument must be an Array or numeric scalar"},
      {"PLOT", {bars, Value(1)}, "Invalid arguments for function Plot: Second argument must be a String (plot name)"},
      {"PLOT",
       {bars, Value("C"), Value(1.5)},
       "Invalid arguments for function Plot: color must be a whole number, got 1.5"},
      {"PLOT", {bars, Value("C"), Value("red")}, "Invalid arguments for function Plot: Color must be an Integer or Array"},
      {"PLOTOHLC",
       {bars, bars, bars, bars},
       "Invalid arguments for function PlotOHLC: Minimum arguments: (Open, High, Low, Close, String)"},
      {"PLOTOHLC",
       {bars, bars, Value(1), bars, Value("C")},
       "Invalid arguments for function PlotOHLC: First four arguments must be Arrays (OHLC data)"},
      {"PLOTOHLC",
       {bars, bars, bars, bars, Value(1)},
       "Invalid arguments for function PlotOHLC: Fifth argument must be a String (plot name)"},
      {"PLOTOHLC",
       {bars, bars, bars, bars, Value("C"), Value("red")},
       "Invalid arguments for function PlotOHLC: Color must be an Integer or Array"},
      {"PLOTOHLC", {bars, bars, bars, f64s({1}), Value("C")}, "shape mismatch in stack, lhs: [3], rhs: [1]"},
  };
  for (const Case& c : cases) {
    // Each case gets its own context, so a plot recorded by one could not be blamed on the next.
    BuiltinCalls calls(bars_with_close({1, 2, 3}));
    EXPECT_EQ(calls.show(c.name, c.arguments), std::string("error: ") + c.expected);
    EXPECT_TRUE(calls.context().chart().plots().empty()) << c.expected;
  }
}

TEST(ChartFunctions, PlotOhlcAlwaysDrawsCandles) {
  BuiltinCalls calls(bars_with_close({1, 2}));
  const Value bars = f64s({1, 2});
  // The colour, style, minimum and maximum follow the name. The style given is 1, a line, and it
  // is added to the candle style, not put in its place.
  EXPECT_EQ(calls.show("PLOTOHLC", {bars, bars, bars, bars, Value("K"), Value(kGreen), Value(1), Value(0), Value(5)}),
            "Integer(0)");
  const PlotConfig& plot = plot_at(calls, 0);
  EXPECT_EQ(plot.styles, (PlotStyleSet{PlotStyle::Candle, PlotStyle::Line}));
  EXPECT_EQ(static_colour(plot), "#00ff00");
  EXPECT_EQ(plot.max_value, 5.0);
  // Here the four rows come from the arguments themselves, unlike PLOT with the candle style,
  // which reads three of them from the bars.
  EXPECT_EQ(plot.data.values().shape().to_string(), "[4, 2]");
}

TEST(ChartFunctions, TextLabelsBelongToTheFirstPlot) {
  BuiltinCalls calls(bars_with_close({1, 2}));
  // A label is attached to an existing plot, so with an empty plot list the call must fail even
  // though its arguments are good.
  EXPECT_EQ(calls.show("PLOTTEXT", {Value("hi"), Value(1), Value(2), Value(kRed)}),
            "error: Runtime error: Plot with index 0 not found");
  calls.value("PLOT", {f64s({1, 2}), Value("A")});
  calls.value("PLOT", {f64s({1, 2}), Value("B")});
  // The two optional arguments are the background colour and the vertical offset; 255 becomes
  // #0000ff.
  EXPECT_EQ(calls.show("PLOTTEXT", {Value("hi"), Value(1), Value(2), Value(kRed), Value(255), Value(-4)}),
            "Integer(0)");
  // A background that is no number means no background and is not an error, while the text colour,
  // which is required, is checked strictly below.
  EXPECT_EQ(calls.show("PLOTTEXT", {Value("lo"), Value(0), Value(1.5), Value(0), Value("none")}), "Integer(0)");
  const auto& labels = plot_at(calls, 0).text_annotations;
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].text, "hi");
  EXPECT_EQ(labels[0].y, 2.0);
  EXPECT_EQ(labels[0].color_hex, "#ff0000");
  EXPECT_EQ(labels[0].background_hex, std::optional<std::string>("#0000ff"));
  EXPECT_EQ(labels[0].y_offset, -4);
  EXPECT_FALSE(labels[1].background_hex);
  EXPECT_EQ(labels[1].color_hex, "#000000");
  // The second plot stays without labels although it is the one added last.
  EXPECT_TRUE(plot_at(calls, 1).text_annotations.empty());
  const char* prefix = "error: Invalid arguments for function PlotText: ";
  EXPECT_EQ(calls.show("PLOTTEXT", {Value("x"), Value(1), Value(2)}),
            std::string(prefix) + "Minimum arguments: (text, x, y, color)");
  EXPECT_EQ(calls.show("PLOTTEXT", {Value(1), Value(1), Value(2), Value(0)}),
            std::string(prefix) + "First argument must be a String");
  // The x position must be a whole number, but y may have a fraction, as the 1.5 accepted above
  // shows.
  EXPECT_EQ(calls.show("PLOTTEXT", {Value("x"), Value(1.5), Value(2), Value(0)}),
            std::string(prefix) + "x must be a whole number, got 1.5");
  EXPECT_EQ(calls.show("PLOTTEXT", {Value("x"), Value("1"), Value(2), Value(0)}),
            std::string(prefix) + "Second argument must be an Integer (x-coordinate)");
  EXPECT_EQ(calls.show("PLOTTEXT", {Value("x"), Value(1), Value("y"), Value(0)}),
            std::string(prefix) + "Third argument must be a Double or Integer (y-coordinate)");
  EXPECT_EQ(calls.show("PLOTTEXT", {Value("x"), Value(1), Value(2), Value(0.5)}),
            std::string(prefix) + "color must be a whole number, got 0.5");
  EXPECT_EQ(calls.show("PLOTTEXT", {Value("x"), Value(1), Value(2), Value("red")}),
            std::string(prefix) + "Fourth argument must be an Integer (color)");
}

TEST(ChartFunctions, ShapesGoToTheChosenPlotOrAPlotOfTheirOwn) {
  BuiltinCalls calls(bars_with_close({1, 2}));
  const Value buy = f64s({1, 0});
  // Shapes without an array of y positions need a plot to hang on, so the same call fails now and
  // succeeds once a plot exists.
  EXPECT_EQ(calls.show("PLOTSHAPES", {buy, Value(kGreen)}), "error: Runtime error: Plot with index 0 not found");
  calls.value("PLOT", {f64s({1, 2}), Value("A")});
  calls.value("PLOT", {f64s({1, 2}), Value("B")});
  // With no fourth argument the shapes go to plot 0. As a number that argument picks the plot: 1
  // picks B in the next call, and -1 counts from the end and picks B again, so A ends with one
  // shape entry and B with two.
  EXPECT_EQ(calls.show("PLOTSHAPES", {buy, Value(kGreen)}), "Integer(0)");
  EXPECT_EQ(calls.show("PLOTSHAPES", {buy, Value(kGreen), Value(0), Value(1)}), "Integer(0)");
  EXPECT_EQ(calls.show("PLOTSHAPES", {buy, Value(kGreen), Value(3), Value(-1), Value(12), Value(2)}), "Integer(0)");
  ASSERT_EQ(plot_at(calls, 0).shapes.size(), 1u);
  ASSERT_EQ(plot_at(calls, 1).shapes.size(), 2u);
  const ShapeAnnotation& first = plot_at(calls, 0).shapes[0];
  // One colour is spread over the bars, so a shape entry holds an array of colours whichever way
  // it was given.
  EXPECT_EQ(first.color_hex.debug_string(), "Array[i64; [2]](65280, 65280)");
  EXPECT_EQ(first.layer, 0);
  // This call gave no offset, so -12 is the default; the third call sets 12 and an x shift of 2.
  EXPECT_EQ(first.offset, -12);
  EXPECT_EQ(first.x_shift, 0);
  const ShapeAnnotation& last = plot_at(calls, 1).shapes[1];
  EXPECT_EQ(last.layer, 3);
  EXPECT_EQ(last.offset, 12);
  EXPECT_EQ(last.x_shift, 2);
  // A plot's index counts the shape entries of the listing before it.
  EXPECT_EQ(calls.show("PLOT", {f64s({1, 2}), Value("C")}), "Integer(5)");

  // With an array as the fourth argument the shapes carry their own y positions and get a new
  // plot, named after the three plots already there.
  EXPECT_EQ(calls.show("PLOTSHAPES", {buy, f64s({1, 2}), Value(0), f64s({5, 6})}), "Integer(0)");
  EXPECT_EQ(calls.context().chart().plots().at_position(3).first, "shape_plot_3");
  EXPECT_EQ(calls.show("PLOTSHAPES", {buy, Value(kGreen), Value(0), f64s({5})}),
            "error: Type error: Shape and y_positions must have the same dimensions");
  // Still the three plots and the one made for the shapes: the refused call with one y position
  // for two bars added none.
  EXPECT_EQ(calls.context().chart().plots().size(), 4u);
  const char* prefix = "error: Invalid arguments for function PlotShapes: ";
  EXPECT_EQ(calls.show("PLOTSHAPES", {buy}), std::string(prefix) + "Minimum arguments: (shape, color)");
  EXPECT_EQ(calls.show("PLOTSHAPES", {Value(1), Value(0)}),
            std::string(prefix) + "First argument must be an Array (shape)");
  EXPECT_EQ(calls.show("PLOTSHAPES", {buy, Value("g")}),
            std::string(prefix) + "Second argument must be an Integer or Array (color)");
}

// PLOT answers with the size of the plot listing (plots, then one entry per
// shape) without building that listing, so a script that marks bars and
// plots in the same loop takes time in proportion to its calls, not to their
// square. The answer stays the listing's size, also where a shape's entry
// takes the name of a plot.
TEST(ChartFunctions, PlottingInALoopCountsTheListingWithoutBuildingIt) {
  BuiltinCalls calls(bars_with_close({1, 2}));
  const Value series = f64s({1, 2});
  const Value buy = f64s({1, 0});
  calls.value("PLOT", {series, Value("Price")});
  constexpr int kRounds = 20000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    calls.value("PLOTSHAPES", {buy, Value(kGreen)});
    // In round i the listing holds Price, Line and i + 1 shape entries, that is i + 3, and the
    // answer is one less. Line is replaced in each later round, so only the shapes make the count
    // grow.
    ASSERT_EQ(calls.show("PLOT", {series, Value("Line")}), "Integer(" + std::to_string(i + 2) + ")");
  }
  // A wide limit meant to catch growth with the square of the rounds, not to measure speed; a
  // steady clock keeps changes of the system time out of it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(calls.context().chart().get_plots().size(), kRounds + 2u);

  BuiltinCalls named(bars_with_close({1, 2}));
  named.value("PLOT", {series, Value("A")});
  named.value("PLOTSHAPES", {buy, Value(kGreen)});
  // The first shape of plot A is listed as A_shape_0, the same name as this new plot. The two
  // share one entry, so the listing has two entries, not three, and the answer is 1.
  EXPECT_EQ(named.show("PLOT", {series, Value("A_shape_0")}), "Integer(1)");
  EXPECT_EQ(named.context().chart().get_plots().size(), 2u);
}

TEST(ChartFunctions, TraceRecordsALaneWhileTracingIsOnAndPassesItsValueOn) {
  BuiltinCalls calls(bars_with_close({1, 2}));
  const Value up = u8s({1, 0});
  // Tracing off: nothing recorded, the group is not even looked at.
  EXPECT_EQ(calls.show("TRACE", {Value("Up"), Value(1), Value(7)}), "Integer(1)");
  calls.context().signals().set_trace_enabled(true);
  EXPECT_EQ(calls.show("TRACE", {up, Value("Up")}), up.debug_string());
  // Name and value may come in either order. A null group falls back to "Trace", and 255.7 is cut
  // to 255, which gives #0000ff.
  EXPECT_EQ(calls.show("TRACE", {Value("Up"), up, Value::null(), Value(255.7)}), up.debug_string());
  // The group name loses its outer spaces, and a colour that is no number leaves the lane without
  // one.
  EXPECT_EQ(calls.show("TRACE", {Value("Down"), up, Value(" Mine "), Value("not a colour")}), up.debug_string());
  const auto& lanes = calls.context().signals().trace().lanes();
  // Three calls but two lanes: the second call for "Up" updates the lane of that name instead of
  // adding another.
  ASSERT_EQ(lanes.size(), 2u);
  EXPECT_EQ(lanes.at_position(0).second.name, "Up");
  EXPECT_EQ(lanes.at_position(0).second.group, "Trace");
  EXPECT_EQ(lanes.at_position(0).second.color, std::optional<std::string>("#0000ff"));
  EXPECT_EQ(lanes.at_position(1).second.group, "Mine");
  EXPECT_FALSE(lanes.at_position(1).second.color);
  const char* prefix = "error: Invalid arguments for function Trace: ";
  EXPECT_EQ(calls.show("TRACE", {Value("Up"), up, Value(7)}),
            std::string(prefix) + "Third argument must be a String (group)");
  EXPECT_EQ(calls.show("TRACE", {up, up}),
            std::string(prefix) + "One of the first two arguments must be the lane name (String)");
  EXPECT_EQ(calls.show("TRACE", {up}), std::string(prefix) + "Minimum arguments: (String name, Array condition)");
  // These two accept whatever they are given, from three arguments to none, and return null.
  EXPECT_EQ(calls.show("_TRACE", {Value("x"), Value(1), Value(2)}), "Null");
  EXPECT_EQ(calls.show("_TRACEF", {}), "Null");
}

TEST(ChartFunctions, SectionsNameTheirParametersAndValues) {
  BuiltinCalls calls(bars_with_close({1, 2}));
  EXPECT_EQ(calls.show("_SECTION_NAME", {}), "String(\"\")");
  // Without an open section the default name is still built from its two parts, an empty section
  // name and an empty list of values in brackets.
  EXPECT_EQ(calls.show("_DEFAULT_NAME", {}), "String(\"()\")");
  EXPECT_EQ(calls.show("_PARAM_VALUES", {}), "String(\"\")");
  EXPECT_EQ(calls.show("_SECTION_BEGIN", {Value(5)}), "error: Type error: Section name must be a string");
  EXPECT_EQ(calls.show("_SECTION_BEGIN", {}),
            "error: Invalid arguments for function _SECTION_BEGIN: Expected 1 argument (section name)");
  EXPECT_EQ(calls.show("_SECTION_END", {Value(1)}),
            "error: Invalid arguments for function _SECTION_END: Expected no arguments");
  EXPECT_EQ(calls.show("_DEFAULT_NAME", {Value(1)}),
            "error: Invalid arguments for function _DEFAULT_NAME: Expected no arguments");
  calls.value("_SECTION_BEGIN", {Value("MA")});
  calls.value("PARAM", {Value("Periods"), Value(20), Value(1), Value(100), Value(1)});
  calls.value("PARAM", {Value("Width"), Value(2.5), Value(0.5), Value(5.0), Value(0.5)});
  calls.value("PARAM", {Value("Shift"), Value(2.0), Value(0.0), Value(5.0), Value(1.0)});
  EXPECT_EQ(calls.show("_SECTION_NAME", {}), "String(\"MA\")");
  // Values appear in the order the parameters were declared, joined by commas. Nothing overrides
  // them here, so they are the defaults, and 2.0 is written without a fraction as "2".
  EXPECT_EQ(calls.show("_PARAM_VALUES", {}), "String(\"20,2.5,2\")");
  EXPECT_EQ(calls.show("_DEFAULT_NAME", {}), "String(\"MA(20,2.5,2)\")");
  calls.value("_SECTION_BEGIN", {Value("Next")});  // replaces the open section
  // The new section starts with no parameters, so the three values of "MA" must not carry over.
  EXPECT_EQ(calls.show("_DEFAULT_NAME", {}), "String(\"Next()\")");
  calls.value("_SECTION_END", {});
  // A second end with no section open must be harmless.
  calls.value("_SECTION_END", {});
  EXPECT_EQ(calls.show("_SECTION_NAME", {}), "String(\"\")");
}

TEST(ChartFunctions, AScriptNamesAnIndicatorPlotAfterItsSection) {
  // Follows one name through a whole run: the parameters are recorded in the open section,
  // _DEFAULT_NAME reads them, and Plot stores the result. The plot has to come before
  // _SECTION_END, which would clear the section's name.
  const ScriptOutcome outcome = run_with_builtins(
      "_SECTION_BEGIN(\"MA\");\n"
      "p = Param(\"Periods\", 20, 1, 200, 1);\n"
      "w = Param(\"Width\", 2.5, 0.5, 5.0, 0.5);\n"
      "Plot(C, _DEFAULT_NAME(), ColorRGB(255, 0, 0), styleLine | styleThick);\n"
      "_SECTION_END();\n",
      bars_with_close({1, 2, 3}));
  // Stops the test at a failed run and prints its message, before the plot list is read.
  ASSERT_EQ(error_of(outcome), "ok");
  const PlotMap& plots = outcome.context.chart().plots();
  ASSERT_EQ(plots.size(), 1u);
  EXPECT_EQ(plots.at_position(0).first, "MA(20,2.5)");
  EXPECT_EQ(std::get<PlotColor::Static>(plots.at_position(0).second.color->value).color, "#ff0000");
  EXPECT_EQ(plots.at_position(0).second.styles, (PlotStyleSet{PlotStyle::Line, PlotStyle::Thick}));
}

}  // namespace
}  // namespace zir::testing
