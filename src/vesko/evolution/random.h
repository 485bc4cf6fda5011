#pragma once
// EvolutionRng: the one seeded generator of an evolution run. Every random
// choice of the run draws from it (parent sampling, a child's island, the
// ids of children and of experience records), so that a run repeats for the
// same seed: the ChaCha12 keystream keyed from the run's `random_seed`.

#include <cstdint>

#include "vesko/evolution/uuid.h"
#include "zir/toolserver/robustness/random.h"

namespace vesko::evolution {

class EvolutionRng {
 public:
  explicit EvolutionRng(std::uint64_t seed) : stream_(zir::robustness::ChaCha12Stream::from_seed(seed)) {}

  std::uint64_t next_u64() { return stream_.next_u64(); }

  // Uniform in [0, n), unbiased (widening multiplication with rejection);
  // n must be above 0.
  std::uint64_t uniform_index(std::uint64_t n) { return zir::robustness::uniform_index(stream_, n); }

  // Uniform in [0, 1): the top 53 bits of one 64-bit draw times 2^-53.
  double uniform_double() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

  // A version-4 UUID from two 64-bit draws: the first gives bytes 0-7 and
  // the second bytes 8-15, each little-endian; then the version nibble of
  // byte 6 is 4 and the top bits of byte 8 are 10 (the RFC 9562 variant).
  Uuid new_uuid();

 private:
  zir::robustness::ChaCha12Stream stream_;
};

}  // namespace vesko::evolution
