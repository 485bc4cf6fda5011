#pragma once
// A small reader of the local bar files: DIR/<bar-size dir>/<SYMBOL>.csv with
// a header line, then time, open, high, low, close, volume per row (further
// columns ignored). Times are "%Y-%m-%dT%H:%M:%S%z" and kept as UTC seconds.
//
// Errors: std::runtime_error with the provider's messages ("Failed to open
// CSV file: ...", "Failed to read CSV record: ...", "Failed to parse date:
// ...", "Failed to parse float: ...").

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zir/ta/session_boundaries.h"

namespace zir_tool {

struct CsvBars {
  std::vector<std::int64_t> time;
  std::vector<double> open, high, low, close, volume;
};

CsvBars read_csv_bars(const std::filesystem::path& file);

// "1_day", "5_mins", "1_hour", "1W", ... : the folder of a bar size.
std::string bar_size_directory(zir::ta::BarSize size);

// A folder name as above, or "daily", "weekly", "monthly".
std::optional<zir::ta::BarSize> parse_bar_size(std::string_view text);

// A symbol that can safely name a file: not empty, no path separator, no
// "..", no NUL.
bool is_safe_symbol(std::string_view symbol);

// Parses "2024-03-01T09:30:00-0500" (also "+05:30") into UTC seconds.
std::optional<std::int64_t> parse_bar_time(std::string_view text);

}  // namespace zir_tool
