#pragma once
// Reading parquet files into a Table.
//
// What is read: flat schemas (every column a direct child of the root), each
// column REQUIRED or OPTIONAL; physical types INT32, INT64, FLOAT, DOUBLE and
// BYTE_ARRAY with the annotations listed in table.h; data pages V1 and V2;
// PLAIN values and dictionary pages with PLAIN_DICTIONARY or RLE_DICTIONARY
// data pages; definition levels in the RLE hybrid; codecs UNCOMPRESSED,
// SNAPPY, GZIP and ZSTD; any number of row groups.
//
// Everything else (nested or repeated columns, other encodings and codecs,
// encrypted files, column data in other files) is refused with a
// ParquetError that names it.
//
// The file is outside input: every offset, length and count in it is checked
// against the bytes that are really there before it is used, and the memory
// the decoded columns and page buffers may take is capped by
// ReadOptions::memory_limit, so a damaged or hostile file ends in a
// ParquetError, never in a crash or an outsized allocation.

#include <cstddef>
#include <cstdint>
#include <span>

#include "zir/parquet/file_metadata.h"
#include "zir/parquet/table.h"

namespace zir::parquet {

struct ReadOptions {
  // Bytes the decoded columns, dictionaries and page buffers may take
  // together.
  std::size_t memory_limit = std::size_t{4} << 30;
};

// Checks the magic bytes and the footer length and reads the file metadata.
FileMetaData read_footer(std::span<const std::uint8_t> file);

// Reads every column of every row group.
Table read_parquet(std::span<const std::uint8_t> file, const ReadOptions& options = {});

}  // namespace zir::parquet
