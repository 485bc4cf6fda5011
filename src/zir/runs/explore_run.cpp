/*
 * Runs the script for the tickers through run_per_ticker, turns the columns each evaluated context
 * holds into table rows and joins them in ticker order before finish_explore_table works on the
 * whole. explore_rows_of checks row counts and dates first, then lets cell_of format each value as
 * text, so later stages see only strings. The script's table settings travel as options in the
 * context; settings_of gathers them onto a ticker's first row, where the finishing step looks for
 * them.
 */
#include "zir/runs/explore_run.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "common/codec/json_text_writer.h"
#include "common/log/log.h"
#include "zir/error/interpreter_error.h"
#include "zir/runs/ticker_items.h"
#include "zir/value/value_text.h"

namespace zir {
namespace {

// Rounds down to the day, so times before 1970 also land on their own date.
std::string slash_date(UtcDateTime time) {
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(time)};
  char text[32];
  std::snprintf(text, sizeof text, "%04d/%02u/%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return text;
}

// Zero-padded to six hex digits: 255 gives "#0000ff". The cast to unsigned lets a negative value
// print as 16 digits, which with "#" and the terminator take 18 of the 24 bytes.
std::string colour_text(std::int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "#%06llx", static_cast<unsigned long long>(static_cast<std::uint64_t>(value)));
  return text;
}

bool is_integer_type(DType type) { return type == DType::U8 || type == DType::U32 || type == DType::I64; }
bool is_float_type(DType type) { return type == DType::F32 || type == DType::F64; }

// Null both when the option is absent and when it holds another type, so settings_of treats the
// two alike and keeps the default.
const std::string* string_option(const ZirContext& context, std::string_view name) {
  const Value* value = context.get_option(name);
  return value == nullptr ? nullptr : value->get_if<std::string>();
}
const std::int64_t* integer_option(const ZirContext& context, std::string_view name) {
  const Value* value = context.get_option(name);
  return value == nullptr ? nullptr : value->get_if<std::int64_t>();
}

// Copies the options unparsed; read_settings in the table code later splits the lists and applies
// defaults.
ExploreSettings settings_of(const ZirContext& context) {
  ExploreSettings settings;
  for (const auto& [name, column] : context.chart().columns()) settings.column_order.push_back(name);
  if (const std::string* text = string_option(context, "__explore_sort_columns")) settings.sort_columns = *text;
  if (const std::int64_t* n = integer_option(context, "__explore_trim_rows")) settings.trim_rows = *n;
  if (const std::int64_t* n = integer_option(context, "__explore_add_rank")) settings.add_rank = *n != 0;
  if (const std::string* text = string_option(context, "__explore_add_rows")) settings.add_rows = *text;
  if (const std::int64_t* n = integer_option(context, "__explore_add_summary_flags")) settings.add_summary_flags = *n;
  if (const std::string* text = string_option(context, "__explore_add_summary_format")) {
    settings.add_summary_format = *text;
  } else if (const std::string* summary = string_option(context, "__explore_add_summary")) {
    // Used only when no separate summary format is set. It must come after the flags are read,
    // because it replaces them with 1, the total row alone.
    settings.add_summary_format = *summary;
    settings.add_summary_flags = 1;
  }
  if (const std::string* text = string_option(context, "__explore_add_summary_cols")) settings.add_summary_cols = *text;
  return settings;
}

// Takes the third "|" piece: "CHART|x|1.3|y" gives "1.3". With fewer than two bars, as in
// "CHART|1.3", the result is "1.2".
std::string chart_number_format(const std::string& format) {
  std::size_t first = format.find('|');
  std::size_t second = first == std::string::npos ? std::string::npos : format.find('|', first + 1);
  if (second == std::string::npos) return "1.2";
  const std::size_t third_end = format.find('|', second + 1);
  return format.substr(second + 1, third_end == std::string::npos ? std::string::npos : third_end - second - 1);
}

ChartConfig chart_config_of(double type, double min_range, double max_range) {
  ChartConfig config;
  if (!std::isnan(type)) {
    const double truncated = std::trunc(type);
    // Converting a double outside the integer range is undefined, so such values are clamped
    // first. 2^63 itself does not fit and needs >=, while -2^63 does fit and needs a strict <.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    config.type = truncated >= kLimit    ? std::numeric_limits<std::int64_t>::max()
                  : truncated < -kLimit ? std::numeric_limits<std::int64_t>::min()
                                        : static_cast<std::int64_t>(truncated);
  }
  // NaN means no limit, and its key is left out of the JSON; an infinity becomes 0.
  const auto range = [](double value) -> std::optional<double> {
    if (std::isnan(value)) return std::nullopt;
    return std::isinf(value) ? 0.0 : value;
  };
  config.min_range = range(min_range);
  config.max_range = range(max_range);
  return config;
}

// Builds one cell from row i of a column. Texts take precedence over numeric data, and the
// "CHART|" prefix decides both how the data is written and how chart_data is read.
ExploreCell cell_of(const ColumnData& column, std::size_t i) {
  ExploreCell cell;
  cell.format = column.format;
  cell.width = column.width;
  const bool chart = column.format.size() >= 6 && column.format.starts_with("CHART|");
  if (column.texts) {
    // A text list shorter than the table leaves the remaining cells empty instead of failing.
    if (i < column.texts->size()) cell.data = (*column.texts)[i];
  } else if (!chart) {
    const DType type = column.data.dtype();
    if (is_integer_type(type)) {
      cell.data = std::to_string(column.data.element_i64(i));
    } else if (is_float_type(type)) {
      cell.data = format_number(column.format, column.data.element_f64(i));
    }
  } else {
    const DType type = column.data.dtype();
    if (!is_integer_type(type) && !is_float_type(type)) {
      cell.data = "[]";
    } else {
      const std::string number_format = chart_number_format(column.format);
      // A chart cell holds a whole row of numbers as a JSON array of strings, integers 1 and 20
      // giving ["1","20"]. chart_data_width relies on the elements being strings.
      const Array row = column.data.row(i);
      std::string text;
      quenlor::codec::JsonTextWriter out(text);
      out.begin_array();
      for (std::size_t k = 0; k < row.element_count(); ++k) {
        out.string(is_integer_type(type) ? std::to_string(row.element_i64(k))
                                         : format_number(number_format, row.element_f64(k)));
      }
      out.end_array();
      cell.data = std::move(text);
    }
  }
  // Colour arrays are not covered by the row check in explore_rows_of, so their length is checked
  // here for each cell.
  const auto colour_at = [i](const Array& colours) {
    const std::span<const std::int64_t> values = colours.values<std::int64_t>();
    if (i >= values.size()) throw InterpreterError::runtime("Colour index out of range");
    return colour_text(values[i]);
  };
  if (column.color) cell.color = colour_at(*column.color);
  if (column.background) cell.background = colour_at(*column.background);
  if (column.chart_data) {
    if (chart) {
      const Array row = column.chart_data->row(i);
      // For a chart column the row is type, minimum and maximum, in that order; any other element
      // count leaves the cell without a configuration.
      if (row.element_count() == 3) {
        cell.chart_config = chart_config_of(row.element_f64(0), row.element_f64(1), row.element_f64(2));
      }
    } else {
      const std::span<const double> values = column.chart_data->values<double>();
      if (i >= values.size()) throw InterpreterError::runtime("Chart value index out of range");
      // JSON has no form for NaN or infinity, so such a bar is written as 0.
      cell.barchart = std::isfinite(values[i]) ? values[i] : 0.0;
    }
  }
  return cell;
}

}  // namespace

