/*
 * Expands a 64-bit seed into a repeatable sequence of unbiased indices. Eight PCG32 steps make the
 * ChaCha key, the stream hashes a rising block counter under it to refill its word buffer, and
 * uniform_index joins two words per draw. All arithmetic wraps at fixed widths, so reordering any
 * step changes the draws.
 */
#include "zir/toolserver/robustness/random.h"

#include <bit>

namespace zir::robustness {

Pcg32::Pcg32(std::uint64_t initstate, std::uint64_t initseq) : state_(0), increment_((initseq << 1u) | 1u) {
  step();
  state_ += initstate;
  step();
}

std::uint32_t Pcg32::output(std::uint64_t state) {
  const auto xorshifted = static_cast<std::uint32_t>(((state >> 18u) ^ state) >> 27u);
  const auto rotation = static_cast<int>(state >> 59u);
  return std::rotr(xorshifted, rotation);
}

std::uint32_t Pcg32::next() {
  const std::uint64_t old = state_;
  step();
  return output(old);
}

namespace {

constexpr void quarter_round(ChaChaBlock& x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 7);
}

constexpr std::uint64_t kSeedIncrement = 11634580027462260723ULL;

__extension__ typedef unsigned __int128 WideProduct;

}  // namespace

ChaChaBlock chacha_block(const ChaChaKey& key, std::uint64_t counter, std::uint64_t stream, int rounds) {
  // "expand 32-byte k"
  ChaChaBlock input{0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
  for (int i = 0; i < 8; ++i) input[4 + i] = key[i];
  input[12] = static_cast<std::uint32_t>(counter);
  input[13] = static_cast<std::uint32_t>(counter >> 32u);
  input[14] = static_cast<std::uint32_t>(stream);
  input[15] = static_cast<std::uint32_t>(stream >> 32u);
  ChaChaBlock x = input;
  // A pass does two rounds, first on columns and then on diagonals, so an odd count would round
  // up: 7 runs 8.
  for (int round = 0; round < rounds; round += 2) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  // Without adding the input back, the rounds could be run in reverse to recover the key.
  for (int i = 0; i < 16; ++i) x[i] += input[i];
  return x;
}

ChaChaKey ChaCha12Stream::key_from_seed(std::uint64_t seed) {
  Pcg32 pcg = Pcg32::at_state(seed, kSeedIncrement);
  ChaChaKey key{};
  for (std::uint32_t& word : key) {
    // Stepping comes before output, the reverse of next(); calling next() here would derive the
    // first word from the bare seed and change every key.
    pcg.step();
    word = Pcg32::output(pcg.state());
  }
  return key;
}

ChaCha12Stream ChaCha12Stream::from_seed(std::uint64_t seed) { return ChaCha12Stream(key_from_seed(seed)); }

void ChaCha12Stream::refill() {
  block_ = chacha_block(key_, counter_++, 0, 12);
  used_ = 0;
}

std::uint64_t uniform_index(ChaCha12Stream& stream, std::uint64_t n) {
  // For n = 5 the zone is 5 x 2^61 - 1, which leaves each index exactly 2^61 accepted draws. A
  // zero n would shift by 64, which is undefined.
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  for (;;) {
    const WideProduct product = static_cast<WideProduct>(stream.next_u64()) * n;
    if (static_cast<std::uint64_t>(product) <= zone) return static_cast<std::uint64_t>(product >> 64u);
  }
}

}  // namespace zir::robustness
