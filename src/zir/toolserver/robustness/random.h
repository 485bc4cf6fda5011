#pragma once
// The random streams of the bootstrap, fixed so that a reported interval can
// be reproduced bit for bit from its seed:
//   - PCG32 (XSH RR output over a 64-bit LCG), O'Neill's definition;
//   - the ChaCha block function (Bernstein's original layout: 64-bit block
//     counter in words 12-13, 64-bit stream number in words 14-15);
//   - ChaCha12Stream: the ChaCha12 keystream as 32-bit words in keystream
//     order, keyed from a 64-bit seed by eight PCG32 steps;
//   - uniform_index: an index below n by widening multiplication with
//     rejection.

#include <array>
#include <cstdint>

namespace zir::robustness {

class Pcg32 {
 public:
  static constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;

  // The reference seeding: stream `initseq`, start `initstate`.
  Pcg32(std::uint64_t initstate, std::uint64_t initseq);
  // A generator at exactly this state and (odd) increment.
  static Pcg32 at_state(std::uint64_t state, std::uint64_t increment) { return Pcg32(state, increment, 0); }

  // The output of the current state, then one step.
  std::uint32_t next();
  // One step of the state, without output.
  void step() { state_ = state_ * kMultiplier + increment_; }
  std::uint64_t state() const { return state_; }

  // XSH RR: (((s >> 18) ^ s) >> 27) truncated to 32 bits, rotated right by s >> 59.
  static std::uint32_t output(std::uint64_t state);

 private:
  Pcg32(std::uint64_t state, std::uint64_t increment, int) : state_(state), increment_(increment) {}

  std::uint64_t state_ = 0;
  std::uint64_t increment_ = 0;
};

using ChaChaKey = std::array<std::uint32_t, 8>;  // the 32-byte key as little-endian words
using ChaChaBlock = std::array<std::uint32_t, 16>;

// One keystream block after `rounds` rounds (an even number: 8, 12, 20).
ChaChaBlock chacha_block(const ChaChaKey& key, std::uint64_t counter, std::uint64_t stream, int rounds);

// The ChaCha12 keystream from block 0 of stream 0.
class ChaCha12Stream {
 public:
  explicit ChaCha12Stream(const ChaChaKey& key) : key_(key) {}

  // Keyed by eight PCG32 outputs: from `seed`, each step advances the state
  // with the increment 11634580027462260723 and outputs the new state; the
  // eight words in order are the key.
  static ChaCha12Stream from_seed(std::uint64_t seed);
  static ChaChaKey key_from_seed(std::uint64_t seed);

  std::uint32_t next_u32() {
    if (used_ == block_.size()) refill();
    return block_[used_++];
  }
  // The next word as the low half, the one after as the high half.
  std::uint64_t next_u64() {
    const std::uint64_t low = next_u32();
    const std::uint64_t high = next_u32();
    return (high << 32u) | low;
  }

 private:
  void refill();

  ChaChaKey key_;
  ChaChaBlock block_{};
  std::uint64_t counter_ = 0;
  unsigned used_ = 16;  // words of block_ already handed out
};

// Uniform in [0, n), n > 0: zone = (n << clz(n)) - 1; draw v, accept when the
// low half of v x n (128-bit) is at most zone, and give its high half.
std::uint64_t uniform_index(ChaCha12Stream& stream, std::uint64_t n);

}  // namespace zir::robustness
