/*
 * Turns bar dates and plots into the JSON sections of a chart. Each plot is cast to doubles once;
 * the result goes out whole under the plot's name and is also split into named columns, with a
 * metadata entry that lists those names. Only when all plots are done are the columns turned into
 * one row per bar, so the row step needs no knowledge of plot kinds. A plot that cannot be
 * converted ends the whole build with a ToolError.
 */
#include "zir/toolserver/tools/chart_payload.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "zir/toolserver/tool_error.h"
#include "zir/value/array_utils.h"

namespace zir::toolserver {
namespace chart_payload_detail {

// JSON has no spelling for NaN or infinity, so both become null.
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// The range is not checked: from + count must not exceed values.size().
Json number_array(const std::vector<double>& values, std::size_t from, std::size_t count) {
  Json out = Json::array();
  for (std::size_t i = from; i < from + count; ++i) out.push_back(number(values[i]));
  return out;
}

// A plot's series: one vector (rank 1) or one per row (rank 2).
struct Series {
  std::vector<std::vector<double>> rows;
  // Tells a [1, N] matrix from a plain vector, since both hold a single entry in rows; the matrix
  // keeps its outer array in the output.
  bool matrix = false;
};

// A rank 1 result always has exactly one entry in rows, while a matrix without rows has none, so
// front() may be used only when matrix is false.
Series extract_series(const Array& data) {
  std::vector<double> values;
  try {
    values = data.cast(DType::F64).to_f64_vector();
  } catch (const std::exception& error) {
    throw ToolError("Failed to convert plot series to f64", error.what());
  }
  Series series;
  if (data.rank() == 2) {
    series.matrix = true;
    const std::size_t rows = data.dim(0);
    const std::size_t columns = data.dim(1);
    for (std::size_t r = 0; r < rows; ++r) {
      // The flat values are cut row by row: for a [4, 3] array, row 1 takes positions 3 to 5.
      series.rows.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(r * columns),
                               values.begin() + static_cast<std::ptrdiff_t>((r + 1) * columns));
    }
  } else if (data.rank() == 1) {
    series.rows.push_back(std::move(values));
  } else {
    // Spells out the shape for the message, such as "[2, 3, 4]" for rank 3 or "[]" for rank 0.
    std::string dims = "[";
    for (std::size_t i = 0; i < data.rank(); ++i) {
      if (i > 0) dims += ", ";
      dims += std::to_string(data.dim(i));
    }
    throw ToolError("Unsupported plot series rank: " + dims + "]");
  }
  return series;
}

Json series_json(const Series& series) {
  if (!series.matrix) return number_array(series.rows.front(), 0, series.rows.front().size());
  Json out = Json::array();
  for (const std::vector<double>& row : series.rows) out.push_back(number_array(row, 0, row.size()));
  return out;
}

// Pairs names with rows by position and stops at the shorter list. Five rows against four names
// fill four columns, and the fifth row appears only in the full series.
void put_matrix_columns(Json& columns, const Series& series, const std::vector<std::string>& names) {
  if (!series.matrix) {
    throw ToolError("Failed to extract matrix plot data", "the plot's data is not a two-dimensional array");
  }
  for (std::size_t i = 0; i < names.size() && i < series.rows.size(); ++i) {
    columns[names[i]] = number_array(series.rows[i], 0, series.rows[i].size());
  }
}

// Swaps a closing "Z" for "+00:00"; text with another ending passes unchanged.
std::string date_text(UtcDateTime time) {
  std::string text = format_rfc3339_utc(time);
  if (!text.empty() && text.back() == 'Z') {
    text.pop_back();
    text += "+00:00";
  }
  return text;
}

Json optional_number(const std::optional<double>& value) { return value ? number(*value) : Json(nullptr); }

}  // namespace chart_payload_detail

// The buffer holds "#", six digits and the terminator. The mask is what keeps it to six digits,
// and the unsigned cast gives negative colours defined low bits. For example, 256 gives "#000100".
std::string chart_color_hex(std::int64_t color) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(static_cast<std::uint64_t>(color) & 0xFFFFFFu));
  return text;
}

