#pragma once
// The result table of an exploration and its finishing.
//
// A row holds "Ticker", "Date" and one cell per column, in column order; the
// first row of each ticker also carries the table settings the script left
// (SetSortColumns, TrimResultRows, AddRankColumn, AddRow, AddSummaryRows)
// until the table is finished. Finishing, in this order: the first settings
// found are read and every row's settings dropped; the rows sorted (stable)
// by the sort columns; trimmed; ranked; summary rows appended; free rows
// appended; automatic widths (-1) replaced by the widest text of the column.
//
// JSON form, keys in this order, the optional ones only when present:
//   [{"Ticker": "AAA", "Date": "2024/03/15",
//     "<column>": {"data": "12.50", "format": "1.2", "width": 5,
//                  "color": "#0000ff", "background": "#ffffff",
//                  "chartConfig": {"type": 1, "minRange": 0, "maxRange": 10},
//                  "barchart": 3.5}, ...}, ...]
//
// Sorting: each entry n of the sort list names column |n| of the column
// order (counted from 1; 0 and numbers beyond the columns are skipped), a
// negative n descending. Two data texts that both read as decimal numbers
// compare as numbers (a NaN after every number in either direction, two
// NaNs passing to the next entry), otherwise byte by byte, a prefix first:
// "9" < "10" and "9" < "abc", "" before both.
//
// Nothing here fails.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quenlor::codec {
class JsonTextWriter;
}

namespace zir {

struct ChartConfig {
  std::int64_t type = 0;
  std::optional<double> min_range;
  std::optional<double> max_range;
};

struct ExploreCell {
  std::string data;
  std::string format;
  std::int64_t width = -1;  // -1: automatic
  std::optional<std::string> color;
  std::optional<std::string> background;
  std::optional<ChartConfig> chart_config;
  std::optional<double> barchart;
};

// The settings as the script left them; absent ones take their defaults.
struct ExploreSettings {
  std::vector<std::string> column_order;
  std::optional<std::string> sort_columns;
  std::optional<std::int64_t> trim_rows;
  std::optional<bool> add_rank;
  std::optional<std::string> add_rows;
  std::optional<std::int64_t> add_summary_flags;
  std::optional<std::string> add_summary_format;
  std::optional<std::string> add_summary_cols;
};

struct ExploreRow {
  std::string ticker;
  std::string date;
  std::optional<ExploreSettings> settings;
  std::vector<std::pair<std::string, ExploreCell>> cells;

  // The cell under `name`, or null.
  const ExploreCell* cell(std::string_view name) const;
};

void finish_explore_table(std::vector<ExploreRow>& rows);

std::string explore_table_json(const std::vector<ExploreRow>& rows);
// One cell in the form above ({"data", "format", "width", ...}).
void write_explore_cell(quenlor::codec::JsonTextWriter& out, const ExploreCell& cell);

// Comma-separated signed integers, each piece trimmed; pieces that do not
// read as one are skipped.
std::vector<std::int64_t> parse_index_list(std::string_view text);

}  // namespace zir
