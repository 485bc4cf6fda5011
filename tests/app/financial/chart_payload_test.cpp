// The rules both chart commands share: overlays, the chart script, the
// bar-size text and the payload.
#include "app/financial/chart_payload.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/shell/app_error.h"
#include "zir/scripts/scripts.h"

namespace {

using namespace quenlor::app::financial;
using quenlor::codec::JsonValue;

// Checks the steps that turn chart input into a script and plotted results into a payload, with no
// data source involved. Bar-size text is parsed to a size or an error string. Indicator JSON
// becomes a list of instances, which is merged with a base chart and an optional custom script
// into one text. Finished plots and their dates become rows and series descriptions. The script
// library is built on first use and shared by the overlay tests, which compare against its own
// merge instead of fixed script text.
const zir::Scripts& library() {
  static const zir::Scripts scripts;
  return scripts;
}

// The unit is matched with its leading space, in lower case and up to the very end of the text. So
// " min" has a unit but an empty number and gives the minute error, while "min" matches no unit at
// all. Counts run from 0 to 255 and may carry a plus sign; 256 is refused rather than wrapped
// round.
TEST(ChartBarSizes, TheGrammar) {
  struct Case {
    const char* text;
    const char* expected;  // the size's diagnostic form, or the error
  } cases[] = {
      {"255 mins", "Minutes(255)"}, {"5 min", "Minutes(5)"}, {"+5 mins", "Minutes(5)"}, {"0 min", "Minutes(0)"},
      {"2 hours", "Hours(2)"}, {"1 hour", "Hours(1)"}, {"1 day", "Daily"}, {"1 week", "Weekly"},
      {"1 month", "Monthly"}, {"256 mins", "Invalid minute format"}, {"-5 mins", "Invalid minute format"},
      {"x hours", "Invalid hour format"}, {" min", "Invalid minute format"}, {"1 months", "Unsupported bar size"},
      {"1 Day", "Unsupported bar size"}, {"1 min ", "Unsupported bar size"}, {"1D", "Unsupported bar size"},
      {"min", "Unsupported bar size"}, {"", "Unsupported bar size"},
  };
  for (const auto& c : cases) {
    const auto got = parse_chart_bar_size(c.text);
    // The parser returns either an error string or a size, so one expected column can serve both
    // outcomes.
    const std::string text = std::holds_alternative<std::string>(got)
                                 ? std::get<std::string>(got)
                                 : std::get<ChartBarSize>(got).size.diagnostic();
    EXPECT_EQ(text, c.expected) << '"' << c.text << '"';
  }
  EXPECT_TRUE(std::get<ChartBarSize>(parse_chart_bar_size("2 hours")).intraday);
  EXPECT_FALSE(std::get<ChartBarSize>(parse_chart_bar_size("1 week")).intraday);
}

TEST(ChartOverlays, InstancesAndTheScript) {
  const JsonValue indicators = JsonValue::parse(R"({
    "main": [{"id": "RSI2", "instanceKey": "a", "params": {"Periods": 9}},
             {"id": "Nope1", "instanceKey": "b", "params": {}}],
    "note": "text contributes nothing"})");
  const auto instances = indicator_instances(indicators);
  ASSERT_TRUE(instances);
  ASSERT_EQ(instances->size(), 2u) << "an unknown indicator stays an instance";
  // "RSI2" selects the RSI script, so the digit at the end of the id is not part of the
  // indicator's name. "Nope1" adds no section and raises no error.
  const ChartScript script = assemble_chart_script(library(), "Candles", *instances, std::nullopt);
  EXPECT_EQ(script.sections.size(), 2u) << "the base chart and RSI";
  // The text equals a plain merge, so the Periods value of 9 is not written into the script.
  EXPECT_EQ(script.text, library().merge({"charts/Candles", library().get_indicator_name_map().at("RSI")}).text);

  // A value that is not an object gives an empty result, which the caller must test for, whereas a
  // bad element inside a group throws.
  EXPECT_FALSE(indicator_instances(JsonValue::array()));
  EXPECT_FALSE(indicator_instances(nullptr));
  try {
    // This element has an id but neither instanceKey nor params.
    indicator_instances(JsonValue::parse(R"({"main": [{"id": "RSI"}]})"));
    FAIL() << "a bad element must fail";
  } catch (const quenlor::app::AppError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Invalid indicator instance: ", 0), 0u) << e.what();
  }
}

TEST(ChartOverlays, BaseChartAndCustomScript) {
  const std::vector<zir::IndicatorInstance> none;
  const auto line = assemble_chart_script(library(), "Line", none, std::nullopt);
  EXPECT_EQ(line.text, library().merge({"charts/Line"}).text);
  const auto lower = assemble_chart_script(library(), "line", none, std::nullopt);
  EXPECT_EQ(lower.text, library().merge({"charts/Candles"}).text) << "only \"Line\" exactly selects the line chart";
  // The custom script is added after the base chart, separated by a blank line, and does not
  // replace it.
  const auto custom = assemble_chart_script(library(), "Line", none, std::string("Plot(C, \"c\", colorRed);"));
  EXPECT_EQ(custom.text, line.text + "\n\nPlot(C, \"c\", colorRed);");
}

// Wraps the values as a plain single plot and leaves colour, styles and shift at their defaults,
// so a test sets only what it checks.
zir::PlotConfig plot_of(zir::Array values) {
  zir::PlotConfig plot;
  plot.data = zir::PlotData{zir::PlotData::Single{std::move(values)}};
  return plot;
}

