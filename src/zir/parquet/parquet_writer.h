#pragma once
// Writing tables of REQUIRED INT64 and DOUBLE columns (bar files) as parquet,
// each optionally annotated with a logical type (a timestamp's unit).
//
// Layout: row groups of at most max_row_group_rows rows; in each, every
// column as data pages V1 of at most max_page_rows values, PLAIN encoded and
// compressed with the chosen codec (ZSTD level 3 unless told otherwise,
// frames with content checksums), each page header with the CRC-32 of the
// page's stored bytes. Each column chunk carries statistics: minimum,
// maximum and null count (and, for DOUBLE, the NaN count; NaN never enters
// the minimum or maximum, a zero minimum is written -0.0 and a zero maximum
// +0.0); the footer declares the type-defined column order that gives those
// statistics their meaning.
//
// Errors: ParquetError when the columns differ in length, a limit is 0, or
// the codec is not supported.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zir/parquet/file_metadata.h"

namespace zir::parquet {

struct WriteColumn {
  std::string name;
  std::variant<std::span<const std::int64_t>, std::span<const double>> values;
  // The column's annotation in the schema (a timestamp's unit, say); none
  // for plain numbers.
  std::optional<LogicalType> logical = std::nullopt;
};

struct WriteOptions {
  CompressionCodec codec = CompressionCodec::Zstd;
  int compression_level = 3;
  std::size_t max_row_group_rows = 262144;
  std::size_t max_page_rows = 131072;  // 1 MiB of 8-byte values
};

// The whole file, magic to magic.
std::vector<std::uint8_t> write_parquet(std::span<const WriteColumn> columns, const WriteOptions& options = {});

}  // namespace zir::parquet
