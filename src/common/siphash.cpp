/*
 * Computes a keyed 64-bit hash: the key goes into four state words, the message is absorbed in
 * 8-byte blocks, and the words are folded into one after the finalization rounds.
 */
#include "common/siphash.h"

#include <bit>

namespace quenlor {

namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

// Built up byte by byte, so the value does not depend on the host's byte order or on p's
// alignment. n must be at most 8; 0 gives 0.
std::uint64_t load_le64(const std::uint8_t* p, std::size_t n) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

std::uint64_t siphash(int compression_rounds, int finalization_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> message) noexcept {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const std::size_t length = message.size();
  // Rounded down to a multiple of 8: 13 bytes give whole = 8 and leave 5. At most 7 are ever left,
  // so the last block's top byte is free for the length.
  const std::size_t whole = length & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load_le64(message.data() + i, 8);
    s.v3 ^= m;
    for (int r = 0; r < compression_rounds; ++r) s.round();
    s.v0 ^= m;
  }
  // The last block: the remaining bytes, and the length's low byte on top.
  const std::uint64_t last = load_le64(message.data() + whole, length - whole) | (static_cast<std::uint64_t>(length) << 56);
  s.v3 ^= last;
  for (int r = 0; r < compression_rounds; ++r) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  for (int r = 0; r < finalization_rounds; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace quenlor
