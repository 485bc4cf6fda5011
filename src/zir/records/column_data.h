#pragma once
// One exploration column declared by a script (AddColumn, AddTextColumn,
// ADDMULTITEXTCOLUMN, ADDCOLUMNCHART). The context only stores it; the
// exploration run turns the columns of each ticker into table rows.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zir/array/array.h"
#include "zir/records/insertion_ordered_map.h"

namespace zir {

struct ColumnData {
  std::string name;    // the caption, also the key the column is stored under
  std::string format;  // "1.2", or "CHART|{type}|{format}" for chart columns
  std::optional<std::vector<std::string>> texts;  // present exactly for text columns
  Array data;                                     // one value per row (chart columns: the whole array)
  std::optional<Array> color;                     // text colours
  std::optional<Array> background;                // background colours
  std::optional<Array> chart_data;                // per-row bar-chart values, or rows x 3 for chart columns
  std::int32_t width = -1;                        // -1: not given
};

// The columns of a run by name, in the order they were first added.
using ColumnMap = InsertionOrderedMap<std::string, ColumnData>;

}  // namespace zir
