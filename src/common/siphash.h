#pragma once
// SipHash (Aumasson and Bernstein), the 64-bit output form, with the number
// of compression and finalisation rounds as parameters: SipHash-2-4 is the
// published standard form, SipHash-1-3 the faster form that on-disk names
// derived from identifiers use. Keys are the two 64-bit halves k0 and k1
// (k0 from key bytes 0..7, little-endian). Never fails.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quenlor {

std::uint64_t siphash(int compression_rounds, int finalization_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> message) noexcept;

inline std::uint64_t siphash_1_3(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message) noexcept {
  return siphash(1, 3, k0, k1, message);
}

inline std::uint64_t siphash_2_4(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message) noexcept {
  return siphash(2, 4, k0, k1, message);
}

}  // namespace quenlor
