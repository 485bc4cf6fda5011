// zir parquet from-csv CSV OUT
// Writes the bars of a CSV file in the local provider's row format (a header
// line naming the columns time (or date), open, high, low, close and volume,
// in any letter case and order, other columns ignored, or else columns 1 to 6
// in that order; times with their UTC offset as 2024-03-01T09:30:00-0500, or
// a date alone as midnight UTC) as a bar file: the
// columns time (Unix seconds), open, high, low, close, volume, rows sorted by
// time, ZSTD compressed, the layout of the shared bar cache's bars.parquet.
// Two rows of one time are refused rather than one silently dropped. OUT is
// replaced only once the whole file is written.
//
// Exit codes: 0 success; 1 an unreadable or malformed CSV file, duplicate
// times, or an output that cannot be written (one message on stderr); 2 a
// usage error.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "common/file_io.h"
#include "error_line.h"
#include "zir/history/csv_fields.h"
#include "zir/history/csv_bar_header.h"
#include "zir/history/csv_records.h"
#include "zir/market/utc_time.h"
#include "zir/parquet/parquet.h"

namespace zir_tool {
namespace {

struct CsvBar {
  std::int64_t time;
  double open, high, low, close;
  std::int64_t volume;
  std::size_t line;
};

// Reads the bars, or prints why not and returns nothing.
std::optional<std::vector<CsvBar>> read_csv_bars(const std::string& path) {
  // Only a regular file: a FIFO or a device would hang or never end.
  std::optional<quenlor::files::ReadableFile> file;
  try {
    file.emplace(quenlor::files::ReadableFile::open(path));
  } catch (const quenlor::files::FileError& e) {
    print_error_line("parquet from-csv", "cannot read " + path + ": " + e.what());
    return std::nullopt;
  }
  std::uint64_t offset = 0;
  zir::history::CsvRecordReader reader([&file, &offset](char* buffer, std::size_t capacity) {
    try {
      const std::size_t n = file->read_some(offset, {reinterpret_cast<std::uint8_t*>(buffer), capacity});
      offset += n;
      return n;
    } catch (const quenlor::files::FileError& e) {
      throw zir::history::CsvReadError(e.what());
    }
  });
  std::vector<CsvBar> bars;
  zir::history::CsvRecord record;
  std::string error;
  auto fail = [&](const std::string& what) {
    print_error_line("parquet from-csv", path + ": " + what);
    return std::nullopt;
  };
  try {
    if (!reader.next(record)) return fail(std::string("the file is empty; ") + zir::history::kBarHeaderRule);
    const std::optional<zir::history::BarLayout> layout = zir::history::find_bar_layout(record.fields, error);
    if (!layout) return fail("invalid header: " + error + " (line " + std::to_string(record.line) + ")");
    const zir::history::BarColumns* columns = &layout->columns;
    const std::string by_position = layout->by_name ? "" : std::string("; ") + zir::history::kReadByPositionNote;
    const std::size_t price_columns[] = {columns->open, columns->high, columns->low, columns->close};
    const std::size_t header_fields = record.fields.size();
    while (reader.next(record)) {
      const std::string line = " (line " + std::to_string(record.line) + ")";
      const std::string field_line = line + by_position;
      if (record.fields.size() != header_fields) {
        return fail("a record has " + std::to_string(record.fields.size()) + " fields, but the header has " +
                    std::to_string(header_fields) + line);
      }
      CsvBar bar{};
      bar.line = record.line;
      const auto time = zir::history::parse_bar_time(record.fields[columns->time], error, true);
      if (!time) return fail("cannot read the time: " + error + field_line);
      bar.time = zir::unix_seconds(*time);
      double* prices[] = {&bar.open, &bar.high, &bar.low, &bar.close};
      for (std::size_t i = 0; i < 4; ++i) {
        const auto price = zir::history::parse_decimal_float(record.fields[price_columns[i]], error);
        if (!price) return fail("cannot read a price: " + error + field_line);
        *prices[i] = *price;
      }
      const auto volume = zir::history::parse_signed_integer(record.fields[columns->volume], error);
      if (!volume) return fail("cannot read the volume: " + error + field_line);
      bar.volume = *volume;
      bars.push_back(bar);
    }
  } catch (const zir::history::CsvReadError& e) {
    return fail(e.what());
  }
  return bars;
}

}  // namespace

int run_parquet_from_csv_command(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0].empty() || args[1].empty() || args[0][0] == '-' || args[1][0] == '-') {
    std::fputs("usage: zir parquet from-csv CSV OUT\n", stderr);
    return 2;
  }
  std::optional<std::vector<CsvBar>> bars = read_csv_bars(args[0]);
  if (!bars) return 1;
  std::stable_sort(bars->begin(), bars->end(), [](const CsvBar& a, const CsvBar& b) { return a.time < b.time; });
  for (std::size_t i = 1; i < bars->size(); ++i) {
    if ((*bars)[i].time == (*bars)[i - 1].time) {
      print_error_line("parquet from-csv", args[0] + ": lines " + std::to_string((*bars)[i - 1].line) + " and " +
                                               std::to_string((*bars)[i].line) + " have the same time");
      return 1;
    }
  }

  const std::size_t n = bars->size();
  std::vector<std::int64_t> time(n), volume(n);
  std::vector<double> open(n), high(n), low(n), close(n);
  for (std::size_t i = 0; i < n; ++i) {
    const CsvBar& b = (*bars)[i];
    time[i] = b.time;
    open[i] = b.open;
    high[i] = b.high;
    low[i] = b.low;
    close[i] = b.close;
    volume[i] = b.volume;
  }
  const std::vector<zir::parquet::WriteColumn> columns = {
      {"time", std::span<const std::int64_t>(time)}, {"open", std::span<const double>(open)},
      {"high", std::span<const double>(high)},       {"low", std::span<const double>(low)},
      {"close", std::span<const double>(close)},     {"volume", std::span<const std::int64_t>(volume)}};
  const std::vector<std::uint8_t> file = zir::parquet::write_parquet(columns);

  // Written to a new file beside OUT (never through a file or link already
  // at that name), then renamed over it.
  try {
    quenlor::files::replace_file_atomically(
        args[1], std::string_view(reinterpret_cast<const char*>(file.data()), file.size()), 0666);
  } catch (const quenlor::files::FileError& e) {
    print_error_line("parquet from-csv", "cannot write " + args[1] + ": " + e.what());
    return 1;
  }
  std::printf("%zu bars written to %s\n", n, args[1].c_str());
  return 0;
}

}  // namespace zir_tool
