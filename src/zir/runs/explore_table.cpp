/*
 * Turns the merged rows of an exploration into the final table and writes it as JSON.
 * finish_explore_table drives the work: read_settings parses the raw settings once, and the sort,
 * trim, rank, summary, free-row and width steps then change the same row list in turn. Their order
 * matters, since each step sees what the earlier ones left: ranks and totals cover only the rows
 * kept by trimming, and widths cover the added rows too. Cells hold text, so sorting and summaries
 * parse numbers back from it and work at the precision shown.
 */
#include "zir/runs/explore_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/codec/json_text_writer.h"
#include "common/log/log.h"
#include "zir/value/value_text.h"

namespace zir {
namespace {

// Returns a view into the given text, empty when it holds only white space.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// A decimal floating-point number: optional sign, digits with an optional
// point and exponent, or inf, infinity and nan in any letter case.
std::optional<double> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  bool negative = false;
  // from_chars takes no leading plus, so the sign is handled here. A second sign is refused,
  // otherwise "+-5" would read as -5.
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
    if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  // from_chars leaves the value untouched when out of range, hence the second conversion: "1e999"
  // becomes infinity and "1e-999" zero. The copy supplies the terminator strtod needs, which a
  // view does not promise.
  if (error == std::errc::result_out_of_range && end == body.data() + body.size()) {
    // Beyond a double's range: infinity or zero, as strtod rounds it.
    value = std::strtod(std::string(body).c_str(), nullptr);
  } else if (error != std::errc() || end != body.data() + body.size()) {
    // The whole text must be the number: "12abc" and " 5" are both refused.
    return std::nullopt;
  }
  return negative ? -value : value;
}

// The settings in usable form, with lists parsed and defaults filled in.
struct Settings {
  std::vector<std::string> column_order;
  // Counted from 1, the sign giving the direction.
  std::vector<std::int64_t> sort_columns;
  // Absent or at least 0 once read_settings has run.
  std::optional<std::int64_t> trim_rows;
  bool add_rank = false;
  std::vector<std::string> add_rows;
  std::int64_t summary_flags = 0;
  std::optional<std::string> summary_format;
  // Counted from 0, unlike sort_columns; empty means all columns.
  std::vector<std::int64_t> summary_cols;
};

// Lines split at "\n" ("\r\n" too); a final line break gives no empty line.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    // Blank lines inside the text are kept: "a\n\nb" gives "a", "" and "b".
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

// A null argument, when no row carried settings, gives the defaults: no sorting, trimming, rank or
// added rows.
Settings read_settings(const ExploreSettings* given) {
  Settings settings;
  if (given == nullptr) return settings;
  settings.column_order = given->column_order;
  if (given->sort_columns) settings.sort_columns = parse_index_list(*given->sort_columns);
  // A negative count means no trimming, while 0 is kept and removes all the rows.
  if (given->trim_rows && *given->trim_rows >= 0) settings.trim_rows = *given->trim_rows;
  settings.add_rank = given->add_rank.value_or(false);
  if (given->add_rows) settings.add_rows = split_lines(*given->add_rows);
  settings.summary_flags = given->add_summary_flags.value_or(0);
  settings.summary_format = given->add_summary_format;
  // A format alone asks for the total row, so flags 0 become 1. Other flags stand: 6 with a format
  // still gives average and minimum.
  if (settings.summary_format && (settings.summary_flags == 0 || settings.summary_flags == 1)) {
    settings.summary_flags = 1;
  }
  if (given->add_summary_cols) settings.summary_cols = parse_index_list(*given->add_summary_cols);
  return settings;
}

// A missing cell sorts as empty text. The view points into the row and lasts only as long as its
// cell is unchanged.
std::string_view key_text(const ExploreRow& row, const std::string& column) {
  const ExploreCell* cell = row.cell(column);
  return cell == nullptr ? std::string_view{} : std::string_view(cell->data);
}

// Negative when a sorts before b, positive after, 0 when equal on every key.
int compare_rows(const ExploreRow& a, const ExploreRow& b, const Settings& settings) {
  const std::size_t columns = settings.column_order.size();
  for (const std::int64_t entry : settings.sort_columns) {
    if (entry == 0) continue;
    // Negating as unsigned keeps the lowest 64-bit integer defined; -3 gives position 3.
    const std::uint64_t position = entry < 0 ? 0 - static_cast<std::uint64_t>(entry) : static_cast<std::uint64_t>(entry);
    if (position > columns) continue;
    const std::string& column = settings.column_order[position - 1];
    const bool descending = entry < 0;
    const std::string_view left = key_text(a, column);
    const std::string_view right = key_text(b, column);
    const std::optional<double> x = parse_decimal(left);
    const std::optional<double> y = parse_decimal(right);
    int order = 0;
    if (x && y) {
      // A NaN has no place among numbers: it goes after them in either
      // direction. Left "equal" to every number, it would make the order
      // inconsistent and the sort would leave the other rows unsorted.
      const bool x_nan = std::isnan(*x);
      const bool y_nan = std::isnan(*y);
      if (x_nan || y_nan) {
        if (x_nan && y_nan) continue;
        // Returned directly, without the reversal below, which is what keeps NaN last in a
        // descending sort as well.
        return x_nan ? 1 : -1;
      }
      // Equal values with different texts, such as "1.0" and "1.00", tie here and leave the
      // decision to the next key.
      if (*x == *y) continue;
      order = *x < *y ? -1 : 1;
    } else {
      // Reached when either text is not a number. The comparison is by byte value, so capitals
      // come before small letters.
      const int bytes = left.compare(right);
      if (bytes == 0) continue;
      order = bytes < 0 ? -1 : 1;
    }
    return descending ? -order : order;
  }
  return 0;
}

ExploreCell plain_cell(std::string data, std::string format) {
  ExploreCell cell;
  cell.data = std::move(data);
  cell.format = std::move(format);
  return cell;
}

// Replaces the first cell of that name where it stands, so a script column called "Rank" gives way
// to the computed one; otherwise the cell goes at the end.
void set_cell(ExploreRow& row, const std::string& name, ExploreCell cell) {
  for (auto& [key, value] : row.cells) {
    if (key == name) {
      value = std::move(cell);
      return;
    }
  }
  row.cells.emplace_back(name, std::move(cell));
}

enum class Aggregate { Total, Average, Min, Max, Count, StdDev };

// The values must not be empty: minimum and maximum dereference an element and the average divides
// by the count. append_summary_rows checks this before calling.
std::string aggregate_text(Aggregate kind, const std::vector<double>& values, const std::string& format) {
  // Negative zero is the neutral start of a floating-point sum: a list of only -0.0 keeps its
  // sign, which a start of 0.0 would lose.
  double sum = -0.0;
  for (const double v : values) sum += v;
  const double count = static_cast<double>(values.size());
  switch (kind) {
    case Aggregate::Total:
      return format_number(format, sum);
    case Aggregate::Average:
      return format_number(format, sum / count);
    case Aggregate::Min:
      return format_number(format, *std::min_element(values.begin(), values.end()));
    case Aggregate::Max:
      return format_number(format, *std::max_element(values.begin(), values.end()));
    case Aggregate::Count:
      // A count is written as a plain integer, whatever the format.
      return std::to_string(values.size());
    // Divides by the count, not the count less one: 2 and 4 have mean 3 and squares 1 + 1, so the
    // result is sqrt(2 / 2) = 1.
    case Aggregate::StdDev: {
      const double mean = sum / count;
      double squares = 0;
      for (const double v : values) squares += (v - mean) * (v - mean);
      return format_number(format, std::sqrt(squares / count));
    }
  }
  return {};
}

void append_summary_rows(std::vector<ExploreRow>& rows, const Settings& settings) {
  const std::vector<std::string>& order = settings.column_order;
  // Without a column list all columns are summarised; with one, only those it names. Indexes
  // outside the order are skipped.
  std::vector<bool> summarised(order.size(), settings.summary_cols.empty());
  for (const std::int64_t index : settings.summary_cols) {
    if (index >= 0 && static_cast<std::uint64_t>(index) < order.size()) summarised[static_cast<std::size_t>(index)] = true;
  }
  // A name listed twice in the order collects once, under its first place.
  std::map<std::string, std::vector<double>> collected;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (summarised[k]) collected.try_emplace(order[k]);
  }
  // Values are collected before the first summary row is added, so one summary never feeds
  // another.
  for (const ExploreRow& row : rows) {
    for (auto& [name, values] : collected) {
      const ExploreCell* cell = row.cell(name);
      if (cell == nullptr) continue;
      const std::optional<double> value = parse_decimal(cell->data);
      // Text, NaN and infinities are left out, so COUNT gives the number of finite values and not
      // of rows.
      if (value && std::isfinite(*value)) values.push_back(*value);
    }
  }
  const std::string format = settings.summary_format.value_or("0");
  const struct {
    std::int64_t bit;
    const char* label;
    Aggregate kind;
  } kinds[] = {{1, "TOTAL", Aggregate::Total}, {2, "AVERAGE", Aggregate::Average}, {4, "MIN", Aggregate::Min},
               {8, "MAX", Aggregate::Max},     {16, "COUNT", Aggregate::Count},   {32, "STDDEV", Aggregate::StdDev}};
  for (const auto& kind : kinds) {
    // Each bit adds one row in the order of this list: flags 5 give TOTAL, then MIN.
    if ((settings.summary_flags & kind.bit) == 0) continue;
    ExploreRow summary;
    // The general label appears only when the total is the sole summary; beside others it is
    // "TOTAL".
    summary.ticker = kind.bit == 1 && settings.summary_flags == 1 ? "*SUMMARY*" : kind.label;
    for (const std::string& name : order) {
      const auto found = collected.find(name);
      std::string data;
      // A column that is not summarised, or has no finite number, still gets a cell with empty
      // text, so the row keeps the column order.
      if (found != collected.end() && !found->second.empty()) data = aggregate_text(kind.kind, found->second, format);
      summary.cells.emplace_back(name, plain_cell(std::move(data), format));
    }
    rows.push_back(std::move(summary));
  }
}

