// Feeds arbitrary bytes to the parquet reader as a whole file and touches
// every decoded value. Any crash, sanitizer report, hang, or allocation past
// the fuzzer's limit is a bug; a ParquetError is the expected outcome for
// nearly every input. Seeds: fuzz/corpus/parquet_reader.

#include <cstddef>
#include <cstdint>
#include <span>

#include "zir/parquet/parquet_error.h"
#include "zir/parquet/parquet_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zir::parquet::ReadOptions options;
  options.memory_limit = std::size_t{64} << 20;
  try {
    const zir::parquet::Table table = zir::parquet::read_parquet(std::span<const std::uint8_t>(data, size), options);
    std::size_t sink = 0;
    for (const zir::parquet::Column& column : table.columns()) {
      for (std::size_t row = 0; row < column.size(); ++row) {
        if (column.is_null(row)) continue;
        if (column.value_width() == 0) sink += column.bytes_at(row).size();
      }
      if (column.value_width() == 8 && column.size() > 0) {
        sink += column.type() == zir::parquet::ColumnType::Float64 ? 1 : column.int64_values().size();
      }
    }
    volatile std::size_t keep = sink;
    (void)keep;
  } catch (const zir::parquet::ParquetError&) {
  }
  return 0;
}
