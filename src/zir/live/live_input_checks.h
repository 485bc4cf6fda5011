#pragma once
// What the broker bridges' live readers check on every bar and trade before
// it reaches a consolidator or a consumer. Brokers mark what they do not
// know with placeholder values: Interactive Brokers writes volume -1 on the
// real-time bars of contracts whose volume it does not report (FX,
// indices), and -1 or 0 for a missing price. Folded into a bar, such a
// value would make its volume negative or its low 0.
//
// Times: one input stamped far ahead of the provider's clock (a garbled
// message, a wrong year) would open a forming bar in the future; every real
// input after it would count as late, and the bar would close only once the
// clock got there. Input may lead the clock by the length of the source's
// own bar (a k-line may be stamped with its end) plus kLiveStampLead for the
// skew between the clock and the source's stamps; anything further ahead is
// dropped. The clock is the provider's or the machine's wall clock,
// whichever is later: the provider's is carried forward on the monotonic
// clock, which on some systems stands still while the machine sleeps, and
// after a night asleep it lags by hours; input of the present must not
// count as ahead of it then.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "zir/market/bar.h"
#include "zir/market/utc_time.h"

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

// Generous against clock skew, yet far short of what a stalled feed costs.
inline constexpr std::chrono::seconds kLiveStampLead{3600};

// Whether input stamped `stamp` lies further ahead of the provider's
// `provider_now` (or of the wall clock, when that is later) than a source
// bar of `source_bar` (0 for trades) and kLiveStampLead allow. Whole
// seconds of instants, so the difference cannot overflow.
inline bool stamped_too_far_ahead(UtcDateTime stamp, UtcDateTime provider_now,
                                  std::chrono::seconds source_bar) noexcept {
  const std::int64_t wall =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
  const std::int64_t now = std::max(unix_seconds(provider_now), wall);
  return unix_seconds(stamp) - now > kLiveStampLead.count() + source_bar.count();
}

}  // namespace zir
