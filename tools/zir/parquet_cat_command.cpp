// zir parquet cat FILE
// Prints every row of a parquet file as CSV on stdout: a header of the column
// names, then one line per row. Numbers in their shortest exact form, dates
// as YYYY-MM-DD, timestamps as RFC 3339 (with Z when stored as UTC instants),
// text quoted when it holds a comma, quote or line break, binary values as
// hexadecimal, nulls as empty fields.
//
// Only a regular file is read, and only within the parquet reader's memory
// budget (QUENLOR_PARQUET_MAX_BYTES): its magic bytes and footer are checked
// by seeking before the rest is read.
//
// Exit codes: 0 success; 1 a file that cannot be read or is not a parquet
// file this reader supports (one message on stderr); 2 a usage error.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "common/float_text.h"
#include "error_line.h"
#include "common/file_io.h"
#include "zir/market/utc_time.h"
#include "zir/parquet/parquet.h"

namespace zir_tool {
namespace {

using zir::parquet::Column;
using zir::parquet::ColumnType;
using zir::parquet::TimeUnit;

void append_csv_text(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (const char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void append_date(std::string& out, std::int32_t days) {
  const std::string text = zir::format_rfc3339_utc(zir::UtcDateTime(std::chrono::days(days)));
  out.append(text, 0, text.find('T'));
}

void append_timestamp(std::string& out, std::int64_t value, const Column& column) {
  const std::int64_t per_ns =
      column.time_unit() == TimeUnit::Millis ? 1'000'000 : column.time_unit() == TimeUnit::Micros ? 1'000 : 1;
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(value, per_ns, &ns)) {
    out.append(std::to_string(value));  // beyond the years 1677 to 2262
    return;
  }
  std::string text = zir::format_rfc3339_utc(zir::UtcDateTime(std::chrono::nanoseconds(ns)));
  if (!column.adjusted_to_utc()) text.pop_back();  // a wall-clock time, no zone
  out.append(text);
}

void append_cell(std::string& out, const Column& column, std::size_t row) {
  if (column.is_null(row)) return;
  switch (column.type()) {
    case ColumnType::Int32:
      out.append(std::to_string(column.int32_values()[row]));
      break;
    case ColumnType::Int64:
      out.append(std::to_string(column.int64_values()[row]));
      break;
    case ColumnType::Float32:
      quenlor::append_float_text(out, column.float32_values()[row]);
      break;
    case ColumnType::Float64:
      quenlor::append_float_text(out, column.float64_values()[row]);
      break;
    case ColumnType::Utf8:
      append_csv_text(out, column.bytes_at(row));
      break;
    case ColumnType::Binary: {
      static constexpr char kHex[] = "0123456789abcdef";
      for (const char c : column.bytes_at(row)) {
        out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
        out.push_back(kHex[static_cast<unsigned char>(c) & 15]);
      }
      break;
    }
    case ColumnType::Date:
      append_date(out, column.int32_values()[row]);
      break;
    case ColumnType::Timestamp:
      append_timestamp(out, column.int64_values()[row], column);
      break;
  }
}

}  // namespace

int run_parquet_cat_command(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::fputs("usage: zir parquet cat FILE\n", stderr);
    return 2;
  }
  // The magic bytes and the footer are checked by seeking before the file
  // is read, and it is read only within the reader's memory budget.
  std::optional<quenlor::files::ReadableFile> file;
  try {
    file.emplace(quenlor::files::ReadableFile::open(args[0]));
  } catch (const quenlor::files::FileError& e) {
    print_error_line("parquet cat", "cannot read " + args[0] + ": " + e.what());
    return 1;
  }
  zir::parquet::Table table;
  try {
    table = zir::parquet::read_parquet_file(*file);
  } catch (const zir::parquet::ParquetError& e) {
    print_error_line("parquet cat", args[0] + ": " + e.what());
    return 1;
  } catch (const quenlor::files::FileError& e) {
    print_error_line("parquet cat", "cannot read " + args[0] + ": " + e.what());
    return 1;
  }
  file.reset();

  std::string out;
  const auto columns = table.columns();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (c > 0) out.push_back(',');
    append_csv_text(out, columns[c].name());
  }
  out.push_back('\n');
  for (std::size_t row = 0; row < table.row_count(); ++row) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) out.push_back(',');
      append_cell(out, columns[c], row);
    }
    out.push_back('\n');
    if (out.size() >= (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace zir_tool
