// The chart payload of 12 plots (OHLC, bands, shapes, per-bar colours and
// plain lines) over 20,000 intraday bars, serialised, beside a hand loop
// that writes the same rows and series with nlohmann.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

#include <date/date.h>
#include <date/tz.h>

#include "app/financial/chart_payload.h"
#include "common/codec/record.h"

namespace {

using quenlor::codec::JsonValue;
using namespace quenlor::app::financial;

constexpr std::size_t kBars = 20'000;
// Bars follow every 300 seconds, so the last one falls on 12 March 2024 UTC. The series therefore
// crosses the start of daylight saving time in US/Eastern on 10 March.
constexpr std::int64_t kFirst = 1'704'205'800;  // 2024-01-02 14:30 UTC

// Plots, dates and arrays are made without running a script, since the payload function takes the
// plots and dates directly. Every array has kBars entries per column, and the dates must have as
// many, because both sides pair them by index.
struct Fixture {
  zir::PlotMap plots;
  std::vector<zir::UtcDateTime> dates;
  std::vector<double> close;

  Fixture() {
    std::vector<double> ohlc(4 * kBars), band(2 * kBars), y(kBars);
    std::vector<std::int64_t> shapes(kBars), colours(kBars);
    close.resize(kBars);
    for (std::size_t i = 0; i < kBars; ++i) {
      const double c = 100.0 + std::sin(static_cast<double>(i) * 0.01) * 10.0 + static_cast<double>(i % 7) * 0.13;
      close[i] = c;
      ohlc[i] = c - 0.2;
      // Columns lie one after another in the flat vector: open, high, low, close. The high of bar
      // 5 is ohlc[20,005].
      ohlc[kBars + i] = c + 0.5;
      ohlc[2 * kBars + i] = c - 0.6;
      ohlc[3 * kBars + i] = c;
      band[i] = c + 2;
      band[kBars + i] = c - 2;
      y[i] = c + 1;
      shapes[i] = static_cast<std::int64_t>(i % 3);
      colours[i] = i % 2 ? 0x00FF00 : 0xFF0000;
      dates.push_back(*zir::utc_from_unix_seconds(kFirst + static_cast<std::int64_t>(i) * 300));
    }
    auto single = [](std::vector<double> v) {
      zir::PlotConfig p;
      p.data = zir::PlotData{zir::PlotData::Single{zir::Array::from_vector(std::move(v))}};
      p.styles = {zir::PlotStyle::Line};
      return p;
    };
    zir::PlotConfig candles;
    candles.data = zir::PlotData{zir::PlotData::Single{zir::Array::from_vector(std::move(ohlc), zir::Shape{4, kBars})}};
    candles.styles = {zir::PlotStyle::Candle};
    // The candles carry a colour per bar as well, which gives their rows an "OHLC_color" key in
    // the hand loop.
    candles.color = zir::PlotColor{zir::PlotColor::Dynamic{zir::Array::from_vector(std::vector<std::int64_t>(colours))}};
    plots.insert_or_assign("OHLC", candles);
    for (int b = 0; b < 2; ++b) {
      zir::PlotConfig bands;
      // The vector is copied because both passes need it; Band0 and Band1 hold equal values under
      // different names.
      bands.data = zir::PlotData{zir::PlotData::Single{zir::Array::from_vector(std::vector<double>(band), zir::Shape{2, kBars})}};
      bands.styles = {zir::PlotStyle::Area};
      plots.insert_or_assign("Band" + std::to_string(b), bands);
    }
    zir::PlotConfig shape;
    shape.data = zir::PlotData{zir::PlotData::WithShape{zir::Array::from_vector(std::vector<double>(y)),
                                                        zir::Array::from_vector(std::vector<std::int64_t>(shapes))}};
    plots.insert_or_assign("Signals", shape);
    for (int k = 0; k < 8; ++k) {
      std::vector<double> line(close);
      for (double& v : line) v += k;
      zir::PlotConfig p = single(std::move(line));
      if (k % 2 == 0) p.color = zir::PlotColor{zir::PlotColor::Dynamic{zir::Array::from_vector(std::vector<std::int64_t>(colours))}};
      else p.color = zir::PlotColor{zir::PlotColor::Static{"#123456"}};
      plots.insert_or_assign("Line" + std::to_string(k), p);
    }
  }
};

// Built once, on first use, and const, so both benchmarks read the same plots and neither can
// change them for the other.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_ChartPayload(benchmark::State& state) {
  const Fixture& f = fixture();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The timing covers the whole path: building the payload, turning it into an object and
    // writing the text. The zone is passed by name on each iteration, while the hand loop looks it
    // up before its timing starts.
    const std::string text = quenlor::codec::to_json_text(
        payload_object(chart_payload(f.plots, f.dates, ChartDateTexts::in_zone("US/Eastern"))));
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  // The size of one payload, not a total over the iterations. It lets the output of the two sides
  // be compared as well as their times.
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The same rows and series written by hand: the arrays read directly, the
// dates converted with the zone looked up once.
void BM_HandLoop(benchmark::State& state) {
  const Fixture& f = fixture();
  // The pointer belongs to the time zone database, so there is nothing to free; an unknown name
  // throws.
  const date::time_zone* zone = date::locate_zone("US/Eastern");
  std::size_t bytes = 0;
  for (auto _ : state) {
    JsonValue rows = JsonValue::array();
    JsonValue series = JsonValue::array();
    struct Col {
      std::string name;
      const zir::PlotConfig* plot;
    };
    // One series entry per plot, in the map's own order; its data member is an array holding just
    // the plot's name.
    for (const auto& [name, plot] : f.plots) {
      JsonValue s = JsonValue::object();
      s["data"] = JsonValue::array({name});
      s["name"] = name;
      series.push_back(std::move(s));
    }
    for (std::size_t i = 0; i < kBars; ++i) {
      JsonValue row = JsonValue::object();
      // Converted bar by bar, because the offset is not constant over the series: it goes from
      // UTC-5 to UTC-4 on 10 March.
      const auto local = zone->to_local(std::chrono::floor<std::chrono::seconds>(f.dates[i]));
      // Flooring the local time, not the UTC time, gives the local calendar day, and the remainder
      // is the time of day. The first bar, 14:30 UTC, becomes "20240102 09:30:00 US/Eastern".
      const auto day = std::chrono::floor<std::chrono::days>(local);
      const date::year_month_day ymd{day};
      const date::hh_mm_ss<std::chrono::seconds> clock{local - day};
      char text[48];
      std::snprintf(text, sizeof text, "%04d%02u%02u %02d:%02d:%02d US/Eastern", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                    static_cast<int>(clock.seconds().count()));
      row["Date"] = text;
      for (const auto& [name, plot] : f.plots) {
        const zir::Array& values = plot.data.values();
        // The name has to be tested before the rank: the candle table has rank 2 as well and would
        // otherwise be written as a band.
        if (name == "OHLC") {
          const auto v = values.values<double>();
          row["Open"] = v[i];
          row["High"] = v[kBars + i];
          row["Low"] = v[2 * kBars + i];
          row["Close"] = v[3 * kBars + i];
        } else if (values.rank() == 2) {
          const auto v = values.values<double>();
          row[name + "_top"] = v[i];
          row[name + "_bot"] = v[kBars + i];
        } else if (plot.data.value.index() == 1) {
          // Index 1 is the plot data with shapes; its values and shape codes are read at the same
          // bar index.
          row[name + "_value"] = values.values<double>()[i];
          row[name + "_shape"] = std::get<zir::PlotData::WithShape>(plot.data.value).shape_type.values<std::int64_t>()[i];
        } else {
          const double v = values.values<double>()[i];
          // Null stands in for a value that JSON cannot express.
          row[name] = std::isfinite(v) ? JsonValue(v) : JsonValue(nullptr);
        }
        // Only a per-bar colour is written into the rows; a plot with a fixed colour adds no key
        // here.
        if (plot.color && plot.color->value.index() == 1) {
          char hex[16];
          // Six digits with leading zeros, so 0x00FF00 gives "#00FF00".
          std::snprintf(hex, sizeof hex, "#%06llX",
                        static_cast<unsigned long long>(
                            std::get<zir::PlotColor::Dynamic>(plot.color->value).colors.values<std::int64_t>()[i]));
          row[name + "_color"] = hex;
        }
      }
      rows.push_back(std::move(row));
    }
    JsonValue out = JsonValue::object();
    out["data"] = std::move(rows);
    out["config"] = {{"plots", std::move(series)}};
    // Serialising is part of the timed work, as it is in the benchmark above.
    const std::string text = out.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_ChartPayload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandLoop)->Unit(benchmark::kMillisecond);

}  // namespace
