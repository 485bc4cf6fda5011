/*
 * Supplies the default answers of the market-data interfaces and the hash of a live subscription
 * key. A provider that overrides none of these defaults rejects margin previews, has no
 * fundamental fields, and offers neither a live feed nor a broker.
 */
#include "zir/market/data_provider.h"

#include "zir/error/interpreter_error.h"
#include "zir/market/hash_mix.h"

namespace zir {

DataProvider::~DataProvider() = default;

std::shared_ptr<const FuturesMarginSnapshot> DataProvider::futures_margin(
    const Ticker& /*ticker*/, const std::optional<std::string>& /*account*/) const {
  throw InterpreterError::runtime(std::string(kNoFuturesMarginPreview));
}

std::optional<FundamentalValue> DataProvider::get_fundamental_field(const Ticker& /*ticker*/,
                                                                    const std::string& /*field*/) const {
  return std::nullopt;
}

DataFeed* DataProvider::as_live_feed() const noexcept { return nullptr; }

Brokerage* DataProvider::as_brokerage() const noexcept { return nullptr; }

std::vector<Ticker> DataProvider::get_tickers_from_source(const TickerSource& source) const {
  if (const MarketIndex* index = source.if_index()) return get_index_tickers(*index);
  // The variant has just two alternatives, so a null index pointer means that the watchlist name
  // is there to dereference.
  return get_watchlist_tickers(*source.if_watchlist());
}

std::size_t LiveSubscriptionKey::hash() const noexcept {
  market_detail::HashMix mix;
  mix.add(ticker.hash());
  // The cast through 32 bits stops sign extension: id -1 adds 0xFFFFFFFF, not sixty-four one bits.
  mix.add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(req_id)));
  return mix.value();
}

DataFeed::~DataFeed() = default;

std::chrono::nanoseconds DataFeed::native_subdaily_period() const noexcept { return std::chrono::seconds(60); }

Synchronizer::~Synchronizer() = default;

}  // namespace zir