bool is_chart_format(const std::string& format) { return format.size() >= 6 && format.starts_with("CHART|"); }

// The widest element of a chart cell's JSON array of strings; nothing when
// the array is empty, the data's length when it is not such an array.
std::optional<std::size_t> chart_data_width(const std::string& data) {
  // With exceptions off, malformed text yields a discarded value, which is handled as ordinary
  // text.
  const nlohmann::json parsed = nlohmann::json::parse(data, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return data.size();
  std::optional<std::size_t> widest;
  for (const nlohmann::json& element : parsed) {
    if (!element.is_string()) return data.size();
    widest = std::max(widest.value_or(0), element.get_ref<const std::string&>().size());
  }
  return widest;
}

// Measures first and assigns afterwards, because -1 is the mark by which automatic cells are
// recognised. Cells with a fixed width neither count nor change. Lengths are in bytes.
void calc_max_widths(std::vector<ExploreRow>& rows) {
  quenlor::log::Span span("postprocessing", {{"stage", "calc_max_widths"}});
  std::map<std::string, std::int64_t> widths;
  if (!rows.empty()) {
    for (const auto& [name, cell] : rows.front().cells) {
      // The column name counts as well: "Close" with the text "9.5" gets width 5, and with
      // "123.45" width 6. Only names in the first row are counted.
      if (cell.width == -1) widths[name] = static_cast<std::int64_t>(name.size());
    }
  }
  for (const ExploreRow& row : rows) {
    for (const auto& [name, cell] : row.cells) {
      if (cell.width != -1) continue;
      const auto found = widths.find(name);
      const std::int64_t current = found == widths.end() ? 0 : found->second;
      std::optional<std::size_t> width = cell.data.size();
      if (is_chart_format(cell.format)) width = chart_data_width(cell.data);
      // An empty chart array adds no width, leaving the name or other rows to decide.
      if (width) widths[name] = std::max(current, static_cast<std::int64_t>(*width));
    }
  }
  for (ExploreRow& row : rows) {
    for (auto& [name, cell] : row.cells) {
      if (cell.width != -1) continue;
      // A column with nothing measured has no entry, and its cells stay at -1.
      if (const auto found = widths.find(name); found != widths.end()) cell.width = found->second;
    }
  }
}

}  // namespace

