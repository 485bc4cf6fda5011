// The chart sections of zir_analyze built from dates and plots.
#include "zir/toolserver/tools/chart_payload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "toolserver_test_support.h"
#include "zir/toolserver/tool_error.h"

namespace {

using namespace zir;
using namespace zir::toolserver;
using toolserver_testing::parse;

// The last day carries a time and half a second, given as 500,000,000 nanoseconds, so the test can
// see that fractions are printed as .500 and left out when zero.
std::vector<UtcDateTime> three_days() {
  return {make_utc(2024, 3, 1), make_utc(2024, 3, 4), make_utc(2024, 3, 5, 14, 30, 0, 500'000'000)};
}

PlotConfig line(std::vector<double> values) {
  PlotConfig plot;
  plot.data = PlotData{PlotData::Single{Array::from_vector(std::move(values))}};
  return plot;
}

// Values fill the matrix row by row, so with three columns the first three numbers form the first
// row.
PlotConfig matrix(std::vector<double> values, std::size_t rows, std::size_t columns) {
  PlotConfig plot;
  plot.data = PlotData{PlotData::Single{Array::from_vector(std::move(values), Shape{rows, columns})}};
  return plot;
}

TEST(ChartPayload, LinesColoursAndRows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  PlotMap plots;
  PlotConfig close = line({1.0, 2.5, nan});
  close.color = PlotColor{PlotColor::Static{"#FF0000"}};
  // Listed out of order on purpose: the configuration prints Dashed, Line, Thick whatever order
  // the styles were given in.
  close.styles = {PlotStyle::Thick, PlotStyle::Dashed, PlotStyle::Line};
  close.min_value = 0.0;
  plots.insert_or_assign("Close", close);
  PlotConfig rsi = line({40, 60, 55});
  // Each colour is an integer whose low 24 bits hold red, green and blue. So 255 is pure blue, -1
  // has all the bits set and gives white, and 16711680 is 0xFF0000, pure red.
  rsi.color = PlotColor{PlotColor::Dynamic{Array::from_list<std::int64_t>({255, -1, 16711680})}};
  plots.insert_or_assign("RSI", rsi);

  const ChartPayload payload = build_chart_payload(three_days(), plots);
  EXPECT_EQ(payload.dates, parse(R"(["2024-03-01T00:00:00+00:00","2024-03-04T00:00:00+00:00","2024-03-05T14:30:00.500+00:00"])"));
  // JSON has no NaN, so the missing third value is written as null and the series keeps its length
  // of three.
  EXPECT_EQ(quenlor::jsonrpc::to_line(payload.plots), R"({"Close":[1.0,2.5,null],"RSI":[40.0,60.0,55.0]})");
  EXPECT_EQ(quenlor::jsonrpc::to_line(payload.data[0]),
            R"({"Date":"2024-03-01T00:00:00+00:00","Close":1.0,"RSI":40.0,"RSI_color":"#0000FF"})");
  EXPECT_EQ(payload.data[1]["RSI_color"], "#FFFFFF");
  EXPECT_EQ(payload.data[2]["RSI_color"], "#FF0000");
  EXPECT_EQ(quenlor::jsonrpc::to_line(payload.config["plots"][0]),
            R"({"data":["Close"],"name":"Close","colorHex":"#FF0000","color":null,"styles":["Dashed","Line","Thick"],"minValue":0.0,"maxValue":null,"xShift":0,"zOrder":0,"width":1})");
  // A colour that varies by row is given as the name of a row column, with colorHex left null. A
  // fixed colour does the opposite.
  EXPECT_EQ(payload.config["plots"][1]["color"], "RSI_color");
  EXPECT_EQ(payload.config["plots"][1]["colorHex"], nullptr);
}

TEST(ChartPayload, MatrixBandAndShapePlots) {
  PlotMap plots;
  // Each of the four rows is one price series and each of the three columns one day. The second
  // day therefore reads down its column as 2, 5, 8 and 11 for open, high, low and close.
  plots.insert_or_assign("OHLC", matrix({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 4, 3));
  PlotConfig band = matrix({1, 2, 3, 4, 5, 6}, 2, 3);
  band.styles = {PlotStyle::Area};
  plots.insert_or_assign("Band", band);
  PlotConfig shape;
  // The second array gives the shape for each day. Its NaN turns into a null shape while the value
  // of 2 beside it is kept.
  shape.data = PlotData{PlotData::WithShape{Array::from_list<double>({1, 2, 3}),
                                            Array::from_list<double>({1, std::nan(""), 2})}};
  plots.insert_or_assign("Buy_shape_0", shape);
  // Three rows of four: not a candle matrix, so one matrix column.
  PlotConfig wide = matrix({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 3, 4);
  // The candle style does not override the layout. Each day takes a whole row instead, so the
  // second day gets 5 to 8 as one list.
  wide.styles = {PlotStyle::Candle};
  plots.insert_or_assign("Wide", wide);

  const ChartPayload payload = build_chart_payload(three_days(), plots);
  EXPECT_EQ(quenlor::jsonrpc::to_line(payload.data[1]),
            R"({"Date":"2024-03-04T00:00:00+00:00","Open":2.0,"High":5.0,"Low":8.0,"Close":11.0,"Band_top":2.0,"Band_bot":5.0,"Buy_shape_0_value":2.0,"Buy_shape_0_shape":null,"Wide":[5.0,6.0,7.0,8.0]})");
  EXPECT_EQ(payload.plots["OHLC"].size(), 4u);
  EXPECT_EQ(payload.config["plots"][0]["data"], parse(R"(["Open","High","Low","Close"])"));
  EXPECT_EQ(payload.config["plots"][2]["data"], parse(R"(["Buy_shape_0_value","Buy_shape_0_shape"])"));
}

TEST(ChartPayload, ConversionFailuresEndTheWholePayload) {
  const auto failure = [](PlotConfig plot, const std::string& name) {
    PlotMap plots;
    plots.insert_or_assign(name, std::move(plot));
    try {
      build_chart_payload(three_days(), plots);
      return std::string("built");
    } catch (const ToolError& error) {
      return std::string(error.what());
    }
  };
  // The name OHLC demands a matrix, so a plain line of values under that name is refused.
  EXPECT_EQ(failure(line({1, 2, 3}), "OHLC"), "Failed to extract matrix plot data");
  PlotConfig cube;
  cube.data = PlotData{PlotData::Single{Array::zeros(Shape{2, 3, 4}, DType::F64)}};
  EXPECT_EQ(failure(cube, "Cube"), "Unsupported plot series rank: [2, 3, 4]");
  // One colour for three days cannot fill the column. The same plot builds without complaint
  // further down, where there are no dates to colour.
  PlotConfig short_colours = line({1, 2, 3});
  short_colours.color = PlotColor{PlotColor::Dynamic{Array::from_list<std::int64_t>({255})}};
  EXPECT_NE(failure(short_colours, "C"), "built");
  // No dates: no rows, and colour columns are empty.
  PlotMap plots;
  plots.insert_or_assign("C", short_colours);
  const ChartPayload empty = build_chart_payload({}, plots);
  EXPECT_TRUE(empty.data.empty());
  // The configuration still names the colour column even though no row contains it.
  EXPECT_EQ(empty.config["plots"][0]["color"], "C_color");
  EXPECT_EQ(chart_color_hex(16711680), "#FF0000");
}

}  // namespace
