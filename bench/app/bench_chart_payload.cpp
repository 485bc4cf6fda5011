// The chart payload of an evaluated run: 100,000 daily bars with eight
// plots (a candle table, a band, a shape plot, five lines, two of them with
// per-bar colours), two trace lanes and the volume, beside a hand loop
// that fills the same row objects with nlohmann from the same arrays.

#include <benchmark/benchmark.h>

#include <date/date.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "app/charts/chart_payload.h"
#include "app/financial/chart_payload.h"
#include "zir/context/zir_context.h"
#include "zir/interpreter/interpreter.h"
#include "zir/market/in_memory_providers.h"
#include "zir/runs/analysis_run.h"

namespace {

using quenlor::codec::JsonValue;

constexpr std::size_t kBars = 100'000;

// A short script is run over real bars so that the context holds dates and volume, and then the
// plots and trace lanes are put into that context by hand. The lanes are also kept here, because
// the hand loop reads them directly.
struct Fixture {
  std::unique_ptr<zir::ZirInterpreter> run;
  std::vector<double> lane0, lane1;

  Fixture() {
    std::vector<zir::Bar> bars;
    // The tables are flat, one whole column after another: column r of bar i sits at r * kBars +
    // i. The close of bar 5 is ohlc[300,005], and its lower band is band[100,005].
    std::vector<double> ohlc(4 * kBars), band(2 * kBars), y(kBars), close(kBars);
    std::vector<std::int64_t> shapes(kBars), colours(kBars);
    for (std::size_t i = 0; i < kBars; ++i) {
      // A slow wave of 10 either side of 100 plus a small step of at most 0.78, so values stay
      // finite and between 90 and 110.78.
      const double c = 100.0 + std::sin(static_cast<double>(i) * 0.01) * 10.0 + static_cast<double>(i % 7) * 0.13;
      close[i] = c;
      bars.push_back(zir::Bar{c - 0.2, c + 0.5, c - 0.6, c, static_cast<std::int64_t>(1000 + i % 100),
                              zir::make_utc(1980, 1, 1) + std::chrono::days(i)});
      ohlc[i] = c - 0.2;
      ohlc[kBars + i] = c + 0.5;
      ohlc[2 * kBars + i] = c - 0.6;
      ohlc[3 * kBars + i] = c;
      band[i] = c + 2;
      band[kBars + i] = c - 2;
      y[i] = c + 1;
      shapes[i] = static_cast<std::int64_t>(i % 3);
      // Odd bars get 0x00FF00 and even bars 0xFF0000, so the colour changes at every bar.
      colours[i] = i % 2 ? 0x00FF00 : 0xFF0000;
      lane0.push_back(c > 100 ? 1.0 : 0.0);
      lane1.push_back(c - 100);
    }
    std::unordered_map<zir::Ticker, zir::SharedTickerData> held;
    held.emplace(zir::Ticker::symbol("ACME"),
                 zir::bars_to_ticker_data(bars, zir::BarSize::Kind::Daily, zir::AdjustType::None));
    quenlor::app::financial::ensure_function_library();
    run = std::make_unique<zir::ZirInterpreter>(
        zir::ZirContext(std::make_shared<zir::MultiTickerInMemoryProvider>(std::move(held))));
    run->context().signals().set_trace_enabled(true);
    zir::AnalysisSettings settings;
    // The script only assigns a variable; the plots to be measured are inserted below.
    settings.source = "x = C;";
    settings.ticker = zir::Ticker::symbol("ACME");
    settings.start = zir::make_utc(1980, 1, 1);
    // 100,000 daily bars from 1980 reach into the year 2253, so the end has to lie beyond that for
    // the whole series to be in range.
    settings.end = zir::make_utc(2300, 1, 1);
    // The result is truthy on failure. Stopping here keeps the benchmark from timing a payload of
    // a run that did not happen.
    if (auto failed = zir::run_analysis(*run, settings)) std::abort();

    // A reference, so the inserts reach the chart of the context that the payload is later built
    // from.
    zir::PlotMap& plots = run->context().chart().plots();
    auto single = [](std::vector<double> v) {
      zir::PlotConfig p;
      p.data = zir::PlotData{zir::PlotData::Single{zir::Array::from_vector(std::move(v))}};
      p.styles = {zir::PlotStyle::Line};
      return p;
    };
    zir::PlotConfig candles;
    // The shape tells that the flat vector holds four columns of kBars values; it must agree with
    // the layout filled above.
    candles.data = zir::PlotData{zir::PlotData::Single{zir::Array::from_vector(std::move(ohlc), zir::Shape{4, kBars})}};
    candles.styles = {zir::PlotStyle::Candle};
    plots.insert_or_assign("OHLC", candles);
    zir::PlotConfig bands;
    bands.data = zir::PlotData{zir::PlotData::Single{zir::Array::from_vector(std::move(band), zir::Shape{2, kBars})}};
    bands.styles = {zir::PlotStyle::Area};
    plots.insert_or_assign("Band", bands);
    zir::PlotConfig shape;
    // Values and shape codes are parallel arrays with one entry per bar, held in a different
    // alternative of the plot data than the single-array plots.
    shape.data = zir::PlotData{zir::PlotData::WithShape{zir::Array::from_vector(std::move(y)),
                                                        zir::Array::from_vector(std::move(shapes))}};
    plots.insert_or_assign("Signals", shape);
    for (int k = 0; k < 5; ++k) {
      // Each line needs its own copy of the closes because it is shifted by k: Line3 is the close
      // plus 3.
      std::vector<double> line(close);
      for (double& v : line) v += k;
      zir::PlotConfig p = single(std::move(line));
      // Line0 and Line1 take a colour array, copied because it is used twice; Line2 to Line4 have
      // one fixed colour. Both colour cases are thus in the payload.
      if (k < 2) {
        p.color = zir::PlotColor{zir::PlotColor::Dynamic{zir::Array::from_vector(std::vector<std::int64_t>(colours))}};
      } else {
        p.color = zir::PlotColor{zir::PlotColor::Static{"#123456"}};
      }
      plots.insert_or_assign("Line" + std::to_string(k), p);
    }
    zir::TraceRecorder& trace = run->context().signals().trace();
    // The lanes are copied into the trace, since the members must keep their values for the hand
    // loop.
    trace.record("above", std::string("Trace"), std::nullopt, zir::Value(zir::Array::from_vector(std::vector(lane0))));
    trace.record("gap", std::string("Trace"), std::nullopt, zir::Value(zir::Array::from_vector(std::vector(lane1))));
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_ChartPayload(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto outcome = quenlor::app::build_chart_payload_from_interp(*f.run, "ACME", zir::BarSize::Kind::Daily, "UTC");
    // Checked on every iteration, so a payload that is missing or has lost rows ends the program
    // and is not reported as a fast time.
    if (!outcome.payload || (*outcome.payload)["data"].size() != kBars) std::abort();
    benchmark::DoNotOptimize(outcome.payload);
  }
}

// JSON has no NaN or infinity, so such values become null.
JsonValue number(double v) { return std::isfinite(v) ? JsonValue(v) : JsonValue(nullptr); }

// The same rows filled by hand: the arrays read in place, each row's keys
// written in order.
void BM_HandLoop(benchmark::State& state) {
  const Fixture& f = fixture();
  const zir::ZirContext& context = f.run->context();
  for (auto _ : state) {
    // Fetched inside the timed loop, so the hand loop pays for getting at plots, dates and volume
    // too. This local must also outlive the spans taken from it below.
    const zir::PlotMap plots = context.chart().get_plots();
    const std::vector<zir::UtcDateTime> dates = context.data().get_dates();
    const std::vector<double> volume =
        context.get_reserved_variable(zir::ReservedVariable::Volume).to_array().to_f64_vector();
    // The lookups here are not checked for a missing plot; they rely on the names the Fixture
    // inserts.
    const auto ohlc = plots.find("OHLC")->data.values().values<double>();
    const auto band = plots.find("Band")->data.values().values<double>();
    const auto& shaped = std::get<zir::PlotData::WithShape>(plots.find("Signals")->data.value);
    struct Line {
      std::string name, colour_key;
      std::span<const double> values;
      std::span<const std::int64_t> colours;
    };
    std::vector<Line> lines;
    for (int k = 0; k < 5; ++k) {
      const std::string name = "Line" + std::to_string(k);
      const zir::PlotConfig& plot = *plots.find(name);
      Line line{name, name + "_color", plot.data.values().values<double>(), {}};
      // Index 1 is the per-bar alternative, as the std::get below shows. For a fixed colour the
      // span stays empty, and the row loop then writes no colour key.
      if (plot.color && plot.color->value.index() == 1) {
        line.colours = std::get<zir::PlotColor::Dynamic>(plot.color->value).colors.values<std::int64_t>();
      }
      lines.push_back(std::move(line));
    }
    JsonValue rows = JsonValue::array();
    // Reserving through the underlying array avoids moving the rows as it grows.
    rows.get_ref<JsonValue::array_t&>().reserve(kBars);
    for (std::size_t i = 0; i < kBars; ++i) {
      JsonValue row = JsonValue::object();
      const date::year_month_day ymd{std::chrono::floor<std::chrono::days>(dates[i])};
      char text[16];
      // Zero padding keeps the date at eight digits: bar 0 gives "19800101" and bar 31 "19800201".
      std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                    static_cast<unsigned>(ymd.day()));
      row["Date"] = text;
      row["~t0"] = f.lane0[i];
      row["~t1"] = f.lane1[i];
      // A volume that is not finite leaves its key out, whereas the plot values below are written
      // as null.
      if (std::isfinite(volume[i])) row["Volume"] = volume[i];
      row["Open"] = number(ohlc[i]);
      row["High"] = number(ohlc[kBars + i]);
      row["Low"] = number(ohlc[2 * kBars + i]);
      row["Close"] = number(ohlc[3 * kBars + i]);
      row["Band_top"] = number(band[i]);
      row["Band_bot"] = number(band[kBars + i]);
      row["Signals_value"] = number(shaped.values.values<double>()[i]);
      row["Signals_shape"] = shaped.shape_type.values<std::int64_t>()[i];
      for (const Line& line : lines) {
        row[line.name] = number(line.values[i]);
        if (!line.colours.empty()) {
          char hex[16];
          // The width of six keeps leading zeros: 0x00FF00 becomes "#00FF00", not "#FF00".
          std::snprintf(hex, sizeof hex, "#%06llX", static_cast<unsigned long long>(line.colours[i]));
          row[line.colour_key] = hex;
        }
      }
      rows.push_back(std::move(row));
    }
    benchmark::DoNotOptimize(rows);
  }
}

BENCHMARK(BM_ChartPayload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandLoop)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, which runs the benchmarks registered in the whole linked program, not just those
// above.
BENCHMARK_MAIN();