// Writes a complete object, so the caller must be where a JSON value may stand, for instance right
// after a key.
void write_explore_cell(quenlor::codec::JsonTextWriter& out, const ExploreCell& cell) {
  out.begin_object();
  out.key("data");
  out.string(cell.data);
  out.key("format");
  out.string(cell.format);
  out.key("width");
  out.int64(cell.width);
  if (cell.color) {
    out.key("color");
    out.string(*cell.color);
  }
  if (cell.background) {
    out.key("background");
    out.string(*cell.background);
  }
  if (cell.chart_config) {
    out.key("chartConfig");
    out.begin_object();
    out.key("type");
    out.int64(cell.chart_config->type);
    if (cell.chart_config->min_range) {
      out.key("minRange");
      out.float64(*cell.chart_config->min_range);
    }
    if (cell.chart_config->max_range) {
      out.key("maxRange");
      out.float64(*cell.chart_config->max_range);
    }
    out.end_object();
  }
  if (cell.barchart) {
    out.key("barchart");
    out.float64(*cell.barchart);
  }
  out.end_object();
}

// Searches in column order and returns the first match. The pointer holds only until the cells
// change.
const ExploreCell* ExploreRow::cell(std::string_view name) const {
  for (const auto& [key, value] : cells) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::vector<std::int64_t> parse_index_list(std::string_view text) {
  std::vector<std::int64_t> numbers;
  while (true) {
    const std::size_t comma = text.find(',');
    std::string_view piece = trim(text.substr(0, comma));
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    // The piece must be used up entirely and fit 64 bits. "2, -1, x, +3" gives 2, -1 and 3; the
    // plus was removed above because from_chars does not accept it.
    if (!piece.empty() && piece.front() != '+' && error == std::errc() && end == piece.data() + piece.size()) {
      numbers.push_back(number);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return numbers;
}

void finish_explore_table(std::vector<ExploreRow>& rows) {
  const ExploreRow* with_settings = nullptr;
  for (const ExploreRow& row : rows) {
    if (row.settings) {
      with_settings = &row;
      break;
    }
  }
  // The settings are copied out here, before the next line clears the ones on the rows that the
  // pointer refers to.
  const Settings settings = read_settings(with_settings == nullptr ? nullptr : &*with_settings->settings);
  for (ExploreRow& row : rows) row.settings.reset();

  if (!settings.sort_columns.empty() && !settings.column_order.empty()) {
    // Stability keeps rows that tie on all keys in ticker order.
    std::stable_sort(rows.begin(), rows.end(), [&settings](const ExploreRow& a, const ExploreRow& b) {
      return compare_rows(a, b, settings) < 0;
    });
  }
  // The cast is sound because read_settings drops negative limits.
  if (settings.trim_rows && rows.size() > static_cast<std::uint64_t>(*settings.trim_rows)) {
    rows.resize(static_cast<std::size_t>(*settings.trim_rows));
  }
  if (settings.add_rank) {
    // Numbered after sorting and trimming, so ranks run from 1 without gaps, and before the
    // summaries, which therefore carry none.
    for (std::size_t i = 0; i < rows.size(); ++i) set_cell(rows[i], "Rank", plain_cell(std::to_string(i + 1), "1.0"));
  }
  if (settings.summary_flags != 0) append_summary_rows(rows, settings);
  // Added after the summaries, so a line that reads as a number does not enter the totals.
  for (const std::string& line : settings.add_rows) {
    ExploreRow free_row;
    free_row.cells.emplace_back("Row", plain_cell(line, "TEXT"));
    rows.push_back(std::move(free_row));
  }
  // Last, so that rank, summary and free-row texts count towards the widths.
  calc_max_widths(rows);
}

// Ticker and date are written even when empty, as the date is in summary rows and both are in free
// rows.
std::string explore_table_json(const std::vector<ExploreRow>& rows) {
  std::string text;
  quenlor::codec::JsonTextWriter out(text);
  out.begin_array();
  for (const ExploreRow& row : rows) {
    out.begin_object();
    out.key("Ticker");
    out.string(row.ticker);
    out.key("Date");
    out.string(row.date);
    for (const auto& [name, cell] : row.cells) {
      out.key(name);
      write_explore_cell(out, cell);
    }
    out.end_object();
  }
  out.end_array();
  return text;
}

}  // namespace zir
