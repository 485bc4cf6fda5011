#pragma once
// zir_parquet: our own reader and writer of parquet files, written from the
// public format description: the Thrift compact protocol of the footer and
// page headers, PLAIN and dictionary values, RLE-hybrid definition levels,
// data pages V1 and V2, and the UNCOMPRESSED, SNAPPY, GZIP and ZSTD codecs.
//
//   parquet_reader.h   read_parquet, read_parquet_file: bytes or a file -> Table
//                      (what is read, the memory budget, checksums)
//   parquet_writer.h   write_parquet: REQUIRED INT64/DOUBLE columns -> bytes
//   table.h            Table and Column, the decoded columns
//   file_metadata.h    footer and page-header structs and their codec
//   thrift_compact.h   the Thrift compact protocol
//   rle_hybrid.h       the RLE / bit-packing hybrid decoder
//   compression.h      page codecs
//
// Errors: everything throws ParquetError (parquet_error.h), whose message is
// a full sentence naming the column, row group and problem where known. The
// reader treats the file as outside input: damaged or hostile files fail with
// a ParquetError, never with a crash or an unbounded allocation.

#include "zir/parquet/parquet_error.h"
#include "zir/parquet/parquet_reader.h"
#include "zir/parquet/parquet_writer.h"
#include "zir/parquet/table.h"
