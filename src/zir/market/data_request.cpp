/*
 * Hashes a data request by mixing in the same fields that its equality compares, so equal requests
 * land in the same bucket.
 */
#include "zir/market/data_request.h"

#include "zir/market/hash_mix.h"

namespace zir {
namespace {

void add_time(market_detail::HashMix& mix, UtcDateTime time) {
  mix.add(static_cast<std::uint64_t>(time.time_since_epoch().count()));
}

}  // namespace

std::size_t DataRequest::hash() const noexcept {
  market_detail::HashMix mix;
  mix.add(ticker.hash());
  add_time(mix, start_date);
  add_time(mix, end_date);
  mix.add(bar_size.hash());
  mix.add(static_cast<std::uint64_t>(adjust_type));
  mix.add(use_rth);
  // Mixed before the text, so a missing zone and a present one feed different sequences.
  mix.add(timezone.has_value());
  if (timezone) mix.add_text(*timezone);
  return mix.value();
}

}  // namespace zir
