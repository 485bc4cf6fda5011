#pragma once
// The RLE / bit-packing hybrid of definition levels and dictionary indices:
// runs of one repeated value and groups of eight bit-packed values (least
// significant bit first), each run behind a ULEB128 header.
//
// Errors: ParquetError when the data ends before the wanted values, a header
// is malformed, or the bit width exceeds 32.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zir::parquet {

class RleHybridDecoder {
 public:
  RleHybridDecoder(std::span<const std::uint8_t> data, int bit_width);

  // Fills `out` with the next out.size() values.
  void decode(std::span<std::uint32_t> out);
  // The same for values known to fit a byte (levels).
  void decode(std::span<std::uint8_t> out);

 private:
  template <class T>
  void decode_into(std::span<T> out);
  void next_run();

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  int bit_width_;
  // The current run: a repeated value, or packed values starting at a bit
  // offset into data_.
  bool packed_ = false;
  std::uint64_t left_ = 0;  // values left in the run
  std::uint32_t repeated_ = 0;
  std::size_t packed_bit_ = 0;
};

}  // namespace zir::parquet
