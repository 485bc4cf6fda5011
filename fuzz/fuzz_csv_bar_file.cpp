// Feeds arbitrary bytes to the bar-file reader: the record reader in small
// chunks, the header check on the first record, then the field parsers on
// every field of every record, the way the CSV provider reads a file. Any
// crash, sanitizer report or hang is a bug.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "zir/history/csv_bar_header.h"
#include "zir/history/csv_fields.h"
#include "zir/history/csv_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the chunk size, so record boundaries meet chunk
  // boundaries everywhere.
  const std::size_t chunk = size == 0 ? 1 : static_cast<std::size_t>(data[0] % 17) + 1;
  std::size_t pos = 0;
  zir::history::CsvRecordReader reader(
      [&](char* buffer, std::size_t capacity) {
        const std::size_t n = std::min({capacity, chunk, size - pos});
        std::memcpy(buffer, data + pos, n);
        pos += n;
        return n;
      },
      4096);
  zir::history::CsvRecord record;
  std::string error;
  try {
    if (reader.next(record)) {
      if (const auto layout = zir::history::find_bar_layout(record.fields, error)) {
        const zir::history::BarColumns& columns = layout->columns;
        const std::size_t indices[] = {columns.time, columns.open, columns.high,
                                       columns.low,  columns.close, columns.volume};
        for (const std::size_t index : indices) {
          if (index >= record.fields.size()) __builtin_trap();
        }
      }
    }
    while (reader.next(record)) {
      for (const std::string& field : record.fields) {
        (void)zir::history::parse_bar_time(field, error);
        (void)zir::history::parse_bar_time(field, error, true);
        (void)zir::history::parse_decimal_float(field, error);
        (void)zir::history::parse_signed_integer(field, error);
      }
    }
  } catch (const zir::history::CsvReadError&) {
  }
  return 0;
}