std::vector<ExploreRow> explore_rows_of(const ZirContext& context, const std::string& ticker_text) {
  const ColumnMap& columns = context.chart().columns();
  std::vector<ExploreRow> rows;
  if (columns.empty()) return rows;
  quenlor::log::Span span("postprocessing", {{"stage", "convert_to_rows"}, {"ticker", ticker_text}});
  // The first column's leading dimension sets the row count that the others are held to.
  const std::size_t count = columns.begin()->second.data.dim(0);
  for (const auto& [name, column] : columns) {
    // A scalar counts as one row. Text columns pass here because cell_of leaves their missing
    // entries blank. Longer columns are accepted and their surplus rows ignored.
    const std::size_t available = column.texts ? count : column.data.rank() == 0 ? 1 : column.data.dim(0);
    if (available < count) {
      throw InterpreterError::runtime("Column " + name + " has " + std::to_string(available) + " rows, expected " +
                                      std::to_string(count));
    }
  }
  const std::vector<UtcDateTime> dates = context.data().get_last_dates();
  if (dates.size() < count) {
    throw InterpreterError::runtime("Exploration has " + std::to_string(count) + " rows but " +
                                    std::to_string(dates.size()) + " last-bar dates");
  }
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ExploreRow row;
    row.ticker = ticker_text;
    row.date = slash_date(dates[i]);
    // One copy per ticker is enough, since finish_explore_table reads the first settings it finds
    // and drops the rest.
    if (i == 0) row.settings = settings_of(context);
    row.cells.reserve(columns.size());
    for (const auto& [name, column] : columns) row.cells.emplace_back(name, cell_of(column, i));
    rows.push_back(std::move(row));
  }
  return rows;
}

Outcome<std::vector<ExploreRow>> run_explore(ZirInterpreter& interpreter, const ItemRunSettings& settings) {
  // Sized before the run so that each ticker writes to its own slot; the order in which tickers
  // finish then cannot change the order of the rows.
  std::vector<std::vector<ExploreRow>> per_ticker(settings.tickers.size());
  TickerRunMode mode{"run_explore", PredefinedConst::actionExplore, 4, "explore",
                     [&](std::size_t index, ZirInterpreter& item) {
                       per_ticker[index] = explore_rows_of(item.context(), settings.tickers[index].to_string());
                     }};
  if (std::optional<ZirError> error = run_per_ticker(interpreter, settings, mode)) {
    return Outcome<std::vector<ExploreRow>>::failure(std::move(*error));
  }
  std::vector<ExploreRow> rows;
  for (std::vector<ExploreRow>& ticker_rows : per_ticker) {
    for (ExploreRow& row : ticker_rows) rows.push_back(std::move(row));
  }
  // Settings live on rows, so without rows there is nothing to finish by.
  if (!rows.empty()) finish_explore_table(rows);
  return Outcome<std::vector<ExploreRow>>::success(std::move(rows));
}

}  // namespace zir
