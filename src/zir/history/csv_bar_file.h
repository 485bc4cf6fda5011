#pragma once
// The rows of one bar file, as CsvDataProvider reads them (its header has
// the file format and the error texts).
//
// read_bar_file reads the file in one pass from a byte source. A file held
// whole in memory may be read in pieces instead: read_bar_file_in_pieces
// splits the rows after the header at line starts and reads the pieces side
// by side on the pool, each piece as read_bar_file reads rows. It does so
// only where a split at line feeds cannot change a record (no quote in the
// file), and it keeps the pieces' rows only when every piece read cleanly
// and the times still rise across each joint; otherwise, and for any error,
// it reads the bytes in one pass. Either way the rows and the error text are
// read_bar_file's, byte for byte.
//
// Errors: InterpreterError, Runtime variant, with the texts listed in
// csv_data_provider.h; std::bad_alloc as it comes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "zir/history/csv_records.h"

namespace zir::history {

struct BarFileRows {
  std::vector<double> open, high, low, close;
  std::vector<std::int64_t> volume;
  std::vector<std::int64_t> seconds;  // since 1970-01-01 UTC
};

struct BarFileRules {
  std::filesystem::path path;  // for the error texts
  bool dates = false;          // a date alone is midnight UTC (daily and coarser bars)
  // The window in whole seconds, both ends inclusive.
  std::int64_t first_second = 0;
  std::int64_t last_second = 0;
  // The file's size when known: the columns make room at once for the rows
  // it can hold.
  std::optional<std::uintmax_t> file_bytes;
};

BarFileRows read_bar_file(CsvRecordReader::ReadBytes read, const BarFileRules& rules);

// `bytes` is the start of the file; `rest` gives what follows it (nothing
// when `bytes` is the whole file). At most `pieces` pieces of at least
// `min_piece_bytes` each.
BarFileRows read_bar_file_in_pieces(std::string_view bytes, CsvRecordReader::ReadBytes rest, const BarFileRules& rules,
                                    std::size_t pieces, std::size_t min_piece_bytes);

// Where the rows after the header start: past the line feed of the first
// line that is not empty; npos when no such line ends in `bytes`.
std::size_t rows_start(std::string_view bytes) noexcept;

// The starts of `pieces` pieces of about equal size of bytes [from, size),
// each at a line start (after a line feed), then bytes.size(): fewer pieces
// where lines are too long to place a start inside one.
std::vector<std::size_t> piece_starts(std::string_view bytes, std::size_t from, std::size_t pieces);

}  // namespace zir::history
