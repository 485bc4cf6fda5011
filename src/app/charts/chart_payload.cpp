/*
 * Turns the plots, volume and trace lanes of an evaluated run into a JSON payload for a chart. The
 * work has two passes: the first checks each series against the bar count, writes its descriptor
 * and records a Column saying where its values come from; the second walks the bars and writes
 * each column's entry into the row. The second pass reads elements mostly without checks, relying
 * on the lengths the first one verified. A plot that is too short ends the build with an error
 * text, while an unusable lane or volume series is just left out.
 */
#include "app/charts/chart_payload.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_set>
#include <variant>
#include <vector>

#include "app/financial/chart_payload.h"
#include "common/log/log.h"
#include "zir/context/trace_recorder.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/interpreter/interpreter.h"
#include "zir/records/plot_records.h"

namespace quenlor::app {

namespace {

using codec::JsonValue;

// JSON has no NaN or infinity, so such values become null.
JsonValue payload_number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

std::string_view lane_kind_name(std::uint8_t kind) {
  switch (kind) {
    case zir::kTraceLaneOperand: return "operand";
    case zir::kTraceLaneSignal: return "signal";
    default: return "trace";
  }
}

JsonValue lane_combine(std::uint8_t join) {
  switch (join) {
    case zir::kTraceJoinAnd: return "and";
    case zir::kTraceJoinOr: return "or";
    case zir::kTraceJoinSelf: return "filter";
    default: return nullptr;
  }
}

JsonValue text_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

// Where one row entry comes from.
enum class Source : std::uint8_t { Trace, Volume, Table, PairValue, PairShape, F64, I64, Color };

// The source decides which of the other fields is read. The array is borrowed, not owned: it is
// reached through the plot map that the builder holds until the rows are written.
struct Column {
  std::string key;
  Source source;
  std::size_t index = 0;           // the trace lane or the table
  std::size_t row = 0;             // the table's row
  const zir::Array* array = nullptr;  // pair, single and colour entries
};

// One entry per bar, with an empty optional where the lane has no value.
struct TracedLane {
  std::vector<std::optional<double>> values;
};

// A number of a pair's array: integers as integers, floats as numbers or
// null.
JsonValue pair_element(const zir::Array& array, std::size_t i) {
  // Integers are not passed through a double, which would lose digits above 2^53.
  if (zir::is_integer(array.dtype())) return array.element_i64(i);
  return payload_number(array.element_f64(i));
}

// Gives nothing when the array is too short or the value does not fit an integer. The caller turns
// that into an error for the whole payload.
std::optional<std::int64_t> colour_at(const zir::Array& colours, std::size_t i) {
  if (i >= colours.element_count()) return std::nullopt;
  if (zir::is_integer(colours.dtype())) return colours.element_i64(i);
  const double value = colours.element_f64(i);
  // The limits differ on purpose: -2^63 is exact as a double and allowed, while the largest int64
  // rounds up to 2^63, which no longer fits, hence >=. Converting a value outside this range would
  // be undefined behaviour. A fraction is cut, so 255.9 becomes 255.
  if (!std::isfinite(value) || value < static_cast<double>(std::numeric_limits<std::int64_t>::min()) ||
      value >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(value);
}

std::string not_covered(const std::string& name, std::size_t n) {
  return "Plot " + name + " does not cover " + std::to_string(n) + " bars";
}

// The text of reading element `i` of an array that has fewer elements.
std::string read_error_text(const zir::Array& array, std::size_t i) {
  // The read is made for its exception, whose text becomes the error; the last line serves if the
  // read does not throw.
  try {
    (void)array.element_f64(i);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "index " + std::to_string(i) + " out of range";
}

JsonValue volume_descriptor() {
  JsonValue out = JsonValue::object();
  out["data"] = JsonValue::array({"Volume"});
  out["name"] = "Volume";
  out["colorHex"] = nullptr;
  out["color"] = nullptr;
  out["style"] = JsonValue::array({"Histogram", "OwnScale"});
  out["xShift"] = 0;
  out["zOrder"] = 0;
  out["width"] = 1;
  return out;
}

// Volume is optional: a failed read or a wrong length gives nothing, and the chart is built
// without it. The length must equal the bar count exactly, whereas plots may be longer.
std::optional<std::vector<double>> volume_series(const zir::ZirContext& run, std::size_t n) {
  try {
    const zir::Value volume = run.get_reserved_variable(zir::ReservedVariable::Volume);
    std::vector<double> series = volume.to_array().to_f64_vector();
    if (series.size() != n) return std::nullopt;
    return series;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Three kinds of return appear below: an empty outcome for no chart, an empty payload with an
// error text, and a payload without error. An error discards everything built so far.
ChartPayloadOutcome build_chart_payload_from_interp(const zir::ZirContext& run, std::string_view symbol,
                                                    zir::BarSize bar_size, std::string_view timezone) {
  const financial::ChartDateTexts dates_as =
      financial::ChartDateTexts::for_chart(bar_size.is_intraday(), std::string(timezone));
  // Held in a local for the whole call, because the columns keep pointers to arrays reached
  // through it.
  const zir::PlotMap plots = run.chart().get_plots();
  std::vector<zir::UtcDateTime> dates;
  try {
    dates = run.data().get_dates();
  } catch (const zir::InterpreterError& error) {
    log::warn("chart payload: get_dates failed", {{"symbol", symbol}, {"error", error.text()}});
    return {};
  }
  // The bar count is the yardstick for every series below, and the row loop runs up to it.
  const std::size_t n = dates.size();
  if (n == 0) return {};

  JsonValue descriptors = JsonValue::array();
  std::vector<Column> columns;
  std::vector<std::vector<double>> tables;  // the rows of OHLC and Area plots, as doubles

  std::optional<std::vector<double>> volume;
  // A plot the script itself named "Volume" takes precedence, since both would write the same row
  // key.
  if (!plots.contains("Volume")) volume = volume_series(run, n);
  if (volume) descriptors.push_back(volume_descriptor());

  // Plots are examined before the lanes, but their entries follow the lanes and the volume in a
  // row, so their columns are collected apart and appended later.
  std::vector<Column> plot_columns;
  for (const auto& [name, plot] : plots) {
    const zir::Array& values = plot.data.values();
    const auto* shaped = std::get_if<zir::PlotData::WithShape>(&plot.data.value);
    JsonValue keys = JsonValue::array();
    const bool ohlc = name == "OHLC" || name == "Heikin Ashi";
    // The OHLC names win over the Area style, so an "OHLC" plot with that style still gives four
    // entries. An Area plot whose data is not two-dimensional goes on to the branches below.
    const bool band = !ohlc && plot.styles.contains(zir::PlotStyle::Area) && values.rank() == 2;
    if (ohlc || band) {
      const std::size_t wanted = ohlc ? 4 : 2;
      // The rank is tested first so that both dimensions exist when read. Extra rows or bars are
      // accepted and ignored.
      if (values.rank() != 2 || values.dim(0) < wanted || values.dim(1) < n) return {{}, not_covered(name, n)};
      const std::size_t width = values.dim(1);
      const std::vector<double> all = values.to_f64_vector();
      static constexpr const char* kOhlc[] = {"Open", "High", "Low", "Close"};
      for (std::size_t r = 0; r < wanted; ++r) {
        std::string key = ohlc ? kOhlc[r] : name + (r == 0 ? "_top" : "_bot");
        keys.push_back(key);
        // tables.size() is read before the table is added, so it is the index of the one appended
        // next.
        plot_columns.push_back(Column{std::move(key), Source::Table, tables.size(), 0, nullptr});
        // The flat vector holds the rows one after another, so row r starts at r * width, not r *
        // n. With width 5 and 3 bars, row 1 takes elements 5, 6 and 7.
        tables.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(r * width),
                            all.begin() + static_cast<std::ptrdiff_t>(r * width + n));
      }
    } else if (shaped != nullptr) {
      // Both arrays are checked because the row pass reads each of them at every bar.
      if (shaped->values.element_count() < n || shaped->shape_type.element_count() < n) {
        return {{}, not_covered(name, n)};
      }
      keys.push_back(name + "_value");
      keys.push_back(name + "_shape");
      plot_columns.push_back(Column{name + "_value", Source::PairValue, 0, 0, &shaped->values});
      plot_columns.push_back(Column{name + "_shape", Source::PairShape, 0, 0, &shaped->shape_type});
    } else {
      keys.push_back(name);
      const zir::DType dtype = values.dtype();
      // The key is already in the descriptor at this point. For another element type no column is
      // added, so the rows carry no entry for it.
      if (dtype == zir::DType::F64 || dtype == zir::DType::I64) {
        // The element count is also the first missing index: 8 values for 10 bars report the read
        // of element 8.
        if (values.element_count() < n) return {{}, read_error_text(values, values.element_count())};
        plot_columns.push_back(Column{name, dtype == zir::DType::F64 ? Source::F64 : Source::I64, 0, 0, &values});
      }
    }

    JsonValue colour_hex = nullptr;
    JsonValue colour = nullptr;
    // A fixed colour is stated once in the descriptor; a per-bar colour becomes a column of its
    // own. Its length is not checked here: colour_at finds a missing element when the row is
    // written.
    if (plot.color) {
      if (const auto* fixed = std::get_if<zir::PlotColor::Static>(&plot.color->value)) {
        colour_hex = fixed->color;
      } else {
        const zir::Array& colours = std::get<zir::PlotColor::Dynamic>(plot.color->value).colors;
        colour = name + "_color";
        plot_columns.push_back(Column{name + "_color", Source::Color, 0, 0, &colours});
      }
    }
    JsonValue styles = JsonValue::array();
    for (const zir::PlotStyle style : zir::kAllPlotStyles) {
      if (plot.styles.contains(style)) styles.push_back(std::string(zir::plot_style_name(style)));
    }
    JsonValue descriptor = JsonValue::object();
    descriptor["data"] = std::move(keys);
    descriptor["name"] = name;
    descriptor["colorHex"] = std::move(colour_hex);
    descriptor["color"] = std::move(colour);
    descriptor["style"] = std::move(styles);
    descriptor["xShift"] = plot.x_shift;
    descriptor["zOrder"] = plot.z_order;
    descriptor["width"] = plot.width;
    descriptors.push_back(std::move(descriptor));
  }

  JsonValue traces = JsonValue::array();
  std::vector<TracedLane> lanes;
  for (const zir::TraceLane& lane : run.trace_lanes()) {
    auto values = zir::trace_lane_values(lane.value, n);
    if (!values) {
      log::debug("trace lane length does not match chart bars; dropped", {{"lane", lane.name}, {"group", lane.group}});
      continue;
    }
    // The count of accepted lanes serves as both the key's number and the column's index, so it
    // must be read before the lane is appended. If the second of three lanes is dropped, the
    // others become "~t0" and "~t1", at indexes 0 and 1.
    std::string key = "~t" + std::to_string(lanes.size());
    JsonValue descriptor = JsonValue::object();
    descriptor["key"] = key;
    descriptor["name"] = lane.name;
    descriptor["group"] = lane.group;
    descriptor["kind"] = std::string(lane_kind_name(lane.kind));
    descriptor["signal"] = text_or_null(lane.signal);
    descriptor["combine"] = lane_combine(lane.join);
    descriptor["color"] = text_or_null(lane.color);
    traces.push_back(std::move(descriptor));
    columns.push_back(Column{std::move(key), Source::Trace, lanes.size(), 0, nullptr});
    lanes.push_back(TracedLane{std::move(*values)});
  }
  if (volume) columns.push_back(Column{"Volume", Source::Volume, 0, 0, nullptr});
  for (Column& column : plot_columns) columns.push_back(std::move(column));

  // Every row has the same keys in the same order. When no two entries
  // share a key (a plot named like another's entry, "Date" or a lane's
  // key), each entry is appended without looking its key up; otherwise a
  // later entry replaces the earlier one in its place, as JSON objects do.
  bool unique_keys = true;
  {
    // The set holds views into the columns' keys, so the columns must not change while it lives.
    // Duplicates do arise: "OHLC" and "Heikin Ashi" plots in one run both write "Open" to "Close".
    std::unordered_set<std::string_view> seen{"Date"};
    for (const Column& column : columns) unique_keys = unique_keys && seen.insert(column.key).second;
  }
  using Members = JsonValue::object_t::Container;
  JsonValue rows = JsonValue::array();
  rows.get_ref<JsonValue::array_t&>().reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    JsonValue row = JsonValue::object();
    auto& members = row.get_ref<JsonValue::object_t&>();
    // The extra place is for "Date", which is not among the columns.
    members.reserve(columns.size() + 1);
    const auto put = [&](const std::string& key, JsonValue value) {
      if (unique_keys) {
        // The cast reaches the underlying container, whose emplace_back does no search. Looking
        // keys up would compare each new entry with those before it, for every bar.
        static_cast<Members&>(members).emplace_back(key, std::move(value));
      } else {
        row[key] = std::move(value);
      }
    };
    static const std::string kDate = "Date";
    put(kDate, dates_as.text(dates[i]));
    for (const Column& column : columns) {
      switch (column.source) {
        case Source::Trace: {
          // Null has two causes here: the lane has no value at this bar, or its value is not
          // finite.
          const std::optional<double>& value = lanes[column.index].values[i];
          put(column.key, value ? payload_number(*value) : JsonValue(nullptr));
          break;
        }
        case Source::Volume:
          // Leaving the entry out does not disturb the append path, since a missing key cannot
          // create a duplicate.
          if (std::isfinite((*volume)[i])) put(column.key, (*volume)[i]);
          break;
        case Source::Table: put(column.key, payload_number(tables[column.index][i])); break;
        case Source::PairValue:
        case Source::PairShape: put(column.key, pair_element(*column.array, i)); break;
        // The typed view fits because this source is given only to F64 arrays, and their length
        // was checked against the bar count.
        case Source::F64: put(column.key, payload_number(column.array->values<double>()[i])); break;
        case Source::I64: put(column.key, column.array->values<std::int64_t>()[i]); break;
        case Source::Color: {
          const std::optional<std::int64_t> value = colour_at(*column.array, i);
          // One unreadable colour abandons the payload, including the rows already written.
          if (!value) return {{}, std::string("Failed to get color value")};
          put(column.key, financial::color_hex(*value));
          break;
        }
      }
    }
    rows.push_back(std::move(row));
  }

  JsonValue config = JsonValue::object();
  config["plots"] = std::move(descriptors);
  // The key is absent, not an empty list, when no lane was accepted.
  if (!traces.empty()) config["traces"] = std::move(traces);
  JsonValue payload = JsonValue::object();
  payload["symbol"] = std::string(symbol);
  payload["data"] = std::move(rows);
  payload["config"] = std::move(config);
  payload["timezone"] = std::string(timezone);
  return {std::move(payload), std::nullopt};
}

// Passes on the interpreter's context, so both overloads give the same result for the same run.
ChartPayloadOutcome build_chart_payload_from_interp(const zir::ZirInterpreter& run, std::string_view symbol,
                                                    zir::BarSize bar_size, std::string_view timezone) {
  return build_chart_payload_from_interp(run.context(), symbol, bar_size, timezone);
}

}  // namespace quenlor::app
