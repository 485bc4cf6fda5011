/*
 * Renders a script's columns as JSON rows, one ticker at a time, and later finishes the merged
 * list in place. The two phases share no object: the script's table options travel inside the
 * first row of each ticker under a reserved key, and finishing takes them from there before
 * deleting them. Sorting comes before trimming so that the cut keeps the top rows, and ranks and
 * summaries then cover only the rows that are left. Widths are computed last because the added
 * rows count towards them too.
 */
#include "zir/toolserver/tools/explore_table.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/float_text.h"
#include "zir/toolserver/text_rules.h"
#include "zir/value/value_text.h"

namespace zir::toolserver {
namespace explore_table_detail {

constexpr const char* kMeta = "__exploreMeta";

// Flooring to whole days drops the time of day and rounds towards the earlier date for times
// before 1970 as well.
std::string slash_date(UtcDateTime time) {
  const std::chrono::year_month_day day(std::chrono::floor<std::chrono::days>(time));
  char text[24];
  std::snprintf(text, sizeof text, "%04d/%02u/%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return text;
}

// The unsigned cast prints a negative value as its two's complement: 255 gives "#0000ff", -1 gives
// "#" and sixteen f's, which still fits the buffer.
std::string hex_color(std::int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "#%06llx", static_cast<unsigned long long>(static_cast<std::uint64_t>(value)));
  return text;
}

bool is_integer_type(DType type) { return type == DType::U8 || type == DType::U32 || type == DType::I64; }
bool is_float_type(DType type) { return type == DType::F32 || type == DType::F64; }

bool is_chart_format(std::string_view format) { return format.size() >= 6 && format.starts_with("CHART|"); }

// The element of a number as decimal text or formatted float.
std::optional<std::string> element_text(const Array& values, std::size_t index, std::string_view format) {
  // Integers ignore the format. An element type in neither group gives no text, which cell() shows
  // as an empty string.
  if (is_integer_type(values.dtype())) return std::to_string(values.element_i64(index));
  if (is_float_type(values.dtype())) return format_number(format, values.element_f64(index));
  return std::nullopt;
}

// Gives the row's numbers as the text of a JSON array of strings. The number format is the third
// piece of the column format: "CHART|a|1.0" gives "1.0", while "CHART|a" has no third piece and
// keeps "1.2".
std::string chart_cell_text(const ColumnData& column, std::size_t row) {
  std::string number_format = "1.2";
  {
    std::size_t pieces = 0;
    std::size_t start = 0;
    // The loop runs one step past the end so that the last piece is closed without needing a
    // trailing bar.
    for (std::size_t i = 0; i <= column.format.size(); ++i) {
      if (i == column.format.size() || column.format[i] == '|') {
        if (pieces == 2) number_format = column.format.substr(start, i - start);
        ++pieces;
        start = i + 1;
      }
    }
  }
  // This test also guarantees that element_text returns a value for the dereference below.
  if (!is_integer_type(column.data.dtype()) && !is_float_type(column.data.dtype())) return "[]";
  const Array values = column.data.row(row);
  Json texts = Json::array();
  for (std::size_t i = 0; i < values.element_count(); ++i) texts.push_back(*element_text(values, i, number_format));
  return texts.dump();
}

Json cell(const ColumnData& column, std::size_t row) {
  Json out = Json::object();
  // Ready-made texts win over the numeric data, and a text list shorter than the table is filled
  // up with empty strings.
  if (column.texts) {
    out["data"] = row < column.texts->size() ? (*column.texts)[row] : std::string();
  } else if (is_chart_format(column.format)) {
    out["data"] = chart_cell_text(column, row);
  } else {
    out["data"] = element_text(column.data, row, column.format).value_or(std::string());
  }
  out["format"] = column.format;
  out["width"] = column.width;
  const auto color_of = [&](const Array& colors) {
    if (colors.dtype() != DType::I64) throw std::runtime_error("colour values must be 64-bit integers");
    return hex_color(colors.element_i64(row));
  };
  if (column.color) out["color"] = color_of(*column.color);
  if (column.background) out["background"] = color_of(*column.background);
  if (column.chart_data) {
    // With two or more dimensions the row holds several values; a flat array gives a one-element
    // slice, so both cases can be read from index 0.
    const Array values = column.chart_data->rank() > 1 ? column.chart_data->row(row) : column.chart_data->narrow(0, row, 1);
    if (is_chart_format(column.format)) {
      const std::vector<double> numbers = values.to_f64_vector();
      // Three values are read as type, minimum and maximum. With any other count the cell simply
      // has no "chartConfig".
      if (numbers.size() == 3) {
        Json config = Json::object();
        const double type = numbers[0];
        // Casting a double outside the 64-bit range is undefined, so NaN becomes 0 and large
        // values are clamped. The bound 9.2e18 lies just below the real limit of about 9.223e18;
        // in between, a fraction is cut off.
        config["type"] = std::isnan(type) ? std::int64_t{0}
                         : type >= 9.2e18  ? std::numeric_limits<std::int64_t>::max()
                         : type <= -9.2e18 ? std::numeric_limits<std::int64_t>::min()
                                           : static_cast<std::int64_t>(type);
        // JSON has no infinity, so an infinite bound becomes 0.0, whereas a NaN bound is left out
        // altogether.
        const auto range = [](double value) { return std::isinf(value) ? Json(0.0) : Json(value); };
        if (!std::isnan(numbers[1])) config["minRange"] = range(numbers[1]);
        if (!std::isnan(numbers[2])) config["maxRange"] = range(numbers[2]);
        out["chartConfig"] = std::move(config);
      }
    } else {
      if (values.dtype() != DType::F64) throw std::runtime_error("bar-chart values must be 64-bit floats");
      const double value = values.element_f64(0);
      out["barchart"] = std::isfinite(value) ? value : 0.0;
    }
  }
  return out;
}

// The column order recorded here is what the sort and summary positions index later. An option
// that is unset or holds another type is left out, so the reader falls back to its default.
Json settings_object(const ZirContext& context, const ColumnMap& columns) {
  Json meta = Json::object();
  Json order = Json::array();
  for (const auto& [name, column] : columns) order.push_back(name);
  meta["columnOrder"] = std::move(order);
  const auto text = [&](std::string_view option) -> const std::string* {
    const Value* value = context.get_option(option);
    return value != nullptr ? value->get_if<std::string>() : nullptr;
  };
  const auto integer = [&](std::string_view option) -> const std::int64_t* {
    const Value* value = context.get_option(option);
    return value != nullptr ? value->get_if<std::int64_t>() : nullptr;
  };
  if (const std::string* v = text("__explore_sort_columns")) meta["sortColumns"] = *v;
  if (const std::int64_t* v = integer("__explore_trim_rows")) meta["trimRows"] = *v;
  if (const std::int64_t* v = integer("__explore_add_rank")) meta["addRank"] = *v != 0;
  if (const std::string* v = text("__explore_add_rows")) meta["addRows"] = *v;
  if (const std::int64_t* v = integer("__explore_add_summary_flags")) meta["addSummaryFlags"] = *v;
  if (const std::string* v = text("__explore_add_summary_format")) {
    meta["addSummaryFormat"] = *v;
  } else if (const std::string* summary = text("__explore_add_summary")) {
    meta["addSummaryFormat"] = *summary;
    // This replaces flags written above: with flags 6 and only "__explore_add_summary" set, the
    // result is 1, a single summary row. An explicit summary format takes the other branch and
    // keeps the flags.
    meta["addSummaryFlags"] = 1;
  }
  if (const std::string* v = text("__explore_add_summary_cols")) meta["addSummaryCols"] = *v;
  return meta;
}

// --- Finishing ---------------------------------------------------------------

std::vector<std::int64_t> integer_list(std::string_view text) {
  // Pieces that are not whole integers are dropped without an error: "1, x,,-2" gives 1 and -2.
  std::vector<std::int64_t> out;
  while (true) {
    const std::size_t comma = text.find(',');
    std::string_view piece = text_rules::trim(text.substr(0, comma));
    // std::from_chars does not accept a leading plus sign, so it is removed first.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (!piece.empty() && error == std::errc() && end == piece.data() + piece.size()) out.push_back(value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// The entire text must be a number: "12%" and " 5" give nothing, as does a value out of range.
// "inf" and "nan" do parse, so a caller that needs finite numbers must check for itself.
std::optional<double> decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The defaults mean that finishing adds, sorts and trims nothing. Mind the two numberings:
// sort_columns counts from 1 with the sign as direction, summary_columns counts from 0, and an
// empty summary_columns selects all columns.
struct Settings {
  std::vector<std::string> column_order;
  std::vector<std::int64_t> sort_columns;
  std::optional<std::int64_t> trim_rows;
  bool add_rank = false;
  std::vector<std::string> add_rows;
  std::int64_t summary_flags = 0;
  std::optional<std::string> summary_format;
  std::vector<std::int64_t> summary_columns;
};

// After a merge there can be one settings object per ticker; the first one found applies to the
// whole table. A value of the wrong JSON type is skipped and leaves its default.
Settings read_settings(const std::vector<Json>& rows) {
  Settings settings;
  const Json* meta = nullptr;
  for (const Json& row : rows) {
    if (row.is_object() && row.contains(kMeta) && row[kMeta].is_object()) {
      meta = &row[kMeta];
      break;
    }
  }
  if (meta == nullptr) return settings;
  if (const auto it = meta->find("columnOrder"); it != meta->end() && it->is_array()) {
    for (const Json& name : *it) {
      if (name.is_string()) settings.column_order.push_back(name.get<std::string>());
    }
  }
  if (const auto it = meta->find("sortColumns"); it != meta->end() && it->is_string()) {
    settings.sort_columns = integer_list(it->get_ref<const std::string&>());
  }
  if (const auto it = meta->find("trimRows"); it != meta->end() && it->is_number_integer()) {
    // A negative count leaves trimming off; zero is kept and removes all the rows.
    if (it->is_number_unsigned() || it->get<std::int64_t>() >= 0) settings.trim_rows = it->get<std::int64_t>();
  }
  if (const auto it = meta->find("addRank"); it != meta->end() && it->is_boolean()) settings.add_rank = it->get<bool>();
  if (const auto it = meta->find("addRows"); it != meta->end() && it->is_string()) {
    std::string_view text = it->get_ref<const std::string&>();
    // Splits like a line reader: "a\n\nb\n" gives "a", an empty line and "b", with no extra row
    // for the final feed. A carriage return is removed only in front of a feed.
    while (!text.empty()) {
      const std::size_t feed = text.find('\n');
      std::string_view line = text.substr(0, feed);
      if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      settings.add_rows.emplace_back(line);
      if (feed == std::string_view::npos) break;
      text.remove_prefix(feed + 1);
    }
  }
  if (const auto it = meta->find("addSummaryFlags"); it != meta->end() && it->is_number()) {
    if (it->is_number_unsigned()) {
      const std::uint64_t value = it->get<std::uint64_t>();
      // A value too large for the signed type counts as no flags.
      settings.summary_flags = value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                   ? 0
                                   : static_cast<std::int64_t>(value);
    } else if (it->is_number_integer()) {
      settings.summary_flags = it->get<std::int64_t>();
    }
  }
  if (const auto it = meta->find("addSummaryFormat"); it != meta->end() && it->is_string()) {
    settings.summary_format = it->get<std::string>();
    // A format without flags still asks for one total row, so 0 becomes 1; other flags stay as
    // they are.
    if (settings.summary_flags == 0 || settings.summary_flags == 1) settings.summary_flags = 1;
  }
  if (const auto it = meta->find("addSummaryCols"); it != meta->end() && it->is_string()) {
    settings.summary_columns = integer_list(it->get_ref<const std::string&>());
  }
  return settings;
}

// A missing column, cell or text reads as an empty string, so such rows still sort and are left
// out of the summaries.
std::string key_text(const Json& row, const std::string& column) {
  if (!row.is_object()) return {};
  const auto it = row.find(column);
  if (it == row.end() || !it->is_object()) return {};
  const auto data = it->find("data");
  return data != it->end() && data->is_string() ? data->get<std::string>() : std::string();
}

// Negative when a comes first, positive when b does, 0 when equal.
int compare_rows(const Json& a, const Json& b, const Settings& settings) {
  const auto count = static_cast<std::int64_t>(settings.column_order.size());
  for (const std::int64_t entry : settings.sort_columns) {
    // Zero and positions beyond the columns are skipped. With three columns, -2 reads
    // column_order[1] in descending order, while 4 has no effect. The check also keeps the
    // smallest integer away from llabs, which could not negate it.
    if (entry == 0 || entry > count || entry < -count) continue;
    const std::string& column = settings.column_order[static_cast<std::size_t>(std::llabs(entry) - 1)];
    const bool descending = entry < 0;
    const std::string left = key_text(a, column);
    const std::string right = key_text(b, column);
    const std::optional<double> x = decimal(left);
    const std::optional<double> y = decimal(right);
    int order = 0;
    // Comparing as numbers puts "9" before "10", which byte order would reverse. If either text is
    // not a number, both are compared as text.
    if (x && y) {
      if (*x < *y) order = -1;
      if (*x > *y) order = 1;
    } else {
      order = left < right ? -1 : left > right ? 1 : 0;
    }
    if (order != 0) return descending ? -order : order;
  }
  // A tie leaves the rows in merged order, because the caller sorts stably.
  return 0;
}

// The width -1 marks the cell for calc_max_widths, which puts the real width in.
Json text_cell(std::string data, std::string format) {
  Json out = Json::object();
  out["data"] = std::move(data);
  out["format"] = std::move(format);
  out["width"] = -1;
  return out;
}

// Works in three steps: the names on the first row give the starting widths, the texts of all rows
// raise them, and the results replace the -1 marks. A column "Close" holding "9.5" and "123.45"
// gets 6. Lengths are in bytes, and cells with a fixed width are neither measured nor changed.
void calc_max_widths(std::vector<Json>& rows) {
  std::map<std::string, std::size_t> widths;
  if (!rows.empty() && rows.front().is_object()) {
    for (const auto& [name, value] : rows.front().items()) {
      if (value.is_object() && value.contains("width") && value["width"] == -1) widths[name] = name.size();
    }
  }
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    for (const auto& [name, value] : row.items()) {
      if (!value.is_object() || !value.contains("width") || value["width"] != -1) continue;
      const auto data = value.find("data");
      const auto format = value.find("format");
      if (data == value.end() || !data->is_string() || format == value.end() || !format->is_string()) continue;
      const std::string& text = data->get_ref<const std::string&>();
      std::size_t length = text.size();
      // A chart cell holds the text of an array, so its longest element counts instead of the
      // whole text: ["1.25","10.50"] measures 5. If the text does not parse as an array of
      // strings, its full length stands.
      if (is_chart_format(format->get_ref<const std::string&>())) {
        try {
          const Json parsed = quenlor::jsonrpc::parse_message(text);
          if (parsed.is_array() && std::all_of(parsed.begin(), parsed.end(), [](const Json& e) { return e.is_string(); })) {
            length = 0;
            for (const Json& element : parsed) length = std::max(length, element.get_ref<const std::string&>().size());
          }
        } catch (const std::exception&) {
        }
      }
      std::size_t& width = widths[name];
      width = std::max(width, length);
    }
  }
  for (Json& row : rows) {
    if (!row.is_object()) continue;
    for (auto& [name, value] : row.items()) {
      if (!value.is_object() || !value.contains("width") || value["width"] != -1) continue;
      if (const auto found = widths.find(name); found != widths.end()) value["width"] = found->second;
    }
  }
}

}  // namespace explore_table_detail

std::vector<Json> explore_ticker_rows(const ZirContext& context, const Ticker& ticker) {
  using namespace explore_table_detail;
  const ColumnMap& columns = context.chart().columns();
  std::vector<Json> rows;
  if (columns.size() == 0) return rows;
  const std::vector<UtcDateTime> dates = context.data().get_last_dates();
  const ColumnData& first = columns.at_position(0).second;
  // The first column sets the number of rows; a scalar there gives a single row.
  const std::size_t row_count = first.data.rank() == 0 ? 1 : first.data.dim(0);
  // Checked up front because the loop reads dates[i] for each row.
  if (dates.size() < row_count) throw std::runtime_error("Exploration rows outnumber the ticker's bar dates");
  for (std::size_t i = 0; i < row_count; ++i) {
    Json row = Json::object();
    row["Ticker"] = ticker.to_string();
    row["Date"] = slash_date(dates[i]);
    if (i == 0) row[std::string(kMeta)] = settings_object(context, columns);
    for (const auto& [name, column] : columns) {
      // Text columns and scalars are exempt: cell() fills missing texts itself, and a scalar has
      // no row dimension to compare.
      if (!column.texts && column.data.rank() > 0 && column.data.dim(0) < row_count) {
        throw std::runtime_error("Exploration column '" + name + "' has fewer rows than the first column");
      }
      row[name] = cell(column, i);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void finish_explore_table(std::vector<Json>& rows) {
  using namespace explore_table_detail;
  // The settings are copied out before the next loop erases the objects they come from.
  const Settings settings = read_settings(rows);
  for (Json& row : rows) {
    if (row.is_object()) row.erase(std::string(kMeta));
  }
  if (!settings.sort_columns.empty() && !settings.column_order.empty()) {
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const Json& a, const Json& b) { return compare_rows(a, b, settings) < 0; });
  }
  if (settings.trim_rows && rows.size() > static_cast<std::size_t>(*settings.trim_rows)) {
    rows.resize(static_cast<std::size_t>(*settings.trim_rows));
  }
  if (settings.add_rank) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Ranks follow the order after sorting and trimming, starting at 1.
      if (rows[i].is_object()) rows[i]["Rank"] = text_cell(std::to_string(i + 1), "1.0");
    }
  }
  if (settings.summary_flags != 0) {
    const std::size_t count = settings.column_order.size();
    // No list means each column is summarised; otherwise only the listed ones are, so "0,2"
    // selects the first and third. Positions out of range are ignored.
    std::vector<bool> summarised(count, settings.summary_columns.empty());
    for (const std::int64_t index : settings.summary_columns) {
      if (index >= 0 && static_cast<std::size_t>(index) < count) summarised[static_cast<std::size_t>(index)] = true;
    }
    std::vector<std::vector<double>> values(count);
    for (const Json& row : rows) {
      for (std::size_t c = 0; c < count; ++c) {
        if (!summarised[c]) continue;
        const std::optional<double> number = decimal(key_text(row, settings.column_order[c]));
        // COUNT and AVERAGE therefore rest on the finite numbers of a column, not on the number of
        // rows.
        if (number && std::isfinite(*number)) values[c].push_back(*number);
      }
    }
    const std::string format = settings.summary_format.value_or("0");
    struct Kind {
      std::int64_t bit;
      std::string label;
    };
    // The flags are a bit mask and the rows come out in this order: 5 gives TOTAL and MIN. The
    // label "*SUMMARY*" appears only when the total is the sole row asked for.
    const Kind kinds[] = {{1, settings.summary_flags == 1 ? "*SUMMARY*" : "TOTAL"},
                          {2, "AVERAGE"}, {4, "MIN"}, {8, "MAX"}, {16, "COUNT"}, {32, "STDDEV"}};
    std::vector<Json> summary_rows;
    for (const Kind& kind : kinds) {
      if ((settings.summary_flags & kind.bit) == 0) continue;
      Json row = Json::object();
      row["Ticker"] = kind.label;
      row["Date"] = "";
      for (std::size_t c = 0; c < count; ++c) {
        std::string data;
        const std::vector<double>& v = values[c];
        if (summarised[c] && !v.empty()) {
          // Negative zero is the neutral start of a floating-point sum: starting from 0.0 would
          // turn a column of negative zeros into positive zero.
          double sum = -0.0;
          for (double x : v) sum += x;
          const double mean = sum / static_cast<double>(v.size());
          switch (kind.bit) {
            case 1: data = format_number(format, sum); break;
            case 2: data = format_number(format, mean); break;
            case 4: data = format_number(format, *std::min_element(v.begin(), v.end())); break;
            case 8: data = format_number(format, *std::max_element(v.begin(), v.end())); break;
            case 16: data = std::to_string(v.size()); break;
            default: {
              // This is the population deviation, dividing by n: for 2 and 4 the mean is 3, the
              // squares add up to 2, and the result is 1.
              double squares = 0.0;
              for (double x : v) squares += (x - mean) * (x - mean);
              data = format_number(format, std::sqrt(squares / static_cast<double>(v.size())));
            }
          }
        }
        row[settings.column_order[c]] = text_cell(std::move(data), format);
      }
      summary_rows.push_back(std::move(row));
    }
    for (Json& row : summary_rows) rows.push_back(std::move(row));
  }
  // Free rows go in after the summaries, so they are never sorted, trimmed, ranked or counted.
  for (const std::string& line : settings.add_rows) {
    Json row = Json::object();
    row["Ticker"] = "";
    row["Date"] = "";
    row["Row"] = text_cell(line, "TEXT");
    rows.push_back(std::move(row));
  }
  calc_max_widths(rows);
}

}  // namespace zir::toolserver
