// The chart payload of an evaluated run: a script is run over bars held in
// memory (or the bundled sample files), then plots and trace lanes are
// placed in its context where a case needs a shape no script makes.
#include "app/charts/chart_payload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "../../support/captured_log.h"
#include "app/financial/chart_payload.h"
#include "common/codec/record.h"
#include "zir/context/zir_context.h"
#include "zir/history/csv_data_provider.h"
#include "zir/interpreter/interpreter.h"
#include "zir/market/in_memory_providers.h"
#include "zir/runs/analysis_run.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;

// Builds chart payloads from interpreter runs and compares their rows, plot descriptors, trace
// lanes and dates with exact JSON. Bars go into a provider, analysed runs a script over them and
// keeps the interpreter, and payload_of or error_of turns that run into a result. Many tests add
// plots or trace lanes to the run's context between those two steps, since the payload is built
// from whatever the context holds at that moment. An outcome may carry a payload, an error or
// neither, and the last test covers the third case.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bar i closes at 10 + i and has a volume of 100 * (i + 1), so three bars close at 10, 11 and 12
// with volumes 100, 200 and 300. The expected rows rely on these numbers. Dates start on 2
// January, and the day is simply 2 + i, so n must not exceed 30 if the bars are to stay within the
// month.
std::vector<zir::Bar> daily_bars(std::size_t n) {
  std::vector<zir::Bar> bars;
  for (std::size_t i = 0; i < n; ++i) {
    const double close = 10.0 + static_cast<double>(i);
    bars.push_back(zir::Bar{close - 0.5, close + 1, close - 1, close, static_cast<std::int64_t>(100 * (i + 1)),
                            zir::make_utc(2024, 1, static_cast<unsigned>(2 + i))});
  }
  return bars;
}

// The series is held under ACME, the same symbol that analysed selects; the two must agree for a
// run to find its bars.
std::shared_ptr<zir::DataProvider> provider_of(zir::SharedTickerData series) {
  std::unordered_map<zir::Ticker, zir::SharedTickerData> held;
  held.emplace(zir::Ticker::symbol("ACME"), std::move(series));
  return std::make_shared<zir::MultiTickerInMemoryProvider>(std::move(held));
}

std::shared_ptr<zir::DataProvider> memory_provider(std::size_t n) {
  return provider_of(zir::bars_to_ticker_data(daily_bars(n), zir::BarSize::Kind::Daily, zir::AdjustType::None));
}

// The script run over ACME, traced, with its context kept.
std::unique_ptr<zir::ZirInterpreter> analysed(std::shared_ptr<zir::DataProvider> provider, const std::string& script,
                                              zir::BarSize bar_size = zir::BarSize::Kind::Daily,
                                              zir::UtcDateTime start = zir::make_utc(2024, 1, 1),
                                              zir::UtcDateTime end = zir::make_utc(2024, 12, 31)) {
  // Comes before the run because scripts may call library functions such as Plot.
  financial::ensure_function_library();
  auto run = std::make_unique<zir::ZirInterpreter>(zir::ZirContext(std::move(provider)));
  // Tracing has to be on before run_analysis, since lanes are recorded while the script runs; the
  // signal operand test reads those lanes.
  run->context().signals().set_trace_enabled(true);
  zir::AnalysisSettings settings;
  settings.source = script;
  settings.ticker = zir::Ticker::symbol("ACME");
  settings.bar_size = bar_size;
  settings.start = start;
  settings.end = end;
  // A failed run marks the test as failed but does not stop it: the interpreter is still returned,
  // and the caller goes on with what its context holds.
  if (auto failed = zir::run_analysis(*run, settings)) ADD_FAILURE() << failed->text();
  return run;
}

// Only the data is set. Style, colour, shift, order and width keep their defaults unless the
// caller changes them.
zir::PlotConfig plot_of(zir::Array values) {
  zir::PlotConfig plot;
  plot.data = zir::PlotData{zir::PlotData::Single{std::move(values)}};
  return plot;
}