ChartPayload build_chart_payload(const std::vector<UtcDateTime>& dates, const PlotMap& plots) {
  using namespace chart_payload_detail;
  const std::size_t bars = dates.size();
  Json legacy = Json::object();
  Json columns = Json::object();
  Json metadata = Json::array();

  for (const auto& [name, plot] : plots) {
    const Array& data = plot.data.values();
    const Series series = extract_series(data);
    legacy[name] = series_json(series);

    std::vector<std::string> styles;
    for (PlotStyle style : plot.styles) styles.emplace_back(plot_style_name(style));
    // Sorted so that the output does not depend on the order in which the style container is
    // walked.
    std::sort(styles.begin(), styles.end());

    std::vector<std::string> names;
    const bool candle_matrix = plot.styles.contains(PlotStyle::Candle) && data.rank() == 2 && data.dim(0) == 4 &&
                               data.dim(1) == bars;
    const auto* shaped = std::get_if<PlotData::WithShape>(&plot.data.value);
    // The first matching branch wins. The two names count without any look at styles or shape, so
    // a one-dimensional plot called "OHLC" is refused by put_matrix_columns.
    if (name == "Heikin Ashi" || name == "OHLC" || candle_matrix) {
      names = {"Open", "High", "Low", "Close"};
      put_matrix_columns(columns, series, names);
    } else if (plot.styles.contains(PlotStyle::Area) && data.rank() == 2) {
      names = {name + "_top", name + "_bot"};
      put_matrix_columns(columns, series, names);
    } else if (shaped != nullptr) {
      names = {name + "_value", name + "_shape"};
      if (series.matrix) throw ToolError("Failed to extract shape values", "the shape plot's values are not one series");
      columns[names[0]] = series_json(series);
      Json codes = Json::array();
      // Codes are read for every bar, whatever the length of the value series.
      for (std::size_t i = 0; i < bars; ++i) {
        try {
          codes.push_back(Json(tensor1d_get_i(shaped->shape_type, i)));
        } catch (const std::exception& error) {
          throw ToolError(error.what());
        }
      }
      columns[names[1]] = std::move(codes);
    } else {
      names = {name};
      columns[name] = series_json(series);
    }

    // At most one of the two is filled: a fixed colour sets the hex value, per-bar colours set the
    // column name, and a plot without a colour leaves both null.
    Json color_hex = nullptr;
    Json color_column = nullptr;
    if (plot.color) {
      if (const auto* fixed = std::get_if<PlotColor::Static>(&plot.color->value)) {
        color_hex = fixed->color;
      } else {
        const Array& colors = std::get<PlotColor::Dynamic>(plot.color->value).colors;
        const std::string column = name + "_color";
        Json texts = Json::array();
        for (std::size_t i = 0; i < bars; ++i) {
          try {
            texts.push_back(chart_color_hex(colors.element_i64(i)));
          } catch (const std::exception& error) {
            throw ToolError(error.what());
          }
        }
        columns[column] = std::move(texts);
        color_column = column;
      }
    }

    Json entry = Json::object();
    entry["data"] = names;
    entry["name"] = name;
    entry["colorHex"] = std::move(color_hex);
    entry["color"] = std::move(color_column);
    entry["styles"] = styles;
    entry["minValue"] = optional_number(plot.min_value);
    entry["maxValue"] = optional_number(plot.max_value);
    entry["xShift"] = plot.x_shift;
    entry["zOrder"] = plot.z_order;
    entry["width"] = plot.width;
    metadata.push_back(std::move(entry));
  }

  ChartPayload payload;
  payload.dates = Json::array();
  payload.data = Json::array();
  for (std::size_t i = 0; i < bars; ++i) {
    std::string text = date_text(dates[i]);
    Json row = Json::object();
    row["Date"] = text;
    for (const auto& [column, values] : columns.items()) {
      // A short column leaves its key out of the later rows instead of writing null. With 3 values
      // and 5 bars, rows 3 and 4 lack the key; values beyond the last bar are dropped.
      if (values.is_array() && values.size() > i) row[column] = values[i];
    }
    payload.dates.push_back(std::move(text));
    payload.data.push_back(std::move(row));
  }
  payload.plots = std::move(legacy);
  payload.config = Json::object();
  payload.config["plots"] = std::move(metadata);
  return payload;
}

}  // namespace zir::toolserver
