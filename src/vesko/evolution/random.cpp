/*
 * Makes ids from the run's generator; each id uses two draws, so an added or dropped call shifts
 * the later choices.
 */
#include "vesko/evolution/random.h"

namespace vesko::evolution {

Uuid EvolutionRng::new_uuid() {
  Uuid::Bytes bytes{};
  for (int half = 0; half < 2; ++half) {
    std::uint64_t draw = next_u64();
    for (int i = 0; i < 8; ++i) {
      bytes[static_cast<std::size_t>(half * 8 + i)] = static_cast<std::uint8_t>(draw & 0xffu);
      draw >>= 8u;
    }
  }
  // Keeps the low four bits: 0xab becomes 0x4b.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0fu) | 0x40u);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3fu) | 0x80u);
  return Uuid(bytes);
}

}  // namespace vesko::evolution