// Two bars carry one plot of each kind, so the first row shows every column naming rule at once
// and the second shows the values JSON cannot hold.
TEST(ChartPayload, RowsAndSeries) {
  const std::vector<zir::UtcDateTime> dates{zir::make_utc(2024, 3, 1, 14, 30), zir::make_utc(2024, 3, 4, 14, 30)};
  zir::PlotMap plots;
  zir::PlotConfig p = plot_of(zir::Array::from_list<double>({50.0, NAN}));
  // One colour per bar becomes a P_color column: 255 is 0x0000FF and gives "#0000FF", 16711680 is
  // 0xFF0000 and gives "#FF0000".
  p.color = zir::PlotColor{zir::PlotColor::Dynamic{zir::Array::from_list<std::int64_t>({255, 16711680})}};
  p.styles = {zir::PlotStyle::Line, zir::PlotStyle::Dashed};
  p.x_shift = -2;
  plots.insert_or_assign("P", p);
  // The array is stored row by row: Open is {1, 2}, High {3, 4}, Low {5, 6} and Close {7,
  // INFINITY}. The first bar therefore reads 1, 3, 5, 7 down the first column.
  zir::PlotConfig ohlc = plot_of(zir::Array::from_vector<double>({1, 2, 3, 4, 5, 6, 7, INFINITY}, zir::Shape{4, 2}));
  ohlc.color = zir::PlotColor{zir::PlotColor::Static{"#00ff00"}};
  plots.insert_or_assign("OHLC", ohlc);
  // The first row is the top edge {9, 8} and the second the bottom {1, 2}, so bar 0 gets 9 and 1.
  zir::PlotConfig band = plot_of(zir::Array::from_vector<double>({9, 8, 1, 2}, zir::Shape{2, 2}));
  band.styles = {zir::PlotStyle::Area};
  plots.insert_or_assign("B", band);
  zir::PlotConfig shape;
  shape.data = zir::PlotData{zir::PlotData::WithShape{zir::Array::from_list<double>({1.5, 2.5}),
                                                      zir::Array::from_list<std::int64_t>({1, 2})}};
  plots.insert_or_assign("S", shape);
  plots.insert_or_assign("N", plot_of(zir::Array::from_list<std::int64_t>({7, 8})));

  const JsonValue payload = payload_object(chart_payload(plots, dates, ChartDateTexts::daily()));
  // Comparing the dumped text also fixes the column order and the number form: doubles keep their
  // ".0" and the integers of N do not.
  EXPECT_EQ(payload["data"][0].dump(),
            R"({"Date":"20240301","P":50.0,"P_color":"#0000FF","Open":1.0,"High":3.0,"Low":5.0,"Close":7.0,"B_top":9.0,"B_bot":1.0,"S_value":1.5,"S_shape":1,"N":7})");
  // JSON has no NaN or infinity, so both are written as null and the row keeps its column.
  EXPECT_EQ(payload["data"][1]["P"], nullptr);
  EXPECT_EQ(payload["data"][1]["P_color"], "#FF0000");
  EXPECT_EQ(payload["data"][1]["Close"], nullptr);
  const JsonValue& series = payload["config"]["plots"];
  ASSERT_EQ(series.size(), 5u);
  // Series follow the order in which plots were inserted. A colour per bar names its column in
  // "color" and leaves "colorHex" null; a static colour fills "colorHex".
  EXPECT_EQ(series[0].dump(),
            R"({"data":["P"],"name":"P","colorHex":null,"color":"P_color","styles":["Line","Dashed"],"xShift":-2,"zOrder":0,"width":1})");
  EXPECT_EQ(series[1]["data"].dump(), R"(["Open","High","Low","Close"])");
  EXPECT_EQ(series[1]["colorHex"], "#00ff00");
  EXPECT_EQ(series[2]["data"].dump(), R"(["B_top","B_bot"])");
  EXPECT_EQ(series[3]["data"].dump(), R"(["S_value","S_shape"])");
}

TEST(ChartPayload, WhatCannotBeWritten) {
  const std::vector<zir::UtcDateTime> dates{zir::make_utc(2024, 3, 1)};
  auto failure = [&](zir::PlotMap plots) -> std::string {
    try {
      chart_payload(plots, dates, ChartDateTexts::daily());
    } catch (const quenlor::app::AppError& e) {
      return e.what();
    }
    return "no error";
  };
  zir::PlotMap bytes;
  // There is one value for the one date, so only the element type can be at fault.
  bytes.insert_or_assign("U", plot_of(zir::Array::from_list<std::uint8_t>({1})));
  EXPECT_EQ(failure(bytes), "Unsupported data type: u8");
  zir::PlotMap short_plot;
  short_plot.insert_or_assign("X", plot_of(zir::Array::from_list<double>({})));
  EXPECT_EQ(failure(short_plot), "Plot X has fewer values than bars") << "never read beyond an array";
}

TEST(ChartPayload, DateTexts) {
  const auto at = zir::make_utc(2024, 3, 1, 14, 30);
  EXPECT_EQ(ChartDateTexts::daily().text(at), "20240301");
  // US/Eastern is five hours behind UTC on this date, so 14:30 becomes 09:30.
  EXPECT_EQ(ChartDateTexts::in_zone("US/Eastern").text(at), "20240301 09:30:00 US/Eastern");
  EXPECT_EQ(ChartDateTexts::in_zone("Mars/Olympus").text(at), "20240301 14:30:00 Mars/Olympus")
      << "an unknown zone converts as UTC, written as given";
  // Here the zone name is only a label: the clock stays at 14:30 UTC.
  EXPECT_EQ(ChartDateTexts::utc_clock_named("US/Eastern").text(at), "20240301 14:30:00 US/Eastern");
  // 65280 is 0xFF00 and is padded to six digits. A value that needs seven keeps them all.
  EXPECT_EQ(color_hex(65280), "#00FF00");
  EXPECT_EQ(color_hex(0x1234567), "#1234567");
}

}  // namespace
