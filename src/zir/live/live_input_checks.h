#pragma once
// What the broker bridges' live readers check on every bar and trade before
// it reaches a consolidator or a consumer. Brokers mark what they do not
// know with placeholder values: Interactive Brokers writes volume -1 on the
// real-time bars of contracts whose volume it does not report (FX,
// indices), and -1 or 0 for a missing price. Folded into a bar, such a
// value would make its volume negative or its low 0.

#include <cmath>
#include <cstdint>

#include "zir/market/bar.h"

namespace zir {

// A trade price: finite and above zero.
inline bool usable_live_price(double price) noexcept { return std::isfinite(price) && price > 0; }

// A bar whose four prices are all usable.
inline bool usable_live_bar_prices(const Bar& bar) noexcept {
  return usable_live_price(bar.o) && usable_live_price(bar.h) && usable_live_price(bar.l) && usable_live_price(bar.c);
}

// A volume or trade size as the bar counts it: a negative one is unknown and
// counts as none.
inline std::int64_t known_live_volume(std::int64_t volume) noexcept { return volume < 0 ? 0 : volume; }

}  // namespace zir
