#pragma once
// Page compression: UNCOMPRESSED, SNAPPY (raw snappy blocks), GZIP (RFC 1952
// members, several in a row allowed) and ZSTD (one or more frames).
//
// ZSTD frames are written with a checksum of their content, which
// decompression verifies (frames of other writers may have none).
//
// Errors: ParquetError for a codec this library does not support, for data
// that does not decompress, and for data that decompresses to any size other
// than the one the page header declares.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zir/parquet/file_metadata.h"

namespace zir::parquet {

// Whether the codec can be read and written.
bool codec_supported(CompressionCodec codec) noexcept;

// Refuses, before anything is allocated for it, a declared size that the
// compressed data itself contradicts: the content sizes of ZSTD frames, the
// length a snappy block begins with, or more than deflate can expand GZIP
// data to (1032 bytes for each compressed byte).
void check_declared_size(CompressionCodec codec, std::span<const std::uint8_t> in, std::size_t declared);

// Decompresses `in` into exactly `out.size()` bytes.
void decompress(CompressionCodec codec, std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// Appends the compressed form of `in` to `out`. `level` is used by ZSTD (1 to
// 22) and GZIP (1 to 9); the other codecs ignore it.
void compress(CompressionCodec codec, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, int level);

}  // namespace zir::parquet