JsonValue payload_of(const zir::ZirInterpreter& run, zir::BarSize bar_size = zir::BarSize::Kind::Daily,
                     std::string_view zone = "UTC") {
  ChartPayloadOutcome outcome = build_chart_payload_from_interp(run, "ACME", bar_size, zone);
  // The message dereferences the error only when the check fails, which is just when there is one
  // to read.
  EXPECT_FALSE(outcome.error) << *outcome.error;
  if (!outcome.payload) {
    ADD_FAILURE() << "no payload";
    // Becomes a JSON null, so the function can return after recording the failure; the ASSERT
    // macros cannot be used in a function that returns a value.
    return nullptr;
  }
  return std::move(*outcome.payload);
}

std::string error_of(const zir::ZirInterpreter& run) {
  const ChartPayloadOutcome outcome = build_chart_payload_from_interp(run, "ACME", zir::BarSize::Kind::Daily, "UTC");
  EXPECT_FALSE(outcome.payload);
  // The substitute text makes a call that unexpectedly succeeds show up as a readable mismatch.
  return outcome.error.value_or("no error");
}

// Keys come out in the order in which the object holds them, so comparing the list also checks the
// order of the payload's fields.
std::vector<std::string> keys_of(const JsonValue& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// The script only assigns a variable, so the single plot here is the one that the payload adds for
// itself. Its volumes are written as floating numbers, 100.0 rather than 100.
TEST(ChartPayloadVolume, AScriptWithoutPlotsChartsTheVolumeAlone) {
  const auto run = analysed(memory_provider(3), "x = C;");
  const JsonValue payload = payload_of(*run);
  EXPECT_EQ(keys_of(payload), (std::vector<std::string>{"symbol", "data", "config", "timezone"}));
  EXPECT_EQ(codec::to_json_text(payload["config"]),
            R"({"plots":[{"data":["Volume"],"name":"Volume","colorHex":null,"color":null,)"
            R"("style":["Histogram","OwnScale"],"xShift":0,"zOrder":0,"width":1}]})")
      << "no trace lane: no \"traces\" key";
  ASSERT_EQ(payload["data"].size(), 3u);
  EXPECT_EQ(codec::to_json_text(payload["data"][0]), R"({"Date":"20240102","Volume":100.0})");
  EXPECT_EQ(payload["timezone"], "UTC");
}

// The script's plot takes over the name, so no automatic volume is added beside it. The second bar
// has volume 200, and V * 2 makes its row 400.
TEST(ChartPayloadVolume, APlotNamedVolumeIsTheOnlyVolume) {
  const auto run = analysed(memory_provider(3), "Plot(V * 2, \"Volume\", colorBlue);");
  const JsonValue payload = payload_of(*run);
  ASSERT_EQ(payload["config"]["plots"].size(), 1u);
  EXPECT_EQ(payload["config"]["plots"][0]["data"], JsonValue::array({"Volume"}));
  EXPECT_NE(payload["config"]["plots"][0]["style"], JsonValue::array({"Histogram", "OwnScale"}));
  EXPECT_EQ(payload["data"][1]["Volume"], 400.0) << "the plot's own series";
}

// A missing volume leaves its key out of the row, whereas a NaN in a plot's series is written as
// null, as the MA case further down shows.
TEST(ChartPayloadVolume, ANaNVolumeLeavesThatRowAlone) {
  using zir::Array;
  const std::vector<zir::UtcDateTime> dates{zir::make_utc(2024, 1, 2), zir::make_utc(2024, 1, 3),
                                            zir::make_utc(2024, 1, 4)};
  const auto prices = Array::from_list<double>({1, 2, 3});
  // Built from arrays because the bars made by daily_bars carry an integer volume, which cannot
  // hold NaN.
  const auto series = zir::TickerData::from_tensors(prices, prices, prices, prices,
                                                    Array::from_list<double>({100, kNaN, 300}),
                                                    zir::utc_dates_to_tensor(dates), zir::BarSize::Kind::Daily,
                                                    zir::AdjustType::None);
  const auto run = analysed(provider_of(series), "x = C;");
  const JsonValue payload = payload_of(*run);
  EXPECT_EQ(payload["data"][0]["Volume"], 100.0);
  EXPECT_FALSE(payload["data"][1].contains("Volume"));
  EXPECT_EQ(payload["data"][2]["Volume"], 300.0);
}

// The plots go straight into the context after a trivial run. Their order of insertion is the
// order of the descriptors and of the row entries, so moving one block changes the indexes checked
// below.
TEST(ChartPayloadPlots, DescriptorsAndRowEntriesOfEachKind) {
  const auto run = analysed(memory_provider(2), "x = C;");
  zir::PlotMap& plots = run->context().chart().plots();
  zir::PlotConfig line = plot_of(zir::Array::from_list<double>({1.5, kNaN}));
  // Given with Dashed first, but expected in the descriptor as Line, then Dashed.
  line.styles = {zir::PlotStyle::Dashed, zir::PlotStyle::Line};
  line.color = zir::PlotColor{zir::PlotColor::Static{"#ff0000"}};
  line.x_shift = -2;
  line.z_order = 3;
  line.width = 2;
  plots.insert_or_assign("MA", line);
  zir::PlotConfig lower = plot_of(zir::Array::from_list<double>({7, 8}));
  plots.insert_or_assign("ohlc", lower);
  // Four rows for open, high, low and close, with one column per bar. Stored row by row, 1 to 8
  // gives the first bar 1, 3, 5 and 7.
  plots.insert_or_assign("OHLC", plot_of(zir::Array::from_vector<double>({1, 2, 3, 4, 5, 6, 7, 8}, zir::Shape{4, 2})));
  // The first row is the upper edge and the second the lower one, so the first bar gets 9 and 1.
  // Together with the Area style this yields the "_top" and "_bot" entries.
  zir::PlotConfig band = plot_of(zir::Array::from_vector<double>({9, 8, 1, 2}, zir::Shape{2, 2}));
  band.styles = {zir::PlotStyle::Area};
  plots.insert_or_assign("Band", band);
  zir::PlotConfig marks;
  // Values and shape codes are separate arrays of one length. A NaN value becomes null, yet the
  // row still carries its shape code.
  marks.data = zir::PlotData{zir::PlotData::WithShape{zir::Array::from_list<double>({4.5, kNaN}),
                                                      zir::Array::from_list<std::int64_t>({1, 2})}};
  plots.insert_or_assign("Marks", marks);
  // An integer array is written without a fraction, 5 and not 5.0.
  zir::PlotConfig coloured = plot_of(zir::Array::from_list<std::int64_t>({5, 6}));
  // Colours per bar are numbers read as RGB and padded to six digits, so 0xAB becomes "#0000AB".
  // They go into the rows under "Signal_color"; the descriptor names that key in "color" and
  // leaves "colorHex" null.
  coloured.color = zir::PlotColor{zir::PlotColor::Dynamic{zir::Array::from_list<double>({0x00FF00, 0xAB})}};
  plots.insert_or_assign("Signal", coloured);
  plots.insert_or_assign("Floats", plot_of(zir::Array::from_list<float>({1.0f, 2.0f})));

  const JsonValue payload = payload_of(*run);
  const JsonValue& descriptors = payload["config"]["plots"];
  ASSERT_EQ(descriptors.size(), 8u) << "the volume plot first, then one per plot";
  EXPECT_EQ(codec::to_json_text(descriptors[1]),
            R"({"data":["MA"],"name":"MA","colorHex":"#ff0000","color":null,"style":["Line","Dashed"],)"
            R"("xShift":-2,"zOrder":3,"width":2})");
  EXPECT_EQ(descriptors[2]["data"], JsonValue::array({"ohlc"})) << "only \"OHLC\" exactly is a price table";
  EXPECT_EQ(descriptors[3]["data"], JsonValue::array({"Open", "High", "Low", "Close"}));
  EXPECT_EQ(descriptors[4]["data"], JsonValue::array({"Band_top", "Band_bot"}));
  EXPECT_EQ(descriptors[5]["data"], JsonValue::array({"Marks_value", "Marks_shape"}));
  EXPECT_EQ(descriptors[6]["colorHex"], nullptr);
  EXPECT_EQ(descriptors[6]["color"], "Signal_color");
  EXPECT_EQ(descriptors[7]["data"], JsonValue::array({"Floats"})) << "listed, though its values are not written";
  EXPECT_EQ(codec::to_json_text(payload["data"][0]),
            R"({"Date":"20240102","Volume":100.0,"MA":1.5,"ohlc":7.0,"Open":1.0,"High":3.0,"Low":5.0,"Close":7.0,)"
            R"("Band_top":9.0,"Band_bot":1.0,"Marks_value":4.5,"Marks_shape":1,"Signal":5,"Signal_color":"#00FF00"})");
  EXPECT_EQ(codec::to_json_text(payload["data"][1]),
            R"({"Date":"20240103","Volume":200.0,"MA":null,"ohlc":8.0,"Open":2.0,"High":4.0,"Low":6.0,"Close":8.0,)"
            R"("Band_top":8.0,"Band_bot":2.0,"Marks_value":null,"Marks_shape":2,"Signal":6,"Signal_color":"#0000AB"})");
}

TEST(ChartPayloadPlots, AnEntryNamedLikeAnEarlierOneTakesItsPlace) {
  // "Close" is the candle table's entry and a plot of its own; "~t0" a
  // lane's key and a plot's name: the later value, in the earlier place.
  const auto run = analysed(memory_provider(1), "x = C;");
  zir::PlotMap& plots = run->context().chart().plots();
  // With one bar the table is four rows by one column, so its own close is 4 until the next plot
  // replaces it with 9.
  plots.insert_or_assign("OHLC", plot_of(zir::Array::from_vector<double>({1, 2, 3, 4}, zir::Shape{4, 1})));
  plots.insert_or_assign("Close", plot_of(zir::Array::from_list<double>({9})));
  plots.insert_or_assign("~t0", plot_of(zir::Array::from_list<double>({8})));
  // This single lane gets the key "~t0" and is written ahead of the volume. The plot of that name
  // then changes 5 to 8 but keeps the early position.
  run->context().signals().trace().record("lane", std::nullopt, std::nullopt, zir::Value(5.0));
  EXPECT_EQ(codec::to_json_text(payload_of(*run)["data"][0]),
            R"({"Date":"20240102","~t0":8.0,"Volume":100.0,"Open":1.0,"High":2.0,"Low":3.0,"Close":9.0})");
}

// Each failure concerns the plot's own data, and one bad plot costs the whole payload: error_of
// also checks that none is returned.
TEST(ChartPayloadPlots, DataThatDoesNotCoverTheBarsFailsTheCall) {
  struct Case {
    const char* name;
    zir::PlotConfig plot;
    std::string error;
  };
  zir::PlotConfig short_band = plot_of(zir::Array::from_vector<double>({1, 2}, zir::Shape{1, 2}));
  short_band.styles = {zir::PlotStyle::Area};
  // The length is right here, three colours for three bars; the NaN in the middle is what cannot
  // be turned into a colour.
  zir::PlotConfig grey = plot_of(zir::Array::from_list<double>({1, 2, 3}));
  grey.color = zir::PlotColor{zir::PlotColor::Dynamic{zir::Array::from_list<double>({0x808080, kNaN, 0})}};
  // The values cover the bars but the shape codes do not, which shows that both arrays are
  // checked.
  zir::PlotConfig short_marks;
  short_marks.data = zir::PlotData{zir::PlotData::WithShape{zir::Array::from_list<double>({1, 2, 3}),
                                                            zir::Array::from_list<std::int64_t>({1})}};
  std::vector<Case> cases;
  // Three columns would fit the bars, but a price table needs four rows. The next case is the
  // reverse: four rows, but only two columns.
  cases.push_back({"OHLC", plot_of(zir::Array::from_vector<double>({1, 2, 3, 4, 5, 6, 7, 8, 9}, zir::Shape{3, 3})),
                   "Plot OHLC does not cover 3 bars"});
  cases.push_back({"Heikin Ashi", plot_of(zir::Array::from_vector<double>({1, 2, 3, 4, 5, 6, 7, 8}, zir::Shape{4, 2})),
                   "Plot Heikin Ashi does not cover 3 bars"});
  cases.push_back({"Cloud", short_band, "Plot Cloud does not cover 3 bars"});
  cases.push_back({"Marks", short_marks, "Plot Marks does not cover 3 bars"});
  cases.push_back({"Grey", grey, "Failed to get color value"});
  for (Case& c : cases) {
    // A fresh run for each case, because plots stay in the context and a bad one left from an
    // earlier case could decide the error.
    const auto run = analysed(memory_provider(3), "x = C;");
    run->context().chart().plots().insert_or_assign(c.name, c.plot);
    EXPECT_EQ(error_of(*run), c.error) << c.name;
  }
  // A series of numbers shorter than the bars: the array's read error.
  const auto run = analysed(memory_provider(3), "x = C;");
  // Two values against three bars: the read for the third bar asks for index 2. Only part of the
  // message is compared, so text around it may change.
  run->context().chart().plots().insert_or_assign("Short", plot_of(zir::Array::from_list<double>({1, 2})));
  const std::string error = error_of(*run);
  EXPECT_NE(error.find("index 2 out of range for 2 elements"), std::string::npos) << error;
}

TEST(ChartPayloadDates, DailyDatesAndIntradayZones) {
  const auto daily = analysed(memory_provider(1), "x = C;");
  // Daily dates ignore the zone. Midnight UTC on 2 January is still the evening of 1 January in
  // New York, so a conversion would give 20240101.
  EXPECT_EQ(payload_of(*daily, zir::BarSize::Kind::Daily, "America/New_York")["data"][0]["Date"], "20240102");

  // The bundled five-minute bars: New York moved its clocks on 10 March.
  auto csv = std::make_shared<zir::CsvDataProvider>(std::filesystem::path(QUENLOR_SOURCE_DIR) / "data" / "market");
  // The range spans the clock change. The open at 09:30 is 14:30 UTC on 8 March and 13:30 UTC on
  // 11 March, so one fixed offset could not give 09:30 on both days.
  const auto intraday = analysed(csv, "x = C;", zir::BarSize::Kind::Minute5, zir::make_utc(2024, 3, 8),
                                 zir::make_utc(2024, 3, 12));
  // The return type is spelled out because the lambda returns a string in one place and a literal
  // in another, which deduction would reject.
  const auto first_of = [](const JsonValue& rows, std::string_view day) -> std::string {
    for (const JsonValue& row : rows) {
      const auto& date = row["Date"].get_ref<const std::string&>();
      if (date.starts_with(day)) return date;
    }
    return "none";
  };
  const JsonValue ny = payload_of(*intraday, zir::BarSize::Kind::Minute5, "America/New_York");
  EXPECT_EQ(first_of(ny["data"], "20240308"), "20240308 09:30:00 America/New_York");
  EXPECT_EQ(first_of(ny["data"], "20240311"), "20240311 09:30:00 America/New_York");
  // A zone that cannot be found does not fail the call: the clock time stays in UTC, while the
  // name is still written as given in the rows and in "timezone".
  const JsonValue unknown = payload_of(*intraday, zir::BarSize::Kind::Minute5, "Mars/Olympus");
  EXPECT_EQ(first_of(unknown["data"], "20240311"), "20240311 13:30:00 Mars/Olympus") << "converted in UTC";
  EXPECT_EQ(unknown["timezone"], "Mars/Olympus");
}

TEST(ChartPayloadTraces, LanesOfTheWrongLengthAreDroppedAndTakeNoKey) {
  const auto run = analysed(memory_provider(3), "x = C;");
  zir::TraceRecorder& trace = run->context().signals().trace();
  // Two values for three bars. The lane is dropped before keys are handed out, so the next one
  // becomes "~t0" and the numbering has no gap.
  trace.record("short", std::string("G"), std::nullopt, zir::Value(zir::Array::from_list<double>({1, 2})));
  trace.record("ok", std::string("G"), std::string("#112233"),
               zir::Value(zir::Array::from_list<double>({1, kNaN, 3})));
  // A single value stands for the whole lane and is spread over the bars, with true written as
  // 1.0.
  trace.record("flag", std::string("G"), std::nullopt, zir::Value(true));
  // The capture must exist before the payload is built, because a dropped lane is reported in the
  // log and not in the outcome.
  CapturedLog log(log::Level::debug);
  const JsonValue payload = payload_of(*run);
  EXPECT_TRUE(log.has("trace lane length does not match chart bars; dropped lane=short group=G"));
  EXPECT_EQ(codec::to_json_text(payload["config"]["traces"]),
            R"([{"key":"~t0","name":"ok","group":"G","kind":"trace","signal":null,"combine":null,"color":"#112233"},)"
            R"({"key":"~t1","name":"flag","group":"G","kind":"trace","signal":null,"combine":null,"color":null}])");
  EXPECT_EQ(codec::to_json_text(payload["data"][1]), R"({"Date":"20240103","~t0":null,"~t1":1.0,"Volume":200.0})");
}

TEST(ChartPayloadTraces, SignalOperandsCarryTheirSignalAndCombine) {
  const auto run = analysed(memory_provider(3), "Buy = C > 10 AND V > 0; Sell = C < 5 OR C > 11; Short = Cover = 0;");
  const JsonValue traces = payload_of(*run)["config"]["traces"];
  // Buy gives two operand lanes and then its signal lane, indexes 0 to 2; Sell follows in the same
  // way from index 3. The lower bound leaves room for lanes from Short and Cover and stops the
  // test before a missing index is read.
  ASSERT_GE(traces.size(), 6u) << traces.dump();
  EXPECT_EQ(codec::to_json_text(traces[0]),
            R"({"key":"~t0","name":"Close > 10","group":"Buy","kind":"operand","signal":"Buy","combine":"and","color":null})");
  // The signal's own lane has no combine, since AND and OR describe how its operands are joined.
  EXPECT_EQ(traces[2]["kind"], "signal");
  EXPECT_EQ(traces[2]["combine"], nullptr);
  EXPECT_EQ(traces[3]["signal"], "Sell");
  EXPECT_EQ(traces[3]["combine"], "or");
}

TEST(ChartPayloadOutcomes, NoCurrentTickerOrNoBarsGiveNoPayload) {
  CapturedLog log(log::Level::warn);
  // This interpreter never ran a script, so no ticker is selected and the dates cannot be read.
  // The cause appears only as a warning in the log, and the caller gets neither payload nor error.
  zir::ZirInterpreter fresh{zir::ZirContext(memory_provider(1))};
  const ChartPayloadOutcome none = build_chart_payload_from_interp(fresh, "ACME", zir::BarSize::Kind::Daily, "UTC");
  EXPECT_FALSE(none.payload);
  EXPECT_FALSE(none.error);
  EXPECT_TRUE(log.has("chart payload: get_dates failed symbol=ACME error=\"Runtime error: No current ticker selected\""))
      << (log.lines.empty() ? "" : log.lines[0]);

  // The script uses no price series, so the run itself completes over zero bars and the test
  // reaches the payload step. An empty chart is likewise not an error.
  const auto empty = analysed(provider_of(zir::bars_to_ticker_data({}, zir::BarSize::Kind::Daily, zir::AdjustType::None)),
                              "x = 1;");
  const ChartPayloadOutcome outcome =
      build_chart_payload_from_interp(*empty, "ACME", zir::BarSize::Kind::Daily, "UTC");
  EXPECT_FALSE(outcome.payload);
  EXPECT_FALSE(outcome.error);
}

}  // namespace
}  // namespace quenlor::app
